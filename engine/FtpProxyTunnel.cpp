#include "FtpProxyTunnel.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace ftpproxy {

namespace {

// What one peek looks at: more than any SOCKS reply, a good part of an HTTP one.
constexpr std::size_t kPeekSize = 1024;

using FReader = std::function<SProxyReply(const std::uint8_t*, std::size_t)>;

// Through a volatile pointer, so that the stores are not dropped as dead
// ones before the memory is freed.
void WipeBytes(void* p, std::size_t n)
{
    volatile unsigned char* pb = static_cast<volatile unsigned char*>(p);
    while (n--)
        *pb++ = 0;
}

// A request that may carry a secret: its bytes are overwritten when it goes.
struct SRequest {
    std::vector<std::uint8_t> vb;
    ~SRequest() { WipeBytes(vb.data(), vb.size()); }
};

class CTunnel {
public:
    CTunnel(FTPSOCKET s, int nStepMs, const plat::CManualResetEvent* pStop, std::string* pstrReason)
        : m_s(s), m_nStepMs(nStepMs), m_pStop(pStop), m_pstrReason(pstrReason)
    {
    }
    ETunnel End() const { return m_eEnd; }

    // Sends the request and reads its reply: true when the reply is Ok.
    bool Step(const std::vector<std::uint8_t>& request, const FReader& read)
    {
        m_qwDeadline = plat::MonotonicMs() + static_cast<std::uint64_t>(m_nStepMs);
        return SendAll(request) && ReadReply(read);
    }

    // A request the builder could not make: nothing is sent.
    bool Refuse(const char* pszWhy) { return Fail(ETunnel::Failed, pszWhy); }

private:
    bool Fail(ETunnel e, std::string strWhy)
    {
        m_eEnd = e;
        *m_pstrReason = std::move(strWhy);
        return false;
    }

    // A wait that ran out: the stop event's, or the proxy's silence.
    bool WaitEnded()
    {
        if (m_pStop && m_pStop->IsSet())
            return Fail(ETunnel::Stopped, "the wait for the proxy was stopped");
        return Fail(ETunnel::Failed, "the proxy did not answer within " + std::to_string(m_nStepMs / 1000) +
                                         " seconds during its handshake");
    }

    // 1 ready, 0 the time or the stop came, -1 the wait failed.
    int Wait(bool bWritable)
    {
        int nSliceMs = 0;
        while (plat::NextWaitSlice(m_qwDeadline, m_pStop, &nSliceMs)) {
            const int r = bWritable ? plat::SockWaitWritable(m_s, nSliceMs) : plat::SockWaitReadable(m_s, nSliceMs);
            if (r != 0)
                return r;
        }
        return 0;
    }

    bool SendAll(const std::vector<std::uint8_t>& vb)
    {
        std::size_t nSent = 0;
        while (nSent < vb.size()) {
            const int r = Wait(true);
            if (r == 0)
                return WaitEnded();
            if (r < 0)
                return Fail(ETunnel::Failed, "the connection to the proxy failed during its handshake");
            const int n = plat::SockSend(m_s, vb.data() + nSent, static_cast<int>(vb.size() - nSent));
            if (n > 0) {
                nSent += static_cast<std::size_t>(n);
                continue;
            }
            const plat::ESockError e = plat::SockLastError();
            if (n < 0 && e != plat::ESockError::WouldBlock && e != plat::ESockError::NoBuffers)
                return Fail(ETunnel::Failed, "the connection to the proxy failed during its handshake");
        }
        return true;
    }

    // Takes exactly nBytes that a peek has seen.
    bool Take(std::size_t nBytes)
    {
        std::uint8_t ab[kPeekSize];
        while (nBytes > 0) {
            const int n = plat::SockRecv(m_s, ab, static_cast<int>(std::min(nBytes, sizeof ab)));
            if (n <= 0)
                return Fail(ETunnel::Failed, "the connection to the proxy failed during its handshake");
            nBytes -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // The bytes that have come are peeked and judged with all of the reply
    // before them; what the reply does not take stays in the socket (the
    // FTP server's greeting may come in the same segment as the last reply).
    bool ReadReply(const FReader& read)
    {
        std::vector<std::uint8_t> vbReply;
        std::uint8_t ab[kPeekSize];
        for (;;) {
            const int r = Wait(false);
            if (r == 0)
                return WaitEnded();
            const int n = r < 0 ? -1 : plat::SockPeek(m_s, ab, static_cast<int>(sizeof ab));
            if (n == 0)
                return Fail(ETunnel::Failed, "the proxy closed the connection during its handshake");
            if (n < 0) {
                if (r > 0 && plat::SockLastError() == plat::ESockError::WouldBlock)
                    continue;
                return Fail(ETunnel::Failed, "the connection to the proxy failed during its handshake");
            }
            const std::size_t nBefore = vbReply.size();
            vbReply.insert(vbReply.end(), ab, ab + n);
            const SProxyReply reply = read(vbReply.data(), vbReply.size());
            if (reply.eStep == EProxyStep::NeedMore) {
                // Every byte seen belongs to the reply; a reader always ends
                // one within its bound, but the loop does not rely on it.
                if (vbReply.size() > kMaxHttpResponseHeader + kPeekSize)
                    return Fail(ETunnel::Failed, "the proxy's reply is too long");
                if (!Take(static_cast<std::size_t>(n)))
                    return false;
                continue;
            }
            if (reply.eStep != EProxyStep::Ok)
                return Fail(ETunnel::Failed, reply.strReason);
            if (reply.nBytes < nBefore || reply.nBytes > vbReply.size())
                return Fail(ETunnel::Failed, "the proxy's reply cannot be read");
            return Take(reply.nBytes - nBefore);
        }
    }

    FTPSOCKET m_s;
    int m_nStepMs;
    const plat::CManualResetEvent* m_pStop;
    std::string* m_pstrReason;
    std::uint64_t m_qwDeadline = 0;
    ETunnel m_eEnd = ETunnel::Open;
};

bool RunSocks5(CTunnel& tunnel, const SFtpProxyUrl& proxy, const SProxyTarget& target)
{
    const bool bCredentials = proxy.bHasUser;
    bool bSubNegotiation = false;
    const FReader readChoice = [&](const std::uint8_t* pb, std::size_t nb) {
        return ReadSocks5Choice(pb, nb, bCredentials, &bSubNegotiation);
    };
    if (!tunnel.Step(BuildSocks5Greeting(bCredentials), readChoice))
        return false;
    if (bSubNegotiation) {
        SRequest login;
        if (const char* pszWhy = BuildSocks5UserPassword(proxy.strUser, proxy.strPassword, &login.vb))
            return tunnel.Refuse(pszWhy);
        if (!tunnel.Step(login.vb, ReadSocks5UserPasswordReply))
            return false;
    }
    std::vector<std::uint8_t> vbConnect;
    if (const char* pszWhy = BuildSocks5Connect(target, &vbConnect))
        return tunnel.Refuse(pszWhy);
    return tunnel.Step(vbConnect, ReadSocks5ConnectReply);
}

bool RunSocks4a(CTunnel& tunnel, const SFtpProxyUrl& proxy, const SProxyTarget& target)
{
    std::vector<std::uint8_t> vbConnect;
    if (const char* pszWhy = BuildSocks4aConnect(target, proxy.strUser, &vbConnect))
        return tunnel.Refuse(pszWhy);
    return tunnel.Step(vbConnect, ReadSocks4Reply);
}

bool RunHttpConnect(CTunnel& tunnel, const SFtpProxyUrl& proxy, const SProxyTarget& target)
{
    const bool bCredentials = proxy.bHasUser;
    std::string strRequest;
    const char* pszWhy = BuildHttpConnect(target, bCredentials ? &proxy.strUser : nullptr,
                                          bCredentials ? &proxy.strPassword : nullptr, &strRequest);
    SRequest request;
    request.vb.assign(strRequest.begin(), strRequest.end());
    WipeSecret(strRequest);
    if (pszWhy)
        return tunnel.Refuse(pszWhy);
    const FReader readResponse = [&](const std::uint8_t* pb, std::size_t nb) {
        return ReadHttpConnectResponse(pb, nb, bCredentials);
    };
    return tunnel.Step(request.vb, readResponse);
}

}  // namespace

ETunnel OpenTunnel(FTPSOCKET s, const SFtpProxyUrl& proxy, const SProxyTarget& target, int nStepMs,
                   const plat::CManualResetEvent* pStop, std::string* pstrReason)
{
    pstrReason->clear();
    CTunnel tunnel(s, nStepMs, pStop, pstrReason);
    bool bOpen = false;
    switch (proxy.eKind) {
    case EFtpProxyKind::Socks5: bOpen = RunSocks5(tunnel, proxy, target); break;
    case EFtpProxyKind::Socks4a: bOpen = RunSocks4a(tunnel, proxy, target); break;
    case EFtpProxyKind::HttpConnect: bOpen = RunHttpConnect(tunnel, proxy, target); break;
    case EFtpProxyKind::None: bOpen = true; break;
    }
    return bOpen ? ETunnel::Open : tunnel.End();
}

std::string ProxyDisplayName(const SFtpProxyUrl& proxy)
{
    const char* pszScheme = proxy.eKind == EFtpProxyKind::Socks5    ? "socks5"
                            : proxy.eKind == EFtpProxyKind::Socks4a ? "socks4a"
                            : proxy.eKind == EFtpProxyKind::HttpConnect ? "http"
                                                                        : "none";
    const std::string strHost = proxy.bIpv6Literal ? "[" + proxy.strHost + "]" : proxy.strHost;
    return std::string(pszScheme) + "://" + strHost + ":" + std::to_string(proxy.nPort);
}

void WipeSecret(std::string& str)
{
    WipeBytes(&str[0], str.size());
    str.clear();
}

}  // namespace ftpproxy
