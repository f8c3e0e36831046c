// The EPSV port: 1..65535 whenever the text is accepted, and the text's own
// digits between the delimiters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FtpParse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    std::string strText(reinterpret_cast<const char*>(pData), nSize);
    std::uint16_t nPort = 0;
    if (!ftpparse::ParseEpsvPort(strText.c_str(), &nPort))
        return 0;
    if (nPort == 0)
        std::abort();
    // The accepted form: "(" three delimiters, the port's digits, a delimiter and ")".
    const char* p = std::strchr(strText.c_str(), '(');
    if (!p)
        std::abort();
    const std::string strPort = std::to_string(nPort);
    const char* pDigits = p + 4;
    std::size_t nDigits = 0;
    while (pDigits[nDigits] != p[1])
        ++nDigits;
    if (std::strtoul(std::string(pDigits, nDigits).c_str(), nullptr, 10) != nPort || pDigits[nDigits + 1] != ')')
        std::abort();
    return 0;
}
