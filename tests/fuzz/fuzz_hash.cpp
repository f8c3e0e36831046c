// The hash replies' parsers over any bytes: FEAT's HASH line (a range, no
// NUL needed), and OPTS HASH, HASH and the X commands' replies for every
// algorithm.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FtpHash.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const char* p = reinterpret_cast<const char*>(pData);
    ftphash::SHashFeature feature;
    ftphash::ParseHashFeature(p, nSize, &feature);
    const std::string strText(p, nSize);
    std::string strHex;
    for (ftphash::EHashAlg e : ftphash::kStrongestFirst) {
        ftphash::ParseOptsHashReply(strText.c_str(), e);
        if (ftphash::ParseHashReply(strText.c_str(), e, &strHex) && strHex.size() != ftphash::HashHexLength(e))
            __builtin_trap();
        if (ftphash::ParseXHashReply(strText.c_str(), e, &strHex) && strHex.size() != ftphash::HashHexLength(e))
            __builtin_trap();
    }
    ftphash::Crc32Update(0, pData, nSize);
    return 0;
}
