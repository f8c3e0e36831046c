// What the tests read of the process from the system, on Windows.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <psapi.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <iterator>
#include <vector>

#include "EngineTestUtil.h"

int OpenDescriptors()
{
    DWORD dwCount = 0;
    // Wine answers 0 whatever is open: that is no count.
    if (!GetProcessHandleCount(GetCurrentProcess(), &dwCount) || dwCount == 0)
        return -1;
    return static_cast<int>(dwCount);
}

std::uint64_t ResidentBytes()
{
    PROCESS_MEMORY_COUNTERS pmc;
    pmc.cb = sizeof pmc;
    return GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc) ? pmc.WorkingSetSize : 0;
}

namespace {

std::vector<BYTE> DerOfPemFile(const std::string& strFile)
{
    std::ifstream in(strFile, std::ios::binary);
    std::string strPem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD cb = 0;
    if (strPem.empty() ||
        !CryptStringToBinaryA(strPem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &cb, nullptr, nullptr))
        return std::vector<BYTE>();
    std::vector<BYTE> vb(cb);
    if (!CryptStringToBinaryA(strPem.c_str(), 0, CRYPT_STRING_BASE64HEADER, vb.data(), &cb, nullptr, nullptr))
        return std::vector<BYTE>();
    vb.resize(cb);
    return vb;
}

}  // namespace

// The Windows TLS backend trusts what the system's root store holds: the test
// CA goes into the local machine's roots of the Wine prefix the tests run in
// (a change for good, and a second time changes nothing).
void TrustTestCa(const std::string& strCaFile)
{
    if (strCaFile.empty())
        return;
    std::vector<BYTE> vbDer = DerOfPemFile(strCaFile);
    const CERT_CONTEXT* pCa =
        vbDer.empty() ? nullptr
                      : CertCreateCertificateContext(X509_ASN_ENCODING, vbDer.data(), static_cast<DWORD>(vbDer.size()));
    if (!pCa)
        return;
    HCERTSTORE hRoot = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    // Test CAs of earlier runs stay: Wine's view of the roots does not keep a
    // deletion made through it, and the chain engine picks the CA that
    // signed the certificate among roots of one name.
    if (hRoot) {
        CertAddCertificateContextToStore(hRoot, pCa, CERT_STORE_ADD_USE_EXISTING, nullptr);
        CertCloseStore(hRoot, 0);
    }
    CertFreeCertificateContext(pCa);
}

int ReadSocketReceiveBuffer(FTPSOCKET s)
{
    int nBytes = 0, n = sizeof nBytes;
    return ::getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&nBytes), &n) == 0
               ? nBytes
               : -1;
}

FTPSOCKET SocketConnectedToPort(std::uint16_t nPeerPort)
{
    // Socket handles are multiples of 4; a test process holds few.
    for (SOCKET sock = 4; sock < (1u << 14); sock += 4) {
        sockaddr_storage sa{};
        int n = sizeof sa;
        if (::getpeername(sock, reinterpret_cast<sockaddr*>(&sa), &n) != 0)
            continue;
        const std::uint16_t nPort =
            ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
        if (nPort == nPeerPort)
            return static_cast<FTPSOCKET>(sock);
    }
    return FTP_INVALID_SOCKET;
}

// Winsock has no such option.
int ReadReceiveWindowClamp(FTPSOCKET) { return -1; }

namespace {

// Under Wine, where Winsock does not read the times back: the kernel's own
// record of the connection (Wine's sockets are the host's), the keep-alive
// timer of the established connection at this local port in
// /proc/net/tcp{,6}, in clock ticks of 1/100 s. The seconds left, rounded up.
bool HostKeepAliveTimer(SOCKET sock, int* pnSecondsLeft)
{
    sockaddr_storage sa{};
    int n = sizeof sa;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &n) != 0)
        return false;
    const unsigned nPort = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                                          : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    for (const char* pszTable : {"Z:\\proc\\net\\tcp", "Z:\\proc\\net\\tcp6"}) {
        std::ifstream in(pszTable);
        std::string strLine;
        std::getline(in, strLine);  // the heading
        while (std::getline(in, strLine)) {
            char acLocal[64] = "", acRemote[64] = "";
            unsigned nState = 0, nTimer = 0;
            unsigned long nWhen = 0;
            if (std::sscanf(strLine.c_str(), " %*u: %63s %63s %x %*x:%*x %x:%lx", acLocal, acRemote, &nState, &nTimer,
                            &nWhen) != 5)
                continue;
            const char* pColon = std::strrchr(acLocal, ':');
            if (!pColon || std::strtoul(pColon + 1, nullptr, 16) != nPort || nState != 1)
                continue;
            if (nTimer != 2)  // no keep-alive timer running
                return false;
            *pnSecondsLeft = static_cast<int>((nWhen + 99) / 100);
            return true;
        }
    }
    return false;
}

}  // namespace

// Winsock reads keep-alive's times back through these TCP options (set as a
// whole through SIO_KEEPALIVE_VALS); not every header names them. Wine
// answers neither: there the idle time is the kernel's running timer and the
// interval is not told (-1).
bool ReadKeepAlive(FTPSOCKET s, bool* pbOn, int* pnIdleSeconds, int* pnIntervalSeconds)
{
    const int kTcpKeepAlive = 3, kTcpKeepInterval = 17;
    const SOCKET sock = static_cast<SOCKET>(s);
    DWORD dwOn = 0, dwIdle = 0, dwInterval = 0;
    int n = sizeof dwOn;
    if (::getsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&dwOn), &n) != 0)
        return false;
    *pbOn = (dwOn & 0xFF) != 0;
    n = sizeof dwIdle;
    if (::getsockopt(sock, IPPROTO_TCP, kTcpKeepAlive, reinterpret_cast<char*>(&dwIdle), &n) != 0) {
        *pnIntervalSeconds = -1;
        return HostKeepAliveTimer(sock, pnIdleSeconds);
    }
    n = sizeof dwInterval;
    if (::getsockopt(sock, IPPROTO_TCP, kTcpKeepInterval, reinterpret_cast<char*>(&dwInterval), &n) != 0)
        return false;
    *pnIdleSeconds = static_cast<int>(dwIdle);
    *pnIntervalSeconds = static_cast<int>(dwInterval);
    return true;
}

std::string LocalDevice(const std::string&, bool bFull) { return bFull ? std::string() : "NUL"; }

// Windows has no FIFOs in its file system (its named pipes live in a space of their own).
CFifoReader::CFifoReader(const std::string&) {}
std::string CFifoReader::Read(std::size_t) { return std::string(); }
void CFifoReader::Close() {}
