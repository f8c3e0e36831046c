// The FEAT rule and the UTF-8 rules over any bytes: the FEAT reply is read
// within its bounds, and decoding never loses a piece of the input, gives
// no unpaired surrogate, and reads back unchanged once written as UTF-8;
// a name kept with its surrogates survives the way there and back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FtpParse.h"
#include "platform/Utf8.h"

using plat::utf8::ELoneSurrogate;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const char* p = reinterpret_cast<const char*>(pData);
    // Exactly the bytes given: a copy without slack, so reading past them is caught.
    const std::string strReply(p, nSize);
    ftpparse::AnnouncesUtf8(strReply.data(), strReply.size());

    std::u16string strWide;
    plat::utf8::Decode(p, nSize, ELoneSurrogate::Replacement, strWide);
    if (strWide.size() > nSize)
        std::abort();
    for (std::size_t i = 0; i < strWide.size(); ++i) {
        const char16_t c = strWide[i];
        if (c >= 0xD800 && c <= 0xDBFF && !(i + 1 < strWide.size() && strWide[++i] >= 0xDC00 && strWide[i] <= 0xDFFF))
            std::abort();
        if (c >= 0xDC00 && c <= 0xDFFF)
            std::abort();
    }
    std::string strNarrow;
    plat::utf8::Encode(strWide.data(), strWide.size(), ELoneSurrogate::Replacement, strNarrow);
    std::u16string strAgain;
    plat::utf8::Decode(strNarrow.data(), strNarrow.size(), ELoneSurrogate::Replacement, strAgain);
    if (strAgain != strWide)
        std::abort();

    // The input as UTF-16 units, surrogates alone or not: a local name.
    std::u16string strName(nSize / 2, u'\0');
    if (!strName.empty())
        std::memcpy(&strName[0], pData, strName.size() * 2);
    plat::utf8::Encode(strName.data(), strName.size(), ELoneSurrogate::Keep, strNarrow);
    plat::utf8::Decode(strNarrow.data(), strNarrow.size(), ELoneSurrogate::Keep, strAgain);
    if (strAgain != strName)
        std::abort();
    return 0;
}
