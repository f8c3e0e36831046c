// The listing-line parser of the directory enumeration: pure functions over
// UTF-16 text, bounded by the line itself (no field buffers to overrun).
#pragma once

#include "FtpClientInterfaces.h"
#include "platform/Platform.h"

namespace listparse {

// Takes one line in place, starting the search at pStart: CR, LF and BEL end
// lines, and empty lines are stepped over. The line's end is overwritten
// with a NUL. Gives the line, or null when the text has no further line, and
// in *ppNext where the next search starts (never beyond the text's own NUL).
OLECHAR* TakeLine(OLECHAR* pStart, OLECHAR** ppNext);

// Parses one listing line into *pOut: the Unix long format ("ls -l") or the
// MS-DOS style of Windows servers. S_OK with *piStatus 0 for an entry;
// E_FAIL with *piStatus -1 for a line that is not one.
HRESULT ParseListLine(const OLECHAR* pszLine, FtpFileAttributes* pOut, int* piStatus);
// The same, judged against the given moment instead of the clock.
HRESULT ParseListLineAt(const OLECHAR* pszLine, FtpFileAttributes* pOut, int* piStatus, const plat::SUtcTime& now);

// Parses one line of an MLSD listing (RFC 3659: facts "name=value;", one
// blank, the name) into *pOut: the exact UTC time of its modify fact, its
// 64-bit size, the directory attribute from its type, the name whole (blanks
// and ";" included). Unknown facts are ignored; a missing or unreadable time
// leaves the caller's value. False, with nothing written, for the folder
// itself and its parent (type cdir and pdir) and for a line that is no entry.
bool ParseMlsdLine(const OLECHAR* pszLine, FtpFileAttributes* pOut);

// A date and time taken as UTC, as a file time; false for a time that does
// not exist (a year before 1601, a day beyond its month, an hour above 23...).
bool UtcToFileTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, FILETIME* pft);

}  // namespace listparse
