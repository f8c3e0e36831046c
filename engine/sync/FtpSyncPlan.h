// Folder mirroring, its pure part: the comparison of a source tree with a
// target tree that yields a plan of what to transfer, make, delete or leave.
// No I/O, no network: the walk that lists both trees and the runner that
// carries the plan out through CFtpAPI come around it. The same types serve
// both directions (download: the remote tree is the source; upload: the
// local tree is), so everything here speaks of source and target.
//
// How the pieces are used:
//   1. The walker lists the top folder of each side, and then every folder
//      of a listing for which ShouldList() holds, one SSyncListing per folder
//      listed (a listing that failed is kept too, with Failed; one with lines
//      no format reads keeps the entries read, with Unreadable). A target top
//      folder that does not exist yet is an empty Complete listing.
//   2. MakeSyncPlan() marches over the two sorted listings of one folder at a
//      time and gives the plan. A LIST time (to the minute, in the server's
//      zone) is compared to the minute, a date alone as the day it stands
//      for; items whose answer still hangs on an exact time, or on a
//      checksum, are Undecided; the runner asks MDTM (or a hash) for those only, writes the
//      answers into the remote entries (an MDTM time as Seconds, in UTC) and
//      calls MakeSyncPlan() again, which decides them. Where the server has
//      no MDTM, kSyncNoExactTimes makes the second call decide without.
//   3. The runner carries out MakeFolder and Transfer items in plan order
//      (a folder comes before what goes into it); Skip and Undecided items
//      are only reported. Its failed count is nFailed plus the transfers
//      that failed.
//   4. After the transfers it calls FinalizeDeletes() with whether any of
//      them failed, and only then carries out the Delete items, in plan
//      order: they come last, the contents of a folder before the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ftpsync {

// How well an entry's time is known.
enum class ETimePrecision {
    None,     // not at all
    Minutes,  // a LIST time: the wall clock of the server's zone, to the minute
    Days,     // a LIST date without a time of day (ls shows old files so):
              // that day's midnight on the server's wall clock
    Seconds,  // an exact UTC time (MLSD, MDTM, the local file system)
};

// One file, folder or link of a tree, local or remote alike.
struct SSyncEntry {
    std::string strPath;  // relative to the top, parts separated by '/': "a/b.txt"
    bool bFolder = false;
    bool bLink = false;   // a symbolic link (never followed)
    std::uint64_t qwSize = 0;
    // Seconds from 1970-01-01 00:00: UTC for Seconds, the server's own wall
    // clock for Minutes and Days (SSyncOptions::nServerZoneMinutes turns it into UTC).
    std::int64_t llTime = 0;
    ETimePrecision eTime = ETimePrecision::None;
    // Set by the walker for a name it could not take as it is (one that does
    // not convert to the local form, for one). The plan checks names itself
    // too: a download's remote names by IsUnsafeName, all others by LeavesFolder.
    bool bUnsafeName = false;
    std::string strHash;  // the checksum hook: empty while not known
};

enum class EListing {
    Complete,    // every line read
    Unreadable,  // read, but some line no format reads: what it held is unknown
    Failed,      // not listed at all
};

// The listing of one folder of a tree.
struct SSyncListing {
    std::string strFolder;  // relative path of the folder; "" for the top
    EListing eState = EListing::Complete;
    // The folder's own entries, each strPath being strFolder + '/' + name
    // (just the name at the top). Any order.
    std::vector<SSyncEntry> vEntries;
};

struct SSyncTree {
    std::vector<SSyncListing> vListings;
};

enum class ESyncDirection {
    Download = 0,  // remote -> local
    Upload = 1,    // local -> remote
};

// Option flags.
enum : unsigned {
    kSyncDeleteExtras = 1u << 0,          // delete at the target what the source lacks
    kSyncSizeOnly = 1u << 1,              // compare sizes only
    kSyncChecksum = 1u << 2,              // compare equal-sized files by strHash
    kSyncAll = 1u << 3,                   // transfer every file, no comparison
    kSyncNoRecursion = 1u << 4,           // the top folder's files only
    kSyncTempNames = 1u << 5,             // the runner's: upload under a temporary name, then rename
    kSyncKeepTimesOff = 1u << 6,          // the runner's: leave the target's times as the transfer sets them
    kSyncCaseInsensitiveTarget = 1u << 7, // names differing only in case are one name at the target
    kSyncNoExactTimes = 1u << 8,          // the server cannot tell exact times: decide without asking
};

struct SSyncOptions {
    ESyncDirection eDirection = ESyncDirection::Download;
    unsigned uFlags = 0;
    std::string strInclude;  // glob list (FtpGlob.h); empty: every file
    std::string strExclude;  // glob list; exclusion wins over inclusion
    int nTimeTolerance = 2;  // seconds a source may be newer and still count as the same
    int nMaxDeletes = -1;    // more deletes than this and none is made; -1: no cap
    int nServerZoneMinutes = 0;  // the server's zone, minutes east of UTC, for LIST times
};

enum class ESyncAction {
    Transfer,
    MakeFolder,
    Delete,
    Skip,
    Undecided,  // needs an exact time or a checksum first (see the reason)
};

enum class ESyncReason {
    Missing,         // not at the target
    Size,            // sizes differ
    Newer,           // the source is newer beyond the tolerance
    Checksum,        // checksums differ
    All,             // kSyncAll
    Extra,           // only at the target (a Delete, or a Skip without the option or held back)
    Excluded,        // by SyncInclude / SyncExclude: never transferred, never deleted
    Link,            // a symbolic link on either side: not followed, not replaced, not deleted
    UnsafeName,      // a name that must not be written (IsUnsafeName)
    UnreadableLine,  // the folder's listing had lines no format reads (the item is the folder)
    ListingFailed,   // the folder could not be listed: nothing in it is planned
    CaseCollision,   // two names that are one at the target: neither is touched
    KindClash,       // a folder on one side, a file on the other: neither is touched
    NeedsExactTime,  // Undecided: same size, times within a LIST time's uncertainty
    NeedsChecksum,   // Undecided: same size, kSyncChecksum, a hash not known yet
};

enum class EDeletesHeld {
    No,
    Failure,  // a listing failed, a line was unreadable, or a transfer failed
    Cap,      // more deletes than nMaxDeletes
};

struct SSyncItem {
    std::string strPath;  // the source's path; the target's for extras
    bool bFolder = false;
    ESyncAction eAction = ESyncAction::Skip;
    ESyncReason eReason = ESyncReason::Missing;
    std::uint64_t qwSourceSize = 0, qwTargetSize = 0;
    // The times of the two sides, in UTC (a LIST time with the server's zone
    // taken off, the start of its minute or day); 0 where not known.
    std::int64_t llSourceTime = 0, llTargetTime = 0;
    ETimePrecision eSourceTime = ETimePrecision::None, eTargetTime = ETimePrecision::None;
};

struct SSyncPlan {
    // Walk order (a folder before its contents), then the deletes, the
    // contents of a folder before the folder. Files found the same are no item.
    std::vector<SSyncItem> vItems;
    std::size_t nTransfers = 0;
    std::size_t nDeletes = 0;
    std::size_t nFailed = 0;     // unsafe names, collisions, clashes, listings failed or unreadable
    std::size_t nUndecided = 0;
    std::size_t nSame = 0;       // files found the same
    std::uint64_t qwBytes = 0;   // the source sizes of the transfers
    EDeletesHeld eDeletesHeld = EDeletesHeld::No;
};

// The plan for mirroring source onto target. Deletes are already held back
// here when a listing of the walk failed or had an unreadable line, or when
// there are more than nMaxDeletes.
SSyncPlan MakeSyncPlan(const SSyncTree& source, const SSyncTree& target, const SSyncOptions& options);

// The last word on deletes, after the transfers: with bFailure (any transfer
// failed), or more deletes than nMaxDeletes, every Delete becomes a Skip
// (reason Extra) and eDeletesHeld says why. Deletes once held stay held.
void FinalizeDeletes(SSyncPlan* pPlan, bool bFailure, const SSyncOptions& options);

// A name (one part, as a listing gives it) that a download must not write,
// checked on every platform since what is written may be copied to Windows
// later: empty, "." or "..", any '/' '\' ':' '<' '>' '"' '|' '?' '*' or
// control byte, a trailing dot or blank, or a device name Windows reserves
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with superscript digits, in any
// case, with or without an extension).
bool IsUnsafeName(const char* pName, std::size_t nName);

// The part of that check that keeps a name within its folder ("", ".", "..",
// '/', '\', NUL): what a remote target name of an upload must pass before it
// is overwritten or deleted on the server.
bool LeavesFolder(const char* pName, std::size_t nName);

// Whether SyncInclude / SyncExclude leave an entry out. Folders are subject
// to SyncExclude only (an excluded folder is not walked); files to both.
bool IsExcluded(const std::string& strPath, bool bFolder, const SSyncOptions& options);

// Whether the walker lists a folder entry found in a listing of that side:
// not a link, not excluded, recursion on, and on the remote side every part
// of its path a safe name (a listed name may itself hold "/..").
bool ShouldList(const SSyncEntry& entry, bool bRemote, const SSyncOptions& options);

}  // namespace ftpsync
