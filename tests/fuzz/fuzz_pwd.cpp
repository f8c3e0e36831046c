// The directory cut out of a PWD reply stays inside the reply text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FtpParse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    std::string strText(reinterpret_cast<const char*>(pData), nSize);
    std::size_t nStart = 0, nLength = 0, nText = std::char_traits<char>::length(strText.c_str());
    ftpparse::SplitPwdText(strText.c_str(), &nStart, &nLength);
    if (nStart > nText || nLength > nText - nStart)
        std::abort();
    return 0;
}
