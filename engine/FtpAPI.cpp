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

CFtpAPI::CFtpAPI()
{
    // Locks and counters are set by their initialisers; a failed event leaves
    // the engine without an abort signal, a failed start-up fails every socket call.
    m_bNetStarted = plat::NetStartup();
}

CFtpAPI::~CFtpAPI()
{
    // Nothing is sent, but the socket goes with the engine so the host leaks none.
    if (m_socket != FTP_INVALID_SOCKET)
        plat::SockClose(m_socket);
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
    if (target.eSecurity != EFtpSecurity::Plain)
        return E_INVALIDARG;  // no TLS yet: never the plain protocol in its place
    CScopedLock lockCommand(m_csCommand);
    CScopedLock lockSend(m_csSend);
    if (m_bConnected.load(std::memory_order_relaxed))
        return FTP_E_ALREADY_CONNECTED;

    HRESULT hr = ConnectSocket(eHost == EHostString::Ok ? &target : nullptr);
    if (hr < 0)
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
    if (target.eMode != EFtpModeOption::None)
        SetDataTransferMode(target.eMode == EFtpModeOption::Passive ? 1 : 0);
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
    m_socket = plat::SockCreateTcp(addr.eFamily);
    if (m_socket == FTP_INVALID_SOCKET)
        return FTP_E_SOCKET_FAILED;
    plat::SockSetReuseAddr(m_socket);
    if (!plat::SockConnect(m_socket, addr)) {
        HRESULT hr = MapConnectError(plat::SockLastError());
        CloseControlConnection();
        return hr;
    }
    return S_OK;
}

HRESULT CFtpAPI::Disconnect()
{
    CScopedLock lockCommand(m_csCommand);
    CScopedLock lockSend(m_csSend);
    if (m_bConnected.load(std::memory_order_relaxed) && m_socket != FTP_INVALID_SOCKET) {
        int nQuitRes = 0;
        Quit(&nQuitRes);
        CloseControlConnection();
    }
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
    if (m_socket != FTP_INVALID_SOCKET) {
        plat::SockClose(m_socket);
        m_socket = FTP_INVALID_SOCKET;
    }
    m_bConnected.store(0, std::memory_order_relaxed);
    // The next connection starts in the conversion code page again.
    m_bUtf8.store(false, std::memory_order_release);
    m_bFeaturesAsked.store(false, std::memory_order_relaxed);
}

int CFtpAPI::ReceiveData(FTPSOCKET s, char* pBuffer, int nLength)
{
    int r = plat::SockWaitReadable(s, kWaitMs);
    if (r == 0)
        return -1;
    if (r < 0)
        return 0;
    return plat::SockRecv(s, pBuffer, nLength);
}

int CFtpAPI::ReceiveLine(FTPSOCKET s, char* pBuffer, int nLength)
{
    int nCount = 0;
    if (nLength <= 0)
        return 0;
    for (;;) {
        if (nCount > 0 && pBuffer[nCount - 1] == '\n')
            return nCount;
        int r = plat::SockWaitReadable(s, kWaitMs);
        if (r == 0)
            return -1;
        if (r < 0)
            return 0;
        if (plat::SockRecv(s, pBuffer + nCount, 1) <= 0)
            return -1;
        if (++nCount == nLength)
            return nCount;
    }
}

int CFtpAPI::SendData(FTPSOCKET s, const char* pBuffer, std::uint16_t nLength)
{
    int nPos = 0;
    while (nPos < nLength) {
        int r = plat::SockSend(s, pBuffer + nPos, nLength - nPos);
        if (r > 0) {
            nPos += r;
            continue;
        }
        // A full send buffer clears by itself: offer the same bytes again.
        if (plat::SockLastError() != plat::ESockError::NoBuffers)
            return -1;
    }
    return 0;
}

int CFtpAPI::ReadReply(char* pBlock, bool bByLine, std::string* pstrRest)
{
    int n = bByLine ? ReceiveLine(m_socket, pBlock, kReplyBlockSize) : ReceiveData(m_socket, pBlock, kReplyBlockSize);
    if (n <= 0)
        return n;
    if (ftpparse::IsMultiLineStart(pBlock, static_cast<std::size_t>(n)) && !FinishMultiLineReply(pBlock, n, pstrRest))
        return -1;
    return n;
}

// Reads the rest of a multi-line reply through the LF of its last line and no
// further, so that nothing of it is taken as the reply to the next command.
bool CFtpAPI::FinishMultiLineReply(const char* pBlock, int nRead, std::string* pstrRest)
{
    ftpparse::CMultiLineReply reply(pBlock);
    for (int i = 0; i < nRead && !reply.IsComplete(); ++i)
        reply.Feed(pBlock[i]);
    const std::uint64_t nDeadline = plat::MonotonicMs() + kMultiLineLimitMs;
    int nTotal = nRead;
    char acPeek[kReplyBlockSize];
    while (!reply.IsComplete()) {
        std::uint64_t nNow = plat::MonotonicMs();
        if (nNow >= nDeadline || nTotal >= kMultiLineLimitBytes)
            return false;
        int nWait = static_cast<int>(nDeadline - nNow < static_cast<std::uint64_t>(kWaitMs) ? nDeadline - nNow : kWaitMs);
        if (plat::SockWaitReadable(m_socket, nWait) != 1)
            return false;
        int nAvailable = plat::SockPeek(m_socket, acPeek, static_cast<int>(sizeof acPeek));
        if (nAvailable <= 0)
            return false;
        int nTake = 0;
        while (nTake < nAvailable && !reply.IsComplete())
            reply.Feed(acPeek[nTake++]);
        if (pstrRest)
            pstrRest->append(acPeek, static_cast<std::size_t>(nTake));
        // Take exactly the peeked bytes the reply used.
        for (int nTaken = 0; nTaken < nTake;) {
            int r = plat::SockRecv(m_socket, acPeek, nTake - nTaken);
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
        nSent = SendData(m_socket, acLine, static_cast<std::uint16_t>(nText + 2));
    }
    if (nSent != 0) {
        CloseControlConnection();
        return FTP_E_CONNECTION_LOST;
    }
    std::memset(pBlock, 0, kReplyBlockSize + 1);
    if (ReadReply(pBlock, ftpparse::ReadsReplyByLine(pszCommand), pstrRest) <= 0) {
        CloseControlConnection();
        return FTP_E_CONNECTION_LOST;
    }
    *pnRes = ftpparse::ReplyCode(pBlock);
    return S_OK;
}

HRESULT CFtpAPI::SendCommand(const char* pszCommand, int* pnRes)
{
    char acBlock[kReplyBlockSize + 1];
    return Exchange(pszCommand, acBlock, pnRes);
}

HRESULT CFtpAPI::SendCommandGetText(const char* pszCommand, char** ppszText, int* pnRes)
{
    char acBlock[kReplyBlockSize + 1];
    HRESULT hr = Exchange(pszCommand, acBlock, pnRes);
    if (hr < 0)
        return hr;
    std::size_t nBlock = std::strlen(acBlock);
    const char* pText = nBlock < 3 ? "" : acBlock + 3;
    std::size_t nText = std::strlen(pText);
    char* pszText = new (std::nothrow) char[nText + 1];
    if (!pszText)
        return E_OUTOFMEMORY;
    std::memcpy(pszText, pText, nText + 1);
    *ppszText = pszText;
    return S_OK;
}
