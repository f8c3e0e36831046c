// The file-name patterns of mget and mput, as a shell reads them: * any
// run of characters, ? one character, [abc], [a-z] and [!abc] one of a set
// (or not), \ takes the next character as it is. A name that begins with
// a dot is matched only by a pattern that begins with one. Only the last
// part of a path may hold a pattern.
#pragma once

#include <string>

// Whether strName, one name without folders, matches strPattern.
bool GlobMatch(const std::string& strPattern, const std::string& strName);

// Whether the text holds a character that makes it a pattern.
bool IsGlob(const std::string& strText);

// "sub/dir/*.txt" as its folder ("sub/dir", "" for none; "/" for the
// root) and the pattern of its last part ("*.txt"). Either separator.
void SplitGlob(const std::string& strGlob, std::string* pstrFolder, std::string* pstrPattern);
