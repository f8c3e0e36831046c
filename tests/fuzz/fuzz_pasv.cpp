// The PASV numbers: six values of 0..255 whenever the text is accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FtpParse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    std::string strText(reinterpret_cast<const char*>(pData), nSize);
    int an[6];
    if (ftpparse::ParsePasvNumbers(strText.c_str(), an))
        for (int n : an)
            if (n < 0 || n > 255)
                std::abort();
    return 0;
}
