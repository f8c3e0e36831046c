// IFtpClient3: whole folders compared and mirrored. The engine's runner
// (sync/FtpSyncRunner.h) walks, plans and carries out; this file converts
// the arguments and the settings, tells the run's news as events, and hands
// out the plan (SyncPlanObjects.h).
#include "FtpClient.h"

#include "SyncPlanObjects.h"
#include "sync/FtpSyncPlan.h"
#include "sync/FtpSyncRunner.h"

// The type library's numbers are the engine's.
static_assert(ftpSyncDownload == static_cast<int>(ftpsync::ESyncDirection::Download) &&
              ftpSyncUpload == static_cast<int>(ftpsync::ESyncDirection::Upload));
static_assert(static_cast<unsigned>(ftpSyncDeleteExtras) == ftpsync::kSyncDeleteExtras &&
              static_cast<unsigned>(ftpSyncSizeOnly) == ftpsync::kSyncSizeOnly &&
              static_cast<unsigned>(ftpSyncChecksum) == ftpsync::kSyncChecksum &&
              static_cast<unsigned>(ftpSyncAll) == ftpsync::kSyncAll &&
              static_cast<unsigned>(ftpSyncNoRecursion) == ftpsync::kSyncNoRecursion &&
              static_cast<unsigned>(ftpSyncTempNames) == ftpsync::kSyncTempNames &&
              static_cast<unsigned>(ftpSyncKeepTimesOff) == ftpsync::kSyncKeepTimesOff);
static_assert(ftpSyncActionTransfer == static_cast<int>(ftpsync::ESyncAction::Transfer) &&
              ftpSyncActionMakeFolder == static_cast<int>(ftpsync::ESyncAction::MakeFolder) &&
              ftpSyncActionDelete == static_cast<int>(ftpsync::ESyncAction::Delete) &&
              ftpSyncActionSkip == static_cast<int>(ftpsync::ESyncAction::Skip));
static_assert(ftpSyncReasonMissing == static_cast<int>(ftpsync::ESyncReason::Missing) &&
              ftpSyncReasonSize == static_cast<int>(ftpsync::ESyncReason::Size) &&
              ftpSyncReasonNewer == static_cast<int>(ftpsync::ESyncReason::Newer) &&
              ftpSyncReasonChecksum == static_cast<int>(ftpsync::ESyncReason::Checksum) &&
              ftpSyncReasonAll == static_cast<int>(ftpsync::ESyncReason::All) &&
              ftpSyncReasonExtra == static_cast<int>(ftpsync::ESyncReason::Extra) &&
              ftpSyncReasonExcluded == static_cast<int>(ftpsync::ESyncReason::Excluded) &&
              ftpSyncReasonLink == static_cast<int>(ftpsync::ESyncReason::Link) &&
              ftpSyncReasonUnsafeName == static_cast<int>(ftpsync::ESyncReason::UnsafeName) &&
              ftpSyncReasonUnreadableLine == static_cast<int>(ftpsync::ESyncReason::UnreadableLine) &&
              ftpSyncReasonListingFailed == static_cast<int>(ftpsync::ESyncReason::ListingFailed) &&
              ftpSyncReasonCaseCollision == static_cast<int>(ftpsync::ESyncReason::CaseCollision) &&
              ftpSyncReasonKindClash == static_cast<int>(ftpsync::ESyncReason::KindClash));

namespace {

// CheckSyncFolders refuses each bit outside this mask, so an option added to the type library has
// to be added here as well as to the assertions above, or its callers get E_INVALIDARG.
constexpr LONG kKnownOptions = ftpSyncDeleteExtras | ftpSyncSizeOnly | ftpSyncChecksum | ftpSyncAll |
                               ftpSyncNoRecursion | ftpSyncTempNames | ftpSyncKeepTimesOff;
// The zones of the world's clocks lie within a day of UTC.
constexpr LONG kMaxZoneMinutes = 24 * 60;

// The runner's news as the object's events.
class CSyncEventSink final : public ftpsync::ISyncObserver {
public:
    explicit CSyncEventSink(CFtpEvents& events) : m_events(events) {}
    void OnSyncItem(const ftpsync::SSyncItem& item, const ftpsync::SItemOutcome& outcome) override
    {
        m_events.FireSyncItem(item.strPath.c_str(), ActionOf(item), static_cast<LONG>(outcome.hr));
    }
    void OnSyncProgress(const ftpsync::SSyncProgress& p) override
    {
        // The counts travel as doubles, which hold whole numbers exactly up to 2^53; a byte count
        // beyond that may be rounded.
        m_events.FireSyncProgress(static_cast<double>(p.qwFilesDone), static_cast<double>(p.qwFilesTotal),
                                  static_cast<double>(p.qwBytesDone), static_cast<double>(p.qwBytesTotal));
    }

private:
    CFtpEvents& m_events;
};

// A glob list as the engine takes it (UTF-8, as the plan's paths are).
std::string GlobText(const std::u16string& str)
{
    std::string strOut;
    plat::WideToNarrow(str.data(), str.size(), plat::ECodePage::Utf8, strOut);
    return strOut;
}

// Copies by length, so a NUL inside the list survives. An empty list comes out as an empty BSTR
// and not as null, which leaves null to mean that the allocation failed. The caller owns the
// string and frees it with SysFreeString.
HRESULT HandOutGlobs(const std::u16string& str, BSTR* pbstr)
{
    *pbstr = SysAllocStringLen(AsOleChars(str.data()), static_cast<UINT>(str.size()));
    return *pbstr ? S_OK : E_OUTOFMEMORY;
}

// A null BSTR counts as an empty string, as Automation has it, so putting null clears the list.
std::u16string GlobsOf(BSTR bstr) { return bstr ? std::u16string(AsUtf16(bstr), SysStringLen(bstr)) : std::u16string(); }

}  // namespace

// Runs under the job's own lock, which the plan's readers take too; the
// runner is known to Abort meanwhile.
HRESULT CFtpClient::RunSyncJob(SSyncJobHolder& holder, bool bCompare, bool bApply, int* pnRes)
{
    // Held through comparison and transfers alike: whoever reads the plan of this job waits until
    // the run has ended.
    plat::CScopedLock lock(holder.cs);
    CSyncEventSink sink(m_events);
    ftpsync::CSyncRunner runner(m_ftp, &sink);
    {
        // The runner lives in this stack frame, so its address is lent out only from here to the
        // reset below. The inner scope gives the mutex back before the long work starts; kept
        // longer, it would make CancelFolderRun wait for the very run it is to stop, and would
        // block the settings' getters and setters too.
        std::lock_guard<std::mutex> lockRun(m_mutexSync);
        m_pSyncRunner = &runner;
    }
    // With bCompare false the job is taken as it was handed in, and S_OK stands in for the
    // comparison's result.
    HRESULT hr = bCompare ? runner.Compare(&holder.job, pnRes) : S_OK;
    // A failed comparison ends the run before Apply, while success codes other than S_OK, such as
    // S_FALSE, still go on to it.
    if (hr >= 0 && bApply)
        hr = runner.Apply(&holder.job, pnRes);
    // Locals are destroyed in reverse order, so the pointer is null and the mutex released before
    // the runner goes away.
    std::lock_guard<std::mutex> lockRun(m_mutexSync);
    m_pSyncRunner = nullptr;
    return hr;
}

// Returns false when no runner is registered, so the caller learns whether there was a folder run
// to cancel.
bool CFtpClient::CancelFolderRun()
{
    std::lock_guard<std::mutex> lock(m_mutexSync);
    if (!m_pSyncRunner)
        return false;
    // Called with the mutex held: RunSyncJob needs the same mutex to take the pointer back, so the
    // runner cannot be destroyed during this call.
    m_pSyncRunner->Cancel();
    return true;
}

// Checks the arguments without starting anything. An empty folder name is told by its own code in
// *pnRes beside E_INVALIDARG; on success *pnRes is left as it was.
HRESULT CFtpClient::CheckSyncFolders(BSTR bstrLocal, BSTR bstrRemote, LONG nDirection, LONG nOptions, int* pnRes)
{
    if (!pnRes)
        return E_POINTER;
    if (IsEmptyBstr(bstrLocal)) {
        *pnRes = FTP_ARG_EMPTY_LOCAL_NAME;
        return E_INVALIDARG;
    }
    if (IsEmptyBstr(bstrRemote)) {
        *pnRes = FTP_ARG_EMPTY_REMOTE_NAME;
        return E_INVALIDARG;
    }
    // The mask test finds a foreign bit even among known ones: ftpSyncSizeOnly with one unknown
    // bit added leaves that bit after the AND and is refused. *pnRes is 0 here, so E_INVALIDARG
    // alone tells of the mistake.
    if ((nDirection != ftpSyncDownload && nDirection != ftpSyncUpload) || (nOptions & ~kKnownOptions) != 0) {
        *pnRes = 0;
        return E_INVALIDARG;
    }
    return S_OK;
}

// One whole run: converts the names, copies the settings, compares, applies if bApply is set, and
// wraps the job in a plan object. It expects arguments that CheckSyncFolders has passed and a
// ppPlan that is not null, since it writes there at once.
HRESULT CFtpClient::RunFolderRun(BSTR bstrLocal, BSTR bstrRemote, LONG nDirection, LONG nOptions, bool bApply,
                                 IDispatch** ppPlan, int* pnRes)
{
    *ppPlan = nullptr;
    // Shared ownership, because the plan object made below is given the same holder and a client
    // may keep that object after this call has returned.
    auto holder = std::make_shared<SSyncJobHolder>();
    ftpsync::SSyncJob& job = holder->job;
    // The local name goes to the platform's path encoding, the remote one to the code page for
    // remote names. If either conversion fails, the call ends before the run starts, with *ppPlan
    // null.
    if (!BstrToNarrow(bstrLocal, plat::ECodePage::LocalPath, job.strLocal) ||
        !BstrToNarrow(bstrRemote, RemoteCodePage(), job.strRemote))
        return E_INVALIDARG;
    // Plain casts: they rely on the range checks in CheckSyncFolders and on the assertions above
    // that keep both sets of numbers equal.
    job.options.eDirection = static_cast<ftpsync::ESyncDirection>(nDirection);
    job.options.uFlags = static_cast<unsigned>(nOptions);
    {
        // The job gets its own copy of the settings, so a property put during the run counts from
        // the next run on. The scope must close before RunSyncJob, which locks this mutex itself;
        // std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(m_mutexSync);
        job.options.strInclude = GlobText(m_sync.strInclude);
        job.options.strExclude = GlobText(m_sync.strExclude);
        job.options.nTimeTolerance = m_sync.nTimeTolerance;
        job.options.nMaxDeletes = m_sync.nMaxDeletes;
        job.options.nServerZoneMinutes = m_sync.nServerZone;
        job.nConnections = m_sync.nConnections;
    }
    HRESULT hr = RunSyncJob(*holder, true, bApply, pnRes);
    // A walk that ended gives its plan, also where the run is incomplete:
    // its items say what failed.
    if (!job.bCompared)
        return hr;
    // A failure to make the plan object replaces the run's result, even if Apply has already
    // changed files. Otherwise the run's own code is returned, so a client can receive a failure
    // code together with a plan that it has to release.
    const HRESULT hrPlan = CreateSyncPlanObject(this, m_pOuter, holder, ppPlan);
    return FAILED(hrPlan) ? hrPlan : hr;
}

// Does not check its arguments: CheckSyncFolders has to come first, and both pointers must be
// valid.
HRESULT CFtpClient::RunSyncFolders(BSTR bstrLocal, BSTR bstrRemote, LONG nDirection, LONG nOptions,
                                   IDispatch** ppResult, int* pnRes)
{
    return RunFolderRun(bstrLocal, bstrRemote, nDirection, nOptions, true, ppResult, pnRes);
}

HRESULT CFtpClient::StartFolderRun(BSTR bstrLocal, BSTR bstrRemote, LONG nDirection, LONG nOptions, bool bApply,
                                   IDispatch** ppPlan, int* pnRes)
{
    // Both pointers are tested before the first write, and *ppPlan is cleared before the other
    // checks, so a refused call leaves null there and not a stale pointer.
    if (!ppPlan || !pnRes)
        return E_POINTER;
    *ppPlan = nullptr;
    const HRESULT hr = CheckSyncFolders(bstrLocal, bstrRemote, nDirection, nOptions, pnRes);
    if (FAILED(hr))
        return hr;
    // The lambda captures this frame's parameters by reference, the BSTRs among them, so it must
    // have run by the time Command returns.
    return Command(pnRes,
                   [&] { return RunFolderRun(bstrLocal, bstrRemote, nDirection, nOptions, bApply, ppPlan, pnRes); });
}

// Carries out a job without comparing again: its items, options and globs stay as the job holds
// them, whatever the properties say by now.
HRESULT CFtpClient::ApplySyncPlan(SSyncJobHolder& holder, int* pnRes)
{
    return Command(pnRes, [&] { return RunSyncJob(holder, false, true, pnRes); });
}

// Stops after the comparison: bApply is false, so the differences are only handed out as a plan.
STDMETHODIMP CFtpClient::CompareFolders(BSTR bstrLocal, BSTR bstrRemote, LONG nDirection, LONG nOptions,
                                        IDispatch** ppPlan, int* pnRes)
{
    return Guarded([&] { return StartFolderRun(bstrLocal, bstrRemote, nDirection, nOptions, false, ppPlan, pnRes); });
}

// Takes the same path as CompareFolders with bApply true; ppResult receives the plan that was
// carried out.
STDMETHODIMP CFtpClient::SyncFolders(BSTR bstrLocal, BSTR bstrRemote, LONG nDirection, LONG nOptions,
                                     IDispatch** ppResult, int* pnRes)
{
    return Guarded([&] { return StartFolderRun(bstrLocal, bstrRemote, nDirection, nOptions, true, ppResult, pnRes); });
}

STDMETHODIMP CFtpClient::get_SyncInclude(BSTR* pbstrGlobs)
{
    if (!pbstrGlobs)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutexSync);
    return Guarded([&] { return HandOutGlobs(m_sync.strInclude, pbstrGlobs); });
}

STDMETHODIMP CFtpClient::put_SyncInclude(BSTR bstrGlobs)
{
    std::lock_guard<std::mutex> lock(m_mutexSync);
    return Guarded([&] {
        // The new string is built in full before it is moved in, so if memory runs out the old
        // list stays.
        m_sync.strInclude = GlobsOf(bstrGlobs);
        return S_OK;
    });
}

STDMETHODIMP CFtpClient::get_SyncExclude(BSTR* pbstrGlobs)
{
    if (!pbstrGlobs)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutexSync);
    return Guarded([&] { return HandOutGlobs(m_sync.strExclude, pbstrGlobs); });
}

STDMETHODIMP CFtpClient::put_SyncExclude(BSTR bstrGlobs)
{
    std::lock_guard<std::mutex> lock(m_mutexSync);
    return Guarded([&] {
        m_sync.strExclude = GlobsOf(bstrGlobs);
        return S_OK;
    });
}

STDMETHODIMP CFtpClient::get_TimeTolerance(LONG* pnSeconds)
{
    if (!pnSeconds)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutexSync);
    *pnSeconds = m_sync.nTimeTolerance;
    return S_OK;
}

STDMETHODIMP CFtpClient::put_TimeTolerance(LONG nSeconds)
{
    // Zero is accepted; only negative values are refused, and the stored value then stays as it
    // was.
    if (nSeconds < 0)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_mutexSync);
    m_sync.nTimeTolerance = nSeconds;
    return S_OK;
}

STDMETHODIMP CFtpClient::get_MaxDeletes(LONG* pnDeletes)
{
    if (!pnDeletes)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutexSync);
    *pnDeletes = m_sync.nMaxDeletes;
    return S_OK;
}

STDMETHODIMP CFtpClient::put_MaxDeletes(LONG nDeletes)
{
    // -1 is the one negative value let through; -2 is refused.
    if (nDeletes < -1)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_mutexSync);
    m_sync.nMaxDeletes = nDeletes;
    return S_OK;
}

STDMETHODIMP CFtpClient::get_Connections(LONG* pnConnections)
{
    if (!pnConnections)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutexSync);
    *pnConnections = m_sync.nConnections;
    return S_OK;
}

// More than one: the log-ins that follow are kept (in memory, wiped when the
// connection closes), since every extra session logs in as the first did.
// Back to one changes the runs only: what was kept goes with the connection.
STDMETHODIMP CFtpClient::put_Connections(LONG nConnections)
{
    // Both ends of the range are allowed: 1 and kMaxConnections pass, 0 and kMaxConnections + 1 do
    // not.
    if (nConnections < 1 || nConnections > ftpsync::CSyncRunner::kMaxConnections)
        return E_INVALIDARG;
    {
        std::lock_guard<std::mutex> lock(m_mutexSync);
        m_sync.nConnections = nConnections;
    }
    // Outside the lock Abort takes: the engine's lock may wait for an operation.
    if (nConnections > 1)
        m_ftp.SetKeepCredentials(true);
    return S_OK;
}

STDMETHODIMP CFtpClient::get_ServerTimeZone(LONG* pnMinutes)
{
    if (!pnMinutes)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutexSync);
    *pnMinutes = m_sync.nServerZone;
    return S_OK;
}

STDMETHODIMP CFtpClient::put_ServerTimeZone(LONG nMinutes)
{
    // The limit is 24 * 60 = 1440 either way and is itself allowed: 330 (five and a half hours)
    // passes, 1441 does not.
    if (nMinutes < -kMaxZoneMinutes || nMinutes > kMaxZoneMinutes)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_mutexSync);
    m_sync.nServerZone = nMinutes;
    return S_OK;
}
