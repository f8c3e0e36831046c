// The engine object, the control connection and the primitives through which
// every byte on every socket passes.
#include "FtpAPI.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "FtpFailure.h"
#include "FtpHostString.h"
#include "FtpParse.h"
#include "FtpProxyTunnel.h"

using plat::CScopedLock;

namespace {

// How a failed handshake ends an operation.
HRESULT MapTlsError(plat::ETlsError e)
{
    return e == plat::ETlsError::Untrusted ? FTP_E_CERTIFICATE_NOT_TRUSTED : FTP_E_TLS_FAILED;
}

HRESULT MapConnectError(plat::ESockError e)
{
    switch (e) {
    case plat::ESockError::Refused: return FTP_E_CONNECTION_REFUSED;
    case plat::ESockError::TimedOut: return FTP_E_CONNECT_TIMEOUT;
    case plat::ESockError::Invalid: return FTP_E_HOST_NOT_FOUND;
    default: return FTP_E_CONNECTION_LOST;
    }
}

// The addresses to try for a host string: an IPv6 literal read as a number
// (never looked up), a dotted IPv4 address as inet_addr reads it, else every
// address the resolver gives for the name. An IPv4-mapped literal is the
// IPv4 address it names, reached over IPv4 as every system allows.
bool ResolveTarget(const SFtpHostString& target, std::vector<plat::SSockAddr>* pAddrs)
{
    const char* pszHost = target.strHost.c_str();
    if (target.bIpv6Literal) {
        plat::SSockAddr addr;
        if (!plat::ParseNumericAddress(pszHost, target.nPort, &addr) || addr.eFamily != plat::EAddrFamily::V6)
            return false;
        pAddrs->assign(1, addr.Unmapped());
        return true;
    }
    const std::uint32_t nAddr = plat::InetAddr(pszHost);
    if (nAddr != FTP_INADDR_NONE) {
        pAddrs->assign(1, plat::SSockAddr::FromIpv4(nAddr, target.nPort));
        return true;
    }
    return plat::ResolveHost(pszHost, target.nPort, pAddrs);
}

// The server as the proxy is to reach it: by the address where the host
// string gave one, else by the name, which the proxy looks up.
SProxyTarget ProxyTargetOf(const SFtpHostString& target)
{
    SProxyTarget t;
    t.strHost = target.strHost;
    t.nPort = target.nPort;
    if (target.bIpv6Literal) {
        t.bNumeric = plat::ParseNumericAddress(target.strHost.c_str(), target.nPort, &t.addr);
    } else {
        const std::uint32_t nAddr = plat::InetAddr(target.strHost.c_str());
        t.bNumeric = nAddr != FTP_INADDR_NONE;
        if (t.bNumeric)
            t.addr = plat::SSockAddr::FromIpv4(nAddr, target.nPort);
    }
    return t;
}

}  // namespace

namespace {

// Tells one engine object's log lines from another's in the same process.
std::uint32_t NextObjectNumber()
{
    static std::atomic<std::uint32_t> s_nLast{0};
    return s_nLast.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

CFtpAPI::CFtpAPI() : m_log(NextObjectNumber())
{
    // Locks and counters are set by their initialisers; a failed event leaves
    // the engine without an abort signal, a failed start-up fails every socket call.
    m_bNetStarted = plat::NetStartup();
}

CFtpAPI::~CFtpAPI()
{
    // Nothing is sent, but the socket goes with the engine so the host leaks none.
    m_control.Close();
    ftpproxy::WipeSecret(m_proxy.strPassword);
    ftpproxy::WipeSecret(m_strProxy);
    WipeCredentials();
    if (m_bNetStarted)
        plat::NetCleanup();
}

namespace {

// The cafile option's text, in the conversion code page as the host string
// came, as platform path text.
std::string LocalPathOf(const std::string& strConversion)
{
    std::u16string strWide;
    std::string strPath;
    if (!plat::NarrowToWide(strConversion.data(), strConversion.size(), plat::ECodePage::Conversion, strWide) ||
        !plat::WideToNarrow(strWide.data(), strWide.size(), plat::ECodePage::LocalPath, strPath))
        return strConversion;
    return strPath;
}

// The trust file can be opened: its certificates are read at the handshake.
// Shared with other readers: several objects or processes may use one file.
bool CanOpen(const std::string& strPath)
{
    plat::CLocalFile file;
    return file.OpenForSharedRead(strPath.c_str());
}

}  // namespace

HRESULT CFtpAPI::Connect(const char* pszHost, int* pnRes)
{
    if (m_bConnected.load(std::memory_order_relaxed))
        return FTP_E_ALREADY_CONNECTED;
    *pnRes = 0;
    SFtpHostString target;
    std::string strReason;
    const EHostString eHost = ftpparse::ParseHostString(pszHost, &target, &strReason);
    if (eHost == EHostString::BadUrl) {
        CFtpFailureFrame::Note(E_INVALIDARG, strReason);
        return E_INVALIDARG;
    }
    if (eHost == EHostString::BadHost)
        CFtpFailureFrame::Note(FTP_E_HOST_NOT_FOUND, strReason);
    // Never the plain protocol in place of TLS.
    if (target.eSecurity != EFtpSecurity::Plain && !plat::TlsAvailable()) {
        CFtpFailureFrame::Note(FTP_E_TLS_FAILED, "this build has no TLS");
        return FTP_E_TLS_FAILED;
    }
    const std::string strTrust = target.strCaFile.empty() ? TrustedCertificates() : LocalPathOf(target.strCaFile);
    if (target.eSecurity != EFtpSecurity::Plain && !strTrust.empty() && !CanOpen(strTrust))
        return LocalFailure(FTP_E_LOCAL_OPEN_FAILED, "open the trusted certificates", strTrust.c_str());
    CScopedLock lockCommand(m_csCommand);
    CScopedLock lockSend(m_csSend);
    if (m_bConnected.load(std::memory_order_relaxed))
        return FTP_E_ALREADY_CONNECTED;
    m_control.ForgetPeer();  // what the last connection's server showed
    KeepControlPeer();
    m_control.SetTrustFile(target.eSecurity != EFtpSecurity::Plain ? strTrust : std::string());
    TakeProxySetting();

    HRESULT hr = ConnectSocket(eHost == EHostString::Ok ? &target : nullptr);
    if (hr < 0)
        return hr;
    m_bDataProtected = false;
    ForgetSessionState();
    if (target.eSecurity == EFtpSecurity::ImplicitTls && (hr = HandshakeControl(target)) < 0)
        return hr;

    char acBlock[kReplyBlockSize + 1] = {};
    const int nGreeting = ReadReply(acBlock, false);
    if (nGreeting <= 0) {
        LostReply(nGreeting);
        if (nGreeting < 0 && target.eSecurity == EFtpSecurity::ExplicitTls && SpeaksImplicitTls(target))
            CFtpFailureFrame::Note(FTP_E_CONNECTION_LOST,
                                   "the server sent no greeting but answers TLS at once: it expects implicit TLS: use ftps://");
        CloseControlConnection();
        return FTP_E_CONNECTION_LOST;
    }
    *pnRes = ftpparse::ReplyCode(acBlock);
    if (*pnRes != 220) {
        CFtpFailureFrame::Note(FTP_E_CONNECTION_LOST, "the server did not greet with 220: " +
                                                          CFtpFailureFrame::LastReply());
        CloseControlConnection();
        return FTP_E_CONNECTION_LOST;
    }
    m_bConnected.store(1, std::memory_order_relaxed);
    if (target.eSecurity == EFtpSecurity::ExplicitTls) {
        if ((hr = StartControlTls(target, pnRes)) < 0)
            return hr;
        *pnRes = 220;  // the greeting's, as on a plain connection
    }
    if (target.eMode != EFtpModeOption::None)
        SetDataTransferMode(target.eMode == EFtpModeOption::Passive ? 1 : 0);
    m_strHostString = pszHost;
    return S_OK;
}

// The greeting an ftpes:// connection waited for did not come: a server of
// implicit TLS waits for the client's hello instead. Asked once, briefly,
// with a handshake on the same connection, which is closed afterwards
// whatever it gives: only the words of the failure change.
bool CFtpAPI::SpeaksImplicitTls(const SFtpHostString& target)
{
    constexpr int kProbeMs = 5000;
    if (!CFtpFailureFrame::Listening() || !m_control.IsValid())
        return false;
    const plat::ETlsError e = m_control.StartTls(target.strHost.c_str(), nullptr, nullptr,
                                                 WaitMs() < kProbeMs ? WaitMs() : kProbeMs);
    return e == plat::ETlsError::None || e == plat::ETlsError::Untrusted;
}

HRESULT CFtpAPI::ConnectSocket(const SFtpHostString* pTarget)
{
    // A host string that cannot be read is not looked up.
    if (pTarget && Proxied())
        return ConnectThroughProxy(*pTarget);
    std::vector<plat::SSockAddr> addrs;
    if (!pTarget)
        return FTP_E_HOST_NOT_FOUND;
    if (!ResolveTarget(*pTarget, &addrs)) {
        if (pTarget->bIpv6Literal)
            CFtpFailureFrame::Note(FTP_E_HOST_NOT_FOUND, pTarget->strHost + " is no IPv6 address");
        else
            CFtpFailureFrame::Note(FTP_E_HOST_NOT_FOUND, "cannot find the host " + pTarget->strHost +
                                                             (plat::SockLastErrorText().empty()
                                                                  ? std::string()
                                                                  : ": " + plat::SockLastErrorText()));
        return FTP_E_HOST_NOT_FOUND;
    }
    // Each address in the resolver's order; the last failure decides.
    HRESULT hr = FTP_E_HOST_NOT_FOUND;
    for (const plat::SSockAddr& addr : addrs) {
        hr = ConnectControlSocket(addr);
        if (hr == S_OK)
            break;
    }
    return hr;
}

HRESULT CFtpAPI::ConnectControlSocket(const plat::SSockAddr& addr, const char* pszWhat)
{
    m_control.Reset(plat::SockCreateTcp(addr.eFamily));
    if (!m_control.IsValid()) {
        CFtpFailureFrame::Note(FTP_E_SOCKET_FAILED, "cannot make a socket: " + plat::SockLastErrorText());
        return FTP_E_SOCKET_FAILED;
    }
    plat::SockSetReuseAddr(m_control.Socket());
    // Where the system refuses, the connection works as before.
    plat::SockSetKeepAlive(m_control.Socket(), kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds);
    if (!plat::SockConnectTimed(m_control.Socket(), addr, WaitMs())) {
        HRESULT hr = ConnectFailure(MapConnectError(plat::SockLastError()), addr);
        CloseControlConnection();
        return hr;
    }
    ReportAddress(pszWhat, addr);
    return S_OK;
}

HRESULT CFtpAPI::SetProxy(const char* pszUrl)
{
    SFtpProxyUrl proxy;
    const EProxyUrl e = ftpparse::ParseProxyUrl(pszUrl, &proxy);
    ftpproxy::WipeSecret(proxy.strPassword);
    if (e != EProxyUrl::Ok) {
        CFtpFailureFrame::Note(E_INVALIDARG, ftpparse::ProxyUrlReason(e));
        return E_INVALIDARG;
    }
    CScopedLock lock(m_csProxy);
    ftpproxy::WipeSecret(m_strProxy);
    m_strProxy = pszUrl;
    return S_OK;
}

std::string CFtpAPI::Proxy() const
{
    CScopedLock lock(m_csProxy);
    return m_strProxy;
}

void CFtpAPI::TakeProxySetting()
{
    ftpproxy::WipeSecret(m_proxy.strPassword);
    m_proxy = SFtpProxyUrl();
    CScopedLock lock(m_csProxy);
    // Read when it was set: it cannot fail here.
    if (ftpparse::ParseProxyUrl(m_strProxy.c_str(), &m_proxy) != EProxyUrl::Ok)
        m_proxy = SFtpProxyUrl();
}

HRESULT CFtpAPI::ConnectThroughProxy(const SFtpHostString& target)
{
    SFtpHostString proxyHost;
    proxyHost.strHost = m_proxy.strHost;
    proxyHost.bIpv6Literal = m_proxy.bIpv6Literal;
    proxyHost.nPort = m_proxy.nPort;
    std::vector<plat::SSockAddr> addrs;
    if (!ResolveTarget(proxyHost, &addrs)) {
        CFtpFailureFrame::Note(FTP_E_HOST_NOT_FOUND, "cannot find the proxy " + ftpproxy::ProxyDisplayName(m_proxy) +
                                                         (plat::SockLastErrorText().empty()
                                                              ? std::string()
                                                              : ": " + plat::SockLastErrorText()));
        return FTP_E_HOST_NOT_FOUND;
    }
    const std::string strNote = "connected to proxy " + ftpproxy::ProxyDisplayName(m_proxy) + " at";
    HRESULT hr = FTP_E_HOST_NOT_FOUND;
    for (const plat::SSockAddr& addr : addrs) {
        hr = ConnectControlSocket(addr, strNote.c_str());
        if (hr == S_OK) {
            m_proxyAddr = addr;
            break;
        }
    }
    if (hr != S_OK)
        return hr;
    m_proxyTarget = ProxyTargetOf(target);
    hr = OpenProxyTunnel(m_control.Socket(), target.nPort, nullptr);
    if (hr != S_OK) {
        CloseControlConnection();
        return FTP_E_PROXY_FAILED;
    }
    return S_OK;
}

HRESULT CFtpAPI::OpenProxyTunnel(FTPSOCKET s, std::uint16_t nPort, const plat::CManualResetEvent* pStop)
{
    SProxyTarget target = m_proxyTarget;
    target.nPort = nPort;
    target.addr.nPort = nPort;
    std::string strReason;
    const ETunnel e = ftpproxy::OpenTunnel(s, m_proxy, target, WaitMs(), pStop, &strReason);
    if (e == ETunnel::Stopped)
        return E_FAIL;
    if (e != ETunnel::Open) {
        ReportNote("the proxy failed: %s", strReason.c_str());
        KeepReason(strReason);
        CFtpFailureFrame::Note(FTP_E_PROXY_FAILED, "the proxy " + ftpproxy::ProxyDisplayName(m_proxy) +
                                                       " did not make the connection: " + strReason);
        return FTP_E_PROXY_FAILED;
    }
    ReportNote("through the proxy to %s port %u", target.strHost.c_str(), static_cast<unsigned>(nPort));
    return S_OK;
}

HRESULT CFtpAPI::CheckDataMode(bool bPassive) const
{
    // A data connection in active mode would come from the server to us,
    // which a proxy of these kinds does not carry.
    if (bPassive || !Proxied())
        return S_OK;
    CFtpFailureFrame::Note(FTP_E_NOT_SUPPORTED, "a proxy carries no active data connection: use passive mode");
    return FTP_E_NOT_SUPPORTED;
}

void CFtpAPI::KeepReason(const std::string& strReason)
{
    CScopedLock lock(m_csReply);
    m_strLastReply = strReason;
}

HRESULT CFtpAPI::StartControlTls(const SFtpHostString& target, int* pnRes)
{
    HRESULT hr = RequestTls(pnRes);
    if (hr < 0)
        return hr;
    return HandshakeControl(target);
}

HRESULT CFtpAPI::RequestTls(int* pnRes)
{
    HRESULT hr = SendCommand("AUTH TLS", pnRes);
    if (hr < 0)
        return hr;
    if (*pnRes != 234) {
        CFtpFailureFrame::Note(FTP_E_TLS_REFUSED, CFtpFailureFrame::LastExchange());
        CloseControlConnection();
        return FTP_E_TLS_REFUSED;
    }
    return S_OK;
}

HRESULT CFtpAPI::HandshakeControl(const SFtpHostString& target)
{
    static_assert(sizeof target.abFingerprint == plat::kTlsPinSize, "a pin is one SHA-256");
    m_strTlsHost = target.strHost;
    const plat::ETlsError e =
        m_control.StartTls(m_strTlsHost.c_str(), target.bHasFingerprint ? target.abFingerprint : nullptr, nullptr,
                           WaitMs());
    KeepControlPeer();  // also a refused certificate, for the host to show
    if (e == plat::ETlsError::None) {
        ReportTls("control", m_control);
        return S_OK;
    }
    const HRESULT hr = TlsFailure(MapTlsError(e), e, m_control, false, &target);
    if (e == plat::ETlsError::Untrusted)
        ReportTls("control", m_control, false);
    CloseControlConnection();
    return hr;
}

bool CFtpAPI::ServerCertificate(std::uint8_t (&abSha256)[plat::kTlsPinSize], std::string& strSubject)
{
    CScopedLock lock(m_csPeer);
    if (!m_bHavePeer)
        return false;
    std::memcpy(abSha256, m_abPeer, sizeof m_abPeer);
    strSubject = m_strPeerSubject;
    return true;
}

HRESULT CFtpAPI::SetTrustedCertificates(const char* pszLocalPath)
{
    if (*pszLocalPath && !CanOpen(pszLocalPath))
        return LocalFailure(FTP_E_LOCAL_OPEN_FAILED, "open", pszLocalPath);
    CScopedLock lock(m_csPeer);
    m_strTrustFile = pszLocalPath;
    return S_OK;
}

std::string CFtpAPI::TrustedCertificates() const
{
    CScopedLock lock(m_csPeer);
    return m_strTrustFile;
}

void CFtpAPI::KeepControlPeer()
{
    std::uint8_t ab[plat::kTlsPinSize];
    std::string strSubject;
    const bool bHave = m_control.PeerCertificate(ab, strSubject);
    CScopedLock lock(m_csPeer);
    m_bHavePeer = bHave;
    if (bHave)
        std::memcpy(m_abPeer, ab, sizeof ab);
    m_strPeerSubject.swap(strSubject);
}

HRESULT CFtpAPI::ProtectData(int* pnRes)
{
    if (!m_control.IsTls() || m_bDataProtected)
        return S_OK;
    // Both must be accepted with 200; anything else leaves the data unprotected, so no data connection.
    HRESULT hr = SendCommand("PBSZ 0", pnRes);
    if (hr >= 0 && *pnRes == 200)
        hr = SendCommand("PROT P", pnRes);
    if (hr < 0)
        return hr;
    if (*pnRes != 200) {
        CFtpFailureFrame::Note(FTP_E_TLS_REFUSED, CFtpFailureFrame::LastExchange());
        return FTP_E_TLS_REFUSED;
    }
    m_bDataProtected = true;
    return S_OK;
}

HRESULT CFtpAPI::HandshakeData(CFtpChannel& data)
{
    if (!m_control.IsTls())
        return S_OK;
    // An abort ends the handshake's waits as it ends every wait of a transfer.
    const plat::ETlsError e =
        data.StartTls(m_strTlsHost.c_str(), nullptr, &m_control, WaitMs(), m_eDataSession, &m_hAbortEvent);
    const plat::STlsResumption& resumption = data.TlsResumption();
    m_bSessionRefusable = resumption.bOffered && !resumption.bControlSession && !resumption.bResumed;
    if (e == plat::ETlsError::None) {
        ReportTls("data", data);
        return S_OK;
    }
    const HRESULT hr = TlsFailure(MapTlsError(e), e, data, true, nullptr);
    data.Close();
    return hr;
}

HRESULT CFtpAPI::Disconnect()
{
    CScopedLock lockCommand(m_csCommand);
    CScopedLock lockSend(m_csSend);
    if (m_bConnected.load(std::memory_order_relaxed) && m_control.IsValid()) {
        int nQuitRes = 0;
        Quit(&nQuitRes);
        CloseControlConnection();
    }
    m_pReceiveBuffer.reset();
    return S_OK;
}

HRESULT CFtpAPI::Quit(int* pnRes)
{
    *pnRes = 0;
    CScopedLock lock(m_csCommand);
    if (IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    HRESULT hr = SendCommand("QUIT", pnRes);
    if (hr < 0)
        return hr;
    return *pnRes == 221 ? S_OK : MapReplyCode(*pnRes);
}

HRESULT CFtpAPI::IsConnected()
{
    CScopedLock lock(m_csCommand);
    return m_bConnected.load(std::memory_order_relaxed) ? S_OK : E_FAIL;
}

void CFtpAPI::CloseControlConnection()
{
    m_control.Close();
    m_bConnected.store(0, std::memory_order_relaxed);
    // The next connection starts in the conversion code page again.
    m_bUtf8.store(false, std::memory_order_release);
    m_bFeaturesAsked.store(false, std::memory_order_relaxed);
    m_bFeatMlst.store(false, std::memory_order_relaxed);
    m_bFeatMfmt.store(false, std::memory_order_relaxed);
    ForgetHashState();
    ForgetSessionState();
    WipeCredentials();
}

void CFtpAPI::ForgetSessionState()
{
    m_nTypeAccepted = 0;
    m_bSizeAnnounced = false;
    m_bControlLocalKnown = false;
}

void CFtpAPI::NoteReplyCode(int nCode)
{
    if (nCode == 421)
        ForgetSessionState();
}

int CFtpAPI::ReceiveData(CFtpChannel& channel, char* pBuffer, int nLength)
{
    int r = channel.WaitReadable(WaitMs());
    if (r == 0)
        return -1;
    if (r < 0)
        return 0;
    return channel.Receive(pBuffer, nLength, WaitMs());
}

int CFtpAPI::ReceiveLine(CFtpChannel& channel, char* pBuffer, int nLength)
{
    int nCount = 0;
    if (nLength <= 0)
        return 0;
    for (;;) {
        if (nCount > 0 && pBuffer[nCount - 1] == '\n')
            return nCount;
        // What has arrived, through the line's LF and no further: peeked (the
        // peek waits for it), then taken exactly. Byte by byte, a 70-byte line
        // cost 140 calls (under Wine each a round trip to its server).
        char* pFree = pBuffer + nCount;
        const int nPeeked = channel.Peek(pFree, nLength - nCount, WaitMs());
        if (nPeeked <= 0)
            return -1;
        const char* pLf = static_cast<const char*>(std::memchr(pFree, '\n', static_cast<std::size_t>(nPeeked)));
        const int nTake = pLf ? static_cast<int>(pLf - pFree) + 1 : nPeeked;
        for (int nTaken = 0; nTaken < nTake;) {
            const int n = channel.Receive(pFree + nTaken, nTake - nTaken, WaitMs());
            if (n <= 0)
                return -1;
            nTaken += n;
        }
        std::memset(pFree + nTake, 0, static_cast<std::size_t>(nPeeked - nTake));  // the next reply's bytes stay unread
        nCount += nTake;
        if (nCount == nLength)
            return nCount;
    }
}

int CFtpAPI::SendData(CFtpChannel& channel, const char* pBuffer, std::uint16_t nLength)
{
    int nPos = 0;
    while (nPos < nLength) {
        int r = channel.Send(pBuffer + nPos, nLength - nPos);
        if (r > 0) {
            nPos += r;
            continue;
        }
        // A full send buffer clears by itself: offer the same bytes again.
        if (channel.LastError() != plat::ESockError::NoBuffers)
            return -1;
    }
    return 0;
}

int CFtpAPI::ReadReply(char* pBlock, bool bByLine, std::string* pstrRest)
{
    // One receive that waits by itself: a wait before it would cost a call more.
    int n = bByLine ? ReceiveLine(m_control, pBlock, kReplyBlockSize)
                    : m_control.ReceiveWithin(pBlock, kReplyBlockSize, WaitMs());
    if (n <= 0)
        return n;
    if (ftpparse::IsMultiLineStart(pBlock, static_cast<std::size_t>(n))) {
        if (!FinishMultiLineReply(pBlock, n, pstrRest))
            return -1;
    } else {
        // A single-line reply is its first line; whatever follows it in the block is not its text.
        const void* pLf = std::memchr(pBlock, '\n', static_cast<std::size_t>(n));
        m_strReplyRaw.assign(pBlock, pLf ? static_cast<const char*>(pLf) - pBlock + 1 : n);
    }
    ++m_nRepliesRead;
    CFtpFailureFrame::NoteReply(ftpparse::ReplyCode(pBlock), m_strReplyRaw.data(), m_strReplyRaw.size(), IsUtf8());
    ReportReply(ftpparse::ReplyCode(pBlock), m_strReplyRaw.data(), m_strReplyRaw.size());
    return n;
}

// Reads the rest of a multi-line reply through the LF of its last line and no
// further, so that nothing of it is taken as the reply to the next command.
bool CFtpAPI::FinishMultiLineReply(const char* pBlock, int nRead, std::string* pstrRest)
{
    ftpparse::CMultiLineReply reply(pBlock);
    int nUsed = 0;
    while (nUsed < nRead && !reply.IsComplete())
        reply.Feed(pBlock[nUsed++]);
    m_strReplyRaw.assign(pBlock, static_cast<std::size_t>(nUsed));
    // A longer Timeout than the limit of the whole reply stretches that limit too.
    const std::uint64_t nDeadline =
        plat::MonotonicMs() + static_cast<std::uint64_t>(WaitMs() > kMultiLineLimitMs ? WaitMs() : kMultiLineLimitMs);
    int nTotal = nRead;
    char acPeek[kReplyBlockSize];
    while (!reply.IsComplete()) {
        std::uint64_t nNow = plat::MonotonicMs();
        if (nNow >= nDeadline || nTotal >= kMultiLineLimitBytes)
            return false;
        int nWait = static_cast<int>(nDeadline - nNow < static_cast<std::uint64_t>(WaitMs()) ? nDeadline - nNow : WaitMs());
        int nAvailable = m_control.Peek(acPeek, static_cast<int>(sizeof acPeek), nWait);
        if (nAvailable <= 0)
            return false;
        int nTake = 0;
        while (nTake < nAvailable && !reply.IsComplete())
            reply.Feed(acPeek[nTake++]);
        if (pstrRest)
            pstrRest->append(acPeek, static_cast<std::size_t>(nTake));
        m_strReplyRaw.append(acPeek, static_cast<std::size_t>(nTake));
        // Take exactly the peeked bytes the reply used.
        for (int nTaken = 0; nTaken < nTake;) {
            int r = m_control.Receive(acPeek, nTake - nTaken, WaitMs());
            if (r <= 0)
                return false;
            nTaken += r;
        }
        nTotal += nTake;
    }
    return true;
}

HRESULT CFtpAPI::Exchange(const char* pszCommand, char* pBlock, int* pnRes, std::string* pstrRest)
{
    const HRESULT hr = SendCommandLine(pszCommand, pnRes);
    return hr < 0 ? hr : ReadCommandReply(pszCommand, pBlock, pnRes, pstrRest);
}

HRESULT CFtpAPI::SendCommandLine(const char* pszCommand, int* pnRes)
{
    *pnRes = 0;
    std::size_t nText = std::strlen(pszCommand);
    if (nText > static_cast<std::size_t>(kMaxCommandText) || ftpparse::HasLineEnd(pszCommand))
        return ArgumentRefused("command line", pszCommand, static_cast<std::size_t>(kMaxCommandText));
    char acLine[kCommandLineSize];
    std::memcpy(acLine, pszCommand, nText);
    acLine[nText] = '\r';
    acLine[nText + 1] = '\n';
    acLine[nText + 2] = '\0';

    if (IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    int nSent;
    {
        CScopedLock lockSend(m_csSend);
        nSent = SendData(m_control, acLine, static_cast<std::uint16_t>(nText + 2));
    }
    if (nSent != 0) {
        LostSend(pszCommand, FTP_E_CONNECTION_LOST);
        CloseControlConnection();
        return FTP_E_CONNECTION_LOST;
    }
    CFtpFailureFrame::NoteCommand(pszCommand, IsUtf8());
    ReportCommand(pszCommand);
    return S_OK;
}

HRESULT CFtpAPI::ReadCommandReply(const char* pszCommand, char* pBlock, int* pnRes, std::string* pstrRest)
{
    std::memset(pBlock, 0, kReplyBlockSize + 1);
    const int nRead = ReadReply(pBlock, ftpparse::ReadsReplyByLine(pszCommand), pstrRest);
    if (nRead <= 0) {
        LostReply(nRead);
        CloseControlConnection();
        return FTP_E_CONNECTION_LOST;
    }
    *pnRes = ftpparse::ReplyCode(pBlock);
    NoteReplyCode(*pnRes);
    return S_OK;
}

HRESULT CFtpAPI::SendCommand(const char* pszCommand, int* pnRes)
{
    char acBlock[kReplyBlockSize + 1];
    return Exchange(pszCommand, acBlock, pnRes);
}

const char* CFtpAPI::ReplyText(const char* pBlock) { return std::strlen(pBlock) < 3 ? "" : pBlock + 3; }

HRESULT CFtpAPI::SendCommandGetText(const char* pszCommand, char** ppszText, int* pnRes)
{
    char acBlock[kReplyBlockSize + 1];
    HRESULT hr = Exchange(pszCommand, acBlock, pnRes);
    if (hr < 0)
        return hr;
    const char* pText = ReplyText(acBlock);
    std::size_t nText = std::strlen(pText);
    char* pszText = new (std::nothrow) char[nText + 1];
    if (!pszText)
        return E_OUTOFMEMORY;
    std::memcpy(pszText, pText, nText + 1);
    *ppszText = pszText;
    return S_OK;
}
