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
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Bstr.h"
#include "ComBoundary.h"
#include "ConnectionPoint.h"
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

class CFtpClient final : public IFtpClient3, public IConnectionPointContainer, public IProvideClassInfo2 {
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
    // holding the object meanwhile: while an event is delivered it is
    // refused (FTP_E_BUSY, *pnRes 0 when there is one) and sends nothing;
    // otherwise fn runs Guarded.
    template <class F>
    HRESULT Command(int* pnRes, F fn) noexcept
    {
        const CCallHold hold(m_pOuter);
        return HeldCommand(pnRes, fn);
    }
    // Command, for a method that holds the object itself for longer.
    template <class F>
    HRESULT HeldCommand(int* pnRes, F fn) noexcept
    {
        if (m_eventPoint.IsDelivering()) {
            if (pnRes)
                *pnRes = 0;
            return FTP_E_BUSY;
        }
        return Guarded(fn);
    }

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
    HRESULT StartFolderRun(BSTR bstrLocal, BSTR bstrRemote, LONG nDirection, LONG nOptions, bool bApply,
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

    // Taken first and released last, so the module stays loaded while any
    // part of the object is still being built or torn down.
    CModuleLock m_moduleLock;
    CInnerUnknown m_inner;
    IUnknown* const m_pOuter;  // the controlling unknown; not counted, it owns us

    CFtpAPI m_ftp;
    CConnectionPoint m_eventPoint;
    CFtpEvents m_events;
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
