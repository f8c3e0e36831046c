/*
 * Fills the caller's FtpFileAttributes from one parsed listing entry, turning its millisecond time
 * into 100-nanosecond ticks on the way.
 */
#include "ListRecord.h"

#include <string>

#include "Bstr.h"

namespace listrecord {

namespace {

constexpr DWORD kAttrReadOnly = 0x01;   // FILE_ATTRIBUTE_READONLY
constexpr DWORD kAttrDirectory = 0x10;  // FILE_ATTRIBUTE_DIRECTORY
constexpr DWORD kAttrArchive = 0x20;    // FILE_ATTRIBUTE_ARCHIVE
constexpr std::int64_t kMsFrom1601To1970 = 11644473600000LL;
constexpr std::uint64_t kTicksPerMs = 10000;

// Milliseconds from 1970 as a file time; false before 1601 or past what a
// file time holds.
bool MsToFileTime(std::int64_t llMs, FILETIME* pft)
{
    // Both limits are tested before the addition below, so it cannot overflow or go negative. The
    // largest value accepted is 910692730085477.
    if (llMs < -kMsFrom1601To1970 || llMs > static_cast<std::int64_t>(INT64_MAX / kTicksPerMs) - kMsFrom1601To1970)
        return false;
    // For example, 0 (the start of 1970) becomes 11644473600000 * 10000 = 116444736000000000
    // ticks.
    const std::uint64_t qwTicks = static_cast<std::uint64_t>(llMs + kMsFrom1601To1970) * kTicksPerMs;
    pft->dwLowDateTime = static_cast<DWORD>(qwTicks);
    pft->dwHighDateTime = static_cast<DWORD>(qwTicks >> 32);
    return true;
}

}  // namespace

bool ToRecord(const ftplist::SListEntry& entry, plat::ECodePage cp, FtpFileAttributes* pOut)
{
    std::u16string strName;
    // Must stay ahead of the first write to *pOut, which a failed conversion has to leave
    // untouched.
    if (!plat::NarrowToWide(entry.pName, entry.nName, cp, strName))
        return false;
    pOut->dwFileAttributes = (entry.bFolder ? kAttrDirectory : kAttrArchive) | (entry.bReadOnly ? kAttrReadOnly : 0);
    pOut->nFileSizeLow = static_cast<DWORD>(entry.qwSize);
    pOut->nFileSizeHigh = static_cast<DWORD>(entry.qwSize >> 32);
    pOut->ftCreationTime = FILETIME{0, 0};
    pOut->ftLastAccessTime = FILETIME{0, 0};
    FILETIME ft;
    if (entry.eTime != ftplist::ETimeKind::None && MsToFileTime(entry.llTimeMs, &ft))
        pOut->ftLastWriteTime = ft;  // no time: the caller's value stays
    // Replaces the pointer without freeing an earlier one, so the field must not own a BSTR on
    // entry.
    pOut->bstrFileName = SysAllocStringLen(AsOleChars(strName.data()), static_cast<UINT>(strName.size()));
    return true;
}

}  // namespace listrecord
