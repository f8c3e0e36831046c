// The size scan over any listing text, the SIZE reply's rule over any reply
// block, and the size a 150 announces over any bytes (a range, no NUL needed).
#include <cstddef>
#include <cstdint>
#include <string>

#include "FtpParse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    std::string strText(reinterpret_cast<const char*>(pData), nSize);
    std::uint32_t dwSize = 0;
    ftpparse::ScanListingSize(strText.c_str(), &dwSize);
    ftpparse::IsListingSummary(strText.c_str());
    ftpparse::ParseSizeReply(strText.c_str(), &dwSize);
    std::uint64_t qwSize = 0;
    ftpparse::ScanListingSize64(strText.c_str(), &qwSize);
    ftpparse::ParseSizeReply64(strText.c_str(), &qwSize);
    ftpparse::ParseAnnouncedSize(reinterpret_cast<const char*>(pData), nSize, &qwSize);
    return 0;
}
