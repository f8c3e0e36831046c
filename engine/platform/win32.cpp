// The operating-system seam on Windows: Winsock 2 and the Win32 kernel.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
#include <bcrypt.h>

#include "Platform.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "SystemMessage.h"
#include "Utf8.h"
#include "SocketAddress.inl"

namespace plat {

namespace {

thread_local ESockError t_sockError = ESockError::None;
thread_local EFileError t_fileError = EFileError::None;
// The system's codes behind them, for the words (SockLastErrorText): a
// Winsock code (a failed look-up's too), a Win32 one; 0 for none.
thread_local DWORD t_dwSockCode = 0;
thread_local DWORD t_dwFileCode = 0;

void SetSockError(ESockError e, DWORD dwCode)
{
    t_sockError = e;
    t_dwSockCode = dwCode;
}

// The getaddrinfo failure of a look-up (SocketAddress.inl): a Winsock code.
void NoteLookupFailure(int nCode) { SetSockError(ESockError::Other, static_cast<DWORD>(nCode)); }

SOCKET Sock(FTPSOCKET s) { return static_cast<SOCKET>(s); }

ESockError TranslateWsaError(int nErr)
{
    switch (nErr) {
    case WSAECONNREFUSED: return ESockError::Refused;
    case WSAETIMEDOUT: return ESockError::TimedOut;
    case WSAEINVAL: return ESockError::Invalid;
    case WSAENOBUFS: return ESockError::NoBuffers;
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS: return ESockError::WouldBlock;
    default: return ESockError::Other;
    }
}

bool SockFail()
{
    const int nErr = WSAGetLastError();
    SetSockError(TranslateWsaError(nErr), static_cast<DWORD>(nErr));
    return false;
}

EFileError TranslateFileError(DWORD dwErr)
{
    switch (dwErr) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return EFileError::NotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EFileError::Exists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return EFileError::DiskFull;
    default: return EFileError::Other;
    }
}

bool FileFail()
{
    t_dwFileCode = GetLastError();
    t_fileError = TranslateFileError(t_dwFileCode);
    return false;
}

// Local names arrive as platform path text, UTF-8 that keeps every UTF-16
// unit (Utf8.h), so the wide file calls see exactly the name the host gave.
std::wstring WideName(const char* pszName)
{
    std::u16string strWide;
    utf8::Decode(pszName, std::strlen(pszName), utf8::ELoneSurrogate::Keep, strWide);
    return std::wstring(strWide.begin(), strWide.end());
}

}  // namespace

bool NetStartup()
{
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 0), &wsa) == 0;
}

void NetCleanup() { WSACleanup(); }

FTPSOCKET SockCreateTcp(EAddrFamily eFamily)
{
    // The socket must not leak into child processes the host starts: made
    // so at once (a handle flag set afterwards costs two round trips to the
    // Wine server), or where the system does not know the flag (before
    // Windows 7 SP1), afterwards.
    SOCKET s = ::WSASocketW(SystemFamily(eFamily), SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
        s = ::socket(SystemFamily(eFamily), SOCK_STREAM, 0);
        if (s != INVALID_SOCKET)
            SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    if (s == INVALID_SOCKET) {
        SockFail();
        return FTP_INVALID_SOCKET;
    }
    return static_cast<FTPSOCKET>(s);
}

void SockClose(FTPSOCKET s)
{
    if (s != FTP_INVALID_SOCKET)
        ::closesocket(Sock(s));
}

bool SockSetReuseAddr(FTPSOCKET s)
{
    BOOL bOne = TRUE;
    return ::setsockopt(Sock(s), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&bOne),
                        sizeof bOne) == 0 || SockFail();
}

bool SockSetKeepAlive(FTPSOCKET s, int nIdleSeconds, int nIntervalSeconds)
{
    // Both times in milliseconds; this also turns keep-alive on.
    tcp_keepalive values = {};
    values.onoff = 1;
    values.keepalivetime = static_cast<ULONG>(nIdleSeconds) * 1000;
    values.keepaliveinterval = static_cast<ULONG>(nIntervalSeconds) * 1000;
    DWORD dwReturned = 0;
    return ::WSAIoctl(Sock(s), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &dwReturned, nullptr,
                      nullptr) == 0 || SockFail();
}

bool SockConnect(FTPSOCKET s, const SSockAddr& addr)
{
    sockaddr_storage sa;
    const socklen_t n = ToSockaddr(addr, &sa);
    return ::connect(Sock(s), reinterpret_cast<sockaddr*>(&sa), n) == 0 || SockFail();
}

bool SockConnectTimed(FTPSOCKET s, const SSockAddr& addr, int nTimeoutMs)
{
    return SockSetNonBlocking(s, true) && SockConnectNonBlocking(s, addr, nTimeoutMs) && SockSetNonBlocking(s, false);
}

bool SockConnectNonBlocking(FTPSOCKET s, const SSockAddr& addr, int nTimeoutMs)
{
    const int r = SockConnectBegin(s, addr);
    if (r != 0)
        return r > 0;
    const int w = SockConnectWait(s, nTimeoutMs);
    if (w == 0)
        SetSockError(ESockError::TimedOut, WSAETIMEDOUT);
    return w > 0;
}

int SockConnectBegin(FTPSOCKET s, const SSockAddr& addr)
{
    sockaddr_storage sa;
    const socklen_t n = ToSockaddr(addr, &sa);
    if (::connect(Sock(s), reinterpret_cast<sockaddr*>(&sa), n) == 0)
        return 1;
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
        SockFail();
        return -1;
    }
    return 0;
}

int SockConnectWait(FTPSOCKET s, int nTimeoutMs)
{
    // Winsock reports a failed connect in the exception set, not as writable.
    fd_set setWrite, setError;
    FD_ZERO(&setWrite);
    FD_ZERO(&setError);
    FD_SET(Sock(s), &setWrite);
    FD_SET(Sock(s), &setError);
    timeval tv;
    tv.tv_sec = nTimeoutMs / 1000;
    tv.tv_usec = (nTimeoutMs % 1000) * 1000;
    const int r = ::select(0, nullptr, &setWrite, &setError, &tv);
    if (r < 0) {
        SockFail();
        return -1;
    }
    if (r == 0)
        return 0;
    if (FD_ISSET(Sock(s), &setError)) {
        int nErr = 0;
        int nErrSize = sizeof nErr;
        ::getsockopt(Sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&nErr), &nErrSize);
        nErr = nErr != 0 ? nErr : WSAECONNREFUSED;
        SetSockError(TranslateWsaError(nErr), static_cast<DWORD>(nErr));
        return -1;
    }
    return 1;
}

bool SockBind(FTPSOCKET s, const SSockAddr& addr)
{
    sockaddr_storage sa;
    const socklen_t n = ToSockaddr(addr, &sa);
    return ::bind(Sock(s), reinterpret_cast<sockaddr*>(&sa), n) == 0 || SockFail();
}

bool SockListen(FTPSOCKET s, int nBacklog)
{
    return ::listen(Sock(s), nBacklog) == 0 || SockFail();
}

FTPSOCKET SockAccept(FTPSOCKET s, SSockAddr* pPeer)
{
    sockaddr_storage sa;
    int n = sizeof sa;
    SOCKET a = ::accept(Sock(s), reinterpret_cast<sockaddr*>(&sa), &n);
    if (a == INVALID_SOCKET) {
        SockFail();
        return FTP_INVALID_SOCKET;
    }
    if (n < 0 || !FromSockaddr(reinterpret_cast<sockaddr*>(&sa), static_cast<std::size_t>(n), pPeer)) {
        ::closesocket(a);
        SetSockError(ESockError::Other, 0);
        return FTP_INVALID_SOCKET;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(a), HANDLE_FLAG_INHERIT, 0);
    return static_cast<FTPSOCKET>(a);
}

bool SockSetNonBlocking(FTPSOCKET s, bool bNonBlocking)
{
    u_long nMode = bNonBlocking ? 1 : 0;
    return ::ioctlsocket(Sock(s), FIONBIO, &nMode) == 0 || SockFail();
}

namespace {

bool SetTimeout(FTPSOCKET s, int nOption, int nTimeoutMs)
{
    DWORD dwTimeout = static_cast<DWORD>(nTimeoutMs);
    return ::setsockopt(Sock(s), SOL_SOCKET, nOption, reinterpret_cast<const char*>(&dwTimeout),
                        sizeof dwTimeout) == 0 || SockFail();
}

}  // namespace

bool SockSetSendTimeout(FTPSOCKET s, int nTimeoutMs) { return SetTimeout(s, SO_SNDTIMEO, nTimeoutMs); }
bool SockSetReceiveTimeout(FTPSOCKET s, int nTimeoutMs) { return SetTimeout(s, SO_RCVTIMEO, nTimeoutMs); }

bool SockGetLocalAddress(FTPSOCKET s, SSockAddr* pAddr)
{
    sockaddr_storage sa;
    int n = sizeof sa;
    if (::getsockname(Sock(s), reinterpret_cast<sockaddr*>(&sa), &n) != 0)
        return SockFail();
    return n >= 0 && FromSockaddr(reinterpret_cast<sockaddr*>(&sa), static_cast<std::size_t>(n), pAddr);
}

bool SockGetPeerAddress(FTPSOCKET s, SSockAddr* pAddr)
{
    sockaddr_storage sa;
    int n = sizeof sa;
    if (::getpeername(Sock(s), reinterpret_cast<sockaddr*>(&sa), &n) != 0)
        return SockFail();
    return n >= 0 && FromSockaddr(reinterpret_cast<sockaddr*>(&sa), static_cast<std::size_t>(n), pAddr);
}

namespace {

int WaitFor(FTPSOCKET s, bool bWrite, int nTimeoutMs)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(Sock(s), &set);
    timeval tv;
    tv.tv_sec = nTimeoutMs / 1000;
    tv.tv_usec = (nTimeoutMs % 1000) * 1000;
    int r = ::select(1, bWrite ? nullptr : &set, bWrite ? &set : nullptr, nullptr, &tv);
    if (r == SOCKET_ERROR) {
        SockFail();
        return -1;
    }
    return r > 0 ? 1 : 0;
}

}  // namespace

int SockWaitReadable(FTPSOCKET s, int nTimeoutMs) { return WaitFor(s, false, nTimeoutMs); }
int SockWaitWritable(FTPSOCKET s, int nTimeoutMs) { return WaitFor(s, true, nTimeoutMs); }

// SIO_TCP_INFO (Windows 10 1703 on; not in Wine 8) counts the bytes in
// flight, not those the stack still holds unsent, which a closed window
// keeps there: it cannot tell what the peer has yet to take.
bool SockUnacknowledged(FTPSOCKET, std::uint64_t*)
{
    SetSockError(ESockError::Other, 0);
    return false;
}

bool SockSetSendBuffer(FTPSOCKET s, int nBytes)
{
    return ::setsockopt(Sock(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&nBytes), sizeof nBytes) == 0 ||
           SockFail();
}

bool SockSetReceiveBuffer(FTPSOCKET s, int nBytes)
{
    return ::setsockopt(Sock(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&nBytes), sizeof nBytes) == 0 ||
           SockFail();
}

bool SockReserveReceiveBuffer(FTPSOCKET s, int nBytes)
{
    int nGot = 0, n = sizeof nGot;
    if (!SockSetReceiveBuffer(s, nBytes))
        return false;
    if (::getsockopt(Sock(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&nGot), &n) != 0)
        return SockFail();
    return ReceiveQueueHolds(nGot, nBytes);
}

bool SockSetResetOnClose(FTPSOCKET s)
{
    linger l;
    l.l_onoff = 1;
    l.l_linger = 0;
    return ::setsockopt(Sock(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l) == 0 ||
           SockFail();
}

int SockSend(FTPSOCKET s, const void* pData, int nLength)
{
    int r = ::send(Sock(s), static_cast<const char*>(pData), nLength, 0);
    if (r == SOCKET_ERROR) {
        SockFail();
        return -1;
    }
    if (r == 0 && nLength > 0)
        SetSockError(ESockError::Other, 0);
    return r;
}

namespace {

int Receive(FTPSOCKET s, void* pData, int nLength, int nFlags)
{
    int r = ::recv(Sock(s), static_cast<char*>(pData), nLength, nFlags);
    if (r == SOCKET_ERROR) {
        SockFail();
        return -1;
    }
    return r;
}

}  // namespace

int SockRecv(FTPSOCKET s, void* pData, int nLength) { return Receive(s, pData, nLength, 0); }
int SockPeek(FTPSOCKET s, void* pData, int nLength) { return Receive(s, pData, nLength, MSG_PEEK); }

ESockError SockLastError() { return t_sockError; }

std::string SystemMessage(unsigned long dwCode)
{
    if (dwCode == 0)
        return std::string();
    wchar_t awText[512];
    const DWORD cch = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwCode, 0,
                                     awText, sizeof awText / sizeof awText[0], nullptr);
    if (cch == 0) {
        char acCode[32];
        std::snprintf(acCode, sizeof acCode, "system error %lu", dwCode);
        return acCode;
    }
    std::string str;
    utf8::Encode(reinterpret_cast<const char16_t*>(awText), cch, utf8::ELoneSurrogate::Replacement, str);
    while (!str.empty() && (str.back() == '\n' || str.back() == '\r' || str.back() == ' ' || str.back() == '.'))
        str.pop_back();
    return str;
}

std::string SockLastErrorText() { return SystemMessage(t_dwSockCode); }

std::uint32_t InetAddr(const char* pszHost)
{
    return ::inet_addr(pszHost);
}

// ---- Locks and events ----------------------------------------------------

static_assert(sizeof(CRITICAL_SECTION) <= 64, "lock storage too small");

CRecursiveLock::CRecursiveLock()
{
    if (!InitializeCriticalSectionAndSpinCount(reinterpret_cast<CRITICAL_SECTION*>(m_storage), 0))
        throw std::bad_alloc();
}

CRecursiveLock::~CRecursiveLock()
{
    DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_storage));
}

void CRecursiveLock::Enter() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_storage)); }
void CRecursiveLock::Leave() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(m_storage)); }

CManualResetEvent::CManualResetEvent()
{
    m_hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_bValid = m_hEvent != nullptr;
}

CManualResetEvent::~CManualResetEvent()
{
    if (m_hEvent)
        CloseHandle(static_cast<HANDLE>(m_hEvent));
}

void CManualResetEvent::Set()
{
    if (!m_bValid)
        return;
    SetEvent(static_cast<HANDLE>(m_hEvent));
    m_bSet.store(true, std::memory_order_release);
}

void CManualResetEvent::Reset()
{
    // Every transfer starts with a reset; one that finds the event clear
    // costs no system call (under Wine a round trip to its server).
    if (!m_bValid || !m_bSet.exchange(false, std::memory_order_acq_rel))
        return;
    ResetEvent(static_cast<HANDLE>(m_hEvent));
}

// ---- Local files ---------------------------------------------------------

namespace {

bool OpenHandle(std::intptr_t* ph, const char* pszName, DWORD dwAccess, DWORD dwDisposition, DWORD dwShare = 0)
{
    std::wstring wName = WideName(pszName);
    HANDLE h = CreateFileW(wName.c_str(), dwAccess, dwShare, nullptr, dwDisposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return FileFail();
    *ph = reinterpret_cast<std::intptr_t>(h);
    return true;
}

HANDLE H(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

bool CLocalFile::OpenForRead(const char* pszName)
{
    Close();
    return OpenHandle(&m_h, pszName, GENERIC_READ, OPEN_EXISTING);
}

bool CLocalFile::OpenForSharedRead(const char* pszName)
{
    Close();
    return OpenHandle(&m_h, pszName, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
}

namespace {

// A byte far beyond any log's end, locked around each append by every
// writer: it serialises them where the system's own append is not one step
// (Wine finds the end and then writes), and locks none of the file's text,
// so readers are never refused.
OVERLAPPED AppendLockRegion()
{
    OVERLAPPED ov = {};
    ov.Offset = 0xFFFFFFF0u;
    ov.OffsetHigh = 0x7FFFFFFFu;
    return ov;
}

}  // namespace

// FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at
// the end of the file; read access only so that the handle may lock. Shared,
// so that other objects and processes append too.
bool CAppendFile::Open(const char* pszName)
{
    Close();
    std::wstring wName = WideName(pszName);
    HANDLE h = CreateFileW(wName.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return FileFail();
    m_h = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool CAppendFile::Append(const void* pData, std::uint32_t nLength)
{
    OVERLAPPED ov = AppendLockRegion();
    const bool bLocked = LockFileEx(H(m_h), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov) != FALSE;
    DWORD dwWritten = 0;
    const bool bOk = WriteFile(H(m_h), pData, nLength, &dwWritten, nullptr) != FALSE;
    const DWORD dwError = GetLastError();
    if (bLocked) {
        ov = AppendLockRegion();
        UnlockFileEx(H(m_h), 0, 1, 0, &ov);
    }
    if (!bOk) {
        SetLastError(dwError);
        return FileFail();
    }
    return dwWritten == nLength;
}

void CAppendFile::Close()
{
    if (m_h != kNone) {
        CloseHandle(H(m_h));
        m_h = kNone;
    }
}

bool CLocalFile::Create(const char* pszName)
{
    Close();
    return OpenHandle(&m_h, pszName, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
}

bool CLocalFile::CreateNew(const char* pszName)
{
    Close();
    // DELETE lets CloseOver move the file through this handle; where the
    // folder's rights refuse it, the file is made without (and moved by name).
    if (OpenHandle(&m_h, pszName, GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW))
        return true;
    return GetLastError() == ERROR_ACCESS_DENIED && OpenHandle(&m_h, pszName, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
}

bool CLocalFile::OpenForAppend(const char* pszName)
{
    Close();
    if (!OpenHandle(&m_h, pszName, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING))
        return false;
    LARGE_INTEGER liZero;
    liZero.QuadPart = 0;
    if (!SetFilePointerEx(H(m_h), liZero, nullptr, FILE_END)) {
        FileFail();
        Close();
        return false;
    }
    return true;
}

// Shared for writing, as a console or a pipe is with its other users.
bool CLocalFile::OpenInPlace(const char* pszName)
{
    Close();
    std::wstring wName = WideName(pszName);
    HANDLE h = CreateFileW(wName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return FileFail();
    m_h = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool CLocalFile::Seek(std::uint64_t qwOffset)
{
    if (qwOffset > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    LARGE_INTEGER li;
    li.QuadPart = static_cast<LONGLONG>(qwOffset);
    return SetFilePointerEx(H(m_h), li, nullptr, FILE_BEGIN) || FileFail();
}

bool CLocalFile::Truncate(std::uint64_t qwLength)
{
    return Seek(qwLength) && (SetEndOfFile(H(m_h)) || FileFail());
}

bool CLocalFile::Read(void* pData, std::uint32_t nLength, std::uint32_t* pnRead)
{
    DWORD dwRead = 0;
    BOOL bOk = ReadFile(H(m_h), pData, nLength, &dwRead, nullptr);
    *pnRead = bOk ? dwRead : 0;
    return bOk || FileFail();
}

bool CLocalFile::Write(const void* pData, std::uint32_t nLength)
{
    const char* p = static_cast<const char*>(pData);
    while (nLength > 0) {
        DWORD dwWritten = 0;
        if (!WriteFile(H(m_h), p, nLength, &dwWritten, nullptr))
            return FileFail();
        if (dwWritten == 0) {
            t_fileError = EFileError::DiskFull;
            t_dwFileCode = ERROR_DISK_FULL;
            return false;
        }
        p += dwWritten;
        nLength -= dwWritten;
    }
    return true;
}

bool CLocalFile::GetSize(std::uint64_t* pnSize)
{
    LARGE_INTEGER li;
    if (!GetFileSizeEx(H(m_h), &li))
        return FileFail();
    *pnSize = static_cast<std::uint64_t>(li.QuadPart);
    return true;
}

void CLocalFile::Close()
{
    if (m_h != kNone) {
        CloseHandle(H(m_h));
        m_h = kNone;
    }
}

EFileError FileLastError() { return t_fileError; }

std::string FileLastErrorText() { return SystemMessage(t_dwFileCode); }

bool DeleteLocalFile(const char* pszName)
{
    return DeleteFileW(WideName(pszName).c_str()) || FileFail();
}

bool LocalFileExists(const char* pszName)
{
    return GetFileAttributesW(WideName(pszName).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ReplaceLocalFile(const char* pszFrom, const char* pszTo)
{
    return MoveFileExW(WideName(pszFrom).c_str(), WideName(pszTo).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) || FileFail();
}

namespace {

bool FullPathOf(const std::wstring& wName, std::wstring& strFull)
{
    DWORD n = GetFullPathNameW(wName.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return false;
    strFull.assign(n, L'\0');
    n = GetFullPathNameW(wName.c_str(), n, &strFull[0], nullptr);
    if (n == 0 || n >= strFull.size())
        return false;
    strFull.resize(n);
    return true;
}

// The system's own form of a path (\??\C:\folder\name, \??\UNC\server\share\name),
// which a rename through a handle takes.
bool SystemPathOf(const char* pszName, std::wstring& strOut)
{
    std::wstring strFull;
    if (!FullPathOf(WideName(pszName), strFull))
        return false;
    if (strFull.compare(0, 4, L"\\\\?\\") == 0 || strFull.compare(0, 4, L"\\\\.\\") == 0)
        strOut = L"\\??\\" + strFull.substr(4);
    else if (strFull.compare(0, 2, L"\\\\") == 0)
        strOut = L"\\??\\UNC\\" + strFull.substr(2);
    else
        strOut = L"\\??\\" + strFull;
    return true;
}

bool RenameOpenFile(HANDLE h, const char* pszTarget)
{
    std::wstring strTarget;
    if (!SystemPathOf(pszTarget, strTarget))
        return false;
    const std::size_t nBytes = offsetof(FILE_RENAME_INFO, FileName) + (strTarget.size() + 1) * sizeof(wchar_t);
    std::unique_ptr<FILE_RENAME_INFO, void (*)(void*)> pInfo(static_cast<FILE_RENAME_INFO*>(std::calloc(1, nBytes)),
                                                            std::free);
    if (!pInfo)
        return false;
    pInfo->ReplaceIfExists = TRUE;
    pInfo->RootDirectory = nullptr;
    pInfo->FileNameLength = static_cast<DWORD>(strTarget.size() * sizeof(wchar_t));
    std::memcpy(pInfo->FileName, strTarget.c_str(), (strTarget.size() + 1) * sizeof(wchar_t));
    return SetFileInformationByHandle(h, FileRenameInfo, pInfo.get(), static_cast<DWORD>(nBytes)) != FALSE;
}

}  // namespace

bool CLocalFile::CloseOver(const char* pszName, const char* pszTarget)
{
    const bool bMoved = m_h != kNone && RenameOpenFile(H(m_h), pszTarget);
    Close();
    return bMoved || ReplaceLocalFile(pszName, pszTarget);
}

namespace {

// A name the system takes for a device: a reserved name (NUL, CON, COM1),
// which the full path turns into \\.\NUL, or a path in the device space
// (\\.\pipe\name, \\.\C:) that goes to no file on a drive, share or volume.
// Judged by name: opening a pipe to look at it would take one of its instances.
bool IsDeviceName(const std::wstring& wName)
{
    std::wstring strFull;
    if (!FullPathOf(wName, strFull) ||
        (strFull.compare(0, 4, L"\\\\.\\") != 0 && strFull.compare(0, 4, L"\\\\?\\") != 0))
        return false;
    const std::wstring strRest = strFull.substr(4);
    const std::size_t nFirst = strRest.find(L'\\');
    if (nFirst == std::wstring::npos || nFirst + 1 == strRest.size())
        return true;
    const std::wstring strRoot = strRest.substr(0, nFirst);
    const bool bDrive = strRoot.size() == 2 && strRoot[1] == L':';
    return !bDrive && _wcsicmp(strRoot.c_str(), L"UNC") != 0 && _wcsnicmp(strRoot.c_str(), L"Volume{", 7) != 0;
}

ETargetKind KindOf(DWORD dwAttributes)
{
    if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return ETargetKind::Folder;
    if (dwAttributes & FILE_ATTRIBUTE_READONLY)
        return ETargetKind::ReadOnly;
    return ETargetKind::Regular;
}

// The full name of an open file (\\?\C:\folder\name), as platform path text.
bool FinalPathOf(HANDLE h, std::string& strOut)
{
    std::wstring strFinal(GetFinalPathNameByHandleW(h, nullptr, 0, VOLUME_NAME_DOS), L'\0');
    if (strFinal.empty())
        return false;
    const DWORD n = GetFinalPathNameByHandleW(h, &strFinal[0], static_cast<DWORD>(strFinal.size()), VOLUME_NAME_DOS);
    if (n == 0 || n >= strFinal.size())
        return false;
    utf8::Encode(reinterpret_cast<const char16_t*>(strFinal.c_str()), n, utf8::ELoneSurrogate::Keep, strOut);
    return true;
}

// A symbolic link or junction, judged by what it leads to: opened through
// it, the file's own attributes and full name.
bool JudgeThroughLink(const std::wstring& wName, SLocalTarget& target)
{
    HANDLE h = CreateFileW(wName.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool bOk = true;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK)
        target.eKind = ETargetKind::Special;  // written through the link, where it is
    else if ((bOk = GetFileInformationByHandle(h, &info) && FinalPathOf(h, target.strPath)))
        target.eKind = KindOf(info.dwFileAttributes);
    CloseHandle(h);
    return bOk;
}

}  // namespace

SLocalTarget JudgeLocalTarget(const char* pszName)
{
    SLocalTarget target;
    target.strPath = pszName;
    const std::wstring wName = WideName(pszName);
    if (IsDeviceName(wName)) {
        target.eKind = ETargetKind::Special;
        return target;
    }
    const DWORD dwAttributes = GetFileAttributesW(wName.c_str());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES)
        return target;
    if ((dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        target.eKind = KindOf(dwAttributes);
    else if (!JudgeThroughLink(wName, target))
        target = SLocalTarget{ETargetKind::Unresolved, pszName};
    return target;
}

namespace {

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeAt1970 = 116444736000000000LL;

std::int64_t FileTimeMs(const FILETIME& ft)
{
    const std::int64_t ll = static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                                      ft.dwLowDateTime);
    return (ll - kFileTimeAt1970) / 10000;
}

}  // namespace

bool GetLocalFileTime(const char* pszName, std::int64_t* pllModifiedMs)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(WideName(pszName).c_str(), GetFileExInfoStandard, &data))
        return FileFail();
    *pllModifiedMs = FileTimeMs(data.ftLastWriteTime);
    return true;
}

bool SetLocalFileTime(const char* pszName, std::int64_t llModifiedMs)
{
    if (llModifiedMs < -kFileTimeAt1970 / 10000 || llModifiedMs > (INT64_MAX - kFileTimeAt1970) / 10000)
        return false;
    HANDLE h = CreateFileW(WideName(pszName).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return FileFail();
    const std::uint64_t qw = static_cast<std::uint64_t>(llModifiedMs * 10000 + kFileTimeAt1970);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(qw);
    ft.dwHighDateTime = static_cast<DWORD>(qw >> 32);
    const BOOL bOk = SetFileTime(h, nullptr, nullptr, &ft);
    if (!bOk)
        FileFail();
    CloseHandle(h);
    return bOk != FALSE;
}

// ---- Local folders -------------------------------------------------------

namespace {

// A path the wide calls take at any length: made whole (GetFullPathNameW
// resolves "." and ".." parts, which the \\?\ form would not) with \\?\
// before it; as it is where it cannot be made whole.
std::wstring LongWideName(const char* pszName)
{
    std::wstring w;
    if (!FullPathOf(WideName(pszName), w))
        return WideName(pszName);
    const bool bDrive = w.size() >= 3 && w[1] == L':' && w[2] == L'\\';
    const bool bUnc = w.size() >= 2 && w[0] == L'\\' && w[1] == L'\\';
    if (bDrive)
        return L"\\\\?\\" + w;
    if (bUnc && w.compare(0, 4, L"\\\\?\\") != 0 && w.compare(0, 4, L"\\\\.\\") != 0)
        return L"\\\\?\\UNC\\" + w.substr(2);
    return w;
}

ELocalKind LocalKindOf(const WIN32_FIND_DATAW& data)
{
    // Symbolic links, junctions and mount points lead elsewhere; other
    // reparse points (deduplicated or cloud files) are the files they show.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT))
        return ELocalKind::Link;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return ELocalKind::Folder;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0 ? ELocalKind::Other : ELocalKind::File;
}

}  // namespace

bool ListLocalFolder(const char* pszFolder, std::vector<SLocalDirEntry>* pEntries)
{
    pEntries->clear();
    std::wstring wPattern = LongWideName(pszFolder);
    if (!wPattern.empty() && wPattern.back() != L'\\')
        wPattern += L'\\';
    wPattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(wPattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE)
        return FileFail();
    bool bOk = true;
    for (;;) {
        const std::wstring wName(data.cFileName);
        if (wName != L"." && wName != L"..") {
            SLocalDirEntry entry;
            const std::u16string u(wName.begin(), wName.end());
            WideToNarrow(u.data(), u.size(), ECodePage::LocalPath, entry.strName);
            entry.eKind = LocalKindOf(data);
            if (entry.eKind == ELocalKind::File)
                entry.qwSize = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            entry.llModifiedMs = FileTimeMs(data.ftLastWriteTime);
            pEntries->push_back(std::move(entry));
        }
        if (!FindNextFileW(h, &data)) {
            bOk = GetLastError() == ERROR_NO_MORE_FILES || FileFail();
            break;
        }
    }
    FindClose(h);
    return bOk;
}

bool CreateLocalFolder(const char* pszName)
{
    return CreateDirectoryW(LongWideName(pszName).c_str(), nullptr) || FileFail();
}

bool RemoveLocalFolder(const char* pszName)
{
    return RemoveDirectoryW(LongWideName(pszName).c_str()) || FileFail();
}

bool LocalNamesIgnoreCase() { return true; }

// Windows files carry their rights in inherited access lists; nothing to copy.
void CopyFileAccess(const char*, const char*) {}

std::size_t PathFolderLength(const char* pszPath)
{
    // In UTF-8 a separator's byte is never part of another character.
    const char* p = pszPath;
    const char* pAfterLast = pszPath;
    for (; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':')
            pAfterLast = p + 1;
    return static_cast<std::size_t>(pAfterLast - pszPath);
}

// ---- Text ----------------------------------------------------------------

namespace {

UINT CodePage(ECodePage cp) { return cp == ECodePage::System ? CP_ACP : CP_THREAD_ACP; }

}  // namespace

namespace {

// UTF-8 and local names by the component's own rules, equal on every system.
bool IsOwnCodePage(ECodePage cp) { return cp == ECodePage::Utf8 || cp == ECodePage::LocalPath; }

utf8::ELoneSurrogate LoneSurrogateRule(ECodePage cp)
{
    return cp == ECodePage::LocalPath ? utf8::ELoneSurrogate::Keep : utf8::ELoneSurrogate::Replacement;
}

}  // namespace

bool WideToNarrow(const char16_t* pwsz, std::size_t nLength, ECodePage cp, std::string& out)
{
    out.clear();
    if (IsOwnCodePage(cp)) {
        utf8::Encode(pwsz, nLength, LoneSurrogateRule(cp), out);
        return true;
    }
    if (nLength == 0)
        return true;
    const wchar_t* pw = reinterpret_cast<const wchar_t*>(pwsz);
    int n = WideCharToMultiByte(CodePage(cp), 0, pw, static_cast<int>(nLength), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return false;
    out.resize(static_cast<size_t>(n));
    return WideCharToMultiByte(CodePage(cp), 0, pw, static_cast<int>(nLength), &out[0], n, nullptr, nullptr) == n;
}

bool NarrowToWide(const char* psz, std::size_t nLength, ECodePage cp, std::u16string& out)
{
    out.clear();
    if (IsOwnCodePage(cp)) {
        utf8::Decode(psz, nLength, LoneSurrogateRule(cp), out);
        return true;
    }
    if (nLength == 0)
        return true;
    int n = MultiByteToWideChar(CodePage(cp), 0, psz, static_cast<int>(nLength), nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CodePage(cp), 0, psz, static_cast<int>(nLength),
                               reinterpret_cast<wchar_t*>(&out[0]), n) == n;
}

// ---- Time and randomness -------------------------------------------------

SUtcTime UtcNow()
{
    SYSTEMTIME st;
    GetSystemTime(&st);
    return SUtcTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::uint64_t MonotonicMs() { return GetTickCount64(); }

std::uint32_t ProcessId() { return GetCurrentProcessId(); }

void SleepMs(unsigned nMs) { Sleep(nMs); }

bool FillRandom(void* pData, std::size_t nLength)
{
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(pData), static_cast<ULONG>(nLength),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace plat
