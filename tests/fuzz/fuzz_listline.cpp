// The listing parser over any bytes, walked as the enumeration walks a
// listing, as LIST and as MLSD: every step moves on and stays within the
// text, every name and link target lies within it, and the record each entry
// becomes is whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FtpListParse.h"
#include "ListRecord.h"

namespace {

bool Within(const char* p, std::size_t n, const char* pBegin, const char* pEnd)
{
    return n == 0 || (p >= pBegin && p + n <= pEnd);
}

void Walk(const char* pBegin, const char* pEnd, bool bMachine)
{
    const plat::SUtcTime now{2026, 12, 22, 16, 0, 0};
    for (const char* p = pBegin;;) {
        ftplist::SListEntry entry;
        std::size_t nUsed = 0;
        const std::size_t nLeft = static_cast<std::size_t>(pEnd - p);
        const ftplist::ERead eRead = bMachine ? ftplist::ReadMlsdEntry(p, nLeft, &entry, &nUsed)
                                              : ftplist::ReadListEntry(p, nLeft, now, &entry, &nUsed);
        if (nUsed > nLeft || (nUsed == 0 && eRead != ftplist::ERead::End))
            std::abort();
        if (eRead == ftplist::ERead::End)
            return;
        if (eRead == ftplist::ERead::Entry) {
            if (entry.nName == 0 || !Within(entry.pName, entry.nName, p, p + nUsed) ||
                !Within(entry.pTarget, entry.nTarget, p, p + nUsed))
                std::abort();
            FtpFileAttributes a{};
            if (!listrecord::ToRecord(entry, plat::ECodePage::Utf8, &a) || !a.bstrFileName)
                std::abort();
            SysFreeString(a.bstrFileName);
        }
        p += nUsed;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    // A copy of exactly the input's bytes, so that a read past them shows.
    std::vector<char> text(pData, pData + nSize);
    const char* pBegin = text.data();
    Walk(pBegin, pBegin + nSize, false);
    Walk(pBegin, pBegin + nSize, true);
    return 0;
}
