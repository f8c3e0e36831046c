#include "FakeProxy.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSliceMs = 50;
constexpr unsigned kReadWaitMs = 15000;
constexpr unsigned kSilenceMs = 12000;

using Bytes = std::vector<std::uint8_t>;

// One connection's socket and the stop flag of the proxy.
class CPeer {
public:
    CPeer(FTPSOCKET s, const std::atomic<bool>& bStop) : m_s(s), m_bStop(bStop) {}
    FTPSOCKET Get() const { return m_s.Get(); }

    bool Readable(unsigned nTimeoutMs)
    {
        const std::uint64_t qwEnd = plat::MonotonicMs() + nTimeoutMs;
        while (!m_bStop) {
            if (plat::SockWaitReadable(m_s.Get(), kSliceMs) != 0)
                return true;
            if (plat::MonotonicMs() >= qwEnd)
                return false;
        }
        return false;
    }
    // Exactly n bytes, appended; false when the client went or nothing came.
    bool Read(std::size_t n, Bytes* pvb)
    {
        while (n > 0) {
            std::uint8_t ab[512];
            if (!Readable(kReadWaitMs))
                return false;
            const int r = plat::SockRecv(m_s.Get(), ab, static_cast<int>(n < sizeof ab ? n : sizeof ab));
            if (r <= 0)
                return false;
            pvb->insert(pvb->end(), ab, ab + r);
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    // Up to and with the first NUL.
    bool ReadToNul(Bytes* pvb)
    {
        do {
            if (!Read(1, pvb) || pvb->size() > 1024)
                return false;
        } while (pvb->back() != 0);
        return true;
    }
    bool Send(const void* p, std::size_t n)
    {
        const char* pc = static_cast<const char*>(p);
        while (n > 0) {
            const int r = plat::SockSend(m_s.Get(), pc, static_cast<int>(n));
            if (r <= 0)
                return false;
            pc += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    bool Send(const Bytes& vb) { return Send(vb.data(), vb.size()); }
    bool Send(const std::string& str) { return Send(str.data(), str.size()); }
    void Pause(unsigned nMs)
    {
        const std::uint64_t qwEnd = plat::MonotonicMs() + nMs;
        for (std::uint64_t qwNow = plat::MonotonicMs(); !m_bStop && qwNow < qwEnd; qwNow = plat::MonotonicMs())
            plat::SleepMs(static_cast<unsigned>(std::min<std::uint64_t>(kSliceMs, qwEnd - qwNow)));
    }
    // Until the client closes (or the time passes).
    void AwaitClose(unsigned nMs)
    {
        const std::uint64_t qwEnd = plat::MonotonicMs() + nMs;
        std::uint8_t ab[256];
        while (!m_bStop && plat::MonotonicMs() < qwEnd) {
            if (plat::SockWaitReadable(m_s.Get(), kSliceMs) != 0 && plat::SockRecv(m_s.Get(), ab, sizeof ab) <= 0)
                return;
        }
    }

private:
    plat::CSocket m_s;
    const std::atomic<bool>& m_bStop;
};

// What a fault puts in place of the answer; false when the session ends there.
bool Answer(CPeer& client, EFakeProxyFault fault, const Bytes& vbRight, const Bytes& vbRefusal)
{
    switch (fault) {
    case EFakeProxyFault::None:
        return client.Send(vbRight);
    case EFakeProxyFault::Closed:
        return false;
    case EFakeProxyFault::Silence:
        client.AwaitClose(kSilenceMs);
        return false;
    case EFakeProxyFault::Garbage:
        client.Send(std::string("HELLO there\r\n\r\n"));
        client.AwaitClose(kSilenceMs);
        return false;
    case EFakeProxyFault::Refusal:
        client.Send(vbRefusal);
        client.AwaitClose(kSilenceMs);
        return false;
    case EFakeProxyFault::Bytewise:
        // The first receive sees the first byte alone.
        if (!client.Send(vbRight.data(), 1))
            return false;
        client.Pause(300);
        for (std::size_t i = 1; i < vbRight.size(); ++i) {
            if (!client.Send(&vbRight[i], 1))
                return false;
            client.Pause(20);
        }
        return true;
    }
    return false;
}

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Copies what one side sends to the other until either ends.
void Relay(CPeer& from, CPeer& to, std::atomic<bool>& bDone, const std::atomic<bool>& bStop)
{
    std::vector<char> buffer(65536);
    while (!bDone && !bStop) {
        const int r = plat::SockWaitReadable(from.Get(), kSliceMs);
        if (r == 0)
            continue;
        const int n = r < 0 ? -1 : plat::SockRecv(from.Get(), buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0 || !to.Send(buffer.data(), static_cast<std::size_t>(n)))
            break;
    }
    bDone = true;
}

}  // namespace

CFakeProxy::CFakeProxy(EFtpProxyKind eKind, bool bLogin, int nConnection, EFakeProxyStep eStep,
                       EFakeProxyFault fault)
    : m_eKind(eKind), m_bLogin(bLogin), m_nConnection(nConnection), m_eStep(eStep), m_fault(fault)
{
    plat::SSockAddr addr, bound;
    plat::ParseNumericAddress("127.0.0.1", 0, &addr);
    m_listen.Reset(plat::SockCreateTcp(addr.eFamily));
    if (!m_listen.IsValid() || !plat::SockBind(m_listen.Get(), addr) || !plat::SockListen(m_listen.Get(), 8) ||
        !plat::SockGetLocalAddress(m_listen.Get(), &bound))
        return;
    m_nPort = bound.nPort;
    m_thread = std::thread([this] { Run(); });
}

CFakeProxy::~CFakeProxy()
{
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
}

std::string CFakeProxy::Url() const
{
    const std::string strAddress = "127.0.0.1:" + std::to_string(m_nPort);
    switch (m_eKind) {
    case EFtpProxyKind::Socks5: return (m_bLogin ? "socks5://user:p%40ss@" : "socks5://") + strAddress;
    case EFtpProxyKind::Socks4a: return "socks4a://ident@" + strAddress;
    case EFtpProxyKind::HttpConnect: return (m_bLogin ? "http://user:p%40ss@" : "http://") + strAddress;
    case EFtpProxyKind::None: break;
    }
    return "";
}

std::vector<std::string> CFakeProxy::Targets()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_targets;
}

EFakeProxyFault CFakeProxy::FaultAt(int nConnection, EFakeProxyStep eStep) const
{
    return nConnection == m_nConnection && eStep == m_eStep ? m_fault : EFakeProxyFault::None;
}

void CFakeProxy::Run()
{
    int nConnection = 0;
    while (!m_bStop) {
        if (plat::SockWaitReadable(m_listen.Get(), kSliceMs) <= 0)
            continue;
        const FTPSOCKET s = plat::SockAccept(m_listen.Get(), nullptr);
        if (s == FTP_INVALID_SOCKET)
            continue;
        const int n = ++nConnection;
        m_sessions.emplace_back([this, s, n] { Serve(s, n); });
    }
    for (std::thread& t : m_sessions)
        t.join();
}

void CFakeProxy::Serve(FTPSOCKET sClient, int nConnection)
{
    CPeer client(sClient, m_bStop);
    std::string strHost;
    std::uint16_t nPort = 0;
    Bytes vb;
    Bytes vbRight, vbRefusal;
    if (m_eKind == EFtpProxyKind::Socks5) {
        // The greeting: which methods, then the choice.
        if (!client.Read(2, &vb) || vb[0] != 5 || !client.Read(vb[1], &vb))
            return;
        const bool bOffersLogin = std::memchr(vb.data() + 2, 2, vb[1]) != nullptr;
        const std::uint8_t nMethod = m_bLogin ? (bOffersLogin ? 2 : 0xFF) : 0;
        if (!Answer(client, FaultAt(nConnection, EFakeProxyStep::Method), {5, nMethod}, {5, 0xFF}) || nMethod == 0xFF)
            return;
        if (m_bLogin) {
            vb.clear();
            if (!client.Read(2, &vb) || !client.Read(vb[1], &vb) || !client.Read(1, &vb) || !client.Read(vb.back(), &vb))
                return;
            if (!Answer(client, FaultAt(nConnection, EFakeProxyStep::Login), {1, 0}, {1, 1}))
                return;
        }
        // The request: an IPv4 or IPv6 address, or a name.
        vb.clear();
        if (!client.Read(4, &vb))
            return;
        const std::uint8_t nType = vb[3];
        char acText[plat::kAddrTextSize] = "";
        if (nType == 3) {
            if (!client.Read(1, &vb) || !client.Read(vb[4], &vb))
                return;
            strHost.assign(vb.begin() + 5, vb.end());
        } else {
            const std::size_t nAddr = nType == 1 ? 4 : 16;
            if ((nType != 1 && nType != 4) || !client.Read(nAddr, &vb))
                return;
            plat::SSockAddr addr;
            addr.eFamily = nType == 1 ? plat::EAddrFamily::V4 : plat::EAddrFamily::V6;
            std::memcpy(addr.abAddr, vb.data() + 4, nAddr);
            plat::FormatAddress(addr, acText);
            strHost = acText;
        }
        Bytes vbPort;
        if (!client.Read(2, &vbPort))
            return;
        nPort = static_cast<std::uint16_t>(vbPort[0] << 8 | vbPort[1]);
        vbRight = {5, 0, 0, 1, 127, 0, 0, 1, 0, 0};
        vbRefusal = {5, 5, 0, 1, 0, 0, 0, 0, 0, 0};
    } else if (m_eKind == EFtpProxyKind::Socks4a) {
        if (!client.Read(8, &vb) || vb[0] != 4)
            return;
        nPort = static_cast<std::uint16_t>(vb[2] << 8 | vb[3]);
        Bytes vbUser;
        if (!client.ReadToNul(&vbUser))
            return;
        if (vb[4] == 0 && vb[5] == 0 && vb[6] == 0 && vb[7] != 0) {
            Bytes vbName;
            if (!client.ReadToNul(&vbName))
                return;
            strHost.assign(vbName.begin(), vbName.end() - 1);
        } else {
            strHost = std::to_string(vb[4]) + "." + std::to_string(vb[5]) + "." + std::to_string(vb[6]) + "." +
                      std::to_string(vb[7]);
        }
        vbRight = {0, 90, 0, 0, 0, 0, 0, 0};
        vbRefusal = {0, 91, 0, 0, 0, 0, 0, 0};
    } else {
        std::string strRequest;
        while (strRequest.find("\r\n\r\n") == std::string::npos) {
            Bytes vbByte;
            if (!client.Read(1, &vbByte) || strRequest.size() > 4096)
                return;
            strRequest += static_cast<char>(vbByte[0]);
        }
        // "CONNECT host:port HTTP/1.1"
        const std::size_t nStart = strRequest.find(' ') + 1, nEnd = strRequest.find(' ', nStart);
        const std::string strAuthority = strRequest.substr(nStart, nEnd - nStart);
        const std::size_t nColon = strAuthority.rfind(':');
        strHost = strAuthority.substr(0, nColon);
        if (!strHost.empty() && strHost.front() == '[')
            strHost = strHost.substr(1, strHost.size() - 2);
        nPort = static_cast<std::uint16_t>(std::atoi(strAuthority.substr(nColon + 1).c_str()));
        vbRight = B("HTTP/1.1 200 Connection established\r\nProxy-Agent: fake\r\n\r\n");
        vbRefusal = B("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_targets.push_back((strHost.find(':') != std::string::npos ? "[" + strHost + "]" : strHost) + ":" +
                            std::to_string(nPort));
    }
    // The server, by its address or by name.
    std::vector<plat::SSockAddr> addrs;
    plat::SSockAddr addr;
    if (plat::ParseNumericAddress(strHost.c_str(), nPort, &addr))
        addrs.assign(1, addr);
    else
        plat::ResolveHost(strHost.c_str(), nPort, &addrs);
    plat::CSocket server;
    for (const plat::SSockAddr& a : addrs) {
        server.Reset(plat::SockCreateTcp(a.eFamily));
        if (server.IsValid() && plat::SockConnectTimed(server.Get(), a, 5000))
            break;
        server.Close();
    }
    EFakeProxyFault fault = FaultAt(nConnection, EFakeProxyStep::Connect);
    if (!server.IsValid() && fault == EFakeProxyFault::None)
        fault = EFakeProxyFault::Refusal;
    // The answer goes in one send with the first bytes the server sends at
    // once (an FTP server's greeting), as a proxy may send them: the client
    // must take the one and leave the other.
    CPeer upstream(server.Release(), m_bStop);
    if (fault == EFakeProxyFault::None && upstream.Readable(300)) {
        std::uint8_t ab[512];
        const int n = plat::SockRecv(upstream.Get(), ab, sizeof ab);
        if (n > 0)
            vbRight.insert(vbRight.end(), ab, ab + n);
    }
    if (!Answer(client, fault, vbRight, vbRefusal))
        return;
    std::atomic<bool> bDone{false};
    std::thread up([&] { Relay(client, upstream, bDone, m_bStop); });
    Relay(upstream, client, bDone, m_bStop);
    up.join();
}
