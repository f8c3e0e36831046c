// The glob patterns of folder mirroring: SyncInclude and SyncExclude are
// lists of them, matched against an entry's path relative to the top of the
// mirrored tree, its parts separated by '/' ("docs/2026/report.txt").
//   *    any run of characters within one part (no '/')
//   ?    one character within one part
//   **   any run of characters, across parts; "**/" also matches no part at
//        all, so "a/**/b" matches "a/b" and "a/x/y/b"
//   every other byte stands for itself (no classes, no escapes: '\' and the
//   bytes of a class could never be in a name a mirror writes anyway).
// A pattern that begins with '/' is anchored at the top ("/build" is the top
// folder's build only); any other matches the path's last parts ("*.tmp"
// matches "x.tmp" and "a/b/x.tmp", "b/*.o" matches "a/b/x.o"), the way mirror
// tools' filters read. A pattern that ends with '/' matches folders only.
// In a list, patterns are separated by ';' and the blanks around each are
// dropped; empty patterns match nothing. Bytes compare exactly, or with the
// ASCII letters folded where the caller asks (a case-insensitive target).
// Pure functions: matching costs pattern length times path length at most
// (no backtracking blow-up), whatever the input.
#pragma once

#include <cstddef>
#include <string>

namespace ftpsync {

// One pattern (no ';' in it) against one relative path.
bool GlobMatch(const char* pPattern, std::size_t nPattern, const char* pPath, std::size_t nPath, bool bFolder,
               bool bFoldCase);

// True when any pattern of the ';'-separated list matches.
bool GlobListMatches(const std::string& strList, const std::string& strPath, bool bFolder, bool bFoldCase);

}  // namespace ftpsync
