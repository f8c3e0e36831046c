// What the tests read of the process from the system, on POSIX.
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "EngineTestUtil.h"

int OpenDescriptors()
{
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return ec ? -1 : n;
}

std::uint64_t ResidentBytes()
{
    std::ifstream in("/proc/self/statm");
    std::uint64_t nPages = 0, nResident = 0;
    in >> nPages >> nResident;
    return nResident * 4096;
}

// OpenSSL's default verify paths read this variable each time a context is made.
void TrustTestCa(const std::string& strCaFile)
{
    if (!strCaFile.empty())
        ::setenv("SSL_CERT_FILE", strCaFile.c_str(), 1);
}

int ReadSocketReceiveBuffer(FTPSOCKET s)
{
    int nBytes = 0;
    socklen_t n = sizeof nBytes;
    return ::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVBUF, &nBytes, &n) == 0 ? nBytes : -1;
}

FTPSOCKET SocketConnectedToPort(std::uint16_t nPeerPort)
{
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_storage sa{};
        socklen_t n = sizeof sa;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &n) != 0)
            continue;
        const std::uint16_t nPort =
            ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
        if (nPort == nPeerPort)
            return static_cast<FTPSOCKET>(fd);
    }
    return FTP_INVALID_SOCKET;
}

int ReadReceiveWindowClamp(FTPSOCKET s)
{
#ifdef TCP_WINDOW_CLAMP
    int nBytes = 0;
    socklen_t n = sizeof nBytes;
    return ::getsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_WINDOW_CLAMP, &nBytes, &n) == 0 ? nBytes : -1;
#else
    (void)s;
    return -1;
#endif
}

bool ReadKeepAlive(FTPSOCKET s, bool* pbOn, int* pnIdleSeconds, int* pnIntervalSeconds)
{
    const int fd = static_cast<int>(s);
    int nOn = 0;
    socklen_t n = sizeof nOn;
    if (::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &nOn, &n) != 0)
        return false;
    n = sizeof *pnIdleSeconds;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, pnIdleSeconds, &n) != 0)
        return false;
    n = sizeof *pnIntervalSeconds;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, pnIntervalSeconds, &n) != 0)
        return false;
    *pbOn = nOn != 0;
    return true;
}

std::string LocalDevice(const std::string& strWhere, bool bFull)
{
    const char* pszSystem = bFull ? "/dev/full" : "/dev/null";
    struct stat st;
    if (::stat(pszSystem, &st) != 0 || !S_ISCHR(st.st_mode))
        return std::string();
    if (::mknod(strWhere.c_str(), S_IFCHR | 0666, st.st_rdev) == 0)
        return strWhere;
    return ::access("/dev", W_OK) != 0 ? pszSystem : std::string();
}

// Opened for reading and writing, as Linux allows for a FIFO: it has a
// reader at once, and reads never see an end while the test holds it.
CFifoReader::CFifoReader(const std::string& strPath)
{
    if (::mkfifo(strPath.c_str(), 0600) == 0)
        m_fd = ::open(strPath.c_str(), O_RDWR | O_CLOEXEC);
}

std::string CFifoReader::Read(std::size_t nBytes)
{
    std::string strGot;
    const std::uint64_t qwDeadline = plat::MonotonicMs() + 30000;
    char ac[65536];
    while (m_fd >= 0 && strGot.size() < nBytes && plat::MonotonicMs() < qwDeadline) {
        struct pollfd pfd = {m_fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        const std::size_t nWant = nBytes - strGot.size() < sizeof ac ? nBytes - strGot.size() : sizeof ac;
        const ssize_t r = ::read(m_fd, ac, nWant);
        if (r <= 0)
            break;
        strGot.append(ac, static_cast<std::size_t>(r));
    }
    return strGot;
}

void CFifoReader::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
