// The proxy URL: whatever it is, a URL that is accepted names a host the
// handshakes can carry, a port other than 0 and credentials within their
// limits, without CR, LF or NUL; the handshake for it can always be built.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FtpHostString.h"
#include "FtpProxyHandshake.h"
#include "FtpProxyUrl.h"

namespace {

bool HasLineBreakOrNul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

void CheckAccepted(const std::string& strText, const SFtpProxyUrl& proxy)
{
    if ((proxy.eKind == EFtpProxyKind::None) != strText.empty())
        std::abort();
    if (proxy.eKind == EFtpProxyKind::None)
        return;
    if (proxy.strHost.empty() || proxy.strHost.size() > ftpparse::kMaxHostName || proxy.nPort == 0)
        std::abort();
    if (proxy.strUser.size() > ftpparse::kMaxProxyCredential ||
        proxy.strPassword.size() > ftpparse::kMaxProxyCredential)
        std::abort();
    if (HasLineBreakOrNul(proxy.strUser) || HasLineBreakOrNul(proxy.strPassword) ||
        proxy.bHasUser == proxy.strUser.empty())
        std::abort();
    // What the parser accepts, the handshake can send.
    SProxyTarget target;
    target.strHost = proxy.strHost;
    target.nPort = proxy.nPort;
    std::vector<std::uint8_t> vb;
    std::string str;
    switch (proxy.eKind) {
    case EFtpProxyKind::Socks5:
        if (proxy.bHasUser && ftpproxy::BuildSocks5UserPassword(proxy.strUser, proxy.strPassword, &vb))
            std::abort();
        break;
    case EFtpProxyKind::Socks4a:
        if (!proxy.strPassword.empty() || ftpproxy::BuildSocks4aConnect(target, proxy.strUser, &vb))
            std::abort();
        break;
    case EFtpProxyKind::HttpConnect:
        if (proxy.bHasUser && ftpproxy::BuildHttpConnect(target, &proxy.strUser, &proxy.strPassword, &str))
            std::abort();
        break;
    case EFtpProxyKind::None:
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    std::string strText(reinterpret_cast<const char*>(pData), nSize);
    strText = strText.c_str();  // the URL reaches the parser as a C string
    SFtpProxyUrl proxy;
    const EProxyUrl e = ftpparse::ParseProxyUrl(strText.c_str(), &proxy);
    if (e == EProxyUrl::Ok)
        CheckAccepted(strText, proxy);
    else if (!*ftpparse::ProxyUrlReason(e) || proxy.eKind != EFtpProxyKind::None || !proxy.strPassword.empty())
        std::abort();
    return 0;
}
