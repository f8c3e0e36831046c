// What the tests read of the process from the system, on POSIX.
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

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
