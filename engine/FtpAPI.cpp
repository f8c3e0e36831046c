// The engine object, the control connection and the primitives through which
// every byte on every socket passes.
#include "FtpAPI.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "FtpHostString.h"
#include "FtpParse.h"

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
    WipeCredentials();
    if (m_bNetStarted)
        plat::NetCleanup();
}

HRESULT CFtpAPI::Connect(const char* pszHost, int* pnRes)
{
    if (m_bConnected.load(std::memory_order_relaxed))
        return FTP_E_ALREADY_CONNECTED;
    *pnRes = 0;
    SFtpHostString target;
    const EHostString eHost = ftpparse::ParseHostString(pszHost, &target);
    if (eHost == EHostString::BadUrl)
        return E_INVALIDARG;
    // Never the plain protocol in place of TLS.
    if (target.eSecurity != EFtpSecurity::Plain && !plat::TlsAvailable())
        return FTP_E_TLS_FAILED;
    CScopedLock lockCommand(m_csCommand);
    CScopedLock lockSend(m_csSend);
    if (m_bConnected.load(std::memory_order_relaxed))
        return FTP_E_ALREADY_CONNECTED;
    m_control.ForgetPeer();  // what the last connection's server showed
    KeepControlPeer();

    HRESULT hr = ConnectSocket(eHost == EHostString::Ok ? &target : nullptr);
    if (hr < 0)
        return hr;
    m_bDataProtected = false;
    ForgetSessionState();
    if (target.eSecurity == EFtpSecurity::ImplicitTls && (hr = HandshakeControl(target)) < 0)
        return hr;

    char acBlock[kReplyBlockSize + 1] = {};
    if (ReadReply(acBlock, false) <= 0) {
        CloseControlConnection();
        return FTP_E_CONNECTION_LOST;
    }
    *pnRes = ftpparse::ReplyCode(acBlock);
    if (*pnRes != 220) {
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

HRESULT CFtpAPI::ConnectSocket(const SFtpHostString* pTarget)
{
    // A host string that cannot be read is not looked up.
    std::vector<plat::SSockAddr> addrs;
    if (!pTarget || !ResolveTarget(*pTarget, &addrs))
        return FTP_E_HOST_NOT_FOUND;
    // Each address in the resolver's order; the last failure decides.
    HRESULT hr = FTP_E_HOST_NOT_FOUND;
    for (const plat::SSockAddr& addr : addrs) {
        hr = ConnectControlSocket(addr);
        if (hr == S_OK)
            break;
    }
    return hr;
}

HRESULT CFtpAPI::ConnectControlSocket(const plat::SSockAddr& addr)
{
    m_control.Reset(plat::SockCreateTcp(addr.eFamily));
    if (!m_control.IsValid())
        return FTP_E_SOCKET_FAILED;
    plat::SockSetReuseAddr(m_control.Socket());
    // Where the system refuses, the connection works as before.
    plat::SockSetKeepAlive(m_control.Socket(), kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds);
    if (!plat::SockConnectTimed(m_control.Socket(), addr, WaitMs())) {
        HRESULT hr = MapConnectError(plat::SockLastError());
        CloseControlConnection();
        return hr;
    }
    ReportAddress("connected to", addr);
    return S_OK;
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
    CloseControlConnection();
    return MapTlsError(e);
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
    if (*pnRes != 200)
        return FTP_E_TLS_REFUSED;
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
    data.Close();
    return MapTlsError(e);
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
        return E_INVALIDARG;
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
        CloseControlConnection();
        return FTP_E_CONNECTION_LOST;
    }
    ReportCommand(pszCommand);
    return S_OK;
}

HRESULT CFtpAPI::ReadCommandReply(const char* pszCommand, char* pBlock, int* pnRes, std::string* pstrRest)
{
    std::memset(pBlock, 0, kReplyBlockSize + 1);
    if (ReadReply(pBlock, ftpparse::ReadsReplyByLine(pszCommand), pstrRest) <= 0) {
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
