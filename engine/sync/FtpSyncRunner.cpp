// The runner of folder mirroring: the walk, the plan's settling and the
// transfers spread over the run's sessions (FtpSyncSessions.h: the given
// one on the calling thread, which alone tells the observer), the folders
// to make and the deletes on the given session.
#include "sync/FtpSyncRunner.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "FtpAPI.h"
#include "sync/FtpSyncSessions.h"

namespace ftpsync {

namespace {

constexpr std::int64_t kNoTime = INT64_MIN;
constexpr char kTempSuffix[] = ".part";  // an upload's name until it is whole
// The longest name a file system takes (NAME_MAX, and Windows' 255 units):
// a partial download's name must fit as well.
constexpr std::size_t kMaxNameBytes = 255;

bool IsDownload(const SSyncOptions& options) { return options.eDirection == ESyncDirection::Download; }

std::int64_t FloorSeconds(std::int64_t llMs) { return llMs >= 0 ? llMs / 1000 : -((-llMs + 999) / 1000); }

// Every entry of a tree by its path.
std::map<std::string, SSyncEntry*> IndexEntries(SSyncTree& tree)
{
    std::map<std::string, SSyncEntry*> map;
    for (SSyncListing& listing : tree.vListings)
        for (SSyncEntry& entry : listing.vEntries)
            map.emplace(entry.strPath, &entry);
    return map;
}

// Restores a session's settings that a run changes for its duration.
class CSessionSettings {
public:
    CSessionSettings(CFtpAPI& ftp, IFtpObserver* pObserver)
        : m_ftp(ftp), m_bPreserve(ftp.GetPreserveTime()), m_pObserver(ftp.Observer()), m_pTap(pObserver)
    {
        // The runner keeps times itself, from what the listings already told.
        m_ftp.SetPreserveTime(false);
        if (m_pTap)
            m_ftp.SetObserver(m_pTap);
    }
    ~CSessionSettings()
    {
        m_ftp.SetPreserveTime(m_bPreserve);
        // An observer set meanwhile (a host that began to listen) stays.
        if (m_pTap && m_ftp.Observer() == m_pTap)
            m_ftp.SetObserver(m_pObserver);
    }
    CSessionSettings(const CSessionSettings&) = delete;
    CSessionSettings& operator=(const CSessionSettings&) = delete;
    IFtpObserver* Original() const { return m_pObserver; }

private:
    CFtpAPI& m_ftp;
    bool m_bPreserve;
    IFtpObserver* m_pObserver;
    IFtpObserver* m_pTap;
};

// The paths of one item on both sides.
struct SPaths {
    std::string strLocal, strRemote;
};

// The carrying out of one compared plan.
class CApply {
public:
    CApply(CFtpAPI& ftp, CSyncSessions& sessions, ISyncObserver* pObserver, std::atomic<bool>& bCancel, SSyncJob& job)
        : m_ftp(ftp), m_sessions(sessions), m_pObserver(pObserver), m_bCancel(bCancel), m_job(job),
          m_names(ftp.IsUtf8()),
          m_bDownload(IsDownload(job.options)),
          m_bKeepTimes((job.options.uFlags & kSyncKeepTimesOff) == 0)
    {
    }

    HRESULT Run(int* pnRes);

    // The tap on the given session's observer calls these (its thread).
    void Pulse(bool bForce);

private:
    // A session carrying transfers, as the progress sees it.
    struct SSession {
        CFtpAPI* pFtp = nullptr;  // under m_mutex; null while none
        long nItem = -1;          // the transfer it runs, -1 for none (under m_mutex)
    };

    CFtpAPI& m_ftp;
    CSyncSessions& m_sessions;
    ISyncObserver* m_pObserver;
    std::atomic<bool>& m_bCancel;
    SSyncJob& m_job;
    const CRemoteNames m_names;
    const bool m_bDownload;
    const bool m_bKeepTimes;
    std::atomic<bool> m_bRemoteTimesRefused{false};

    std::mutex m_mutex;
    std::vector<std::size_t> m_vTransfers;
    std::size_t m_nNextTransfer = 0;
    std::deque<std::size_t> m_dqDone;  // transfers done, to be told
    std::vector<SSession> m_vSessions;
    // Told so far (the given session's thread only).
    std::uint64_t m_qwFilesDone = 0, m_qwBytesDone = 0;
    std::uint64_t m_qwNextProgressMs = 0;
    int m_nLastReply = 0;

    SPaths PathsOf(const SSyncItem& item) const
    {
        return {JoinPath(m_job.strLocal, item.strPath), JoinPath(m_job.strRemote, m_names.ToRemote(item.strPath))};
    }
    void Tell(std::size_t nIndex)
    {
        const SItemOutcome& outcome = m_job.vOutcomes[nIndex];
        if (outcome.nReply != 0)
            m_nLastReply = outcome.nReply;
        if (m_pObserver)
            m_pObserver->OnSyncItem(m_job.plan.vItems[nIndex], outcome);
    }
    SItemOutcome MakeFolder(const SSyncItem& item);
    SItemOutcome Transfer(CFtpAPI& ftp, const SSyncItem& item);
    SItemOutcome Download(CFtpAPI& ftp, const SSyncItem& item, const SPaths& paths);
    SItemOutcome Upload(CFtpAPI& ftp, const SSyncItem& item, const SPaths& paths);
    SItemOutcome Delete(const SSyncItem& item);
    HRESULT MakeTop(int* pnRes);
    void RunTransfers();
    // One session's part of the transfers.
    void Work(CFtpAPI& ftp, std::size_t nSession);
    long Take(std::size_t nSession);
    void Finish(std::size_t nSession, std::size_t nIndex, const SItemOutcome& outcome);
    SSyncProgress Progress();
};

// The given session's observer during the transfers: passes everything on,
// and lets the runner tell its own news while a long transfer runs. A host
// that cancels a transfer from its progress handler cancels the run, which
// lets the running transfers end.
class CProgressTap : public IFtpObserver {
public:
    CProgressTap(CApply& apply, std::atomic<bool>& bCancel) : m_apply(apply), m_bCancel(bCancel) {}
    void SetNext(IFtpObserver* pNext) { m_pNext = pNext; }
    void OnCommandSent(const char* pszLine) override
    {
        if (m_pNext)
            m_pNext->OnCommandSent(pszLine);
    }
    void OnReplyReceived(int nCode, const char* pszText, std::size_t nText) override
    {
        if (m_pNext)
            m_pNext->OnReplyReceived(nCode, pszText, nText);
    }
    bool OnProgress(std::uint64_t qwDone, std::uint64_t qwTotal, std::uint32_t dwPercent) override
    {
        if (m_pNext && m_pNext->OnProgress(qwDone, qwTotal, dwPercent))
            m_bCancel.store(true);
        m_apply.Pulse(false);
        return false;
    }
    void OnNote(const char* pszLine) override
    {
        if (m_pNext)
            m_pNext->OnNote(pszLine);
    }

private:
    CApply& m_apply;
    std::atomic<bool>& m_bCancel;
    IFtpObserver* m_pNext = nullptr;
};

// A local folder and the folders above it that are not there yet.
bool MakeLocalFolders(const std::string& strPath)
{
    std::vector<std::string> vParents;
    for (std::string str = strPath; std::size_t n = plat::PathFolderLength(str.c_str());) {
        str.resize(n - 1);
        if (str.empty() || plat::JudgeLocalTarget(str.c_str()).eKind == plat::ETargetKind::Folder)
            break;
        vParents.push_back(str);
    }
    for (auto it = vParents.rbegin(); it != vParents.rend(); ++it)
        plat::CreateLocalFolder(it->c_str());  // the last one tells whether all went
    return plat::CreateLocalFolder(strPath.c_str()) || plat::FileLastError() == plat::EFileError::Exists;
}

HRESULT CApply::MakeTop(int* pnRes)
{
    if (m_bDownload && m_job.localReport.bTopMissing && !MakeLocalFolders(m_job.strLocal))
        return FTP_E_LOCAL_CREATE_FAILED;
    if (!m_bDownload && m_job.remoteReport.bTopMissing)
        return m_ftp.CreateDirectory(m_job.strRemote.c_str(), pnRes);
    return S_OK;
}

SItemOutcome CApply::MakeFolder(const SSyncItem& item)
{
    SItemOutcome outcome;
    const SPaths paths = PathsOf(item);
    if (m_bDownload) {
        const bool bMade = plat::CreateLocalFolder(paths.strLocal.c_str()) ||
                           (plat::FileLastError() == plat::EFileError::Exists &&
                            plat::JudgeLocalTarget(paths.strLocal.c_str()).eKind == plat::ETargetKind::Folder);
        outcome.hr = bMade ? S_OK : FTP_E_LOCAL_CREATE_FAILED;
    } else {
        outcome.hr = m_ftp.CreateDirectory(paths.strRemote.c_str(), &outcome.nReply);
    }
    return outcome;
}

SItemOutcome CApply::Transfer(CFtpAPI& ftp, const SSyncItem& item)
{
    const SPaths paths = PathsOf(item);
    return m_bDownload ? Download(ftp, item, paths) : Upload(ftp, item, paths);
}

SItemOutcome CApply::Download(CFtpAPI& ftp, const SSyncItem& item, const SPaths& paths)
{
    SItemOutcome outcome;
    const std::size_t nFolder = plat::PathFolderLength(paths.strLocal.c_str());
    const std::string strName = paths.strLocal.substr(nFolder);
    // The time the file is to have: the listing's where it tells the time
    // of day (a LIST time to the minute, as the next run compares it), else
    // the server's MDTM once the file is here.
    auto exactTime = [&]() -> std::int64_t {
        if (item.eSourceTime == ETimePrecision::Seconds || item.eSourceTime == ETimePrecision::Minutes)
            return item.llSourceTime * 1000;
        std::int64_t llMs = 0;
        int nRes = 0;
        return ftp.GetFileTime(paths.strRemote.c_str(), &llMs, &nRes) == S_OK ? llMs : kNoTime;
    };
    if (PartialName(strName).size() > kMaxNameBytes) {
        // No room for a partial name: whole or not at all, as GetFile lands it.
        outcome.hr = ftp.GetFile(paths.strRemote.c_str(), paths.strLocal.c_str(), &outcome.nReply);
        const std::int64_t llMs = outcome.hr == S_OK && m_bKeepTimes ? exactTime() : kNoTime;
        if (llMs != kNoTime)
            plat::SetLocalFileTime(paths.strLocal.c_str(), llMs);
        return outcome;
    }
    const std::string strPartial = paths.strLocal.substr(0, nFolder) + PartialName(strName);
    // The mark of a partial download: the source's time as the listing gave it.
    const std::int64_t llMark = item.eSourceTime != ETimePrecision::None ? item.llSourceTime * 1000 : kNoTime;
    if (plat::LocalFileExists(strPartial.c_str())) {
        // An earlier run's download goes on only where it is of this very file.
        std::int64_t llThere = 0;
        std::uint64_t qwThere = 0;
        plat::CLocalFile file;
        const bool bMatches = llMark != kNoTime && plat::GetLocalFileTime(strPartial.c_str(), &llThere) &&
                              llThere == llMark && file.OpenForRead(strPartial.c_str()) && file.GetSize(&qwThere) &&
                              qwThere <= item.qwSourceSize;
        file.Close();
        if (!bMatches)
            plat::DeleteLocalFile(strPartial.c_str());
    }
    // The listing gave the size: no SIZE is asked.
    outcome.hr = ftp.ResumeFileOfSize(paths.strRemote.c_str(), strPartial.c_str(), item.qwSourceSize, &outcome.nReply);
    if (outcome.hr != S_OK) {
        if (plat::LocalFileExists(strPartial.c_str()) &&
            (llMark == kNoTime || !plat::SetLocalFileTime(strPartial.c_str(), llMark)))
            plat::DeleteLocalFile(strPartial.c_str());  // no mark: it could not be told from another file's later
        return outcome;
    }
    const std::int64_t llMs = m_bKeepTimes ? exactTime() : kNoTime;
    if (llMs != kNoTime)
        plat::SetLocalFileTime(strPartial.c_str(), llMs);
    if (!plat::ReplaceLocalFile(strPartial.c_str(), paths.strLocal.c_str()))
        outcome.hr = FTP_E_LOCAL_WRITE_FAILED;
    return outcome;
}

SItemOutcome CApply::Upload(CFtpAPI& ftp, const SSyncItem& item, const SPaths& paths)
{
    SItemOutcome outcome;
    const bool bTemp = (m_job.options.uFlags & kSyncTempNames) != 0;
    const std::string strSent = bTemp ? paths.strRemote + kTempSuffix : paths.strRemote;
    outcome.hr = ftp.PutFile(paths.strLocal.c_str(), strSent.c_str(), &outcome.nReply);
    if (outcome.hr != S_OK) {
        int nRes = 0;
        if (bTemp && ftp.IsConnected() >= 0)
            ftp.DeleteFile(strSent.c_str(), &nRes);  // no half file left under the temporary name
        return outcome;
    }
    if (bTemp) {
        outcome.hr = ftp.RenameFile(strSent.c_str(), paths.strRemote.c_str(), &outcome.nReply);
        if (outcome.hr != S_OK)
            return outcome;
    }
    if (m_bKeepTimes && !m_bRemoteTimesRefused.load()) {
        int nRes = 0;
        const HRESULT hr = ftp.SetFileTime(paths.strRemote.c_str(), item.llSourceTime * 1000, &nRes);
        if (hr == FTP_E_NOT_SUPPORTED)
            m_bRemoteTimesRefused.store(true);  // not asked again in this run
    }
    return outcome;
}

SItemOutcome CApply::Delete(const SSyncItem& item)
{
    SItemOutcome outcome;
    const SPaths paths = PathsOf(item);
    if (m_bDownload) {
        const bool bGone = item.bFolder ? plat::RemoveLocalFolder(paths.strLocal.c_str())
                                        : plat::DeleteLocalFile(paths.strLocal.c_str());
        outcome.hr = bGone ? S_OK : FTP_E_LOCAL_WRITE_FAILED;
    } else if (item.bFolder) {
        outcome.hr = m_ftp.RemoveDirectory(paths.strRemote.c_str(), &outcome.nReply);
    } else {
        outcome.hr = m_ftp.DeleteFile(paths.strRemote.c_str(), &outcome.nReply);
    }
    return outcome;
}

long CApply::Take(std::size_t nSession)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bCancel.load() || m_nNextTransfer == m_vTransfers.size()) {
        m_vSessions[nSession].nItem = -1;
        return -1;
    }
    const long nItem = static_cast<long>(m_vTransfers[m_nNextTransfer++]);
    m_vSessions[nSession].nItem = nItem;
    return nItem;
}

void CApply::Finish(std::size_t nSession, std::size_t nIndex, const SItemOutcome& outcome)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_job.vOutcomes[nIndex] = outcome;
    m_vSessions[nSession].nItem = -1;
    m_dqDone.push_back(nIndex);
}

void CApply::Work(CFtpAPI& ftp, std::size_t nSession)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vSessions[nSession].pFtp = &ftp;
    }
    for (long nItem; (nItem = Take(nSession)) >= 0;) {
        const std::size_t nIndex = static_cast<std::size_t>(nItem);
        SItemOutcome outcome = Transfer(ftp, m_job.plan.vItems[nIndex]);
        if (nSession != 0 && ftp.IsConnected() < 0) {
            // This session has ended: the transfer goes to those left.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vTransfers.push_back(nIndex);
            m_vSessions[nSession] = SSession();
            return;
        }
        Finish(nSession, nIndex, outcome);
        if (nSession == 0)
            Pulse(false);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vSessions[nSession].pFtp = nullptr;
}

SSyncProgress CApply::Progress()
{
    SSyncProgress progress;
    progress.qwFilesTotal = m_job.plan.nTransfers;
    progress.qwBytesTotal = m_job.plan.qwBytes;
    progress.qwFilesDone = m_qwFilesDone;
    progress.qwBytesDone = m_qwBytesDone;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const SSession& session : m_vSessions) {
        if (!session.pFtp || session.nItem < 0)
            continue;
        std::uint64_t qwDone = 0, qwTotal = 0;
        std::uint32_t dwPercent = 0;
        session.pFtp->GetTransferStatus64(&qwDone, &qwTotal, &dwPercent);
        progress.qwBytesDone += std::min(qwDone, m_job.plan.vItems[static_cast<std::size_t>(session.nItem)].qwSourceSize);
    }
    progress.qwBytesDone = std::min(progress.qwBytesDone, progress.qwBytesTotal);
    return progress;
}

void CApply::Pulse(bool bForce)
{
    std::deque<std::size_t> dqDone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dqDone.swap(m_dqDone);
    }
    for (std::size_t nIndex : dqDone) {
        ++m_qwFilesDone;
        m_qwBytesDone += m_job.plan.vItems[nIndex].qwSourceSize;
        Tell(nIndex);
    }
    const std::uint64_t qwNow = plat::MonotonicMs();
    if (!m_pObserver || (!bForce && qwNow < m_qwNextProgressMs))
        return;
    m_qwNextProgressMs = qwNow + CFtpAPI::kProgressIntervalMs;
    m_pObserver->OnSyncProgress(Progress());
}

void CApply::RunTransfers()
{
    for (std::size_t i = 0; i < m_job.plan.vItems.size(); ++i)
        if (m_job.plan.vItems[i].eAction == ESyncAction::Transfer)
            m_vTransfers.push_back(i);
    m_vSessions.assign(m_sessions.Slots(), SSession());
    CProgressTap tap(*this, m_bCancel);
    {
        CSessionSettings settings(m_ftp, &tap);
        tap.SetNext(settings.Original());
        m_qwNextProgressMs = 0;
        Pulse(true);
        m_sessions.RunPhase([this](CFtpAPI& ftp, std::size_t nSession) { Work(ftp, nSession); },
                            [this] { Pulse(false); });
    }
    m_job.nSessionsUsed = m_sessions.Connected();
    Pulse(true);
}

HRESULT CApply::Run(int* pnRes)
{
    SSyncPlan& plan = m_job.plan;
    // Skips are as they will stay (deletes are told at the end).
    for (std::size_t i = 0; i < plan.vItems.size(); ++i) {
        const SSyncItem& item = plan.vItems[i];
        if (item.eAction == ESyncAction::Skip || item.eAction == ESyncAction::Undecided) {
            if (m_job.vOutcomes[i].hr == S_FALSE)
                m_job.vOutcomes[i].hr = SkipResult(item, m_job);
            Tell(i);
        }
    }
    HRESULT hr = MakeTop(pnRes);
    if (hr < 0)
        return hr;
    for (std::size_t i = 0; i < plan.vItems.size(); ++i) {
        if (plan.vItems[i].eAction != ESyncAction::MakeFolder)
            continue;
        m_job.vOutcomes[i] = m_bCancel.load() ? SItemOutcome{FTP_E_TRANSFER_ABORTED, 0} : MakeFolder(plan.vItems[i]);
        Tell(i);
    }
    RunTransfers();
    bool bFailure = false;
    for (std::size_t i = 0; i < plan.vItems.size(); ++i) {
        const SSyncItem& item = plan.vItems[i];
        if (item.eAction != ESyncAction::Transfer && item.eAction != ESyncAction::MakeFolder)
            continue;
        if (item.eAction == ESyncAction::Transfer && m_job.vOutcomes[i].hr == S_FALSE) {
            m_job.vOutcomes[i].hr = FTP_E_TRANSFER_ABORTED;  // cancelled before it began
            Tell(i);
        }
        bFailure = bFailure || m_job.vOutcomes[i].hr < 0;
    }
    std::vector<std::size_t> vDeletes;
    for (std::size_t i = 0; i < plan.vItems.size(); ++i)
        if (plan.vItems[i].eAction == ESyncAction::Delete)
            vDeletes.push_back(i);
    FinalizeDeletes(&plan, bFailure || m_bCancel.load(), m_job.options);
    for (std::size_t i : vDeletes) {
        const SSyncItem& item = plan.vItems[i];
        if (item.eAction != ESyncAction::Delete)
            m_job.vOutcomes[i].hr = SkipResult(item, m_job);
        else
            m_job.vOutcomes[i] = m_bCancel.load() ? SItemOutcome{FTP_E_TRANSFER_ABORTED, 0} : Delete(item);
        Tell(i);
    }
    m_job.bRemoteTimesRefused = m_bRemoteTimesRefused.load();
    *pnRes = m_nLastReply;
    for (const SItemOutcome& outcome : m_job.vOutcomes)
        if (outcome.hr < 0)
            return FTP_E_SYNC_INCOMPLETE;
    return S_OK;
}

}  // namespace

HRESULT SkipResult(const SSyncItem& item, const SSyncJob& job)
{
    switch (item.eReason) {
    case ESyncReason::Extra:
        // With deletes asked for, an extra kept is a delete held back.
        return (job.options.uFlags & kSyncDeleteExtras) != 0 ? FTP_E_SYNC_INCOMPLETE : S_OK;
    case ESyncReason::UnsafeName:
    case ESyncReason::CaseCollision:
    case ESyncReason::KindClash:
        return FTP_E_FILE_NAME_NOT_ALLOWED;
    case ESyncReason::UnreadableLine:
        return FTP_E_UNEXPECTED_REPLY;
    case ESyncReason::ListingFailed: {
        for (const SWalkReport* pReport : {&job.remoteReport, &job.localReport}) {
            const auto it = pReport->mapFailures.find(item.strPath);
            if (it != pReport->mapFailures.end())
                return it->second;
        }
        return FTP_E_SYNC_INCOMPLETE;  // not listed at all
    }
    case ESyncReason::NeedsExactTime:
    case ESyncReason::NeedsChecksum:
        return FTP_E_SYNC_INCOMPLETE;  // could not be decided
    default:
        return S_OK;
    }
}

// The undecided items, settled on every session at once: MDTM (or the
// hashes) for these items only, the answers written into the trees.
HRESULT CSyncRunner::Settle(const SSyncJob& job, const SSyncPlan& plan, SSyncTree* pRemote, SSyncTree* pLocal,
                            std::map<std::string, HRESULT>* pUnsettled, int* pnRes)
{
    struct SAnswer {
        bool bTime = false;
        std::int64_t llTime = 0;
        bool bHashes = false;
        std::string strRemoteHash, strLocalHash;
        HRESULT hrFailed = S_OK;
    };
    std::vector<std::size_t> vQueue;
    for (std::size_t i = 0; i < plan.vItems.size(); ++i)
        if (plan.vItems[i].eAction == ESyncAction::Undecided)
            vQueue.push_back(i);
    std::vector<SAnswer> vAnswers(plan.vItems.size());
    std::mutex mutex;
    std::atomic<bool> bNoMdtm{false};
    HRESULT hrStop = S_OK;
    int nStopRes = 0;
    const CRemoteNames names(m_ftp.IsUtf8());
    auto task = [&](CFtpAPI& ftp, std::size_t nSession) {
        for (;;) {
            std::size_t nIndex = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (vQueue.empty() || hrStop < 0 || m_bCancel.load())
                    return;
                nIndex = vQueue.back();
                vQueue.pop_back();
            }
            const SSyncItem& item = plan.vItems[nIndex];
            const std::string strRemote = JoinPath(job.strRemote, names.ToRemote(item.strPath));
            SAnswer answer;
            int nRes = 0;
            HRESULT hr = S_OK;
            if (item.eReason == ESyncReason::NeedsExactTime && !bNoMdtm.load()) {
                hr = ftp.GetFileTime(strRemote.c_str(), &answer.llTime, &nRes);
                answer.bTime = hr == S_OK;
                if (hr < 0 && (nRes == 500 || nRes == 502))
                    bNoMdtm.store(true);  // a server without MDTM is not asked again
            } else if (item.eReason == ESyncReason::NeedsChecksum) {
                std::string strAlgorithm;
                hr = ftp.GetFileHash(strRemote.c_str(), "", &answer.strRemoteHash, &nRes, &strAlgorithm);
                if (hr == S_OK)
                    hr = CFtpAPI::HashLocalFile(JoinPath(job.strLocal, item.strPath).c_str(), strAlgorithm.c_str(),
                                                &answer.strLocalHash);
                answer.bHashes = hr == S_OK;
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (hr < 0 && ftp.IsConnected() < 0) {
                // The given session's end is the run's; another's item goes to those left.
                if (nSession == 0) {
                    hrStop = hr;
                    nStopRes = nRes;
                } else {
                    vQueue.push_back(nIndex);
                }
                return;
            }
            if (hr == FTP_E_NOT_SUPPORTED && item.eReason == ESyncReason::NeedsChecksum) {
                hrStop = hr;  // a checksum asked of a server that has none
                nStopRes = nRes;
                return;
            }
            answer.hrFailed = hr < 0 ? hr : S_OK;
            vAnswers[nIndex] = answer;
        }
    };
    m_pSessions->RunPhase(task, nullptr);
    if (hrStop < 0) {
        *pnRes = nStopRes;
        return hrStop;
    }
    if (m_bCancel.load())
        return FTP_E_TRANSFER_ABORTED;
    std::map<std::string, SSyncEntry*> mapRemote = IndexEntries(*pRemote), mapLocal = IndexEntries(*pLocal);
    for (std::size_t i = 0; i < plan.vItems.size(); ++i) {
        const SAnswer& answer = vAnswers[i];
        const std::string& strPath = plan.vItems[i].strPath;
        SSyncEntry* pRemoteEntry = mapRemote.count(strPath) ? mapRemote[strPath] : nullptr;
        SSyncEntry* pLocalEntry = mapLocal.count(strPath) ? mapLocal[strPath] : nullptr;
        if (answer.bTime && pRemoteEntry) {
            pRemoteEntry->eTime = ETimePrecision::Seconds;
            pRemoteEntry->llTime = FloorSeconds(answer.llTime);
        }
        if (answer.bHashes && pRemoteEntry && pLocalEntry) {
            pRemoteEntry->strHash = answer.strRemoteHash;
            pLocalEntry->strHash = answer.strLocalHash;
        }
        if (answer.hrFailed < 0)
            (*pUnsettled)[strPath] = answer.hrFailed;
    }
    return S_OK;
}

HRESULT CSyncRunner::Compare(SSyncJob* pJob, int* pnRes)
{
    *pnRes = 0;
    pJob->bCompared = pJob->bApplied = false;
    pJob->plan = SSyncPlan();
    pJob->vOutcomes.clear();
    if (m_ftp.IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    const bool bDownload = IsDownload(pJob->options);
    if (bDownload && plat::LocalNamesIgnoreCase())
        pJob->options.uFlags |= kSyncCaseInsensitiveTarget;
    const SSyncOptions& options = pJob->options;
    // The extra sessions connect while the top is listed, and list the rest with it.
    m_pSessions = std::make_unique<CSyncSessions>(m_ftp);
    m_pSessions->Open(std::max(1, std::min(pJob->nConnections, kMaxConnections)) - 1, pJob->strRemote);
    SSyncTree remote, local;
    HRESULT hr = WalkRemoteTree(m_ftp, pJob->strRemote, options, !bDownload, &remote, &pJob->remoteReport, pnRes,
                                &m_bCancel, m_pSessions.get());
    if (hr < 0)
        return hr;
    hr = WalkLocalTree(pJob->strLocal, options, bDownload, &local, &pJob->localReport);
    if (hr < 0)
        return hr;
    SSyncTree& source = bDownload ? remote : local;
    SSyncTree& target = bDownload ? local : remote;
    SSyncPlan plan = MakeSyncPlan(source, target, options);
    std::map<std::string, HRESULT> mapUnsettled;
    if (plan.nUndecided > 0) {
        hr = Settle(*pJob, plan, &remote, &local, &mapUnsettled, pnRes);
        if (hr < 0)
            return hr;
        SSyncOptions decided = options;
        decided.uFlags |= kSyncNoExactTimes;
        plan = MakeSyncPlan(source, target, decided);
    }
    pJob->plan = std::move(plan);
    pJob->vOutcomes.assign(pJob->plan.vItems.size(), SItemOutcome());
    // Skips are as they will stay: the preview shows their results already.
    for (std::size_t i = 0; i < pJob->plan.vItems.size(); ++i) {
        const SSyncItem& item = pJob->plan.vItems[i];
        const auto it = mapUnsettled.find(item.strPath);
        if (item.eAction == ESyncAction::Undecided && it != mapUnsettled.end())
            pJob->vOutcomes[i].hr = it->second;
        else if (item.eAction == ESyncAction::Skip || item.eAction == ESyncAction::Undecided)
            pJob->vOutcomes[i].hr = SkipResult(item, *pJob);
    }
    pJob->bCompared = true;
    return S_OK;
}

HRESULT CSyncRunner::Apply(SSyncJob* pJob, int* pnRes)
{
    *pnRes = 0;
    if (!pJob->bCompared || pJob->bApplied)
        return E_FAIL;
    if (m_ftp.IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    pJob->bApplied = true;
    // The sessions of the comparison, or as many as the transfers can use.
    if (!m_pSessions) {
        m_pSessions = std::make_unique<CSyncSessions>(m_ftp);
        const std::size_t nWanted = static_cast<std::size_t>(std::max(1, std::min(pJob->nConnections, kMaxConnections)));
        m_pSessions->Open(static_cast<int>(std::min(nWanted, std::max<std::size_t>(pJob->plan.nTransfers, 1)) - 1),
                          pJob->strRemote);
    }
    CApply apply(m_ftp, *m_pSessions, m_pObserver, m_bCancel, *pJob);
    return apply.Run(pnRes);
}

CSyncRunner::CSyncRunner(CFtpAPI& ftp, ISyncObserver* pObserver) : m_ftp(ftp), m_pObserver(pObserver) {}

CSyncRunner::~CSyncRunner() = default;

HRESULT CSyncRunner::Run(SSyncJob* pJob, int* pnRes)
{
    const HRESULT hr = Compare(pJob, pnRes);
    return hr < 0 ? hr : Apply(pJob, pnRes);
}

}  // namespace ftpsync
