// File transfers with progress and abort. The bookkeeping runs in chunks of
// at most 4096 bytes: the progress counters and the abort test run once per
// chunk. The system calls do not: a download receives into one large buffer
// per transfer and writes each received block in one call, and an upload
// reads its file in large blocks and hands the socket as much of a block as
// it takes in one call, then counts what went out chunk by chunk.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "FtpAPI.h"
#include "FtpFailure.h"
#include "FtpParse.h"

using plat::CScopedLock;

namespace {

constexpr std::size_t kMaxRemoteName = 292;  // "STOR "/"RETR " + name in the 297 characters of a line
constexpr int kTypeImage = 2;
constexpr int kBulkSize = 256 * 1024;  // an upload's read from its file
// The longest an upload's TLS connection waits for the server's end.
constexpr std::uint64_t kTlsEndWaitMs = 250;
// The longest a send waits for room in the socket before it counts what the
// server has taken and tests for an abort. Progress is bounded in time, not
// in bytes: a send hands the socket the rest of its block, and takes it
// whole only when the socket has room at once (each send costs the same
// under Wine, two round trips to its server, whatever its size); a full
// socket takes a few KiB at a time, at most this far apart. Every other wait
// of a transfer goes in slices as long, for the abort's sake.
constexpr std::uint64_t kAbortTestMs = plat::kWaitSliceMs;
// Where the system does not tell what the server has taken, an upload's end
// bounds the socket's send buffer step by step (DrainBySendBuffer): from the
// most a socket queues (4 MiB on Linux, to which Wine leaves it), by at most
// 256 KiB a step, to the least a socket takes.
constexpr std::uint64_t kLargestSendQueue = 3u << 20;
constexpr std::uint64_t kLargestDrainStep = 256u << 10;
constexpr std::uint64_t kSmallestSendBuffer = 2048;

// qwBytes x 100 / qwSize rounded down, without overflow (within one for
// sizes past 2^57, which no disk holds); saturated at 32 bits.
std::uint32_t Percent(std::uint64_t qwBytes, std::uint64_t qwSize)
{
    const std::uint64_t qwWhole = qwBytes / qwSize, qwRest = qwBytes % qwSize;
    if (qwWhole >= 0xFFFFFFFFull / 100)
        return 0xFFFFFFFFu;
    const std::uint64_t qwPart = qwSize <= UINT64_MAX / 100 ? qwRest * 100 / qwSize : qwRest / (qwSize / 100);
    const std::uint64_t q = qwWhole * 100 + qwPart;
    return q > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(q);
}

// A new file beside the target under a random name nobody can predict, so a
// failed download never touches a file the user already had.
// The file an upload reads, and its size.
bool OpenUpload(const char* pszLocalFileName, plat::CLocalFile& file, std::uint64_t* pqwSize)
{
    return file.OpenForRead(pszLocalFileName) && file.GetSize(pqwSize);
}

bool CreateTempFileBeside(const char* pszTarget, plat::CLocalFile& file, std::string& strTempName)
{
    const std::string strFolder(pszTarget, plat::PathFolderLength(pszTarget));
    static const char kHex[] = "0123456789abcdef";
    for (int nAttempt = 0; nAttempt < 4; ++nAttempt) {
        unsigned char ab[8];
        if (!plat::FillRandom(ab, sizeof ab))
            return false;
        std::string strName = strFolder + ".ftp-";
        for (unsigned char b : ab) {
            strName += kHex[b >> 4];
            strName += kHex[b & 15];
        }
        strName += ".part";
        if (file.CreateNew(strName.c_str())) {
            strTempName = std::move(strName);
            return true;
        }
        if (plat::FileLastError() != plat::EFileError::Exists)
            return false;
    }
    return false;
}

// A download never replaces a folder, a file the user may not write, or a
// link that leads nowhere.
bool MayDownloadTo(plat::ETargetKind eKind)
{
    return eKind == plat::ETargetKind::None || eKind == plat::ETargetKind::Regular ||
           eKind == plat::ETargetKind::Special;
}

}  // namespace

// The local file a download writes: a temporary file that replaces the
// target on success, or (where no temporary file can be made) the target
// itself. Whatever was written is removed unless the download is kept.
// A resumed download appends to the target in place instead, and keeps
// whatever arrived whatever happens: the bytes that were there before are
// never touched, and bytes a server sent from the wrong place are cut off.
// A special target (a device, a FIFO) is written where it is, and is never
// moved or removed.
class CDownloadFile {
public:
    explicit CDownloadFile(const char* pszTarget, bool bSpecial = false)
        : m_pszTarget(pszTarget), m_bSpecial(bSpecial) {}
    ~CDownloadFile() { Discard(); }

    bool OpenToAppend(std::uint64_t* pqwSize)
    {
        if (!m_file.OpenForAppend(m_pszTarget))
            return false;
        if (!m_file.GetSize(pqwSize)) {
            m_file.Close();
            return false;
        }
        m_qwKept = *pqwSize;
        m_bAppending = true;
        return true;
    }
    // A resumed download with no local file yet makes the target itself, so
    // that what arrives is kept for the next resume; removed again when a
    // failure leaves it empty.
    bool CreateToAppend()
    {
        if (!m_file.CreateNew(m_pszTarget))
            return false;
        m_strWritten = m_pszTarget;
        m_bAppending = m_bMadeToAppend = true;
        return true;
    }
    // Cuts an appended file back to the length it had.
    bool CutBack() { return m_file.Truncate(m_qwKept); }
    // A download that is not to be kept: an appended file goes back to the
    // length it had (one made for it, then empty, goes with Discard); a new
    // one goes with Discard.
    void Refuse()
    {
        if (m_bAppending)
            CutBack();
    }
    const char* Target() const { return m_pszTarget; }
    bool Special() const { return m_bSpecial; }

    bool Create()
    {
        if (m_bSpecial)
            return m_file.OpenInPlace(m_pszTarget);
        if (CreateTempFileBeside(m_pszTarget, m_file, m_strWritten))
            return true;
        m_strWritten = m_pszTarget;
        if (m_file.Create(m_pszTarget))
            return true;
        m_strWritten.clear();
        return false;
    }
    plat::CLocalFile& File() { return m_file; }
    void Discard()
    {
        std::uint64_t qwSize = 0;
        const bool bEmptyNew = m_bMadeToAppend && m_file.IsOpen() && m_file.GetSize(&qwSize) && qwSize == 0;
        m_file.Close();
        if ((!m_bAppending || bEmptyNew) && !m_strWritten.empty())
            plat::DeleteLocalFile(m_strWritten.c_str());
        m_strWritten.clear();
    }
    // Puts the finished file in place of the target.
    bool Keep()
    {
        if (!m_bAppending && !m_bSpecial && m_strWritten != m_pszTarget) {
            plat::CopyFileAccess(m_pszTarget, m_strWritten.c_str());
            if (!m_file.CloseOver(m_strWritten.c_str(), m_pszTarget))
                return false;
        }
        m_file.Close();
        m_strWritten.clear();
        return true;
    }

private:
    const char* m_pszTarget;
    plat::CLocalFile m_file;
    std::string m_strWritten;
    bool m_bSpecial;
    std::uint64_t m_qwKept = 0;  // an appended file's length before the download
    bool m_bAppending = false;
    bool m_bMadeToAppend = false;
};

HRESULT CFtpAPI::GetFile(const char* pszRemoteFileName, const char* pszLocalFileName, int* pnRes)
{
    return RetrieveFile(pszRemoteFileName, pszLocalFileName, pnRes, true);
}

HRESULT CFtpAPI::GetFileSimple(const char* pszRemoteFileName, const char* pszLocalFileName, int* pnRes)
{
    return RetrieveFile(pszRemoteFileName, pszLocalFileName, pnRes, false);
}

// SIZE counts the bytes of the type in force, so binary is set first, as the
// download moves them. False whenever the server does not give a plain size.
bool CFtpAPI::AskSize(const char* pszRemoteFileName, std::uint64_t* pqwSize, const std::function<void()>& meanwhile)
{
    int nRes = 0;
    bool bSent = false;
    char acCommand[kCommandLineSize];
    if (SetTransferType(kTypeImage, &nRes)) {
        const int n = std::snprintf(acCommand, sizeof acCommand, "SIZE %s", pszRemoteFileName);
        bSent = n >= 0 && n <= kMaxCommandText && SendCommandLine(acCommand, &nRes) == S_OK;
    }
    if (meanwhile)
        meanwhile();
    char acBlock[kReplyBlockSize + 1];
    return bSent && ReadCommandReply(acCommand, acBlock, &nRes) == S_OK && nRes == 213 &&
           ftpparse::ParseSizeReply64(acBlock, pqwSize);
}

std::uint64_t CFtpAPI::QueryDownloadSize(const char* pszRemoteFileName, const std::function<void()>& meanwhile)
{
    std::uint64_t qwSize = 0;
    const CSizeQuery query(*this);
    if (AskSize(pszRemoteFileName, &qwSize, meanwhile))
        return qwSize;
    if (m_hAbortEvent.IsSet())
        return 0;  // an abort during SIZE: the listings would serve nothing
    int nSizeRes = 0;  // the query's codes never reach the caller's pnRes
    return ListedSize(pszRemoteFileName, true, &qwSize, &nSizeRes) == S_OK ? qwSize : 0;
}

HRESULT CFtpAPI::GetTransferStatus(std::uint32_t* pdwPercent, std::uint32_t* pdwBytesTransferred)
{
    if (!pdwPercent || !pdwBytesTransferred)
        return E_POINTER;
    CScopedLock lock(m_csStatus);
    *pdwPercent = m_dwPercent;
    *pdwBytesTransferred = m_qwBytesTransferred > 0xFFFFFFFFull ? 0xFFFFFFFFu
                                                                : static_cast<std::uint32_t>(m_qwBytesTransferred);
    return S_OK;
}

HRESULT CFtpAPI::GetTransferStatus64(std::uint64_t* pqwBytesDone, std::uint64_t* pqwBytesTotal,
                                     std::uint32_t* pdwPercent)
{
    if (!pqwBytesDone || !pqwBytesTotal || !pdwPercent)
        return E_POINTER;
    CScopedLock lock(m_csStatus);
    *pqwBytesDone = m_qwBytesTransferred;
    *pqwBytesTotal = m_qwFileSize;
    *pdwPercent = m_dwPercent;
    return S_OK;
}

HRESULT CFtpAPI::Abort(int* /*pnRes*/)
{
    m_hAbortEvent.Set();
    return S_OK;
}

void CFtpAPI::ResetCounters(std::uint64_t qwFileSize)
{
    m_qwFileSize = qwFileSize;
    m_qwBytesTransferred = 0;
    m_dwPercent = 0;
}

void CFtpAPI::SetTransferred(std::uint64_t qwDone)
{
    m_qwBytesTransferred = qwDone;
    if (m_qwFileSize > static_cast<std::uint64_t>(kChunkSize))
        m_dwPercent = Percent(qwDone, m_qwFileSize);
}

// The one progress hook of the transfer loops. The figures are those of
// GetTransferStatus64, but counted from the first byte whatever the size.
void CFtpAPI::ReportProgress(EProgress eWhen, std::uint64_t qwMoved)
{
    if (eWhen == EProgress::Start)
        m_qwTransferStartMs = plat::MonotonicMs();  // for the note at the end, once per transfer
    IFtpObserver* pObserver = m_pObserver.load(std::memory_order_acquire);
    if (!pObserver)
        return;
    const std::uint64_t qwNow = plat::MonotonicMs();
    if (eWhen == EProgress::Moving && qwNow < m_qwNextProgressMs)
        return;
    m_qwNextProgressMs = qwNow + kProgressIntervalMs;
    // m_qwFileSize is written on this thread only: no lock to read it here.
    const std::uint64_t qwTotal = m_qwFileSize;
    if (pObserver->OnProgress(qwMoved, qwTotal, qwTotal ? Percent(qwMoved, qwTotal) : 0))
        m_hAbortEvent.Set();
}

// A 226 does not make a download whole when the size the transfer learned
// (0: none) is more than arrived: the data connection was cut, as a plain
// TCP connection cannot tell. More than announced is a file that grew.
bool CFtpAPI::FewerBytesThanAnnounced(std::uint64_t qwReceived)
{
    CScopedLock lockStatus(m_csStatus);
    return qwReceived < m_qwFileSize;
}

// An upload's TLS connection, once our close_notify is out: what the server
// sends (its session tickets, its close_notify) is read before the socket
// closes, so that the ticket serves the next data connection and the socket
// closes without resetting the connection (unread bytes would reset it).
// What has arrived is always read; then the wait for the rest is short, so
// that the final reply's own bound stays what it was, and ends early with
// the final reply (a server answers our close_notify at once once it has
// read the upload).
void CFtpAPI::AwaitTlsEnd(CFtpChannel& data)
{
    if (!data.IsTls())
        return;
    const std::uint64_t qwDeadline = plat::MonotonicMs() + kTlsEndWaitMs;
    char ac[512];
    int nWaitMs = 0;  // first what has arrived, without a wait
    for (;;) {
        const int r = data.Receive(ac, static_cast<int>(sizeof ac), nWaitMs);
        const plat::ESockError e = r < 0 ? data.LastError() : plat::ESockError::None;
        if (r == 0 || (r < 0 && e != plat::ESockError::WouldBlock && e != plat::ESockError::TimedOut))
            return;  // the server's end, or a broken connection
        int nSliceMs = 0;
        if (!plat::NextWaitSlice(qwDeadline, &m_hAbortEvent, &nSliceMs) || m_control.WaitReadable(0) != 0)
            return;
        nWaitMs = r > 0 ? 0 : nSliceMs;
    }
}

int CFtpAPI::ReceiveBlock(CFtpChannel& data, char* pBuffer, int nLength, bool bTimed)
{
    // One call when data is at hand: a receive that finds nothing and a wait
    // before the next one would cost three (under Wine, each a round trip to
    // its server). Only a wait for data goes in slices, so that an abort ends
    // it within one; the first slice counts towards the WaitMs() it may last.
    int nSliceMs = plat::kWaitSliceMs;
    std::uint64_t qwDeadline = 0;
    for (;;) {
        const int r = ReceiveSlice(data, pBuffer, nLength, bTimed, nSliceMs);
        if (r > 0)
            m_bSessionRefusable = false;  // the server took the data connection
        if (r != kNothingYet)
            return r;
        if (qwDeadline == 0)
            qwDeadline = plat::MonotonicMs() + static_cast<std::uint64_t>(WaitMs() - nSliceMs);
        if (!plat::NextWaitSlice(qwDeadline, &m_hAbortEvent, &nSliceMs))
            return -1;  // the time is up, or an abort came (the caller tests which)
    }
}

int CFtpAPI::ReceiveSlice(CFtpChannel& data, char* pBuffer, int nLength, bool bTimed, int nWaitMs)
{
    if (!bTimed) {
        // The wait comes first; a failed wait reads as the end, as ReceiveData has it.
        const int w = data.WaitReadable(nWaitMs);
        return w > 0 ? data.Receive(pBuffer, nLength, WaitMs()) : w < 0 ? 0 : kNothingYet;
    }
    const int r = data.Receive(pBuffer, nLength, nWaitMs);
    if (r >= 0)
        return r;
    const plat::ESockError e = data.LastError();
    return e == plat::ESockError::WouldBlock || e == plat::ESockError::TimedOut ? kNothingYet : -1;
}

char* CFtpAPI::ReceiveBuffer()
{
    if (!m_pReceiveBuffer)
        m_pReceiveBuffer.reset(new (std::nothrow) char[kReceiveSize]);
    return m_pReceiveBuffer.get();
}

int CFtpAPI::SendSome(CFtpChannel& data, const char* pData, int nLength, bool bNonBlocking, SUpload& up)
{
    std::uint64_t qwDeadline = 0;
    for (;;) {
        int r = data.Send(pData, nLength);
        if (r > 0)
            return r;
        const plat::ESockError e = r < 0 ? data.LastError() : plat::ESockError::Other;
        if (e != plat::ESockError::WouldBlock && e != plat::ESockError::NoBuffers)
            return -1;
        // A blocking send has waited out its own time-out, unless the system
        // lacked buffers for a moment: those clear by themselves.
        if (!bNonBlocking) {
            if (e == plat::ESockError::NoBuffers)
                continue;
            return -1;
        }
        // While the socket is full the server goes on reading what it holds.
        if (!CountUpload(data, up))
            return 0;
        // WaitMs() without the socket taking a byte: the server has stopped reading.
        if (qwDeadline == 0)
            qwDeadline = plat::MonotonicMs() + WaitMs();
        int nSliceMs = 0;
        if (!plat::NextWaitSlice(qwDeadline, &m_hAbortEvent, &nSliceMs))
            return m_hAbortEvent.IsSet() ? 0 : -1;
        if (data.WaitWritable(nSliceMs) < 0)
            return -1;
    }
}

bool CFtpAPI::CountUpload(const CFtpChannel& data, SUpload& up, bool bAllTaken)
{
    std::uint64_t qwTaken = up.qwHanded, qwQueued = 0;
    if (!bAllTaken && data.Unacknowledged(&qwQueued))
        qwTaken = qwQueued < qwTaken ? qwTaken - qwQueued : 0;
    const std::uint64_t qwChunk = static_cast<std::uint64_t>(kChunkSize);
    while (qwTaken > up.qwCounted &&
           (qwTaken - up.qwCounted >= qwChunk || (up.bBlockSent && qwTaken == up.qwHanded))) {
        const std::uint64_t qwLeft = qwTaken - up.qwCounted;
        const std::uint32_t nChunk = static_cast<std::uint32_t>(qwLeft < qwChunk ? qwLeft : qwChunk);
        up.qwCounted += nChunk;
        CountUploadChunk(nChunk, up.qwShown);
        if (m_hAbortEvent.IsSet())
            return false;
    }
    return !m_hAbortEvent.IsSet();
}

void CFtpAPI::CountUploadChunk(std::uint32_t nChunk, std::uint64_t& qwCounted)
{
    {
        CScopedLock lockStatus(m_csStatus);
        if (m_qwFileSize > static_cast<std::uint64_t>(kChunkSize)) {
            qwCounted += nChunk;
            SetTransferred(qwCounted);
        }
    }
    m_qwUploadMoved += nChunk;
    ReportProgress(EProgress::Moving, m_qwUploadMoved);
}

CFtpAPI::ESendResult CFtpAPI::SendBlock(CFtpChannel& data, const char* pBlock, std::uint32_t nBlock, bool bNonBlocking,
                                        SUpload& up)
{
    // A blocking socket sends chunk by chunk, so that the abort test still
    // runs after each; a non-blocking one takes what it can of the block.
    const std::uint32_t nMaxSend = bNonBlocking ? nBlock : static_cast<std::uint32_t>(kChunkSize);
    std::uint32_t nSent = 0;
    up.bBlockSent = false;
    while (nSent < nBlock) {
        const std::uint32_t nLeft = nBlock - nSent;
        const int r = SendSome(data, pBlock + nSent, static_cast<int>(nLeft < nMaxSend ? nLeft : nMaxSend), bNonBlocking,
                               up);
        if (r < 0)
            return ESendResult::Failed;
        nSent += static_cast<std::uint32_t>(r);
        up.qwHanded += static_cast<std::uint64_t>(r);
        up.bBlockSent = nSent == nBlock;
        if (!CountUpload(data, up) || r == 0)
            return ESendResult::Aborted;  // r == 0: seen while the socket was full
    }
    return ESendResult::Sent;
}

CFtpAPI::ESendResult CFtpAPI::DrainUpload(CFtpChannel& data, SUpload& up)
{
    std::uint64_t qwLeast = 0;
    if (!data.Unacknowledged(&qwLeast))
        return DrainBySendBuffer(data, up);
    std::uint64_t qwDeadline = plat::MonotonicMs() + static_cast<std::uint64_t>(WaitMs());
    // Short waits first: on a fast link the last bytes are taken at once.
    std::uint64_t qwSliceMs = 1;
    for (;;) {
        if (!CountUpload(data, up))
            return ESendResult::Aborted;
        std::uint64_t qwQueued = 0;
        // All taken; or a connection the server has reset, which tells
        // nothing more: its final reply will.
        if (!data.Unacknowledged(&qwQueued) || qwQueued == 0)
            return CountUpload(data, up, true) ? ESendResult::Sent : ESendResult::Aborted;
        const std::uint64_t qwNow = plat::MonotonicMs();
        if (qwQueued < qwLeast) {
            qwLeast = qwQueued;
            qwDeadline = qwNow + static_cast<std::uint64_t>(WaitMs());
        }
        if (qwNow >= qwDeadline)
            return ESendResult::Failed;
        const std::uint64_t qwLeft = qwDeadline - qwNow;
        // The final reply may come before the last acknowledgement does: the
        // server has read what it reads.
        if (m_control.WaitReadable(static_cast<int>(qwLeft < qwSliceMs ? qwLeft : qwSliceMs)) != 0)
            return CountUpload(data, up, true) ? ESendResult::Sent : ESendResult::Aborted;
        qwSliceMs = qwSliceMs * 2 < kAbortTestMs ? qwSliceMs * 2 : kAbortTestMs;
    }
}

CFtpAPI::ESendResult CFtpAPI::DrainBySendBuffer(CFtpChannel& data, const SUpload& up)
{
    // What the socket may hold is bounded a little tighter at each step, and
    // it has room again under the new bound only once the server has read
    // more: each step is progress. The steps are small enough for a slow
    // server to take one well within the time-out; at the smallest bound the
    // queue is empty, or as good as.
    std::uint64_t qwBound = up.qwHanded < kLargestSendQueue ? up.qwHanded : kLargestSendQueue;
    while (qwBound > kSmallestSendBuffer) {
        const std::uint64_t qwStep = qwBound / 8 < kLargestDrainStep ? qwBound / 8 : kLargestDrainStep;
        qwBound -= qwStep;
        if (!data.SetSendBuffer(static_cast<int>(qwBound)))
            return ESendResult::Sent;  // nothing more to learn: the final reply decides
        const std::uint64_t qwDeadline = plat::MonotonicMs() + static_cast<std::uint64_t>(WaitMs());
        for (;;) {
            int nSliceMs = 0;
            if (!plat::NextWaitSlice(qwDeadline, &m_hAbortEvent, &nSliceMs))
                return m_hAbortEvent.IsSet() ? ESendResult::Aborted : ESendResult::Failed;
            const int r = data.WaitWritable(nSliceMs);
            if (r < 0)
                return ESendResult::Sent;
            if (r > 0)
                break;
            if (m_control.WaitReadable(0) != 0)
                return ESendResult::Sent;
        }
    }
    return ESendResult::Sent;
}

bool CFtpAPI::TransferArgumentsValid(const char* pszLocalFileName, const char* pszRemoteFileName)
{
    if (!*pszLocalFileName) {
        ArgumentRefused("local file name", pszLocalFileName, 0);
        return false;
    }
    return CheckArgument(pszRemoteFileName, true, kMaxRemoteName, "remote file name") >= 0;
}

HRESULT CFtpAPI::StartTransfer(bool bPassive)
{
    m_hAbortEvent.Reset();
    if (IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    return CheckDataMode(bPassive);
}

HRESULT CFtpAPI::PutFile(const char* pszLocalFileName, const char* pszRemoteFileName, int* pnRes)
{
    const bool bPassive = m_bPassiveMode.load(std::memory_order_relaxed) != 0;
    *pnRes = 0;
    if (!TransferArgumentsValid(pszLocalFileName, pszRemoteFileName))
        return E_INVALIDARG;
    CScopedLock lock(m_csCommand);
    if (const HRESULT hrStart = StartTransfer(bPassive); hrStart != S_OK)
        return hrStart;
    plat::CLocalFile file;
    std::uint64_t qwSize = 0;
    if (!OpenUpload(pszLocalFileName, file, &qwSize))
        return LocalFailure(FTP_E_LOCAL_OPEN_FAILED, "open", pszLocalFileName);
    const bool bVerify = GetVerifyTransfers();
    ftphash::CFileHasher along;
    if (bVerify)
        BeginHashAlong(along);
    HRESULT hr = SendFile(bPassive, file, qwSize, 0, pszRemoteFileName, pnRes, bVerify ? &along : nullptr);
    if (hr == S_OK && bVerify)
        hr = VerifyTransfer(pszRemoteFileName, file, qwSize, along);
    file.Close();
    if (hr == S_OK)
        PreserveUploadTime(pszLocalFileName, pszRemoteFileName);
    return hr;
}

HRESULT CFtpAPI::SendFile(bool bPassive, plat::CLocalFile& file, std::uint64_t qwSize, std::uint64_t qwRestart,
                          const char* pszRemoteFileName, int* pnRes, ftphash::CFileHasher* pAlong)
{
    std::unique_ptr<char[]> bulk(new (std::nothrow) char[kBulkSize]);
    if (!bulk)
        return E_OUTOFMEMORY;
    // A server that refused the data connection's session stored nothing:
    // a retry sends from the restart point again.
    const HRESULT hr = RetryRefusedSession(
        [&](bool bRetry) {
            if (bRetry && !file.Seek(qwRestart))
                return LocalFailure(FTP_E_LOCAL_OPEN_FAILED, "go back in", "the local file");
            return SendFileOnce(bPassive, file, bulk.get(), qwSize, qwRestart, pszRemoteFileName, pnRes, pAlong);
        },
        pnRes);
    // The caller closes the file: a verification may read it again.
    return hr;
}

HRESULT CFtpAPI::SendFileOnce(bool bPassive, plat::CLocalFile& file, char* pBulk, std::uint64_t qwSize,
                              std::uint64_t qwRestart, const char* pszRemoteFileName, int* pnRes,
                              ftphash::CFileHasher* pAlong)
{
    CFtpChannel data;
    HRESULT hr = OpenTransfer(bPassive, kTypeImage, "STOR ", pszRemoteFileName, data, pnRes, qwRestart);
    if (hr == FTP_E_RESUME_REFUSED) {
        // No restart for uploads here: append the rest instead.
        data.Close();
        hr = OpenTransfer(bPassive, kTypeImage, "APPE ", pszRemoteFileName, data, pnRes);
    }
    if (hr != S_OK)
        return hr;
    // Non-blocking sends wait in short slices, so an abort is seen while the
    // socket is full. Where the mode cannot be set, blocking sends with a
    // time-out: a server that stops reading must not hold the upload for ever.
    const bool bNonBlocking = data.SetNonBlocking(true);
    if (!bNonBlocking)
        data.SetSendTimeout(WaitMs());
    {
        CScopedLock lockStatus(m_csStatus);
        ResetCounters(qwSize);
        if (qwRestart != 0)
            SetTransferred(qwRestart);
    }
    m_qwUploadMoved = qwRestart;  // a resumed upload reports on from where it was
    ReportProgress(EProgress::Start, m_qwUploadMoved);

    // The file is read in large blocks, each sent in as few calls as the
    // socket allows and counted in chunks; a resumed upload counts on from
    // where it was.
    SUpload up;
    up.qwShown = qwRestart;
    bool bReadOk = true, bAtEnd = false;
    ESendResult eSend = ESendResult::Sent;
    std::uint64_t qwRead = qwRestart;  // the file's offset of the next block
    for (;;) {
        std::uint32_t nBlock = 0;
        bReadOk = file.Read(pBulk, kBulkSize, &nBlock);
        if (bReadOk && pAlong)
            pAlong->Feed(qwRead, pBulk, nBlock);  // a retry's blocks, hashed already, are passed over
        qwRead += nBlock;
        if (!bReadOk || nBlock == 0) {
            bAtEnd = bReadOk;
            if (m_hAbortEvent.IsSet())
                eSend = ESendResult::Aborted;
            break;
        }
        eSend = SendBlock(data, pBulk, nBlock, bNonBlocking, up);
        if (eSend != ESendResult::Sent)
            break;
    }
    // An abort resets a plain data connection where the counters follow the
    // server: it gets no more than they show, and answers at once, not once
    // it has read what the socket still holds. (Over TLS that would cost the
    // session its resumption with some servers: see below.)
    std::uint64_t qwQueued = 0;
    bool bReset = eSend == ESendResult::Aborted && !data.IsTls() && data.Unacknowledged(&qwQueued);
    // Else the end of the file for the server. Over TLS a close_notify first,
    // as servers expect, also after an abort (a plain close is no more of a
    // signal): a TLS connection cut short would cost the session its resumption.
    bool bSendOk = eSend != ESendResult::Failed && (bReset || data.EndTls(WaitMs()));
    // The upload is over once the server has read it, not once the socket
    // has taken it: the socket may hold megabytes that a slow server reads
    // for longer than the final reply is waited for.
    if (bSendOk && bReadOk && eSend == ESendResult::Sent) {
        eSend = DrainUpload(data, up);
        bSendOk = eSend != ESendResult::Failed;
        // A server left to take the rest at its own pace would answer later
        // than its final reply is waited for.
        bReset = eSend != ESendResult::Sent;
    }
    // The last figure once the server has taken the whole file.
    if (bAtEnd && bSendOk && eSend == ESendResult::Sent)
        ReportProgress(EProgress::Last, m_qwUploadMoved);
    if (eSend == ESendResult::Sent && bSendOk)
        AwaitTlsEnd(data);
    if (bReset)
        data.CloseReset();
    data.Close();

    const std::string strReadFailure = bReadOk ? std::string() : plat::FileLastErrorText();
    const std::string strSendFailure = bSendOk || data.IsTls() ? std::string() : plat::SockLastErrorText();
    hr = EndTransfer(eSend == ESendResult::Aborted, S_OK, pnRes);
    if (hr != S_OK)
        return hr;
    // A truncated upload, by a failed send or a failed read, is no success.
    if (!bReadOk) {
        CFtpFailureFrame::Note(E_FAIL, "cannot read the local file" + (strReadFailure.empty() ? "" : ": " + strReadFailure));
        return E_FAIL;
    }
    if (!bSendOk) {
        CFtpFailureFrame::Note(E_FAIL, "the data connection broke during the upload" +
                                           (strSendFailure.empty() ? "" : ": " + strSendFailure));
        return E_FAIL;
    }
    ReportTransferDone(m_qwUploadMoved - qwRestart);
    return S_OK;
}

HRESULT CFtpAPI::RetrieveFile(const char* pszRemoteFileName, const char* pszLocalFileName, int* pnRes,
                              bool bQuerySize)
{
    const bool bPassive = m_bPassiveMode.load(std::memory_order_relaxed) != 0;
    *pnRes = 0;
    if (!TransferArgumentsValid(pszLocalFileName, pszRemoteFileName))
        return E_INVALIDARG;
    CScopedLock lock(m_csCommand);
    if (const HRESULT hrStart = StartTransfer(bPassive); hrStart != S_OK)
        return hrStart;
    // The target is judged before anything is sent. Through a link, the
    // file it leads to is written (beside it and in its place); the link stays.
    const plat::SLocalTarget target = plat::JudgeLocalTarget(pszLocalFileName);
    if (!MayDownloadTo(target.eKind))
        return TargetRefused(FTP_E_LOCAL_CREATE_FAILED, target.eKind, pszLocalFileName);
    // Where this connection's 150s announce the size, the 150 gives it and
    // no SIZE is asked. Where SIZE goes out, the local file is made while
    // the server answers it (under Wine that costs about as long as the
    // answer takes, which then needs no wait); the size query goes on as
    // it would, whether or not the file could be made.
    const bool bAskSize = bQuerySize && !m_bSizeAnnounced;
    CDownloadFile local(target.strPath.c_str(), target.eKind == plat::ETargetKind::Special);
    bool bCreated = false;
    std::string strCreateFailure;  // the system's reason, read before anything else can fail
    const auto create = [&] {
        bCreated = local.Create();
        if (!bCreated)
            strCreateFailure = plat::FileLastErrorText();
    };
    // The size is asked without the status lock: the figures (this
    // download's, 0 until it has its size) stay readable at once, also from
    // an event handler on another thread, while the server answers.
    {
        CScopedLock lockStatus(m_csStatus);
        ResetCounters(0);
    }
    const std::uint64_t qwSize = bAskSize ? QueryDownloadSize(pszRemoteFileName, create) : 0;
    if (m_hAbortEvent.IsSet())
        return Aborted();  // nothing of the download has begun
    {
        CScopedLock lockStatus(m_csStatus);
        ResetCounters(qwSize);
    }
    if (!bAskSize)
        create();
    if (!bCreated) {
        CFtpFailureFrame::Note(FTP_E_LOCAL_CREATE_FAILED,
                               std::string("cannot create ") + target.strPath +
                                   (strCreateFailure.empty() ? "" : ": " + strCreateFailure));
        return FTP_E_LOCAL_CREATE_FAILED;
    }
    const bool bVerify = GetVerifyTransfers();
    ftphash::CFileHasher along;
    if (bVerify)
        BeginHashAlong(along);
    return ReceiveFile(bPassive, pszRemoteFileName, local, 0, pnRes, bQuerySize, bVerify ? &along : nullptr);
}

HRESULT CFtpAPI::ReceiveFile(bool bPassive, const char* pszRemoteFileName, CDownloadFile& local,
                             std::uint64_t qwRestart, int* pnRes, bool bSizeFrom150, ftphash::CFileHasher* pAlong)
{
    char* const pBuffer = ReceiveBuffer();
    if (!pBuffer)
        return E_OUTOFMEMORY;
    // A refused attempt wrote nothing: the file is as it was for the retry.
    return RetryRefusedSession(
        [&](bool) {
            return ReceiveFileOnce(bPassive, pszRemoteFileName, local, pBuffer, qwRestart, pnRes, bSizeFrom150,
                                   pAlong);
        },
        pnRes);
}

HRESULT CFtpAPI::ReceiveFileOnce(bool bPassive, const char* pszRemoteFileName, CDownloadFile& local, char* pBuffer,
                                 std::uint64_t qwRestart, int* pnRes, bool bSizeFrom150,
                                 ftphash::CFileHasher* pAlong)
{
    CFtpChannel data;
    SAnnouncedSize announced;
    // The size known before the data connection exists (from SIZE) sizes its
    // receive queue; m_qwFileSize is written on this thread only.
    HRESULT hr = OpenTransfer(bPassive, kTypeImage, "RETR ", pszRemoteFileName, data, pnRes, qwRestart, &announced,
                              m_qwFileSize > qwRestart ? m_qwFileSize - qwRestart : 0);
    if (hr != S_OK)
        return hr;
    if (announced.bKnown) {
        m_bSizeAnnounced = true;
        if (bSizeFrom150) {
            CScopedLock lockStatus(m_csStatus);
            m_qwFileSize = announced.qwSize;
        }
    }
    // One receive fills the buffer as far as the data at hand goes; the block
    // is written at once and then counted out chunk by chunk. Under the
    // socket's own receive time-out the receive waits only when no data is
    // at hand; without that time-out, a wait comes before each receive.
    const bool bTimed = data.SetReceiveTimeout(WaitMs());
    std::uint64_t qwReceived = qwRestart;  // a resumed download counts on from where it was
    // A restart with the size known: more than the bytes after the restart
    // point is a server that ignored REST and sends the file from byte 0.
    const std::uint64_t qwLimit = qwRestart != 0 && m_qwFileSize > qwRestart ? m_qwFileSize : 0;
    ReportProgress(EProgress::Start, qwReceived);
    int nBlock = 0, nPos = 0, n = 0;
    bool bWriteFailed = false, bDiskFull = false, bAborted = false, bRestartIgnored = false;
    for (;;) {
        if (nPos == nBlock) {
            nPos = 0;
            nBlock = ReceiveBlock(data, pBuffer, kReceiveSize, bTimed);
            // Every block before is counted in qwReceived by now.
            if (nBlock > 0 && qwLimit != 0 && static_cast<std::uint64_t>(nBlock) > qwLimit - qwReceived) {
                bRestartIgnored = bAborted = true;  // stopped here as an abort stops
                break;
            }
            if (nBlock > 0 && !local.File().Write(pBuffer, static_cast<std::uint32_t>(nBlock))) {
                bWriteFailed = true;
                bDiskFull = plat::FileLastError() == plat::EFileError::DiskFull;
                LocalFailure(bDiskFull ? FTP_E_DISK_FULL : FTP_E_LOCAL_WRITE_FAILED, "write", local.Target());
                break;
            }
            if (nBlock > 0 && pAlong)
                pAlong->Feed(qwReceived, pBuffer, static_cast<std::size_t>(nBlock));
        }
        n = nBlock > 0 ? (nBlock - nPos < kChunkSize ? nBlock - nPos : kChunkSize) : nBlock;
        if (n > 0)
            nPos += n;
        {
            CScopedLock lockStatus(m_csStatus);
            if (n > 0)
                qwReceived += static_cast<std::uint64_t>(n);
            SetTransferred(qwReceived);
        }
        if (n >= 0)
            ReportProgress(n > 0 ? EProgress::Moving : EProgress::Last, qwReceived);
        if (m_hAbortEvent.IsSet()) {
            bAborted = true;
            break;
        }
        if (n <= 0)
            break;
    }
    // The file stays open until Keep or Discard: Keep moves it into place
    // through its handle.
    if (n >= 0 || bAborted)
        data.EndTls(WaitMs());  // see PutFile
    const bool bEndedShort = n < 0 && data.EndedShort();
    data.Close();

    HRESULT hrWrite = !bWriteFailed ? S_OK : bDiskFull ? FTP_E_DISK_FULL : FTP_E_LOCAL_WRITE_FAILED;
    if (bRestartIgnored)
        hrWrite = RefuseIgnoredRestart(local, qwRestart);
    hr = EndTransfer(bAborted, hrWrite, pnRes);
    if (hr != S_OK)
        return hr;
    if (n < 0) {
        if (bEndedShort)
            CFtpFailureFrame::Note(FTP_E_TRANSFER_INCOMPLETE,
                                   "the data connection ended without TLS close_notify: the file may be cut short");
        else
            CFtpFailureFrame::NoteFormat(E_FAIL, "the data connection broke, or brought nothing for %s",
                                         TimeoutText().c_str());
        return bEndedShort ? FTP_E_TRANSFER_INCOMPLETE : E_FAIL;
    }
    if (FewerBytesThanAnnounced(qwReceived)) {
        CFtpFailureFrame::NoteFormat(FTP_E_TRANSFER_INCOMPLETE, "%llu bytes arrived of the %llu the server gave as the size",
                                     static_cast<unsigned long long>(qwReceived),
                                     static_cast<unsigned long long>(m_qwFileSize));
        return FTP_E_TRANSFER_INCOMPLETE;
    }
    if (pAlong) {
        hr = VerifyTransfer(pszRemoteFileName, local.File(), qwReceived, *pAlong);
        if (hr != S_OK) {
            local.Refuse();
            return hr;
        }
    }
    if (!local.Keep())
        return LocalFailure(FTP_E_LOCAL_WRITE_FAILED, "put the download in place at", local.Target());
    ReportTransferDone(qwReceived - qwRestart);
    if (!local.Special())  // a device's time is not the file's
        PreserveDownloadTime(pszRemoteFileName, local.Target());
    return S_OK;
}

// What a download from a restart point got before the server showed that it
// ignored the REST goes again: the local file as it was, and its figures.
HRESULT CFtpAPI::RefuseIgnoredRestart(CDownloadFile& local, std::uint64_t qwRestart)
{
    CFtpFailureFrame::Note(FTP_E_RESUME_REFUSED, "the server sent the file from its start: it ignored REST");
    if (!local.CutBack())
        return LocalFailure(FTP_E_LOCAL_WRITE_FAILED, "cut back", local.Target());
    CScopedLock lockStatus(m_csStatus);
    SetTransferred(qwRestart);
    return FTP_E_RESUME_REFUSED;
}

// A resumed download: REST and RETR from the local size on, appended in place.
HRESULT CFtpAPI::ResumeFile(const char* pszRemoteFileName, const char* pszLocalFileName, int* pnRes)
{
    return ResumeFileWith(pszRemoteFileName, pszLocalFileName, nullptr, pnRes);
}

HRESULT CFtpAPI::ResumeFileOfSize(const char* pszRemoteFileName, const char* pszLocalFileName,
                                  std::uint64_t qwRemoteSize, int* pnRes)
{
    return ResumeFileWith(pszRemoteFileName, pszLocalFileName, &qwRemoteSize, pnRes);
}

HRESULT CFtpAPI::ResumeFileWith(const char* pszRemoteFileName, const char* pszLocalFileName,
                                const std::uint64_t* pqwKnownSize, int* pnRes)
{
    const bool bPassive = m_bPassiveMode.load(std::memory_order_relaxed) != 0;
    *pnRes = 0;
    if (!TransferArgumentsValid(pszLocalFileName, pszRemoteFileName))
        return E_INVALIDARG;
    CScopedLock lock(m_csCommand);
    if (const HRESULT hrStart = StartTransfer(bPassive); hrStart != S_OK)
        return hrStart;
    // A device or FIFO holds nothing to go on from: it takes the whole file.
    const plat::ETargetKind eKind = plat::JudgeLocalTarget(pszLocalFileName).eKind;
    if (eKind == plat::ETargetKind::Special)
        return GetFile(pszRemoteFileName, pszLocalFileName, pnRes);
    if (eKind != plat::ETargetKind::None && eKind != plat::ETargetKind::Regular)
        return TargetRefused(FTP_E_LOCAL_OPEN_FAILED, eKind, pszLocalFileName);
    // Without a local file the download starts at byte 0 all the same, into
    // the target itself: a failure keeps what arrived, for the next resume.
    CDownloadFile local(pszLocalFileName);
    std::uint64_t qwHave = 0;
    if (eKind == plat::ETargetKind::None) {
        if (!local.CreateToAppend())
            return LocalFailure(FTP_E_LOCAL_CREATE_FAILED, "create", pszLocalFileName);
    } else if (!local.OpenToAppend(&qwHave)) {
        return LocalFailure(FTP_E_LOCAL_OPEN_FAILED, "open", pszLocalFileName);
    }
    std::uint64_t qwSize = pqwKnownSize ? *pqwKnownSize : 0;
    HRESULT hrListing = S_OK;
    const bool bKnown = pqwKnownSize || QuerySize(pszRemoteFileName, &qwSize, &hrListing);
    if (m_hAbortEvent.IsSet())
        return Aborted();  // nothing of the download has begun
    if (!bKnown && (hrListing == FTP_E_CONNECTION_LOST || hrListing == FTP_E_FILE_NOT_FOUND))
        return hrListing;
    if (bKnown && qwHave > qwSize) {
        CFtpFailureFrame::NoteFormat(FTP_E_RESUME_REFUSED, "the local file (%llu bytes) is larger than the remote one (%llu)",
                                     static_cast<unsigned long long>(qwHave), static_cast<unsigned long long>(qwSize));
        return FTP_E_RESUME_REFUSED;
    }
    {
        CScopedLock lockStatus(m_csStatus);
        ResetCounters(bKnown ? qwSize : 0);
        SetTransferred(qwHave);
    }
    // A verified resume hashes the part there already first, then the rest
    // as it arrives.
    const bool bVerify = GetVerifyTransfers();
    ftphash::CFileHasher along;
    if (bVerify) {
        BeginHashAlong(along);
        const HRESULT hr = HashFilePart(local.File(), qwHave, along);
        if (hr != S_OK)
            return hr;
    }
    if (bKnown && qwHave == qwSize) {
        if (bVerify) {
            const HRESULT hr = VerifyTransfer(pszRemoteFileName, local.File(), qwHave, along);
            if (hr != S_OK)
                return hr;  // nothing was added to cut back
        }
        local.Keep();
        PreserveDownloadTime(pszRemoteFileName, pszLocalFileName);
        return S_OK;
    }
    return ReceiveFile(bPassive, pszRemoteFileName, local, qwHave, pnRes, false, bVerify ? &along : nullptr);
}

// A resumed upload: the local bytes from the remote size on.
HRESULT CFtpAPI::ResumePutFile(const char* pszLocalFileName, const char* pszRemoteFileName, int* pnRes)
{
    const bool bPassive = m_bPassiveMode.load(std::memory_order_relaxed) != 0;
    *pnRes = 0;
    if (!TransferArgumentsValid(pszLocalFileName, pszRemoteFileName))
        return E_INVALIDARG;
    CScopedLock lock(m_csCommand);
    if (const HRESULT hrStart = StartTransfer(bPassive); hrStart != S_OK)
        return hrStart;
    plat::CLocalFile file;
    std::uint64_t qwSize = 0;
    if (!OpenUpload(pszLocalFileName, file, &qwSize))
        return LocalFailure(FTP_E_LOCAL_OPEN_FAILED, "open", pszLocalFileName);
    std::uint64_t qwThere = 0;
    HRESULT hrListing = S_OK;
    bool bBySize = false;
    if (!QuerySize(pszRemoteFileName, &qwThere, &hrListing, &bBySize)) {
        if (hrListing != FTP_E_FILE_NOT_FOUND)
            return hrListing;
        file.Close();
        return PutFile(pszLocalFileName, pszRemoteFileName, pnRes);
    }
    if (qwThere > qwSize) {
        CFtpFailureFrame::NoteFormat(FTP_E_RESUME_REFUSED, "the remote file (%llu bytes) is larger than the local one (%llu)",
                                     static_cast<unsigned long long>(qwThere), static_cast<unsigned long long>(qwSize));
        return FTP_E_RESUME_REFUSED;
    }
    // A verified resume hashes the part the server has already first, then
    // the rest as it goes.
    const bool bVerify = GetVerifyTransfers();
    ftphash::CFileHasher along;
    if (bVerify) {
        BeginHashAlong(along);
        const HRESULT hr = HashFilePart(file, qwThere, along);
        if (hr != S_OK)
            return hr;
    }
    if (qwThere == qwSize) {
        {
            CScopedLock lockStatus(m_csStatus);
            ResetCounters(qwSize);
            SetTransferred(qwSize);
        }
        if (bVerify) {
            const HRESULT hr = VerifyTransfer(pszRemoteFileName, file, qwSize, along);
            if (hr != S_OK)
                return hr;
        }
        file.Close();
        PreserveUploadTime(pszLocalFileName, pszRemoteFileName);
        return S_OK;
    }
    if (!file.Seek(qwThere))
        return LocalFailure(FTP_E_LOCAL_OPEN_FAILED, "go forward in", pszLocalFileName);
    HRESULT hr = SendFile(bPassive, file, qwSize, qwThere, pszRemoteFileName, pnRes, bVerify ? &along : nullptr);
    if (hr == S_OK && bBySize && !RemoteSizeIs(pszRemoteFileName, qwSize)) {
        CFtpFailureFrame::NoteFormat(FTP_E_TRANSFER_INCOMPLETE, "after the upload SIZE gives another size than the local %llu bytes",
                                     static_cast<unsigned long long>(qwSize));
        return FTP_E_TRANSFER_INCOMPLETE;
    }
    if (hr == S_OK && bVerify)
        hr = VerifyTransfer(pszRemoteFileName, file, qwSize, along);
    file.Close();
    if (hr == S_OK)
        PreserveUploadTime(pszLocalFileName, pszRemoteFileName);
    return hr;
}

// A 226 to a resumed upload does not make the remote file whole: a server
// may have answered 350 and yet stored only the bytes sent, and a file that
// grew meanwhile took APPE's bytes after its new end. Where SIZE answers,
// it must give the local size; where it does not, nothing can be told.
bool CFtpAPI::RemoteSizeIs(const char* pszRemoteFileName, std::uint64_t qwSize)
{
    std::uint64_t qwThere = 0;
    return !AskSize(pszRemoteFileName, &qwThere) || qwThere == qwSize;
}
