// CFtpClient: the COM object hosts see. Every method of IFtpClient3 and the
// interfaces it extends is a thin layer over one operation of the object's
// own engine: it checks its out-pointers, then its string arguments,
// converts the BSTRs to 8-bit text (remote names in the code page of the
// connection, local names as platform path text), calls the engine with the
// caller's pnRes and returns the engine's result unchanged. The object can be
// aggregated: its IUnknown methods go to the controlling unknown, which is
// the outer object's or its own inner one.
//
// The object is a source of events (_IFtpClientEvents) through its one
// connection point; the engine reports to CFtpEvents, which fires them.
// While an event is being delivered, a method that would send a command on
// the same object is refused with FTP_E_BUSY and pnRes 0, from any thread,
// before the engine's command lock is touched: the operation under way must
// never see a command of its own handler interleaved, and a handler's call
// that arrives on another thread must not wait for that operation (see
// CConnectionPoint::IsDelivering).
//
// Every method leaves the calling thread an error object that describes its
// failure, or none after a success (ErrorInfo.h): its body runs through
// Guarded, Command or HeldCommand, which report for the method that calls
// them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AsyncThread.h"
#include "Bstr.h"
#include "ComBoundary.h"
#include "ConnectionPoint.h"
#include "ErrorInfo.h"
#include "FtpAPI.h"
#include "FtpClientInterfaces.h"
#include "FtpEvents.h"
#include "FtpResult.h"
#include "ModuleLock.h"

// Written to pnRes, together with E_INVALIDARG, when a string argument is
// empty. Negative, so never mistaken for an FTP reply code.
constexpr int FTP_ARG_EMPTY_PATH = -400000;
constexpr int FTP_ARG_EMPTY_HOST = -400001;
constexpr int FTP_ARG_EMPTY_LOCAL_NAME = -400002;
constexpr int FTP_ARG_EMPTY_REMOTE_NAME = -400003;
constexpr int FTP_ARG_EMPTY_ARGUMENT = -400004;

namespace ftpsync {
class CSyncRunner;
}
struct SSyncJobHolder;

class CFtpClient final : public IFtpClient3,
                         public IConnectionPointContainer,
                         public IProvideClassInfo2,
                         public ISupportErrorInfo {
public:
    // Creates an object and asks it for riid. With pOuter the object becomes
    // part of that aggregate, and riid must be IID_IUnknown: the caller then
    // holds the inner, non-delegating unknown.
    static HRESULT CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv);

    // IUnknown, passed on to the controlling unknown.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IDispatch, over the type information of IFtpClient3, which names every
    // method and property of the four interfaces.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                               DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // IFtpClient
    STDMETHODIMP Connect(BSTR bstrHostName, int* pnRes) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP IsConnected() override;
    STDMETHODIMP SetWorkingDirectory(BSTR bstrPath, int* pnRes) override;
    STDMETHODIMP GetWorkingDirectory(BSTR* bstrPath, int* pnRes) override;
    STDMETHODIMP CreateDirectory(BSTR bstrPath, int* pnRes) override;
    STDMETHODIMP RemoveDirectory(BSTR bstrPath, int* pnRes) override;
    STDMETHODIMP PutFile(BSTR bstrLocalFileName, BSTR bstrRemoteFileName, int* pnRes) override;
    STDMETHODIMP GetFile(BSTR bstrRemoteFileName, BSTR bstrLocalFileName, int* pnRes) override;
    STDMETHODIMP RenameFile(BSTR bstrExisting, BSTR bstrNew, int* pnRes) override;
    STDMETHODIMP DeleteFile(BSTR bstrFileName, int* pnRes) override;
    STDMETHODIMP GetFileList(BSTR bstrPath, BSTR* bstrBuf, int* pnRes) override;
    STDMETHODIMP SetUserName(BSTR bstrUserName, int* pnRes) override;
    STDMETHODIMP SetPassword(BSTR bstrPassword, int* pnRes) override;
    STDMETHODIMP Login(BSTR bstrUserName, BSTR bstrPassword, int* pnRes) override;
    STDMETHODIMP GetTransferStatus(unsigned int* dwAmountTransferred, unsigned int* dwFileSize) override;
    STDMETHODIMP NoOperation(int* pnRes) override;
    STDMETHODIMP GetFileSize(BSTR bstrFileName, unsigned int* dwFileSize, int* pnRes) override;
    STDMETHODIMP IfFileExist(BSTR bstrFileName, int* pnRes) override;
    STDMETHODIMP Abort(int* pnRes) override;
    STDMETHODIMP FFirstFile(BSTR pSearc, FtpFileAttributes* pOut, int* piStatus) override;
    STDMETHODIMP FNextFile(FtpFileAttributes* pOut, int* piStatus) override;

    // IFtpClientEx
    STDMETHODIMP GetFileSimple(BSTR bstrRemoteFileName, BSTR bstrLocalFileName, int* pnRes) override;
    STDMETHODIMP SetDataTransferMode(LONG usePassiveMode) override;

    // IFtpClient2
    STDMETHODIMP get_Passive(VARIANT_BOOL* pbPassive) override;
    STDMETHODIMP put_Passive(VARIANT_BOOL bPassive) override;
    STDMETHODIMP get_Timeout(LONG* pnSeconds) override;
    STDMETHODIMP put_Timeout(LONG nSeconds) override;
    STDMETHODIMP get_LastReplyText(BSTR* pbstrText) override;
    STDMETHODIMP get_LogFile(BSTR* pbstrPath) override;
    STDMETHODIMP put_LogFile(BSTR bstrPath) override;
    STDMETHODIMP get_CertificateFingerprint(BSTR* pbstrFingerprint) override;
    STDMETHODIMP get_CertificateSubject(BSTR* pbstrSubject) override;
    STDMETHODIMP GetFileSize64(BSTR bstrFileName, double* pdSize, int* pnRes) override;
    STDMETHODIMP GetTransferStatus64(double* pdBytesDone, double* pdBytesTotal, LONG* pnPercent) override;
    STDMETHODIMP ResumeFile(BSTR bstrRemoteFileName, BSTR bstrLocalFileName, int* pnRes) override;
    STDMETHODIMP ResumePutFile(BSTR bstrLocalFileName, BSTR bstrRemoteFileName, int* pnRes) override;
    STDMETHODIMP GetFileTime(BSTR bstrFileName, DATE* pdtModifiedUtc, int* pnRes) override;
    STDMETHODIMP SetFileTime(BSTR bstrFileName, DATE dtModifiedUtc, int* pnRes) override;
    STDMETHODIMP get_PreserveTime(VARIANT_BOOL* pbPreserve) override;
    STDMETHODIMP put_PreserveTime(VARIANT_BOOL bPreserve) override;

    // IFtpClient3: whole folders (FtpClient_Sync.cpp)
    STDMETHODIMP CompareFolders(BSTR bstrLocal, BSTR bstrRemote, LONG nDirection, LONG nOptions, IDispatch** ppPlan,
                                int* pnRes) override;
    STDMETHODIMP SyncFolders(BSTR bstrLocal, BSTR bstrRemote, LONG nDirection, LONG nOptions, IDispatch** ppResult,
                             int* pnRes) override;
    STDMETHODIMP get_SyncInclude(BSTR* pbstrGlobs) override;
    STDMETHODIMP put_SyncInclude(BSTR bstrGlobs) override;
    STDMETHODIMP get_SyncExclude(BSTR* pbstrGlobs) override;
    STDMETHODIMP put_SyncExclude(BSTR bstrGlobs) override;
    STDMETHODIMP get_TimeTolerance(LONG* pnSeconds) override;
    STDMETHODIMP put_TimeTolerance(LONG nSeconds) override;
    STDMETHODIMP get_MaxDeletes(LONG* pnDeletes) override;
    STDMETHODIMP put_MaxDeletes(LONG nDeletes) override;
    STDMETHODIMP get_Connections(LONG* pnConnections) override;
    STDMETHODIMP put_Connections(LONG nConnections) override;
    STDMETHODIMP get_ServerTimeZone(LONG* pnMinutes) override;
    STDMETHODIMP put_ServerTimeZone(LONG nMinutes) override;
    // IFtpClient3: checksums (FtpClient_Hash.cpp)
    STDMETHODIMP GetFileHash(BSTR bstrName, BSTR bstrAlgorithm, BSTR* pbstrHex, int* pnRes) override;
    STDMETHODIMP HashLocalFile(BSTR bstrPath, BSTR bstrAlgorithm, BSTR* pbstrHex) override;
    STDMETHODIMP get_VerifyTransfers(VARIANT_BOOL* pbVerify) override;
    STDMETHODIMP put_VerifyTransfers(VARIANT_BOOL bVerify) override;
    // IFtpClient3: operations that return at once (FtpClient_Async.cpp)
    STDMETHODIMP StartGetFile(BSTR bstrRemoteFileName, BSTR bstrLocalFileName, int* pnRes) override;
    STDMETHODIMP StartPutFile(BSTR bstrLocalFileName, BSTR bstrRemoteFileName, int* pnRes) override;
    STDMETHODIMP StartResumeFile(BSTR bstrRemoteFileName, BSTR bstrLocalFileName, int* pnRes) override;
    STDMETHODIMP StartResumePutFile(BSTR bstrLocalFileName, BSTR bstrRemoteFileName, int* pnRes) override;
    STDMETHODIMP StartSyncFolders(BSTR bstrLocal, BSTR bstrRemote, LONG nDirection, LONG nOptions,
                                  int* pnRes) override;
    STDMETHODIMP Wait(LONG nMilliseconds, VARIANT_BOOL* pbDone) override;
    STDMETHODIMP get_Busy(VARIANT_BOOL* pbBusy) override;
    STDMETHODIMP get_AsyncResult(LONG* phrResult) override;
    STDMETHODIMP get_AsyncReplyCode(LONG* pnReplyCode) override;
    STDMETHODIMP get_AsyncSyncResult(IDispatch** ppResult) override;
    // IFtpClient3: the way out and the authorities trusted (FtpClient_Net.cpp)
    STDMETHODIMP get_Proxy(BSTR* pbstrUrl) override;
    STDMETHODIMP put_Proxy(BSTR bstrUrl) override;
    STDMETHODIMP get_TrustedCertificates(BSTR* pbstrPath) override;
    STDMETHODIMP put_TrustedCertificates(BSTR bstrPath) override;

    // IConnectionPointContainer: the one point, for _IFtpClientEvents.
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // IProvideClassInfo2: the class's information, and its source interface.
    STDMETHODIMP GetClassInfo(ITypeInfo** ppTI) override;
    STDMETHODIMP GetGUID(DWORD dwGuidKind, GUID* pGUID) override;

    // ISupportErrorInfo: S_OK for each interface the object answers to but IUnknown.
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;
    // IFtpSyncPlan::Apply of a plan this object made (FtpClient_Sync.cpp).
    HRESULT ApplySyncPlan(SSyncJobHolder& holder, int* pnRes);

private:
    // The non-delegating unknown: the object's identity and reference count.
    class CInnerUnknown final : public IUnknown {
    public:
        explicit CInnerUnknown(CFtpClient& owner) : m_owner(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        // A reference, unless the count is already 0 (the object is going).
        bool TryAddRef();

    private:
        CFtpClient& m_owner;
        std::atomic<ULONG> m_cRef{1};
    };

    explicit CFtpClient(IUnknown* pOuter);
    ~CFtpClient();
    CFtpClient(const CFtpClient&) = delete;
    CFtpClient& operator=(const CFtpClient&) = delete;
    bool IsAggregated() const { return m_pOuter != &m_inner; }

    // The code page of remote names, paths and the text that comes back:
    // the one the engine's connection speaks.
    plat::ECodePage RemoteCodePage() const { return ConnectionCodePage(m_ftp); }
    // The last server certificate's fingerprint, or its subject, as a new BSTR.
    HRESULT HandOutCertificate(bool bFingerprint, BSTR* pbstrOut);

    // One reference to the object (its controlling unknown) for the length
    // of a call that can fire events: a handler may drop the host's last one,
    // and the object must go only once the call is over. It keeps the
    // unknown, never the object, as the object may be gone when it releases.
    class CCallHold {
    public:
        explicit CCallHold(IUnknown* pOwner) : m_pOwner(pOwner) { m_pOwner->AddRef(); }
        ~CCallHold() { m_pOwner->Release(); }
        CCallHold(const CCallHold&) = delete;
        CCallHold& operator=(const CCallHold&) = delete;

    private:
        IUnknown* const m_pOwner;
    };

    // Every method that sends a command runs its engine call through here,
    // holding the object meanwhile: while an event is delivered, or an
    // operation started by a Start method runs, it is refused (FTP_E_BUSY,
    // *pnRes 0 when there is one) and sends nothing; otherwise fn runs
    // Guarded. pszFunction is the calling method's, for its error object
    // (Guarded).
    template <class F>
    HRESULT Command(int* pnRes, F fn, const char* pszFunction = FTP_CALLER_FUNCTION) noexcept
    {
        const CCallHold hold(m_pOuter);
        return HeldCommand(pnRes, fn, pszFunction);
    }
    // Command, for a method that holds the object itself for longer.
    template <class F>
    HRESULT HeldCommand(int* pnRes, F fn, const char* pszFunction = FTP_CALLER_FUNCTION) noexcept
    {
        return Guarded(
            [&] {
                const bool bDelivering = m_eventPoint.IsDelivering();
                if (bDelivering || m_bAsyncBusy.load(std::memory_order_acquire)) {
                    if (pnRes)
                        *pnRes = 0;
                    return RefuseBusy(bDelivering);
                }
                return fn();
            },
            pszFunction);
    }
    // The body of a method: nothing thrown gets out, and when pszFunction
    // is one of the object's methods (the caller's own name by default),
    // its call's error object is set (ErrorInfo.h). Called from inside a
    // lambda of a method, it only guards: the method's own call reports.
    template <class F>
    HRESULT Guarded(F fn, const char* pszFunction = FTP_CALLER_FUNCTION) noexcept
    {
        return ReportedCall(pszFunction, fn);
    }
    // FTP_E_BUSY, described: an event under way, else a Start operation.
    static HRESULT RefuseBusy(bool bDelivering);

    // Folder runs (FtpClient_Sync.cpp): the settings a run takes, and the
    // run under way, which Abort cancels (under m_mutexSync).
    struct SSyncSettings {
        std::u16string strInclude, strExclude;
        LONG nTimeTolerance = 2;
        LONG nMaxDeletes = -1;
        LONG nConnections = 1;
        LONG nServerZone = 0;
    };
    HRESULT RunSyncJob(SSyncJobHolder& holder, bool bCompare, bool bApply, int* pnRes);
    // CompareFolders' and SyncFolders' body: the checks, then RunFolderRun
    // under the busy rule.
    HRESULT StartFolderRun(BSTR bstrLocal, BSTR bstrRemote, LONG nDirection, LONG nOptions, bool bApply,
                           IDispatch** ppPlan, int* pnRes);
    // The walk and, with bApply, the work, giving the plan or result.
    HRESULT RunFolderRun(BSTR bstrLocal, BSTR bstrRemote, LONG nDirection, LONG nOptions, bool bApply,
                         IDispatch** ppPlan, int* pnRes);
    // True when a folder run was under way and is now told to stop.
    bool CancelFolderRun();
    std::mutex m_mutexSync;
    SSyncSettings m_sync;
    ftpsync::CSyncRunner* m_pSyncRunner = nullptr;

    // The enumeration: fetches a listing (touching no state), drops the
    // listing held, hands out one entry. The last two run under m_csEnumeration.
    // *pbMachine tells whether the text is an MLSD listing.
    HRESULT FetchListing(BSTR pSearc, std::unique_ptr<char[]>& text, bool* pbMachine);
    void ReleaseListing();
    // The next entry from the cursor on, or nEndStatus at the listing's end.
    HRESULT ReturnEntry(FtpFileAttributes* pOut, int* piStatus, int nEndStatus);

    // ---- Operations that return at once (FtpClient_Async.cpp) ----
    // What a Start method's worker runs: the blocking twin's engine call,
    // with pnRes and, for the folders, the result object.
    using AsyncWork = std::function<HRESULT(int* pnRes, CRef<IDispatch>* pResult)>;
    struct SAsyncOperation {
        const OLECHAR* pszName = nullptr;  // for Completed: "GetFile", ...
        AsyncWork work;
        bool bFolders = false;  // its result object becomes AsyncSyncResult
    };
    // Refuses as the twin would (busy, arguments through prepare, not
    // connected), then starts op on a worker and returns at once.
    HRESULT StartAsync(const OLECHAR* pszName, int* pnRes, const std::function<HRESULT(SAsyncOperation&)>& prepare);
    // Makes the worker and starts op on it; false when the system gives none.
    bool LaunchAsync(const SAsyncOperation& op);
    // The worker's course: the work, the results, Completed.
    void RunAsync(const SAsyncOperation& op);
    // Completed, on the thread events go to.
    void FireCompleted(const OLECHAR* pszName, HRESULT hr, int nRes);
    // On the starting apartment's thread: an event the worker posted there.
    struct SPostedEvent;
    void DeliverPosted(const std::shared_ptr<SPostedEvent>& event, std::uint64_t nGeneration);
    void DeliverCompleted(const OLECHAR* pszName, HRESULT hr, int nRes, std::uint64_t nGeneration);
    // Called when the last reference goes: true when it went on a worker of
    // the object's, which then deletes the object as its last act, the
    // operation aborted and nothing more fired.
    bool DefersDeletion();
    // Before the object goes: the operation aborted, every worker gone,
    // nothing more posted or fired.
    void EndAsync();

    // Takes the events of an operation's worker over: on a single-threaded
    // apartment's operation, posts them to its queue.
    class CAsyncRelay final : public IEventRelay {
    public:
        explicit CAsyncRelay(CFtpClient& owner) : m_owner(owner) {}
        bool Relay(DISPID dispid, const DISPPARAMS& params, VARIANT_BOOL* pbByRef, bool bBlocksCommands) override;

    private:
        CFtpClient& m_owner;
    };
    // A reference for the length of a delivery on the starting apartment's
    // thread, unless the object is going already.
    class CDeliveryHold {
    public:
        explicit CDeliveryHold(CFtpClient& owner);
        ~CDeliveryHold();
        CDeliveryHold(const CDeliveryHold&) = delete;
        CDeliveryHold& operator=(const CDeliveryHold&) = delete;
        bool Held() const { return m_bHeld; }

    private:
        IUnknown* const m_pOwner;
        bool m_bHeld;
    };

    // ---- Folders: SyncFolders' two halves, so that StartSyncFolders does
    // exactly its work on a worker (the folders' own file gives them).
    // The arguments checked as SyncFolders checks them, on the caller's thread.
    HRESULT CheckSyncFolders(BSTR bstrLocal, BSTR bstrRemote, LONG nDirection, LONG nOptions, int* pnRes);
    // The work itself, without the busy rule (it runs on the worker).
    HRESULT RunSyncFolders(BSTR bstrLocal, BSTR bstrRemote, LONG nDirection, LONG nOptions, IDispatch** ppResult,
                           int* pnRes);

    // Taken first and released last, so the module stays loaded while any
    // part of the object is still being built or torn down.
    CModuleLock m_moduleLock;
    CInnerUnknown m_inner;
    IUnknown* const m_pOuter;  // the controlling unknown; not counted, it owns us

    CFtpAPI m_ftp;
    CConnectionPoint m_eventPoint;
    CFtpEvents m_events;

    // The operation started by a Start method, and the last one's results.
    std::mutex m_csAsync;                     // guards what follows up to the signals
    std::atomic<bool> m_bAsyncBusy{false};    // from a start until just before Completed
    std::atomic<bool> m_bAsyncStop{false};    // Abort, Cancel or the last release: stop it
    std::atomic<bool> m_bAsyncOrphaned{false};  // the object is going: fire nothing more
    std::atomic<asyncthread::ThreadToken> m_deletingThread{0};  // the worker to delete the object
    HRESULT m_hrAsync = S_OK;
    int m_nAsyncReply = 0;
    CRef<IDispatch> m_asyncSyncResult;
    std::uint64_t m_nAsyncGeneration = 0;       // counts the starts
    asyncthread::ThreadToken m_asyncStarter = 0;  // the thread that started the last one
    std::shared_ptr<asyncthread::CApartmentQueue> m_asyncQueue;  // its apartment's, or null
    // Every queue the object's events were posted to, kept until it goes, so
    // that none runs a piece of it afterwards (one per starting apartment).
    std::vector<std::shared_ptr<asyncthread::CApartmentQueue>> m_queuesUsed;
    // The workers not yet joined: the last one, and one still ending.
    std::vector<std::unique_ptr<asyncthread::CWorkerThread>> m_workers;
    asyncthread::CSignal m_asyncEnded{true};      // no operation runs
    asyncthread::CSignal m_asyncDelivered{true};  // and its Completed was delivered
    CAsyncRelay m_relay{*this};
    // Guards the walk's state below, so that walks from several threads at
    // once never read a listing another has released. Never held across a
    // network call.
    plat::CRecursiveLock m_csEnumeration;
    std::unique_ptr<char[]> m_listText;  // the listing held by an enumeration, as it came
    const char* m_pNext = nullptr;       // the cursor into it; null when no walk is held
    const char* m_pListEnd = nullptr;    // the end of its text
    bool m_bMachineList = false;         // m_listText is an MLSD listing
    plat::ECodePage m_listCodePage = plat::ECodePage::System;  // of its names
    plat::SUtcTime m_listNow{};          // the clock when it came, for year-less dates
};
