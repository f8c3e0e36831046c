// The enumeration's line taking and its two line parsers (LIST's and MLSD's)
// over any text: each input is read as UTF-16 and walked line by line as the
// enumeration does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FtpParse.h"
#include "ListParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    std::vector<OLECHAR> text(nSize / 2 + 1, 0);
    for (std::size_t i = 0; i + 1 < nSize; i += 2) {
        text[i / 2] = static_cast<OLECHAR>(pData[i] | (pData[i + 1] << 8));
        if (text[i / 2] == 0)
            text[i / 2] = u' ';  // the held listing has no NUL but its last
    }
    OLECHAR* const pEnd = text.data() + text.size() - 1;
    OLECHAR* pNext = text.data();
    if (ftpparse::IsListingSummary(pNext))
        listparse::TakeLine(pNext, &pNext);
    const plat::SUtcTime now{2026, 12, 22, 16, 0, 0};
    while (OLECHAR* pLine = listparse::TakeLine(pNext, &pNext)) {
        if (pNext > pEnd)
            std::abort();
        FtpFileAttributes a{};
        int nStatus = 9;
        HRESULT hr = listparse::ParseListLineAt(pLine, &a, &nStatus, now);
        if ((hr == S_OK) != (nStatus == 0) || (hr != S_OK && a.bstrFileName))
            std::abort();
        SysFreeString(a.bstrFileName);
        FtpFileAttributes m{};
        if (!listparse::ParseMlsdLine(pLine, &m) && m.bstrFileName)
            std::abort();
        SysFreeString(m.bstrFileName);
    }
    return 0;
}
