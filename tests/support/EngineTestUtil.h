// Helpers the engine tests share.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "FakeFtpServer.h"
#include "FtpAPI.h"

// The engine with its primitives opened up for the tests.
class CTestFtpAPI : public CFtpAPI {
public:
    using CFtpAPI::AskSize;
    using CFtpAPI::ControlSocket;
    using CFtpAPI::ReceiveData;
    using CFtpAPI::ReceiveLine;
    using CFtpAPI::SendCommand;
    using CFtpAPI::SendCommandGetText;
    using CFtpAPI::SendData;
};

// An engine connected to the fake server, in passive or active mode.
struct SClient {
    CFtpAPI ftp;
    SClient(CFakeFtpServer& srv, bool bPassive);
    // The figures of GetTransferStatus: the percentage, then the bytes moved.
    std::pair<std::uint32_t, std::uint32_t> Status();
};

// A port on 127.0.0.1 (or pszAddress) where nothing listens.
std::uint16_t ClosedPort(const char* pszAddress = "127.0.0.1");
// Binds *psock on pszAddress at nPort (0: any) and never listens on it: while
// it is held, the port refuses connections there and no other test's socket
// can take it. False when the port is taken there already.
bool HoldPort(plat::CSocket* psock, const char* pszAddress, std::uint16_t nPort = 0);
// The port of a held socket.
std::uint16_t PortOf(const plat::CSocket& sock);
// A numeric loopback address with a port, for the tests' own sockets.
plat::SSockAddr LoopbackAddress(const char* pszAddress, std::uint16_t nPort = 0);

// Elapsed milliseconds of a call, for checks that an operation waited out a
// time-out (never for speed).
template <class F>
std::uint64_t MillisecondsOf(F f)
{
    std::uint64_t nStart = plat::MonotonicMs();
    f();
    return plat::MonotonicMs() - nStart;
}

// A fresh local folder for one test, removed with everything in it afterwards.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    std::string Path(const std::string& strName = "") const { return m_strPath + "/" + strName; }
    // The names of the files in the folder.
    std::vector<std::string> Files() const;

private:
    std::string m_strPath;
};

// A test pattern of the given size: not repetitive at any power of two.
std::string PatternBytes(std::size_t nSize, unsigned nSeed = 1);

// True for the long runs (tools/test --long).
bool LongRuns();
// True when the suites run cross-built under Wine.
constexpr bool kUnderWine =
#ifdef FTPTEST_UNDER_WINE
    true;
#else
    false;
#endif

// Open descriptors (sockets, files) of this process, or -1 where the system
// does not tell (Wine counts no handles); and its resident memory in bytes.
// One source per system: TestOs_posix.cpp, TestOs_win32.cpp.
int OpenDescriptors();
// Makes the test CA (a PEM file; nothing when empty) a trusted root for this
// process's TLS connections.
void TrustTestCa(const std::string& strCaFile);
std::uint64_t ResidentBytes();
// A device that takes every byte and keeps none (bFull false), or one that
// refuses every byte as a full disk does; "" where the system has none.
// Made at strWhere where the test may (a twin of /dev/null or /dev/full),
// so that a download that replaced it would replace none of the system's;
// else the system's own where no download could replace it (NUL on Windows).
std::string LocalDevice(const std::string& strWhere, bool bFull);

// A FIFO made at strPath, with the test as its reader from the start, so a
// writer never waits for one. IsValid is false where the system has none.
class CFifoReader {
public:
    explicit CFifoReader(const std::string& strPath);
    ~CFifoReader() { Close(); }
    CFifoReader(const CFifoReader&) = delete;
    CFifoReader& operator=(const CFifoReader&) = delete;
    bool IsValid() const { return m_fd >= 0; }
    // What the writers sent, once nBytes came or 30 seconds passed.
    std::string Read(std::size_t nBytes);
    // The reader goes: a write from then on finds none.
    void Close();

private:
    int m_fd = -1;
};

// A socket's keep-alive options as the system reports them: on or off, the
// idle time before the first probe and the interval between probes, in
// seconds. False where the system does not tell. Under Wine, which reads no
// times back, the idle time is the seconds left on the kernel's keep-alive
// timer of the idle connection and the interval -1.
bool ReadKeepAlive(FTPSOCKET s, bool* pbOn, int* pnIdleSeconds, int* pnIntervalSeconds);
// The socket of this process whose peer is at port nPeerPort (on loopback
// tests, the engine's own data socket, found by the port its note named),
// or FTP_INVALID_SOCKET. It stays the engine's: the caller only reads it.
FTPSOCKET SocketConnectedToPort(std::uint16_t nPeerPort);
// The most the socket's receive window may grow to (Linux's
// TCP_WINDOW_CLAMP); -1 where the system does not tell.
int ReadReceiveWindowClamp(FTPSOCKET s);
