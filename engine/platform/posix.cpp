// The operating-system seam on POSIX: BSD sockets, pthreads, file descriptors.
#include "Platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#ifdef __linux__
#include <linux/sockios.h>
#endif

#include "Utf8.h"
#include "SocketAddress.inl"

namespace plat {

namespace {

// Implements the platform layer on POSIX: TCP sockets, a recursive mutex, a flag event, local
// files and folders, UTF-8 conversion, clocks and random bytes. Failed system calls on sockets go
// through SockFail and those on files through FileFail, which turn errno into the engine's error
// kinds and keep kind and code per thread for SockLastError, FileLastError and their text forms. A
// success does not clear them, so they mean something only right after a failure on the same
// thread. Timed socket waits run through WaitFor, opening files through OpenFd.
thread_local ESockError t_sockError = ESockError::None;
thread_local EFileError t_fileError = EFileError::None;
// The system's codes behind them, for the words (SockLastErrorText): errno,
// or for a failed host-name look-up getaddrinfo's code; 0 for none.
thread_local int t_nSockCode = 0;
// True while t_nSockCode is a getaddrinfo code, which has a numbering of its own and needs
// gai_strerror for its words.
thread_local bool t_bLookupCode = false;
thread_local int t_nFileCode = 0;

// Sets all three values together. Clearing the look-up flag keeps SockLastErrorText from reading
// an errno value as a getaddrinfo code.
void SetSockError(ESockError e, int nCode)
{
    t_sockError = e;
    t_nSockCode = nCode;
    t_bLookupCode = false;
}

// The getaddrinfo failure of a look-up (SocketAddress.inl).
void NoteLookupFailure(int nCode)
{
    t_sockError = ESockError::Other;
    // EAI_SYSTEM says only that errno holds the real reason, so errno is stored then and the words
    // come from ErrnoText.
    t_nSockCode = nCode == EAI_SYSTEM ? errno : nCode;
    t_bLookupCode = nCode != EAI_SYSTEM;
}

// strerror_r as either C library declares it.
[[maybe_unused]] const char* ErrorTextOf(int nResult, const char* pszBuffer)
{
    // The XSI strerror_r returns an int and fills the buffer; the GNU one returns a pointer that
    // need not be the buffer. Overload resolution on the return type picks the matching helper,
    // and the other one stays unused.
    return nResult == 0 ? pszBuffer : "";
}
[[maybe_unused]] const char* ErrorTextOf(const char* pszResult, const char*) { return pszResult ? pszResult : ""; }

std::string ErrnoText(int nCode)
{
    if (nCode == 0)
        return std::string();
    char acText[256] = "";
    return ErrorTextOf(::strerror_r(nCode, acText, sizeof acText), acText);
}

int Fd(FTPSOCKET s) { return static_cast<int>(s); }

ESockError TranslateSockErrno(int nErr)
{
    switch (nErr) {
    case ECONNREFUSED: return ESockError::Refused;
    case ETIMEDOUT: return ESockError::TimedOut;
    case EINVAL: return ESockError::Invalid;
    case ENOBUFS: return ESockError::NoBuffers;
    // EAGAIN and EWOULDBLOCK may be the same number, and a switch cannot hold one value twice,
    // hence the condition around the second label.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS: return ESockError::WouldBlock;
    default: return ESockError::Other;
    }
}

// The result is false in every case, so callers can chain it behind a test with "||": it runs only
// when the call failed. It must come before anything else that could change errno.
bool SockFail()
{
    SetSockError(TranslateSockErrno(errno), errno);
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
    t_nFileCode = errno;
    return false;
}

}  // namespace

bool NetStartup() { return true; }
void NetCleanup() {}

FTPSOCKET SockCreateTcp(EAddrFamily eFamily)
{
    // Close-on-exec is set as the socket is created, so a program started by another thread at
    // that moment cannot inherit it.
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

bool SockSetKeepAlive(FTPSOCKET s, int nIdleSeconds, int nIntervalSeconds)
{
    int nOne = 1;
    if (::setsockopt(Fd(s), SOL_SOCKET, SO_KEEPALIVE, &nOne, sizeof nOne) != 0)
        return SockFail();
#if defined(TCP_KEEPIDLE)
    const int nIdleOption = TCP_KEEPIDLE;
#else
    const int nIdleOption = TCP_KEEPALIVE;  // macOS names the idle time so
#endif
    // With 60 and 10, the first probe goes out after 60 seconds of silence and further unanswered
    // ones follow every 10 seconds. How many are tried before the connection is given up stays the
    // system's setting.
    return (::setsockopt(Fd(s), IPPROTO_TCP, nIdleOption, &nIdleSeconds, sizeof nIdleSeconds) == 0 &&
            ::setsockopt(Fd(s), IPPROTO_TCP, TCP_KEEPINTVL, &nIntervalSeconds, sizeof nIntervalSeconds) == 0) ||
           SockFail();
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
    // A peer address that does not convert ends the accepted connection here: the caller gets only
    // FTP_INVALID_SOCKET and would have no descriptor to close.
    if (!FromSockaddr(reinterpret_cast<sockaddr*>(&sa), n, pPeer)) {
        ::close(fd);
        SetSockError(ESockError::Other, 0);
        return FTP_INVALID_SOCKET;
    }
    return static_cast<FTPSOCKET>(fd);
}

bool SockSetNonBlocking(FTPSOCKET s, bool bNonBlocking)
{
    int nFlags = ::fcntl(Fd(s), F_GETFL);
    if (nFlags < 0)
        return SockFail();
    // The flags are read first and just this one bit is changed, so the other status flags of the
    // descriptor stay as they were.
    nFlags = bNonBlocking ? (nFlags | O_NONBLOCK) : (nFlags & ~O_NONBLOCK);
    return ::fcntl(Fd(s), F_SETFL, nFlags) == 0 || SockFail();
}

namespace {

bool SetTimeout(FTPSOCKET s, int nOption, int nTimeoutMs)
{
    timeval tv;
    // Split because tv_usec must stay below one million: 2500 ms becomes 2 s and 500000
    // microseconds. A time of 0 means no time limit to the system, not an immediate return.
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
    // The end is fixed before the first poll, so that signals cannot stretch the wait: 1000 ms
    // interrupted after 300 goes on with 700.
    const std::uint64_t nEnd = MonotonicMs() + static_cast<std::uint64_t>(nTimeoutMs);
    for (;;) {
        int r = ::poll(&pfd, 1, nTimeoutMs);
        // poll also reports errors and hang-ups, which nobody has to ask for. So 1 means only that
        // the next call on the socket has something to tell, not that it will succeed.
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

bool SockConnectTimed(FTPSOCKET s, const SSockAddr& addr, int nTimeoutMs)
{
    // The chain stops at the first failure, which keeps the error of that step. The socket returns
    // to blocking mode only after a successful connect.
    return SockSetNonBlocking(s, true) && SockConnectNonBlocking(s, addr, nTimeoutMs) && SockSetNonBlocking(s, false);
}

bool SockConnectNonBlocking(FTPSOCKET s, const SSockAddr& addr, int nTimeoutMs)
{
    const int r = SockConnectBegin(s, addr);
    // 1 means connected at once and -1 failed with the error already recorded; only 0, still in
    // progress, needs the wait below.
    if (r != 0)
        return r > 0;
    const int w = SockConnectWait(s, nTimeoutMs);
    // WaitFor records no error when the time runs out, so it is set here, with ETIMEDOUT to give
    // SockLastErrorText its words.
    if (w == 0)
        SetSockError(ESockError::TimedOut, ETIMEDOUT);
    return w > 0;
}

int SockConnectBegin(FTPSOCKET s, const SSockAddr& addr)
{
    sockaddr_storage sa;
    const socklen_t n = ToSockaddr(addr, &sa);
    // A non-blocking connect interrupted by a signal goes on by itself, as one in progress does.
    if (::connect(Fd(s), reinterpret_cast<sockaddr*>(&sa), n) == 0)
        return 1;
    if (errno != EINPROGRESS && errno != EINTR) {
        SockFail();
        return -1;
    }
    return 0;
}

int SockConnectWait(FTPSOCKET s, int nTimeoutMs)
{
    const int r = WaitFor(s, POLLOUT, nTimeoutMs);
    if (r <= 0)
        return r;
    // Writable says only that the attempt is over. SO_ERROR tells how it ended: 0 for connected,
    // else a code such as ECONNREFUSED. That code arrives as data and not in errno, which is why
    // SetSockError is used below and not SockFail.
    int nErr = 0;
    socklen_t nErrSize = sizeof nErr;
    if (::getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &nErr, &nErrSize) != 0) {
        SockFail();
        return -1;
    }
    if (nErr != 0) {
        SetSockError(TranslateSockErrno(nErr), nErr);
        return -1;
    }
    return 1;
}

int SockWaitReadable(FTPSOCKET s, int nTimeoutMs) { return WaitFor(s, POLLIN, nTimeoutMs); }
int SockWaitWritable(FTPSOCKET s, int nTimeoutMs) { return WaitFor(s, POLLOUT, nTimeoutMs); }

bool SockUnacknowledged(FTPSOCKET s, std::uint64_t* pqwBytes)
{
#ifdef SIOCOUTQ
    // Linux counts what is queued and what is sent but not acknowledged alike.
    int n = 0;
    if (::ioctl(Fd(s), SIOCOUTQ, &n) != 0)
        return SockFail();
    if (n < 0) {
        SetSockError(ESockError::Other, 0);
        return false;
    }
    *pqwBytes = static_cast<std::uint64_t>(n);
    return true;
#else
    (void)s;
    (void)pqwBytes;
    // Without SIOCOUTQ there is no count to give: the call fails and leaves *pqwBytes untouched.
    SetSockError(ESockError::Other, 0);
    return false;
#endif
}

bool SockSetSendBuffer(FTPSOCKET s, int nBytes)
{
    return ::setsockopt(Fd(s), SOL_SOCKET, SO_SNDBUF, &nBytes, sizeof nBytes) == 0 || SockFail();
}

bool SockSetReceiveBuffer(FTPSOCKET s, int nBytes)
{
    return ::setsockopt(Fd(s), SOL_SOCKET, SO_RCVBUF, &nBytes, sizeof nBytes) == 0 || SockFail();
}

bool SockReserveReceiveBuffer(FTPSOCKET s, int nBytes)
{
    int nGot = 0;
    socklen_t n = sizeof nGot;
    if (!SockSetReceiveBuffer(s, nBytes))
        return false;
    // The system may accept the request and still set another size (Linux caps it at a limit and
    // reports double the value), so the size is read back and ReceiveQueueHolds judges it against
    // what was asked.
    if (::getsockopt(Fd(s), SOL_SOCKET, SO_RCVBUF, &nGot, &n) != 0)
        return SockFail();
    return ReceiveQueueHolds(nGot, nBytes);
}

bool SockSetResetOnClose(FTPSOCKET s)
{
    linger l;
    // Lingering with a time of 0 makes close discard unsent data and send a reset instead of the
    // normal end, so the peer cannot take a broken-off stream for a complete one.
    l.l_onoff = 1;
    l.l_linger = 0;
    return ::setsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 || SockFail();
}

int SockSend(FTPSOCKET s, const void* pData, int nLength)
{
    ssize_t r;
    do {
        // Without MSG_NOSIGNAL, sending to a peer that has gone raises SIGPIPE, which ends the
        // process by default; with it the call fails with EPIPE. The count returned may be less
        // than nLength, and the rest is the caller's to send.
        r = ::send(Fd(s), pData, static_cast<size_t>(nLength), MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        SockFail();
        return -1;
    }
    // Taking nothing of a non-empty buffer sets no errno, so an error is recorded here; otherwise
    // SockLastError would still show an older one.
    if (r == 0 && nLength > 0)
        SetSockError(ESockError::Other, 0);
    return static_cast<int>(r);
}

namespace {

// Returns 0 when the peer has ended its stream and -1 on failure. Running out of the time set with
// SockSetReceiveTimeout arrives as EAGAIN, so it is reported as WouldBlock and not as TimedOut.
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
// MSG_PEEK leaves the bytes in the queue, so the next SockRecv returns them again.
int SockPeek(FTPSOCKET s, void* pData, int nLength) { return Receive(s, pData, nLength, MSG_PEEK); }

ESockError SockLastError() { return t_sockError; }

std::string SockLastErrorText() { return t_bLookupCode ? ::gai_strerror(t_nSockCode) : ErrnoText(t_nSockCode); }

std::uint32_t InetAddr(const char* pszHost)
{
    return ::inet_addr(pszHost);
}

// ---- Locks and events ----------------------------------------------------

static_assert(sizeof(pthread_mutex_t) <= 64, "lock storage too small");

// Builds the mutex inside the object's own storage. Being recursive, it lets the owning thread
// Enter again, and that thread must Leave as many times. A constructor has no result to return, so
// failure is thrown.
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
// Release order makes everything written before Set visible to a thread that sees the flag through
// an acquiring load.
void CManualResetEvent::Set() { m_bSet.store(true, std::memory_order_release); }
void CManualResetEvent::Reset() { m_bSet.store(false, std::memory_order_release); }

// ---- Local files ---------------------------------------------------------

namespace {

bool OpenFd(std::intptr_t* ph, const char* pszName, int nFlags)
{
    int fd;
    do {
        // The mode counts only when the call creates the file, and the umask narrows it: 0666
        // under umask 022 gives 0644.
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

// POSIX has no share modes: every open shares.
bool CLocalFile::OpenForSharedRead(const char* pszName) { return OpenForRead(pszName); }

// O_APPEND: the kernel puts every write at the end of the file, whoever else writes to it.
bool CAppendFile::Open(const char* pszName)
{
    Close();
    return OpenFd(&m_h, pszName, O_WRONLY | O_CREAT | O_APPEND);
}

bool CAppendFile::Append(const void* pData, std::uint32_t nLength)
{
    ssize_t r;
    do {
        r = ::write(static_cast<int>(m_h), pData, nLength);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return FileFail();
    // One write and no loop for the rest: a second write could land behind data another writer
    // appended in between. A short write therefore gives false.
    return static_cast<std::uint32_t>(r) == nLength;
}

void CAppendFile::Close()
{
    if (m_h != kNone) {
        ::close(static_cast<int>(m_h));
        m_h = kNone;
    }
}

bool CLocalFile::Create(const char* pszName)
{
    Close();
    // O_TRUNC empties a file that exists already; CreateNew is the variant that refuses it.
    return OpenFd(&m_h, pszName, O_RDWR | O_CREAT | O_TRUNC);
}

bool CLocalFile::CreateNew(const char* pszName)
{
    Close();
    // O_EXCL makes the test and the creation one step: an existing name, even a link that leads
    // nowhere, fails with Exists, and nothing is overwritten.
    return OpenFd(&m_h, pszName, O_RDWR | O_CREAT | O_EXCL);
}

bool CLocalFile::OpenForAppend(const char* pszName)
{
    Close();
    // Without O_CREAT the file must exist already. O_APPEND is not used either: the position goes
    // to the end once, and Seek or Truncate can still move it for later writes.
    if (!OpenFd(&m_h, pszName, O_RDWR))
        return false;
    if (::lseek(static_cast<int>(m_h), 0, SEEK_END) < 0) {
        FileFail();
        Close();
        return false;
    }
    return true;
}

bool CLocalFile::Seek(std::uint64_t qwOffset)
{
    // off_t is signed, so a larger offset would turn negative in the cast below.
    if (qwOffset > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    return ::lseek(static_cast<int>(m_h), static_cast<off_t>(qwOffset), SEEK_SET) >= 0 || FileFail();
}

bool CLocalFile::Truncate(std::uint64_t qwLength)
{
    if (qwLength > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    int r;
    do {
        r = ::ftruncate(static_cast<int>(m_h), static_cast<off_t>(qwLength));
    } while (r != 0 && errno == EINTR);
    // ftruncate does not move the file position. Seek puts it at the new end, so the next Write
    // continues there: cut from 100 to 60 bytes, the file goes on at 60 and not behind a gap of
    // zeros.
    return (r == 0 || FileFail()) && Seek(qwLength);
}

bool CLocalFile::Read(void* pData, std::uint32_t nLength, std::uint32_t* pnRead)
{
    ssize_t r;
    do {
        // At the end of the file read gives 0, which comes out as true with *pnRead 0. A smaller
        // count than asked for is no error, so callers go by *pnRead.
        r = ::read(static_cast<int>(m_h), pData, nLength);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        *pnRead = 0;
        return FileFail();
    }
    *pnRead = static_cast<std::uint32_t>(r);
    return true;
}

namespace {

// Holds SIGPIPE back from this thread while it lasts: a write to a pipe
// whose reader has gone fails with EPIPE instead of ending the process, and
// the signal it raised is taken unseen unless one was waiting already.
class CSigPipeHeld {
public:
    CSigPipeHeld()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
        // Asked only after the signal is blocked, so that one arriving in between stays pending
        // and is counted as waiting.
        m_bWaiting = Waiting();
    }
    ~CSigPipeHeld()
    {
        // The signal has to be taken before the old mask returns, since unblocking it while
        // pending would deliver it at once. The zero time makes sigtimedwait look without waiting,
        // and the loop covers an interruption by another signal.
        if (!m_bWaiting && Waiting()) {
            const struct timespec none = {0, 0};
            while (sigtimedwait(&m_pipe, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        // Puts back the caller's mask as it was, so a thread that had SIGPIPE blocked keeps it
        // blocked.
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    CSigPipeHeld(const CSigPipeHeld&) = delete;
    CSigPipeHeld& operator=(const CSigPipeHeld&) = delete;

private:
    static bool Waiting()
    {
        sigset_t waiting;
        return sigpending(&waiting) == 0 && sigismember(&waiting, SIGPIPE) == 1;
    }
    sigset_t m_pipe, m_old;
    bool m_bWaiting = false;
};

}  // namespace

bool CLocalFile::OpenInPlace(const char* pszName)
{
    Close();
    // O_NONBLOCK keeps the open from hanging on a named pipe nobody reads: it fails with ENXIO
    // instead. O_NOCTTY keeps a terminal from becoming the process's controlling one. With neither
    // O_CREAT nor O_TRUNC, the target must exist and keeps its content.
    if (!OpenFd(&m_h, pszName, O_WRONLY | O_NOCTTY | O_NONBLOCK))
        return false;
    struct stat st;
    const int fd = static_cast<int>(m_h);
    // Non-blocking mode was for the open only. Left on, a write to a full pipe would fail with
    // EAGAIN where Write expects to wait.
    const int nFlags = ::fcntl(fd, F_GETFL);
    if (nFlags < 0 || ::fcntl(fd, F_SETFL, nFlags & ~O_NONBLOCK) < 0 || ::fstat(fd, &st) != 0) {
        FileFail();
        Close();
        return false;
    }
    m_bPipe = S_ISFIFO(st.st_mode);
    return true;
}

bool CLocalFile::Write(const void* pData, std::uint32_t nLength)
{
    // The signal mask is changed for pipes only, which spares ordinary files the extra system
    // calls. The destructor restores it on every way out of the function.
    std::optional<CSigPipeHeld> held;
    if (m_bPipe)
        held.emplace();
    const char* p = static_cast<const char*>(pData);
    // write may take only a part: of 10 bytes with 4 taken, the loop goes on 4 bytes further with
    // 6 left. After a failure the earlier parts are already written.
    while (nLength > 0) {
        ssize_t r = ::write(static_cast<int>(m_h), p, nLength);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return FileFail();
        }
        // A write that takes nothing would keep this loop running for ever, so it counts as a full
        // disk.
        if (r == 0) {
            t_fileError = EFileError::DiskFull;
            t_nFileCode = ENOSPC;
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
    m_bPipe = false;
}

namespace {

// The order matters: folders and special files are sorted out before write access is asked, so
// ReadOnly is said only of the rest. AT_EACCESS asks for the effective user, the one an open is
// checked against, and st must describe the file itself and not a link to it.
ETargetKind KindOf(const char* pszPath, const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return ETargetKind::Folder;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return ETargetKind::Special;
    // The owner's write bit is the read-only attribute here: it binds root
    // as well, to whom the access check allows everything.
    if ((st.st_mode & S_IWUSR) == 0 || ::faccessat(AT_FDCWD, pszPath, W_OK, AT_EACCESS) != 0)
        return ETargetKind::ReadOnly;
    return ETargetKind::Regular;
}

}  // namespace

SLocalTarget JudgeLocalTarget(const char* pszName)
{
    SLocalTarget target;
    target.strPath = pszName;
    struct stat st;
    // lstat sees a link even when its target is gone. When it fails, the result keeps its default
    // kind along with the path as given.
    if (::lstat(pszName, &st) != 0)
        return target;
    if (S_ISLNK(st.st_mode)) {
        // The file at the end of every link, in the folder it is in.
        std::unique_ptr<char, void (*)(void*)> pszResolved(::realpath(pszName, nullptr), std::free);
        if (!pszResolved || ::stat(pszResolved.get(), &st) != 0) {
            // The links lead nowhere or in a circle; strPath stays the link's own path.
            target.eKind = ETargetKind::Unresolved;
            return target;
        }
        target.strPath = pszResolved.get();
    }
    target.eKind = KindOf(target.strPath.c_str(), st);
    return target;
}

EFileError FileLastError() { return t_fileError; }

std::string FileLastErrorText() { return ErrnoText(t_nFileCode); }

bool DeleteLocalFile(const char* pszName)
{
    return ::unlink(pszName) == 0 || FileFail();
}

bool LocalFileExists(const char* pszName)
{
    struct stat st;
    // stat follows links, so a link without a target counts as absent, while a folder counts as
    // existing.
    return ::stat(pszName, &st) == 0;
}

bool ReplaceLocalFile(const char* pszFrom, const char* pszTo)
{
    // rename swaps the name in one step: others see the old file or the new one, never a half.
    // Both paths must be on the same file system, or it fails.
    return ::rename(pszFrom, pszTo) == 0 || FileFail();
}

bool CLocalFile::CloseOver(const char* pszName, const char* pszTarget)
{
    Close();
    return ReplaceLocalFile(pszName, pszTarget);
}

void CopyFileAccess(const char* pszFrom, const char* pszTo)
{
    struct stat st;
    // Copies the permission bits with set-user-ID, set-group-ID and sticky, but not the owner. It
    // is done as far as possible: failures are not reported.
    if (::stat(pszFrom, &st) == 0)
        ::chmod(pszTo, st.st_mode & 07777);
}

bool GetLocalFileTime(const char* pszName, std::int64_t* pllModifiedMs)
{
    struct stat st;
    if (::stat(pszName, &st) != 0)
        return FileFail();
    *pllModifiedMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return true;
}

bool SetLocalFileTime(const char* pszName, std::int64_t llModifiedMs)
{
    std::int64_t llSeconds = llModifiedMs / 1000, llMs = llModifiedMs % 1000;
    // Division rounds towards zero, but tv_nsec may not be negative. For -1500 ms it gives -1 s
    // and -500 ms, which becomes -2 s and 500 ms, the same moment.
    if (llMs < 0) {
        llMs += 1000;
        --llSeconds;
    }
    struct timespec at[2];
    at[0].tv_sec = 0;
    at[0].tv_nsec = UTIME_OMIT;  // the access time stays
    at[1].tv_sec = static_cast<time_t>(llSeconds);
    at[1].tv_nsec = static_cast<long>(llMs * 1000000);
    return ::utimensat(AT_FDCWD, pszName, at, 0) == 0 || FileFail();
}

std::size_t PathFolderLength(const char* pszPath)
{
    const char* p = std::strrchr(pszPath, '/');
    // The length includes the slash: "/a/b.txt" gives 3, "/b" gives 1, and a bare "b.txt" gives 0.
    return p ? static_cast<std::size_t>(p - pszPath) + 1 : 0;
}

// ---- Local folders -------------------------------------------------------

namespace {

struct SDirCloser {
    void operator()(DIR* p) const { ::closedir(p); }
};

ELocalKind LocalKindOf(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return ELocalKind::Link;
    if (S_ISDIR(st.st_mode))
        return ELocalKind::Folder;
    return S_ISREG(st.st_mode) ? ELocalKind::File : ELocalKind::Other;
}

}  // namespace

bool ListLocalFolder(const char* pszFolder, std::vector<SLocalDirEntry>* pEntries)
{
    pEntries->clear();
    std::unique_ptr<DIR, SDirCloser> dir(::opendir(pszFolder));
    if (!dir)
        return FileFail();
    const int fd = ::dirfd(dir.get());
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call. After an error the entries read so far remain in the
        // list.
        errno = 0;
        const struct dirent* p = ::readdir(dir.get());
        if (!p) {
            if (errno != 0)
                return FileFail();
            return true;
        }
        if (std::strcmp(p->d_name, ".") == 0 || std::strcmp(p->d_name, "..") == 0)
            continue;
        SLocalDirEntry entry;
        entry.strName = p->d_name;
        struct stat st;
        // Looked at without following: a link is reported as a link.
        if (::fstatat(fd, p->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.eKind = LocalKindOf(st);
            // For a link or folder st_size is not the length of any file content, so just regular
            // files report it. An entry whose look-up failed is still listed by name, with default
            // values.
            entry.qwSize = entry.eKind == ELocalKind::File ? static_cast<std::uint64_t>(st.st_size) : 0;
            entry.llModifiedMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        }
        pEntries->push_back(std::move(entry));
    }
}

bool CreateLocalFolder(const char* pszName)
{
    // The umask narrows the mode, the parent folder must exist, and a name already taken fails
    // with Exists.
    return ::mkdir(pszName, 0777) == 0 || FileFail();
}

bool RemoveLocalFolder(const char* pszName)
{
    // rmdir removes empty folders only; one with entries in it fails and stays.
    return ::rmdir(pszName) == 0 || FileFail();
}

bool LocalNamesIgnoreCase() { return false; }

// ---- Text ----------------------------------------------------------------
// Every code page is UTF-8 here; they differ only in what becomes of broken text.

namespace {

utf8::ELoneSurrogate LoneSurrogateRule(ECodePage cp, bool bDecoding)
{
    switch (cp) {
    // Keeping the unit lets a lone surrogate in a file name survive the way to UTF-8 and back.
    case ECodePage::LocalPath: return utf8::ELoneSurrogate::Keep;
    case ECodePage::Utf8: return utf8::ELoneSurrogate::Replacement;
    default:
        // The ANSI stand-in: the default character, and U+FFFD for a byte that is no UTF-8.
        return bDecoding ? utf8::ELoneSurrogate::Replacement : utf8::ELoneSurrogate::Question;
    }
}

}  // namespace

bool WideToNarrow(const char16_t* pwsz, std::size_t nLength, ECodePage cp, std::string& out)
{
    utf8::Encode(pwsz, nLength, LoneSurrogateRule(cp, false), out);
    return true;
}

bool NarrowToWide(const char* psz, std::size_t nLength, ECodePage cp, std::u16string& out)
{
    const bool bOwn = cp == ECodePage::Utf8 || cp == ECodePage::LocalPath;
    utf8::Decode(psz, nLength, LoneSurrogateRule(cp, true), out,
                 bOwn ? utf8::EBrokenSequence::MaximalPart : utf8::EBrokenSequence::EachByte);
    return true;
}

// ---- Time and randomness -------------------------------------------------

SUtcTime UtcNow()
{
    time_t t = ::time(nullptr);
    struct tm tmUtc;
    ::gmtime_r(&t, &tmUtc);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 stand for January 2024.
    return SUtcTime{tmUtc.tm_year + 1900, tmUtc.tm_mon + 1, tmUtc.tm_mday,
                    tmUtc.tm_hour, tmUtc.tm_min, tmUtc.tm_sec};
}

std::uint64_t MonotonicMs()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so differences between two
    // readings can be used for deadlines. A single value is no date.
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(::getpid()); }

void SleepMs(unsigned nMs) { std::this_thread::sleep_for(std::chrono::milliseconds(nMs)); }

bool FillRandom(void* pData, std::size_t nLength)
{
    unsigned char* p = static_cast<unsigned char*>(pData);
    while (nLength > 0) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on until the buffer is full. After false it may be filled in part and must not be
        // used.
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
