// The operating-system seam on POSIX: BSD sockets, pthreads, file descriptors.
#include "Platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <cstring>
#include <new>

#include "SocketAddress.inl"

namespace plat {

namespace {

thread_local ESockError t_sockError = ESockError::None;
thread_local EFileError t_fileError = EFileError::None;

int Fd(FTPSOCKET s) { return static_cast<int>(s); }

ESockError TranslateSockErrno(int nErr)
{
    switch (nErr) {
    case ECONNREFUSED: return ESockError::Refused;
    case ETIMEDOUT: return ESockError::TimedOut;
    case EINVAL: return ESockError::Invalid;
    case ENOBUFS: return ESockError::NoBuffers;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS: return ESockError::WouldBlock;
    default: return ESockError::Other;
    }
}

bool SockFail()
{
    t_sockError = TranslateSockErrno(errno);
    return false;
}

EFileError TranslateFileErrno(int nErr)
{
    switch (nErr) {
    case ENOENT: return EFileError::NotFound;
    case EEXIST: return EFileError::Exists;
    case ENOSPC:
    case EDQUOT: return EFileError::DiskFull;
    default: return EFileError::Other;
    }
}

bool FileFail()
{
    t_fileError = TranslateFileErrno(errno);
    return false;
}

}  // namespace

bool NetStartup() { return true; }
void NetCleanup() {}

FTPSOCKET SockCreateTcp(EAddrFamily eFamily)
{
    int fd = ::socket(SystemFamily(eFamily), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SockFail();
        return FTP_INVALID_SOCKET;
    }
    return static_cast<FTPSOCKET>(fd);
}

void SockClose(FTPSOCKET s)
{
    if (s != FTP_INVALID_SOCKET)
        ::close(Fd(s));
}

bool SockSetReuseAddr(FTPSOCKET s)
{
    int nOne = 1;
    return ::setsockopt(Fd(s), SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof nOne) == 0 || SockFail();
}

bool SockConnect(FTPSOCKET s, const SSockAddr& addr)
{
    sockaddr_storage sa;
    const socklen_t n = ToSockaddr(addr, &sa);
    int r;
    do {
        r = ::connect(Fd(s), reinterpret_cast<sockaddr*>(&sa), n);
    } while (r != 0 && errno == EINTR);
    return r == 0 || SockFail();
}

bool SockBind(FTPSOCKET s, const SSockAddr& addr)
{
    sockaddr_storage sa;
    const socklen_t n = ToSockaddr(addr, &sa);
    return ::bind(Fd(s), reinterpret_cast<sockaddr*>(&sa), n) == 0 || SockFail();
}

bool SockListen(FTPSOCKET s, int nBacklog)
{
    return ::listen(Fd(s), nBacklog) == 0 || SockFail();
}

FTPSOCKET SockAccept(FTPSOCKET s, SSockAddr* pPeer)
{
    sockaddr_storage sa;
    socklen_t n = sizeof sa;
    // POSIX accept does not pass on the listener's non-blocking mode; the
    // caller switches modes itself, as it must with Winsock.
    int fd = ::accept4(Fd(s), reinterpret_cast<sockaddr*>(&sa), &n, SOCK_CLOEXEC);
    if (fd < 0) {
        SockFail();
        return FTP_INVALID_SOCKET;
    }
    if (!FromSockaddr(reinterpret_cast<sockaddr*>(&sa), n, pPeer)) {
        ::close(fd);
        t_sockError = ESockError::Other;
        return FTP_INVALID_SOCKET;
    }
    return static_cast<FTPSOCKET>(fd);
}

bool SockSetNonBlocking(FTPSOCKET s, bool bNonBlocking)
{
    int nFlags = ::fcntl(Fd(s), F_GETFL);
    if (nFlags < 0)
        return SockFail();
    nFlags = bNonBlocking ? (nFlags | O_NONBLOCK) : (nFlags & ~O_NONBLOCK);
    return ::fcntl(Fd(s), F_SETFL, nFlags) == 0 || SockFail();
}

namespace {

bool SetTimeout(FTPSOCKET s, int nOption, int nTimeoutMs)
{
    timeval tv;
    tv.tv_sec = nTimeoutMs / 1000;
    tv.tv_usec = (nTimeoutMs % 1000) * 1000;
    return ::setsockopt(Fd(s), SOL_SOCKET, nOption, &tv, sizeof tv) == 0 || SockFail();
}

}  // namespace

bool SockSetSendTimeout(FTPSOCKET s, int nTimeoutMs) { return SetTimeout(s, SO_SNDTIMEO, nTimeoutMs); }
bool SockSetReceiveTimeout(FTPSOCKET s, int nTimeoutMs) { return SetTimeout(s, SO_RCVTIMEO, nTimeoutMs); }

bool SockGetLocalAddress(FTPSOCKET s, SSockAddr* pAddr)
{
    sockaddr_storage sa;
    socklen_t n = sizeof sa;
    if (::getsockname(Fd(s), reinterpret_cast<sockaddr*>(&sa), &n) != 0)
        return SockFail();
    return FromSockaddr(reinterpret_cast<sockaddr*>(&sa), n, pAddr);
}

bool SockGetPeerAddress(FTPSOCKET s, SSockAddr* pAddr)
{
    sockaddr_storage sa;
    socklen_t n = sizeof sa;
    if (::getpeername(Fd(s), reinterpret_cast<sockaddr*>(&sa), &n) != 0)
        return SockFail();
    return FromSockaddr(reinterpret_cast<sockaddr*>(&sa), n, pAddr);
}

namespace {

// poll, not select: a host with many open descriptors must not overflow FD_SETSIZE.
int WaitFor(FTPSOCKET s, short nEvents, int nTimeoutMs)
{
    pollfd pfd;
    pfd.fd = Fd(s);
    pfd.events = nEvents;
    pfd.revents = 0;
    const std::uint64_t nEnd = MonotonicMs() + static_cast<std::uint64_t>(nTimeoutMs);
    for (;;) {
        int r = ::poll(&pfd, 1, nTimeoutMs);
        if (r > 0)
            return 1;
        if (r == 0)
            return 0;
        if (errno != EINTR) {
            SockFail();
            return -1;
        }
        std::uint64_t nNow = MonotonicMs();
        nTimeoutMs = nNow >= nEnd ? 0 : static_cast<int>(nEnd - nNow);
    }
}

}  // namespace

int SockWaitReadable(FTPSOCKET s, int nTimeoutMs) { return WaitFor(s, POLLIN, nTimeoutMs); }
int SockWaitWritable(FTPSOCKET s, int nTimeoutMs) { return WaitFor(s, POLLOUT, nTimeoutMs); }

int SockSend(FTPSOCKET s, const void* pData, int nLength)
{
    ssize_t r;
    do {
        r = ::send(Fd(s), pData, static_cast<size_t>(nLength), MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        SockFail();
        return -1;
    }
    if (r == 0 && nLength > 0)
        t_sockError = ESockError::Other;
    return static_cast<int>(r);
}

namespace {

int Receive(FTPSOCKET s, void* pData, int nLength, int nFlags)
{
    ssize_t r;
    do {
        r = ::recv(Fd(s), pData, static_cast<size_t>(nLength), nFlags);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        SockFail();
        return -1;
    }
    return static_cast<int>(r);
}

}  // namespace

int SockRecv(FTPSOCKET s, void* pData, int nLength) { return Receive(s, pData, nLength, 0); }
int SockPeek(FTPSOCKET s, void* pData, int nLength) { return Receive(s, pData, nLength, MSG_PEEK); }

ESockError SockLastError() { return t_sockError; }

std::uint32_t InetAddr(const char* pszHost)
{
    return ::inet_addr(pszHost);
}

// ---- Locks and events ----------------------------------------------------

static_assert(sizeof(pthread_mutex_t) <= 64, "lock storage too small");

CRecursiveLock::CRecursiveLock()
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        throw std::bad_alloc();
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int r = pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(m_storage), &attr);
    pthread_mutexattr_destroy(&attr);
    if (r != 0)
        throw std::bad_alloc();
}

CRecursiveLock::~CRecursiveLock()
{
    pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(m_storage));
}

void CRecursiveLock::Enter() { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(m_storage)); }
void CRecursiveLock::Leave() { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(m_storage)); }

// No kernel object is needed here: nothing waits on the event, it is only tested.
CManualResetEvent::CManualResetEvent() : m_bValid(true) {}
CManualResetEvent::~CManualResetEvent() = default;
void CManualResetEvent::Set() { m_bSet.store(true, std::memory_order_release); }
void CManualResetEvent::Reset() { m_bSet.store(false, std::memory_order_release); }

// ---- Local files ---------------------------------------------------------

namespace {

bool OpenFd(std::intptr_t* ph, const char* pszName, int nFlags)
{
    int fd;
    do {
        fd = ::open(pszName, nFlags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return FileFail();
    *ph = fd;
    return true;
}

}  // namespace

bool CLocalFile::OpenForRead(const char* pszName)
{
    Close();
    return OpenFd(&m_h, pszName, O_RDONLY);
}

bool CLocalFile::Create(const char* pszName)
{
    Close();
    return OpenFd(&m_h, pszName, O_RDWR | O_CREAT | O_TRUNC);
}

bool CLocalFile::CreateNew(const char* pszName)
{
    Close();
    return OpenFd(&m_h, pszName, O_RDWR | O_CREAT | O_EXCL);
}

bool CLocalFile::Read(void* pData, std::uint32_t nLength, std::uint32_t* pnRead)
{
    ssize_t r;
    do {
        r = ::read(static_cast<int>(m_h), pData, nLength);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        *pnRead = 0;
        return FileFail();
    }
    *pnRead = static_cast<std::uint32_t>(r);
    return true;
}

bool CLocalFile::Write(const void* pData, std::uint32_t nLength)
{
    const char* p = static_cast<const char*>(pData);
    while (nLength > 0) {
        ssize_t r = ::write(static_cast<int>(m_h), p, nLength);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return FileFail();
        }
        if (r == 0) {
            t_fileError = EFileError::DiskFull;
            return false;
        }
        p += r;
        nLength -= static_cast<std::uint32_t>(r);
    }
    return true;
}

bool CLocalFile::GetSize(std::uint64_t* pnSize)
{
    struct stat st;
    if (::fstat(static_cast<int>(m_h), &st) != 0)
        return FileFail();
    *pnSize = static_cast<std::uint64_t>(st.st_size);
    return true;
}

void CLocalFile::Close()
{
    if (m_h != kNone) {
        ::close(static_cast<int>(m_h));
        m_h = kNone;
    }
}

EFileError FileLastError() { return t_fileError; }

bool DeleteLocalFile(const char* pszName)
{
    return ::unlink(pszName) == 0 || FileFail();
}

bool LocalFileExists(const char* pszName)
{
    struct stat st;
    return ::stat(pszName, &st) == 0;
}

bool ReplaceLocalFile(const char* pszFrom, const char* pszTo)
{
    return ::rename(pszFrom, pszTo) == 0 || FileFail();
}

void CopyFileAccess(const char* pszFrom, const char* pszTo)
{
    struct stat st;
    if (::stat(pszFrom, &st) == 0)
        ::chmod(pszTo, st.st_mode & 07777);
}

std::size_t PathFolderLength(const char* pszPath)
{
    const char* p = std::strrchr(pszPath, '/');
    return p ? static_cast<std::size_t>(p - pszPath) + 1 : 0;
}

// ---- Text ----------------------------------------------------------------

namespace {

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// Decodes one UTF-8 sequence at p; returns its length, or 0 when it is not well formed.
std::size_t DecodeUtf8(const unsigned char* p, std::size_t nLeft, char32_t* pc)
{
    unsigned char b = p[0];
    std::size_t n;
    char32_t c, nMin;
    if (b < 0x80) { *pc = b; return 1; }
    if ((b & 0xE0) == 0xC0) { n = 2; c = b & 0x1F; nMin = 0x80; }
    else if ((b & 0xF0) == 0xE0) { n = 3; c = b & 0x0F; nMin = 0x800; }
    else if ((b & 0xF8) == 0xF0) { n = 4; c = b & 0x07; nMin = 0x10000; }
    else return 0;
    if (n > nLeft)
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    if (c < nMin || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *pc = c;
    return n;
}

}  // namespace

bool WideToNarrow(const char16_t* pwsz, std::size_t nLength, ECodePage, std::string& out)
{
    out.clear();
    out.reserve(nLength);
    for (std::size_t i = 0; i < nLength; ++i) {
        char32_t c = pwsz[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < nLength && pwsz[i + 1] >= 0xDC00 && pwsz[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (pwsz[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = '?';  // a lone surrogate has no UTF-8 form: the default character
        }
        AppendUtf8(out, c);
    }
    return true;
}

bool NarrowToWide(const char* psz, std::size_t nLength, ECodePage, std::u16string& out)
{
    out.clear();
    out.reserve(nLength);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(psz);
    std::size_t i = 0;
    while (i < nLength) {
        char32_t c;
        std::size_t n = DecodeUtf8(p + i, nLength - i, &c);
        if (n == 0) {
            c = 0xFFFD;  // a byte that is no UTF-8 becomes the replacement character
            n = 1;
        }
        AppendUtf16(out, c);
        i += n;
    }
    return true;
}

// ---- Time and randomness -------------------------------------------------

SUtcTime UtcNow()
{
    time_t t = ::time(nullptr);
    struct tm tmUtc;
    ::gmtime_r(&t, &tmUtc);
    return SUtcTime{tmUtc.tm_year + 1900, tmUtc.tm_mon + 1, tmUtc.tm_mday,
                    tmUtc.tm_hour, tmUtc.tm_min, tmUtc.tm_sec};
}

std::uint64_t MonotonicMs()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(unsigned nMs) { std::this_thread::sleep_for(std::chrono::milliseconds(nMs)); }

bool FillRandom(void* pData, std::size_t nLength)
{
    unsigned char* p = static_cast<unsigned char*>(pData);
    while (nLength > 0) {
        ssize_t r = ::getrandom(p, nLength, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += r;
        nLength -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace plat
