// Data connections: a fresh TCP connection for every transfer or listing,
// active (PORT, then the server connects to us) or passive (PASV, then we
// connect to the server). Over IPv6 the extended commands EPRT and EPSV
// take their places.
#include <cstdio>
#include <cstring>

#include "FtpAPI.h"
#include "FtpParse.h"

namespace {

// The protocol number EPRT gives IPv6.
constexpr int kEprtIpv6 = 2;

// 125 ("data connection already open") is as good as 150: servers that open
// the data connection before they answer send it.
bool IsPreliminaryOk(int nCode) { return nCode == 150 || nCode == 125; }

// The final reply of a data connection whose TLS negotiation the server
// refused (RFC 4217): vsftpd's when a session it insists on was not
// resumed, after the handshake and a close_notify each way.
constexpr int kDataTlsRefused = 522;

}  // namespace

HRESULT CFtpAPI::SetDataTransferMode(int usePassiveMode)
{
    m_bPassiveMode.store(usePassiveMode, std::memory_order_relaxed);
    return S_OK;
}

bool CFtpAPI::SetTransferType(int nType, int* pnRes)
{
    *pnRes = 0;
    const char* pszType = nType == 1 ? "TYPE A N" : nType == 2 ? "TYPE I" : nullptr;
    if (!pszType)
        return false;
    // The type stays in force on the connection until it is changed: each
    // TYPE that need not go out saves a round trip. The caller sees the 200
    // it would have had.
    if (m_nTypeAccepted == nType) {
        *pnRes = 200;
        return true;
    }
    m_nTypeAccepted = 0;
    char acCommand[12];
    std::snprintf(acCommand, sizeof acCommand, "%s", pszType);
    HRESULT hr = SendCommand(acCommand, pnRes);
    // Some servers know only the short form of the same type (N is the default format).
    if (hr >= 0 && nType == 1 && *pnRes == 504)
        hr = SendCommand("TYPE A", pnRes);
    const bool bAccepted = hr >= 0 && *pnRes == 200;
    if (bAccepted)
        m_nTypeAccepted = nType;
    return bAccepted;
}

bool CFtpAPI::SendPort(const plat::SSockAddr& local, std::uint16_t nPort, int* pnRes)
{
    *pnRes = 0;
    char acCommand[96];
    int nLength;
    if (local.eFamily == plat::EAddrFamily::V6) {
        char acAddress[plat::kAddrTextSize];
        if (!plat::FormatAddress(local, acAddress))
            return false;
        nLength = std::snprintf(acCommand, sizeof acCommand, "EPRT |%d|%s|%u|", kEprtIpv6, acAddress,
                                static_cast<unsigned>(nPort));
    } else {
        const std::uint8_t* b = local.abAddr;
        nLength = std::snprintf(acCommand, sizeof acCommand, "PORT %d,%d,%d,%d,%d,%d", b[0], b[1], b[2], b[3],
                                nPort >> 8, nPort & 0xFF);
    }
    if (nLength < 0 || nLength >= static_cast<int>(sizeof acCommand))
        return false;
    return SendCommand(acCommand, pnRes) >= 0 && *pnRes == 200;
}

bool CFtpAPI::ControlLocalAddress(plat::SSockAddr* pAddr)
{
    // Asked of the system once per connection (under Wine two round trips
    // to its server each time).
    if (!m_bControlLocalKnown && plat::SockGetLocalAddress(m_control.Socket(), &m_controlLocal))
        m_bControlLocalKnown = true;
    if (m_bControlLocalKnown)
        *pAddr = m_controlLocal;
    return m_bControlLocalKnown;
}

bool CFtpAPI::OpenActiveDataConnection(FTPSOCKET* ps, int nType, int* pnRes, int nReceiveRoom)
{
    *ps = FTP_INVALID_SOCKET;
    // The address the server already reaches us by, and the port the system chooses.
    plat::SSockAddr local, listening;
    if (!ControlLocalAddress(&local)) {
        *pnRes = -1;
        return false;
    }
    // No SO_REUSEADDR: for a bind to port 0 the system picks an unused
    // port, and the option serves only a bind to a port of one's choosing.
    plat::CSocket listen(MakeDataSocket(local.eFamily, nReceiveRoom));
    if (!listen.IsValid()) {
        *pnRes = -1;
        return false;
    }
    // IPv4 listens on every address, as it always has; IPv6 on the control connection's own.
    plat::SSockAddr bindAt = plat::SSockAddr::Any(local.eFamily);
    if (local.eFamily == plat::EAddrFamily::V6) {
        bindAt = local;
        bindAt.nPort = 0;
    }
    if (!plat::SockBind(listen.Get(), bindAt) || !plat::SockGetLocalAddress(listen.Get(), &listening) ||
        !plat::SockListen(listen.Get(), 0)) {
        *pnRes = -1;
        return false;
    }
    if (!SendPort(local, listening.nPort, pnRes) || !SetTransferType(nType, pnRes))
        return false;
    *ps = listen.Release();
    return true;
}

namespace {

// The port of a 227 reply. Its address is not used: a server behind NAT names
// its private one, and a hostile one could name any host.
bool PasvPort(const char* pszText, std::uint16_t* pnPort)
{
    int an[6];
    if (!ftpparse::ParsePasvNumbers(pszText, an))
        return false;
    *pnPort = static_cast<std::uint16_t>(an[4] * 256 + an[5]);
    return true;
}

}  // namespace

HRESULT CFtpAPI::OpenPassiveDataConnection(FTPSOCKET* ps, int nType, int* pnRes, int nReceiveRoom)
{
    *ps = FTP_INVALID_SOCKET;
    *pnRes = 0;
    if (!SetTransferType(nType, pnRes))
        return E_FAIL;
    // Through a proxy the data connection goes where the control connection
    // went: to the proxy, which is asked for the server by its name.
    plat::SSockAddr peer = m_proxyAddr;
    if (!Proxied() && !plat::SockGetPeerAddress(m_control.Socket(), &peer)) {
        *pnRes = -1;
        return E_FAIL;
    }
    // Over IPv6 the extended command; through a proxy, where the host string
    // gave an IPv6 address (a name may be either: PASV, as over IPv4).
    const bool bV6Target = m_proxyTarget.bNumeric && m_proxyTarget.addr.Unmapped().eFamily == plat::EAddrFamily::V6;
    const bool bExtended = Proxied() ? bV6Target : peer.eFamily == plat::EAddrFamily::V6;
    const char* pszCommand = bExtended ? "EPSV" : "PASV";
    if (SendCommandLine(pszCommand, pnRes) < 0)
        return E_FAIL;
    // Nothing but the connect needs the port: the socket is made while the
    // server answers (under Wine its steps cost as long as the answer takes).
    plat::CSocket data(PrepareDataSocket(peer.eFamily, nReceiveRoom));
    char acBlock[kReplyBlockSize + 1];
    if (ReadCommandReply(pszCommand, acBlock, pnRes) < 0 || *pnRes != (bExtended ? 229 : 227))
        return E_FAIL;
    // The data connection goes to the server we are talking to, at the port
    // it names, whatever address the reply named. The socket stays non-blocking.
    const char* pszText = ReplyText(acBlock);
    std::uint16_t nPort = 0;
    const bool bPort = bExtended ? ftpparse::ParseEpsvPort(pszText, &nPort) : PasvPort(pszText, &nPort);
    if (!Proxied())
        peer.nPort = nPort;
    if (!data.IsValid() || !bPort || !ConnectDataSocket(data.Get(), peer)) {
        *pnRes = -1;
        return E_FAIL;
    }
    if (Proxied()) {
        const HRESULT hr = OpenProxyTunnel(data.Get(), nPort, &m_hAbortEvent);
        if (hr != S_OK) {
            *pnRes = -1;
            return hr;
        }
    }
    *ps = data.Release();
    return S_OK;
}

bool CFtpAPI::ConnectDataSocket(FTPSOCKET s, const plat::SSockAddr& peer)
{
    int r = plat::SockConnectBegin(s, peer);
    const std::uint64_t qwDeadline = plat::MonotonicMs() + static_cast<std::uint64_t>(WaitMs());
    int nSliceMs = 0;
    while (r == 0 && plat::NextWaitSlice(qwDeadline, &m_hAbortEvent, &nSliceMs))
        r = plat::SockConnectWait(s, nSliceMs);
    return r > 0;
}

FTPSOCKET CFtpAPI::PrepareDataSocket(plat::EAddrFamily eFamily, int nReceiveRoom)
{
    // Not bound, and no SO_REUSEADDR: the connect binds an unbound socket
    // to an unused local port by itself (Winsock's connect as BSD's), and
    // the option serves only a socket that binds a port of its choosing.
    // Under Wine each of the two costs two round trips to its server.
    plat::CSocket data(MakeDataSocket(eFamily, nReceiveRoom));
    if (!data.IsValid() || !plat::SockSetNonBlocking(data.Get(), true))
        return FTP_INVALID_SOCKET;
    return data.Release();
}

FTPSOCKET CFtpAPI::MakeDataSocket(plat::EAddrFamily eFamily, int nReceiveRoom)
{
    if (nReceiveRoom > 0 && nReceiveRoom < m_nReceiveRoomRefused) {
        plat::CSocket s(plat::SockCreateTcp(eFamily));
        if (!s.IsValid() || plat::SockReserveReceiveBuffer(s.Get(), nReceiveRoom))
            return s.Release();
        m_nReceiveRoomRefused = nReceiveRoom;
    }
    return plat::SockCreateTcp(eFamily);
}

bool CFtpAPI::AcceptDataConnection(FTPSOCKET sListen, FTPSOCKET* ps)
{
    plat::CSocket listen(sListen);  // closed on every way out
    plat::SSockAddr server;
    if (!plat::SockSetNonBlocking(listen.Get(), true) || !plat::SockGetPeerAddress(m_control.Socket(), &server))
        return false;
    plat::CSocket data;
    // The listening socket turns readable when a connection waits to be
    // accepted; the wait goes in slices, so that an abort ends it within one.
    // A connection there already is taken also after an abort: the server
    // has begun, and some (vsftpd over TLS) end the whole session when it is
    // reset; the transfer then ends as any aborted one.
    const std::uint64_t qwDeadline = plat::MonotonicMs() + static_cast<std::uint64_t>(WaitMs());
    int nSliceMs = 0;  // first what is there
    do {
        const int r = plat::SockWaitReadable(listen.Get(), nSliceMs);
        if (r < 0)
            return false;
        if (r == 0)
            continue;
        plat::SSockAddr from;
        plat::CSocket candidate(plat::SockAccept(listen.Get(), &from));
        // A connection from any other host is not the server's: close it at once.
        if (candidate.IsValid() && from.SameHost(server))
            data.Reset(candidate.Release());
    } while (!data.IsValid() && plat::NextWaitSlice(qwDeadline, &m_hAbortEvent, &nSliceMs));
    listen.Close();
    // Non-blocking, as a passive data socket: the receives need no time-out
    // of the socket's own, and an upload's sends no mode switch.
    if (!data.IsValid() || !plat::SockSetNonBlocking(data.Get(), true))
        return false;
    *ps = data.Release();
    return true;
}

HRESULT CFtpAPI::OpenDataConnection(bool bPassive, FTPSOCKET* ps, int nType, int* pnRes, int nReceiveRoom)
{
    if (bPassive)
        return OpenPassiveDataConnection(ps, nType, pnRes, nReceiveRoom);
    return OpenActiveDataConnection(ps, nType, pnRes, nReceiveRoom) ? S_OK : E_FAIL;
}

HRESULT CFtpAPI::OpenTransfer(bool bPassive, int nType, const char* pszWord, const char* pszArgument,
                              CFtpChannel& data, int* pnRes, std::uint64_t qwRestart, SAnnouncedSize* pAnnounced,
                              std::uint64_t qwExpected)
{
    m_bSessionRefusable = false;
    HRESULT hr = CheckDataMode(bPassive);
    if (hr != S_OK)
        return hr;
    hr = ProtectData(pnRes);
    if (hr != S_OK)
        return hr;
    FTPSOCKET s = FTP_INVALID_SOCKET;
    // An abort before the transfer command has gone out leaves nothing to
    // end: the control connection is in step, and the command is not sent.
    // (Once REST is accepted, the command goes: a server keeps a restart
    // point for the next transfer.)
    // A proxy that refused the data connection leaves the control
    // connection in step: the server waits for a connection that never came.
    hr = OpenDataConnection(bPassive, &s, nType, pnRes, CFtpChannel::ReceiveRoomFor(qwExpected));
    if (hr != S_OK) {
        if (m_hAbortEvent.IsSet() && IsConnected() >= 0)
            return FTP_E_TRANSFER_ABORTED;
        if (hr == FTP_E_PROXY_FAILED && IsConnected() >= 0)
            return hr;
        CloseControlConnection();
        return FTP_E_CONNECTION_LOST;
    }
    data.Reset(s, bPassive);  // the data socket (connected non-blocking), or in active mode the listening socket
    if (m_hAbortEvent.IsSet())
        return FTP_E_TRANSFER_ABORTED;
    if (qwRestart != 0) {
        hr = SendRestart(qwRestart, pnRes);
        if (hr != S_OK)
            return hr;
    }
    char acBlock[kReplyBlockSize + 1];
    hr = SendArgCommand(pszWord, pszArgument, pnRes, acBlock);
    if (hr < 0)
        return hr;
    if (!IsPreliminaryOk(*pnRes))
        return MapReplyCode(*pnRes);
    if (pAnnounced)
        pAnnounced->bKnown = ftpparse::ParseAnnouncedSize(acBlock, std::strlen(acBlock), &pAnnounced->qwSize);
    if (!bPassive) {
        // After an abort the listening socket is closed, and the server's
        // final reply ends the transfer.
        if (!AcceptDataConnection(data.Release(), &s)) {
            if (m_hAbortEvent.IsSet())
                return EndTransfer(true, S_OK, pnRes);
            CloseControlConnection();
            return FTP_E_CONNECTION_LOST;
        }
        data.Reset(s, true);
    }
    if (Watched() && !Proxied()) {  // a tunnel's note said where it goes
        plat::SSockAddr peer;
        if (plat::SockGetPeerAddress(data.Socket(), &peer))
            ReportAddress(bPassive ? "data connection to" : "data connection from", peer);
    }
    // The server starts its side once it has announced the transfer; a
    // failed (or aborted) handshake still leaves the final reply to be read.
    hr = HandshakeData(data);
    if (hr >= 0)
        return S_OK;
    const bool bAborted = m_hAbortEvent.IsSet();
    return EndTransfer(bAborted, bAborted ? S_OK : hr, pnRes);
}

HRESULT CFtpAPI::RetryRefusedSession(const std::function<HRESULT(bool bRetry)>& attempt, int* pnRes)
{
    m_eDataSession = plat::ETlsSession::Newest;
    m_bSessionRefused = false;
    const HRESULT hr = attempt(false);
    if (!m_bSessionRefused)
        return hr;
    // A server may take each ticket only once, or only the control
    // connection's own session: that one was never offered.
    const int nRes = *pnRes;
    const std::uint32_t nReplies = m_nRepliesRead;
    ReportNote("data connection refused (%d) after its TLS session was not resumed: once more with the control "
               "connection's session",
               kDataTlsRefused);
    m_eDataSession = plat::ETlsSession::Control;
    const HRESULT hrRetry = attempt(true);
    m_eDataSession = plat::ETlsSession::Newest;
    m_bSessionRefused = false;
    // The server ended the session with its refusal (vsftpd does).
    if (m_nRepliesRead == nReplies && IsConnected() < 0) {
        *pnRes = nRes;
        return hr;
    }
    return hrRetry;
}

// REST goes right before the transfer command, after the data connection's
// commands, as some servers forget a restart point on any command between.
HRESULT CFtpAPI::SendRestart(std::uint64_t qwRestart, int* pnRes)
{
    char acLine[40];
    std::snprintf(acLine, sizeof acLine, "REST %llu", static_cast<unsigned long long>(qwRestart));
    HRESULT hr = SendCommand(acLine, pnRes);
    if (hr < 0)
        return hr;
    return *pnRes == 350 ? S_OK : FTP_E_RESUME_REFUSED;
}

bool CFtpAPI::ReadFinalReply(int* pnCode)
{
    char acBlock[kReplyBlockSize + 1];
    std::memset(acBlock, 0, sizeof acBlock);
    if (ReadReply(acBlock, false) <= 0) {
        CloseControlConnection();
        return false;
    }
    *pnCode = ftpparse::ReplyCode(acBlock);
    NoteReplyCode(*pnCode);
    return true;
}

HRESULT CFtpAPI::EndTransfer(bool bAborted, HRESULT hrLocal, int* pnRes)
{
    int nFinal = 0;
    if (!ReadFinalReply(&nFinal))
        return FTP_E_CONNECTION_LOST;
    m_bSessionRefused = m_bSessionRefusable && !bAborted && nFinal == kDataTlsRefused;
    // What this side saw decides before the reply: the server cannot know it.
    if (hrLocal < 0)
        return hrLocal;
    if (bAborted)
        return FTP_E_TRANSFER_ABORTED;
    *pnRes = nFinal;
    return nFinal == 226 ? S_OK : MapReplyCode(nFinal);
}
