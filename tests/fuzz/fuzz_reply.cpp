// The reply code, the end of a multi-line reply, the FEAT list, the MDTM
// time, a reply's text as hosts see it and the masking of a command line,
// on any bytes.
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
    ftpparse::ListsFeature(strBlock.data(), strBlock.size(), "MLST");
    std::int64_t llMs = 0;
    if (ftpparse::ParseMdtmReply(strBlock.c_str(), &llMs)) {
        char acText[15];
        ftpparse::FormatTimeVal(llMs, acText);
    }
    ftpparse::HidesArgument(strBlock.c_str());
    std::string strText;
    ftpparse::JoinReplyLines(strBlock.data(), strBlock.size(), strText);
    if (strText.size() > strBlock.size() + strBlock.size())
        __builtin_trap();
    if (ftpparse::IsMultiLineStart(strBlock.data(), strBlock.size())) {
        ftpparse::CMultiLineReply reply(strBlock.data());
        for (char c : strBlock)
            reply.Feed(c);
    }
    return 0;
}
