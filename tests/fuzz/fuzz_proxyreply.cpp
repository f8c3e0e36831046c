// The proxies' replies, read as the socket step reads them: from nothing,
// asking each time for the count the reader wants. The first byte picks the
// reader. Whatever the bytes, a reader never asks for nothing, never takes
// more than it was given, never changes its judgement as more bytes arrive,
// and gives a reason of printable ASCII.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FtpProxyHandshake.h"

namespace {

SProxyReply Read(std::uint8_t nReader, const std::uint8_t* pb, std::size_t nb)
{
    bool bSub = false;
    switch (nReader % 7) {
    case 0:
        return ftpproxy::ReadSocks5Choice(pb, nb, false, &bSub);
    case 1:
        return ftpproxy::ReadSocks5Choice(pb, nb, true, &bSub);
    case 2:
        return ftpproxy::ReadSocks5UserPasswordReply(pb, nb);
    case 3:
        return ftpproxy::ReadSocks5ConnectReply(pb, nb);
    case 4:
        return ftpproxy::ReadSocks4Reply(pb, nb);
    case 5:
        return ftpproxy::ReadHttpConnectResponse(pb, nb, false);
    default:
        return ftpproxy::ReadHttpConnectResponse(pb, nb, true);
    }
}

void CheckReply(const SProxyReply& r, std::size_t nb)
{
    if (r.eStep == EProxyStep::NeedMore && r.nBytes == 0)
        std::abort();
    if (r.eStep == EProxyStep::Ok && (r.nBytes == 0 || r.nBytes > nb))
        std::abort();
    const bool bDecided = r.eStep != EProxyStep::NeedMore && r.eStep != EProxyStep::Ok;
    if (bDecided == r.strReason.empty())
        std::abort();
    for (char c : r.strReason)
        if (c < 0x20 || c > 0x7E)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize == 0)
        return 0;
    const std::uint8_t nReader = pData[0];
    const std::uint8_t* pb = pData + 1;
    const std::size_t nb = nSize - 1;
    const SProxyReply whole = Read(nReader, pb, nb);
    CheckReply(whole, nb);
    std::size_t nHave = 0;
    for (;;) {
        const SProxyReply r = Read(nReader, pb, nHave);
        CheckReply(r, nHave);
        if (r.eStep != EProxyStep::NeedMore) {
            // Judged on fewer bytes, judged the same on all of them.
            if (r.eStep != whole.eStep || r.nCode != whole.nCode || (r.eStep == EProxyStep::Ok && r.nBytes != whole.nBytes))
                std::abort();
            break;
        }
        if (nHave + r.nBytes > nb) {
            if (whole.eStep != EProxyStep::NeedMore)
                std::abort();
            break;
        }
        nHave += r.nBytes;
    }
    return 0;
}
