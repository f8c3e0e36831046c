// The listing parser: the entries of a LIST listing in the formats servers
// send (Unix "ls -l" and its variants, MS-DOS/IIS, EPLF, VMS, IBM i, z/OS,
// NetWare, OS/2), each read by the shape of its line, and of an MLSD
// listing. Pure functions over the listing's bytes (ANSI or UTF-8: only
// ASCII is interpreted); names come out as ranges of those bytes, for the
// caller to convert. No I/O, no state: table-tested and fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Platform.h"

namespace ftplist {

// How an entry's time is known.
enum class ETimeKind {
    None,         // the line has no time, or one that cannot be
    ServerLocal,  // the wall-clock time the server showed, in its own zone
    Utc,          // an exact UTC time (MLSD, EPLF)
};

// One entry, whatever format it came in.
struct SListEntry {
    const char* pName = nullptr;  // within the listing's text
    std::size_t nName = 0;
    const char* pTarget = nullptr;  // a symbolic link's target, where the line shows it
    std::size_t nTarget = 0;
    std::uint64_t qwSize = 0;
    bool bFolder = false;
    bool bLink = false;
    bool bReadOnly = false;  // the owner may not write
    ETimeKind eTime = ETimeKind::None;
    // Milliseconds from 1970-01-01 00:00 of the zone eTime names.
    std::int64_t llTimeMs = 0;
    // The line gave a date and no time of day (ls does so for files older
    // than half a year): llTimeMs is that day's midnight.
    bool bDateOnly = false;
    // MLSD's unique fact (what names the file or folder, whatever the path
    // to it), where the line has one.
    const char* pUnique = nullptr;
    std::size_t nUnique = 0;
    // MLSD's line of the listed folder itself (type cdir): a NoEntry with
    // nothing but pUnique set.
    bool bSelf = false;
};

// What the next lines of a listing held.
enum class ERead {
    Entry,       // *pEntry holds it
    NoEntry,     // a line that is no entry by its nature: a summary, a header
    Unreadable,  // a line that no format reads
    End,         // nothing but line ends was left
};

// Reads the next entry of a LIST listing from p (n bytes left; no NUL is
// needed or looked for). Line ends are CR, LF and BEL; empty lines are
// stepped over. *pnUsed is the bytes taken: the line and its line end, or
// two lines where an entry continues on the next (VMS), or everything for
// End. A year-less Unix date is the latest not more than a day ahead of now.
ERead ReadListEntry(const char* p, std::size_t n, const plat::SUtcTime& now, SListEntry* pEntry, std::size_t* pnUsed);

// The same for an MLSD listing (RFC 3659: facts "name=value;", one blank,
// the name whole, blanks and ";" included). The folder itself and its parent
// (type cdir, pdir) are NoEntry; the folder's own line keeps its unique fact
// (bSelf).
ERead ReadMlsdEntry(const char* p, std::size_t n, SListEntry* pEntry, std::size_t* pnUsed);

}  // namespace ftplist
