// The operating-system seam: everything the engine and the COM layer need from
// the system, behind one header. win32.cpp implements it with Winsock 2 and
// Win32, posix.cpp with BSD sockets and POSIX. Nothing else in the tree calls
// the operating system directly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PlatformTypes.h"

// A socket handle wide enough for a Winsock SOCKET and a POSIX descriptor.
typedef std::uintptr_t FTPSOCKET;
constexpr FTPSOCKET FTP_INVALID_SOCKET = ~FTPSOCKET(0);

// inet_addr's failure value.
constexpr std::uint32_t FTP_INADDR_NONE = 0xFFFFFFFFu;

namespace plat {

// ---- Sockets (TCP over IPv4 or IPv6) -------------------------------------

// What the engine distinguishes of a failed socket call.
enum class ESockError { None, Refused, TimedOut, Invalid, NoBuffers, WouldBlock, Other };

enum class EAddrFamily : std::uint8_t { V4, V6 };

// A socket address of either family, in place of the system's sockaddr.
// An IPv4 address takes the first four bytes, in network byte order as on
// the wire; the port is in host byte order.
struct SSockAddr {
    EAddrFamily eFamily = EAddrFamily::V4;
    std::uint8_t abAddr[16] = {};
    std::uint16_t nPort = 0;
    std::uint32_t nScopeId = 0;  // the interface of a link-local IPv6 address

    static SSockAddr FromIpv4(std::uint32_t nAddr, std::uint16_t nPort);
    // The unspecified address of a family ("any"), port 0.
    static SSockAddr Any(EAddrFamily eFamily);
    // The same host: family, address bytes and, for IPv6, the interface.
    bool SameHost(const SSockAddr& other) const;
    // An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as the IPv4 address it
    // stands for; any other address as it is.
    SSockAddr Unmapped() const;
};

// Room for the text of any address: an IPv6 address, NUL included, is at most 46 bytes.
constexpr std::size_t kAddrTextSize = 64;

bool NetStartup();  // once per engine object
void NetCleanup();

FTPSOCKET SockCreateTcp(EAddrFamily eFamily);
void SockClose(FTPSOCKET s);
bool SockSetReuseAddr(FTPSOCKET s);
// TCP keep-alive: the first probe after nIdleSeconds without traffic, then
// one every nIntervalSeconds while none is answered.
bool SockSetKeepAlive(FTPSOCKET s, int nIdleSeconds, int nIntervalSeconds);
bool SockConnect(FTPSOCKET s, const SSockAddr& addr);
// As SockConnect, but gives up after nTimeoutMs (TimedOut); the socket is
// blocking again afterwards.
bool SockConnectTimed(FTPSOCKET s, const SSockAddr& addr, int nTimeoutMs);
// As SockConnectTimed, for a socket made non-blocking already, which stays
// so: no mode switch around the connect.
bool SockConnectNonBlocking(FTPSOCKET s, const SSockAddr& addr, int nTimeoutMs);
// SockConnectNonBlocking in two steps, for a caller that waits in pieces:
// the start (1 connected at once, 0 under way, -1 failed), and a wait of at
// most nTimeoutMs for a connect under way (1 connected, 0 still under way,
// -1 failed). On failure SockLastError tells why.
int SockConnectBegin(FTPSOCKET s, const SSockAddr& addr);
int SockConnectWait(FTPSOCKET s, int nTimeoutMs);
bool SockBind(FTPSOCKET s, const SSockAddr& addr);
bool SockListen(FTPSOCKET s, int nBacklog);
// Returns the accepted socket and (where pPeer is not null) its peer's address, or FTP_INVALID_SOCKET.
FTPSOCKET SockAccept(FTPSOCKET s, SSockAddr* pPeer);
bool SockSetNonBlocking(FTPSOCKET s, bool bNonBlocking);
// A send that cannot go on for this long fails instead of blocking for ever.
bool SockSetSendTimeout(FTPSOCKET s, int nTimeoutMs);
// A blocking receive that gets nothing for this long fails (TimedOut or WouldBlock).
bool SockSetReceiveTimeout(FTPSOCKET s, int nTimeoutMs);
bool SockGetLocalAddress(FTPSOCKET s, SSockAddr* pAddr);
bool SockGetPeerAddress(FTPSOCKET s, SSockAddr* pAddr);
// 1 when readable (or closed, or in error), 0 when the time-out ran out, -1 when the wait failed.
int SockWaitReadable(FTPSOCKET s, int nTimeoutMs);
// 1 when a send would take bytes (or the socket is in error), 0 when the
// time-out ran out, -1 when the wait failed.
int SockWaitWritable(FTPSOCKET s, int nTimeoutMs);
// The bytes handed to a connected socket that its peer has not acknowledged
// yet, queued or on their way; false where the system does not tell.
bool SockUnacknowledged(FTPSOCKET s, std::uint64_t* pqwBytes);
// Bounds the bytes a socket queues for sending from now on (the system may
// round the figure); what it holds already stays queued.
bool SockSetSendBuffer(FTPSOCKET s, int nBytes);
// Lets the socket queue nBytes received and not yet read (the system may
// round the figure). From then on the system no longer sizes that queue by
// itself.
bool SockSetReceiveBuffer(FTPSOCKET s, int nBytes);
// The same on a socket not yet connected, true only when the system holds
// all nBytes for data. False as well when it capped the figure lower: the
// queue is then fixed at the cap, and the socket is best replaced. (Winsock
// under Wine reports the figure asked, whatever its host kept.)
bool SockReserveReceiveBuffer(FTPSOCKET s, int nBytes);
// Whether a receive queue the system reports as nReported holds all nAsked
// bytes for data: a system reports the figure asked, or, as Linux does (and
// so Wine on it), twice what it keeps for data, capped at net.core.rmem_max.
inline bool ReceiveQueueHolds(int nReported, int nAsked)
{
    return nReported == nAsked || nReported / 2 >= nAsked;
}
// Closing the socket resets the connection instead of ending it in order:
// what is still queued is dropped, and the peer sees the transfer cut.
bool SockSetResetOnClose(FTPSOCKET s);
// One send: the count sent (0 or more), or -1 (see SockLastError). Never raises SIGPIPE.
int SockSend(FTPSOCKET s, const void* pData, int nLength);
// One receive: the count (1 or more), 0 when the peer closed in order, or -1 (see SockLastError).
int SockRecv(FTPSOCKET s, void* pData, int nLength);
// As SockRecv, but the bytes stay in the socket to be received again.
int SockPeek(FTPSOCKET s, void* pData, int nLength);
// The error of the last failed socket call on this thread.
ESockError SockLastError();
// The system's own message for it, or for the last failed host-name look-up
// (ResolveHost), in UTF-8 ("Connection refused"); "" when the system gave
// no code. Read it before the next socket call that may fail.
std::string SockLastErrorText();

// inet_addr: a dotted IPv4 address, or FTP_INADDR_NONE.
std::uint32_t InetAddr(const char* pszHost);
// A numeric address of either family, never looked up by name (an IPv6
// literal may carry a "%zone"); false when the text is no address.
bool ParseNumericAddress(const char* pszText, std::uint16_t nPort, SSockAddr* pAddr);
// Every address of a host name, IPv6 and IPv4, in the resolver's order, each
// with the given port; false when the name has none.
bool ResolveHost(const char* pszHost, std::uint16_t nPort, std::vector<SSockAddr>* pAddrs);
// The numeric text of an address without port or zone ("::1", "127.0.0.1").
bool FormatAddress(const SSockAddr& addr, char (&acText)[kAddrTextSize]);

// An owned socket, closed when the owner goes.
class CSocket {
public:
    CSocket() = default;
    explicit CSocket(FTPSOCKET s) : m_s(s) {}
    ~CSocket() { Close(); }
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;
    FTPSOCKET Get() const { return m_s; }
    bool IsValid() const { return m_s != FTP_INVALID_SOCKET; }
    void Reset(FTPSOCKET s) { Close(); m_s = s; }
    FTPSOCKET Release() { FTPSOCKET s = m_s; m_s = FTP_INVALID_SOCKET; return s; }
    void Close() { if (m_s != FTP_INVALID_SOCKET) { SockClose(m_s); m_s = FTP_INVALID_SOCKET; } }

private:
    FTPSOCKET m_s = FTP_INVALID_SOCKET;
};

// ---- Locks and events ----------------------------------------------------

// A re-entrant lock (a critical section). Construction throws std::bad_alloc
// when the system cannot initialise it.
class CRecursiveLock {
public:
    CRecursiveLock();
    ~CRecursiveLock();
    CRecursiveLock(const CRecursiveLock&) = delete;
    CRecursiveLock& operator=(const CRecursiveLock&) = delete;
    void Enter();
    void Leave();

private:
    alignas(16) unsigned char m_storage[64];
};

// Enters a lock when made and leaves it on every way out.
class CScopedLock {
public:
    explicit CScopedLock(CRecursiveLock& lock) : m_lock(lock) { m_lock.Enter(); }
    ~CScopedLock() { m_lock.Leave(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    CRecursiveLock& m_lock;
};

// A manual-reset event. The zero-time-out test reads an atomic flag that Set
// and Reset keep equal to the kernel object, so testing it costs no system
// call (it runs once per data chunk). When the kernel object cannot be
// created the event is invalid: Set does nothing and IsSet stays false.
class CManualResetEvent {
public:
    CManualResetEvent();
    ~CManualResetEvent();
    CManualResetEvent(const CManualResetEvent&) = delete;
    CManualResetEvent& operator=(const CManualResetEvent&) = delete;
    bool IsValid() const { return m_bValid; }
    void Set();
    void Reset();
    bool IsSet() const { return m_bSet.load(std::memory_order_acquire); }

private:
    [[maybe_unused]] void* m_hEvent = nullptr;  // the kernel object, where the system has one
    bool m_bValid = false;
    std::atomic<bool> m_bSet{false};
};

// ---- Local files ---------------------------------------------------------
// Names are platform path text (ECodePage::LocalPath): UTF-8, turned back
// into UTF-16 for the wide file calls on Windows, so that no character is
// lost on the way; used as the bytes they are on POSIX.

enum class EFileError { None, NotFound, Exists, DiskFull, Other };

class CLocalFile {
public:
    CLocalFile() = default;
    ~CLocalFile() { Close(); }
    CLocalFile(const CLocalFile&) = delete;
    CLocalFile& operator=(const CLocalFile&) = delete;

    bool OpenForRead(const char* pszName);  // must exist; read only; not shared
    // Must exist; read only; others may read it meanwhile, none may write.
    bool OpenForSharedRead(const char* pszName);
    bool Create(const char* pszName);       // created or truncated; read and write; not shared
    bool CreateNew(const char* pszName);    // fails when the name exists; read and write; not shared
    bool OpenForAppend(const char* pszName);  // must exist; read and write; not shared; at its end
    // A device, FIFO or socket, written where it is: must exist; write only;
    // never truncated. A FIFO without a reader fails at once instead of
    // waiting for one, and a write to one whose reader has gone fails.
    bool OpenInPlace(const char* pszName);
    bool Seek(std::uint64_t qwOffset);        // the next read or write starts there
    // Cuts the file back to its first qwLength bytes; the next write goes at that end.
    bool Truncate(std::uint64_t qwLength);
    bool Read(void* pData, std::uint32_t nLength, std::uint32_t* pnRead);
    bool Write(const void* pData, std::uint32_t nLength);  // all bytes or failure
    bool GetSize(std::uint64_t* pnSize);
    bool IsOpen() const { return m_h != kNone; }
    void Close();
    // Closes the file, named pszName, and moves it over pszTarget in one step
    // (the target may exist). Where the system can, through the open handle
    // of a file made by CreateNew: a move by name opens the file once more
    // (under Wine four round trips to its server and a walk of both paths).
    bool CloseOver(const char* pszName, const char* pszTarget);

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t m_h = kNone;
    // A FIFO, where a write that finds no reader raises a signal (POSIX): held back around each write.
    [[maybe_unused]] bool m_bPipe = false;
};

// A file that lines are added to at its end, shared with every other writer
// (other objects, other processes): each Append is one write at the end of
// the file as it is then, so lines from several writers never interleave.
class CAppendFile {
public:
    CAppendFile() = default;
    ~CAppendFile() { Close(); }
    CAppendFile(const CAppendFile&) = delete;
    CAppendFile& operator=(const CAppendFile&) = delete;

    bool Open(const char* pszName);  // created when missing; never truncated
    bool Append(const void* pData, std::uint32_t nLength);  // one write; false unless all of it went
    bool IsOpen() const { return m_h != kNone; }
    void Close();

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t m_h = kNone;
};

// What a download finds at the name it is to write, judged before it starts.
enum class ETargetKind {
    None,        // nothing: a new file
    Regular,     // a file it may replace
    ReadOnly,    // a file the user may not write: left alone
    Folder,      // left alone
    Special,     // a device, FIFO or socket: written where it is, never replaced
    Unresolved,  // a symbolic link that leads nowhere (or round in a loop): left alone
};
struct SLocalTarget {
    ETargetKind eKind = ETargetKind::None;
    std::string strPath;  // the file the name leads to: a symbolic link's file, else the name
};
// A name that cannot be looked at is judged None: making it tells what is wrong.
SLocalTarget JudgeLocalTarget(const char* pszName);

// The error of the last failed file call on this thread.
EFileError FileLastError();
// The system's own message for it, in UTF-8 ("Permission denied"); "" when
// the system gave no code.
std::string FileLastErrorText();
bool DeleteLocalFile(const char* pszName);
bool LocalFileExists(const char* pszName);
// Moves a file over another in one step; the target may exist.
bool ReplaceLocalFile(const char* pszFrom, const char* pszTo);
// Gives a file the access rights of another, where the system has such rights.
void CopyFileAccess(const char* pszFrom, const char* pszTo);
// A file's modification time in milliseconds since 1970-01-01 00:00 UTC.
bool GetLocalFileTime(const char* pszName, std::int64_t* pllModifiedMs);
bool SetLocalFileTime(const char* pszName, std::int64_t llModifiedMs);
// The length of the folder part of a path, its last separator included.
std::size_t PathFolderLength(const char* pszPath);

// ---- Local folders -------------------------------------------------------

// What a folder entry is, told without following it: a symbolic link and,
// on Windows, any reparse point (a junction, a mount point) is a Link,
// whatever it leads to.
enum class ELocalKind { File, Folder, Link, Other };
struct SLocalDirEntry {
    std::string strName;  // platform path text
    ELocalKind eKind = ELocalKind::Other;
    std::uint64_t qwSize = 0;          // a file's
    std::int64_t llModifiedMs = 0;     // milliseconds since 1970-01-01 00:00 UTC
};
// The entries of one folder in the system's order, "." and ".." left out.
// False (FileLastError tells why) when the folder cannot be read to its end.
bool ListLocalFolder(const char* pszFolder, std::vector<SLocalDirEntry>* pEntries);
// A new folder; false when it cannot be made (Exists when something has the name).
bool CreateLocalFolder(const char* pszName);
// Removes an empty folder (a link is never followed: it is not a folder).
bool RemoveLocalFolder(const char* pszName);
// Whether local names that differ only in the case of letters are one name
// (Windows), so that two such remote names must not both be written.
bool LocalNamesIgnoreCase();

// ---- Text ----------------------------------------------------------------

// The 8-bit code pages: Conversion is the calling thread's ANSI code page on
// Windows, System the system's ANSI code page; both are UTF-8 on POSIX.
// Utf8 is UTF-8 on every system, by the component's own rules (Utf8.h): an
// unpaired surrogate or a byte that is no UTF-8 becomes U+FFFD. LocalPath is
// the text of local file names: UTF-8 in which an unpaired surrogate keeps
// its own three-byte form, so that every UTF-16 name comes back unchanged.
enum class ECodePage { Conversion, System, Utf8, LocalPath };

// Characters the code page cannot represent become its default character
// (U+FFFD for Utf8).
bool WideToNarrow(const char16_t* pwsz, std::size_t nLength, ECodePage cp, std::string& out);
bool NarrowToWide(const char* psz, std::size_t nLength, ECodePage cp, std::u16string& out);

// ---- Time and randomness -------------------------------------------------

struct SUtcTime {
    int nYear, nMonth, nDay, nHour, nMinute, nSecond;
};
SUtcTime UtcNow();
std::uint64_t MonotonicMs();
// This process's number, as the system shows it.
std::uint32_t ProcessId();
void SleepMs(unsigned nMs);
bool FillRandom(void* pData, std::size_t nLength);

// ---- Waits that an event ends --------------------------------------------

// A wait that an event also ends goes in slices of at most kWaitSliceMs,
// the event tested between them, so that it is seen within one slice.
constexpr int kWaitSliceMs = 50;

// The next slice of a wait that lasts until qwDeadline (MonotonicMs) or until
// *pStop is set: false once either has come, else its length in *pnSliceMs.
// Without pStop the slice is the whole time left.
inline bool NextWaitSlice(std::uint64_t qwDeadline, const CManualResetEvent* pStop, int* pnSliceMs)
{
    if (pStop && pStop->IsSet())
        return false;
    const std::uint64_t qwNow = MonotonicMs();
    if (qwNow >= qwDeadline)
        return false;
    const std::uint64_t qwLeft = qwDeadline - qwNow;
    const std::uint64_t qwMost = pStop ? static_cast<std::uint64_t>(kWaitSliceMs) : 0x7FFFFFFFu;
    *pnSliceMs = static_cast<int>(qwLeft < qwMost ? qwLeft : qwMost);
    return true;
}

}  // namespace plat
