// The reply code and the end of a multi-line reply, on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FtpParse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    std::string strBlock(reinterpret_cast<const char*>(pData), nSize);
    ftpparse::ReplyCode(strBlock.c_str());
    ftpparse::ReadsReplyByLine(strBlock.c_str());
    ftpparse::HasLineEnd(strBlock.c_str());
    if (ftpparse::IsMultiLineStart(strBlock.data(), strBlock.size())) {
        ftpparse::CMultiLineReply reply(strBlock.data());
        for (char c : strBlock)
            reply.Feed(c);
    }
    return 0;
}
