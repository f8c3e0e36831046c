// IFtpClient3: operations that start, return at once and report their end.
//
// A Start method refuses exactly what its blocking twin refuses, on the
// caller's thread, and then runs the twin's engine call on a worker thread
// of the object's own; the engine stays synchronous. While it runs, every
// method that sends a command is refused with FTP_E_BUSY (CFtpClient::
// HeldCommand); Abort, the transfer status and the properties work from any
// thread.
//
// Where the events go: an operation started on a thread of a single-threaded
// apartment has all of its events (Progress, CommandSent, ReplyReceived, the
// folders' and Completed) posted to that apartment's queue and delivered on
// that thread, in order, whenever it dispatches its messages; a handler's
// Cancel there aborts the transfer. Started from the multi-threaded
// apartment, they fire on the worker. Completed comes once per start, after
// Busy is false and the results are kept, and does not count as a delivery
// that refuses commands, so that its handler may start the next operation.
//
// The last reference going while an operation runs aborts it, waits for the
// worker and fires nothing more; when it goes inside a handler on the worker
// itself, the worker deletes the object as its last act.
#include "FtpClient.h"

#include <algorithm>
#include <utility>

#include "ArgumentChecks.h"

namespace {

const OLECHAR kGetFile[] = {'G', 'e', 't', 'F', 'i', 'l', 'e', 0};
const OLECHAR kPutFile[] = {'P', 'u', 't', 'F', 'i', 'l', 'e', 0};
const OLECHAR kResumeFile[] = {'R', 'e', 's', 'u', 'm', 'e', 'F', 'i', 'l', 'e', 0};
const OLECHAR kResumePutFile[] = {'R', 'e', 's', 'u', 'm', 'e', 'P', 'u', 't', 'F', 'i', 'l', 'e', 0};
const OLECHAR kSyncFolders[] = {'S', 'y', 'n', 'c', 'F', 'o', 'l', 'd', 'e', 'r', 's', 0};

// A copy of a BSTR argument for the worker; null stays null.
std::shared_ptr<CBstr> CopyBstr(BSTR bstr)
{
    auto copy = std::make_shared<CBstr>(bstr ? SysAllocStringLen(bstr, SysStringLen(bstr)) : nullptr);
    if (bstr && !copy->Get())
        throw std::bad_alloc();
    return copy;
}

// One argument of an event, kept past the firing: text copied, a
// VARIANT_BOOL by reference (Cancel) remembered as such.
struct SArgument {
    VARIANT value;
    bool bByRefBool = false;
};

}  // namespace

struct CFtpClient::SPostedEvent {
    DISPID dispid = 0;
    bool bBlocksCommands = true;
    std::vector<SArgument> args;  // in DISPPARAMS order

    ~SPostedEvent()
    {
        for (SArgument& arg : args)
            VariantClear(&arg.value);
    }
};

// ---- Starting --------------------------------------------------------------

HRESULT CFtpClient::StartAsync(const OLECHAR* pszName, int* pnRes,
                               const std::function<HRESULT(SAsyncOperation&)>& prepare)
{
    const CCallHold hold(m_pOuter);
    if (m_eventPoint.IsDelivering() || m_bAsyncBusy.load()) {
        *pnRes = 0;
        return FTP_E_BUSY;
    }
    return Guarded([&] {
        SAsyncOperation op;
        op.pszName = pszName;
        HRESULT hr = prepare(op);
        if (FAILED(hr))
            return hr;
        if (m_ftp.IsConnected() != S_OK) {
            *pnRes = 0;
            return FTP_E_NOT_CONNECTED;
        }
        if (m_bAsyncBusy.exchange(true)) {
            *pnRes = 0;
            return FTP_E_BUSY;
        }
        bool bStarted = false;
        try {
            bStarted = LaunchAsync(op);
        } catch (...) {
            bStarted = false;  // no memory: nothing runs
        }
        *pnRes = 0;
        if (!bStarted) {
            std::lock_guard<std::mutex> lock(m_csAsync);
            m_asyncQueue.reset();
            m_bAsyncBusy.store(false);
            m_asyncEnded.Set();
            m_asyncDelivered.Set();
            return E_OUTOFMEMORY;
        }
        return S_OK;
    });
}

bool CFtpClient::LaunchAsync(const SAsyncOperation& op)
{
    // A worker still ending (its Completed delivered or on its way) is
    // waited for, unless this is that worker, in its Completed handler.
    std::vector<std::unique_ptr<asyncthread::CWorkerThread>> ended;
    {
        std::lock_guard<std::mutex> lock(m_csAsync);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if ((*it)->IsCurrent()) {
                ++it;
            } else {
                ended.push_back(std::move(*it));
                it = m_workers.erase(it);
            }
        }
    }
    ended.clear();
    std::shared_ptr<asyncthread::CApartmentQueue> queue;
    if (asyncthread::InSingleThreadedApartment()) {
        queue = asyncthread::QueueOfThisApartment();
        if (!queue)
            return false;
    }
    auto worker = std::make_unique<asyncthread::CWorkerThread>();
    std::lock_guard<std::mutex> lock(m_csAsync);
    m_workers.reserve(m_workers.size() + 1);
    if (queue && std::find(m_queuesUsed.begin(), m_queuesUsed.end(), queue) == m_queuesUsed.end())
        m_queuesUsed.push_back(queue);
    ++m_nAsyncGeneration;
    m_asyncStarter = asyncthread::CurrentThread();
    m_asyncQueue = std::move(queue);
    m_bAsyncStop.store(false);
    m_asyncEnded.Reset();
    m_asyncDelivered.Reset();
    // Observed, sinks or none, so that a stop asked for before the transfer
    // has begun takes at its first step.
    m_events.HoldObserving(true);
    // A worker whose events are posted calls no object: it needs no apartment.
    if (!worker->Start([this, op] { RunAsync(op); }, !m_asyncQueue)) {
        m_events.HoldObserving(false);
        return false;
    }
    m_workers.push_back(std::move(worker));
    return true;
}

STDMETHODIMP CFtpClient::StartGetFile(BSTR bstrRemoteFileName, BSTR bstrLocalFileName, int* pnRes)
{
    HRESULT hr = CheckDownloadNames(bstrRemoteFileName, bstrLocalFileName, pnRes);
    if (FAILED(hr))
        return hr;
    return StartAsync(kGetFile, pnRes, [&](SAsyncOperation& op) {
        CTextArg remote(bstrRemoteFileName, RemoteCodePage()), local = LocalName(bstrLocalFileName);
        if (!CFtpAPI::TransferArgumentsValid(local, remote)) {
            *pnRes = 0;
            return E_INVALIDARG;
        }
        op.work = [this, r = remote.Text(), l = local.Text()](int* pn, CRef<IDispatch>*) {
            return m_ftp.GetFile(r.c_str(), l.c_str(), pn);
        };
        return S_OK;
    });
}

STDMETHODIMP CFtpClient::StartResumeFile(BSTR bstrRemoteFileName, BSTR bstrLocalFileName, int* pnRes)
{
    HRESULT hr = CheckDownloadNames(bstrRemoteFileName, bstrLocalFileName, pnRes);
    if (FAILED(hr))
        return hr;
    return StartAsync(kResumeFile, pnRes, [&](SAsyncOperation& op) {
        CTextArg remote(bstrRemoteFileName, RemoteCodePage()), local = LocalName(bstrLocalFileName);
        if (!CFtpAPI::TransferArgumentsValid(local, remote)) {
            *pnRes = 0;
            return E_INVALIDARG;
        }
        op.work = [this, r = remote.Text(), l = local.Text()](int* pn, CRef<IDispatch>*) {
            return m_ftp.ResumeFile(r.c_str(), l.c_str(), pn);
        };
        return S_OK;
    });
}

STDMETHODIMP CFtpClient::StartPutFile(BSTR bstrLocalFileName, BSTR bstrRemoteFileName, int* pnRes)
{
    HRESULT hr = CheckUploadNames(bstrLocalFileName, bstrRemoteFileName, pnRes);
    if (FAILED(hr))
        return hr;
    return StartAsync(kPutFile, pnRes, [&](SAsyncOperation& op) {
        CTextArg local = LocalName(bstrLocalFileName), remote(bstrRemoteFileName, RemoteCodePage());
        if (!CFtpAPI::TransferArgumentsValid(local, remote)) {
            *pnRes = 0;
            return E_INVALIDARG;
        }
        op.work = [this, r = remote.Text(), l = local.Text()](int* pn, CRef<IDispatch>*) {
            return m_ftp.PutFile(l.c_str(), r.c_str(), pn);
        };
        return S_OK;
    });
}

STDMETHODIMP CFtpClient::StartResumePutFile(BSTR bstrLocalFileName, BSTR bstrRemoteFileName, int* pnRes)
{
    HRESULT hr = CheckUploadNames(bstrLocalFileName, bstrRemoteFileName, pnRes);
    if (FAILED(hr))
        return hr;
    return StartAsync(kResumePutFile, pnRes, [&](SAsyncOperation& op) {
        CTextArg local = LocalName(bstrLocalFileName), remote(bstrRemoteFileName, RemoteCodePage());
        if (!CFtpAPI::TransferArgumentsValid(local, remote)) {
            *pnRes = 0;
            return E_INVALIDARG;
        }
        op.work = [this, r = remote.Text(), l = local.Text()](int* pn, CRef<IDispatch>*) {
            return m_ftp.ResumePutFile(l.c_str(), r.c_str(), pn);
        };
        return S_OK;
    });
}

STDMETHODIMP CFtpClient::StartSyncFolders(BSTR bstrLocal, BSTR bstrRemote, LONG nDirection, LONG nOptions, int* pnRes)
{
    if (!pnRes)
        return E_POINTER;
    HRESULT hr = CheckSyncFolders(bstrLocal, bstrRemote, nDirection, nOptions, pnRes);
    if (FAILED(hr))
        return hr;
    return StartAsync(kSyncFolders, pnRes, [&](SAsyncOperation& op) {
        std::shared_ptr<CBstr> local = CopyBstr(bstrLocal), remote = CopyBstr(bstrRemote);
        op.work = [this, local, remote, nDirection, nOptions](int* pn, CRef<IDispatch>* pResult) {
            return RunSyncFolders(local->Get(), remote->Get(), nDirection, nOptions, pResult->Receive(), pn);
        };
        op.bFolders = true;
        return S_OK;
    });
}

// ---- The worker --------------------------------------------------------------

void CFtpClient::RunAsync(const SAsyncOperation& op)
{
    HRESULT hr = FTP_E_TRANSFER_ABORTED;
    int nRes = 0;
    CRef<IDispatch> result;
    // Aborted before it began: nothing is sent and no local file touched.
    if (!m_bAsyncStop.load())
        hr = Guarded([&] { return op.work(&nRes, &result); });
    m_events.HoldObserving(false);
    std::shared_ptr<asyncthread::CApartmentQueue> queue;
    std::uint64_t nGeneration = 0;
    {
        std::lock_guard<std::mutex> lock(m_csAsync);
        m_hrAsync = hr;
        m_nAsyncReply = nRes;
        if (op.bFolders)
            m_asyncSyncResult = std::move(result);
        nGeneration = m_nAsyncGeneration;
        queue = m_asyncQueue;
        m_bAsyncStop.store(m_bAsyncOrphaned.load());
        m_bAsyncBusy.store(false);
    }
    m_asyncEnded.Set();
    if (m_bAsyncOrphaned.load()) {
        m_asyncDelivered.Set();
    } else if (queue) {
        const OLECHAR* pszName = op.pszName;
        try {
            queue->Post(this, [this, pszName, hr, nRes, nGeneration] {
                DeliverCompleted(pszName, hr, nRes, nGeneration);
            });
        } catch (...) {
            m_asyncDelivered.Set();  // no memory for Completed: it is lost, and no one waits for it
        }
    } else {
        FireCompleted(op.pszName, hr, nRes);
        // Unless its handler started the next one, whose Completed is to come.
        std::lock_guard<std::mutex> lock(m_csAsync);
        if (nGeneration == m_nAsyncGeneration)
            m_asyncDelivered.Set();
    }
    // The last reference went in a handler on this thread: the object is
    // this thread's to delete, and nothing of it is touched after.
    if (m_deletingThread.load() == asyncthread::CurrentThread())
        delete this;
}

void CFtpClient::FireCompleted(const OLECHAR* pszName, HRESULT hr, int nRes)
{
    if (!m_eventPoint.HasSinks())
        return;
    CBstr name(SysAllocString(pszName));
    VARIANT args[3];
    for (VARIANT& v : args)
        VariantInit(&v);
    args[0].vt = VT_I4;
    args[0].lVal = nRes;
    args[1].vt = VT_I4;
    args[1].lVal = hr;
    args[2].vt = VT_BSTR;
    args[2].bstrVal = name.Get();
    DISPPARAMS params = {};
    params.rgvarg = args;
    params.cArgs = 3;
    m_eventPoint.Fire(kDispidCompleted, params, nullptr, false);
}

bool CFtpClient::CAsyncRelay::Relay(DISPID dispid, const DISPPARAMS& params, VARIANT_BOOL* pbByRef,
                                    bool bBlocksCommands)
{
    CFtpClient& o = m_owner;
    // The object is going: nothing more, from any thread (its host's thread
    // may be waiting for the worker, and a sink there would wait for it).
    if (o.m_bAsyncOrphaned.load())
        return true;
    // While an operation runs nothing else fires (every command is refused),
    // so an event from any thread but the starting one is the operation's:
    // its worker's, or a thread of the worker's own. Started in the
    // multi-threaded apartment, it is fired where it is.
    std::shared_ptr<asyncthread::CApartmentQueue> queue;
    std::uint64_t nGeneration = 0;
    {
        std::lock_guard<std::mutex> lock(o.m_csAsync);
        if (!o.m_bAsyncBusy.load() || o.m_asyncStarter == asyncthread::CurrentThread())
            return false;
        queue = o.m_asyncQueue;
        nGeneration = o.m_nAsyncGeneration;
    }
    if (!queue)
        return false;
    try {
        auto event = std::make_shared<SPostedEvent>();
        event->dispid = dispid;
        event->bBlocksCommands = bBlocksCommands;
        event->args.resize(params.cArgs);
        for (UINT i = 0; i < params.cArgs; ++i) {
            const VARIANT& from = params.rgvarg[i];
            SArgument& to = event->args[i];
            VariantInit(&to.value);
            if (from.vt == (VT_BYREF | VT_BOOL)) {
                to.bByRefBool = true;
                to.value.vt = VT_BOOL;
                to.value.boolVal = VARIANT_FALSE;
            } else if (from.vt == VT_BSTR) {
                to.value.vt = VT_BSTR;
                to.value.bstrVal = from.bstrVal ? SysAllocStringLen(from.bstrVal, SysStringLen(from.bstrVal)) : nullptr;
                if (from.bstrVal && !to.value.bstrVal)
                    throw std::bad_alloc();
            } else {
                to.value = from;  // numbers, dates and truth values: the events carry nothing else
            }
        }
        queue->Post(&o, [&o, event, nGeneration] { o.DeliverPosted(event, nGeneration); });
    } catch (...) {
        // An event that cannot be copied is not delivered.
    }
    // A handler's Cancel there arrives later: it stops the transfer at its next step.
    if (pbByRef)
        *pbByRef = o.m_bAsyncStop.load() ? VARIANT_TRUE : VARIANT_FALSE;
    return true;
}

// ---- Delivery on the starting apartment's thread ------------------------------

CFtpClient::CDeliveryHold::CDeliveryHold(CFtpClient& owner)
    : m_pOwner(owner.m_pOuter),
      m_bHeld(owner.IsAggregated() ? (owner.m_pOuter->AddRef(), true) : owner.m_inner.TryAddRef())
{
}

CFtpClient::CDeliveryHold::~CDeliveryHold()
{
    if (m_bHeld)
        m_pOwner->Release();
}

void CFtpClient::DeliverPosted(const std::shared_ptr<SPostedEvent>& event, std::uint64_t nGeneration)
{
    const CDeliveryHold hold(*this);
    if (!hold.Held() || m_bAsyncOrphaned.load())
        return;
    std::vector<VARIANT> args(event->args.size());
    VARIANT_BOOL bCancel = VARIANT_FALSE;
    VARIANT_BOOL* pbCancel = nullptr;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const SArgument& arg = event->args[i];
        args[i] = arg.value;  // the event keeps its own: the sinks only read
        if (arg.bByRefBool) {
            args[i].vt = VT_BYREF | VT_BOOL;
            args[i].pboolVal = &bCancel;
            pbCancel = &bCancel;
        }
    }
    DISPPARAMS params = {};
    params.rgvarg = args.data();
    params.cArgs = static_cast<UINT>(args.size());
    m_eventPoint.Fire(event->dispid, params, pbCancel, event->bBlocksCommands);
    if (bCancel == VARIANT_FALSE)
        return;
    bool bStop = false;
    {
        std::lock_guard<std::mutex> lock(m_csAsync);
        bStop = nGeneration == m_nAsyncGeneration && m_bAsyncBusy.load();
        if (bStop)
            m_bAsyncStop.store(true);
    }
    int nIgnored = 0;
    if (bStop)
        m_ftp.Abort(&nIgnored);
}

void CFtpClient::DeliverCompleted(const OLECHAR* pszName, HRESULT hr, int nRes, std::uint64_t nGeneration)
{
    const CDeliveryHold hold(*this);
    if (!hold.Held() || m_bAsyncOrphaned.load())
        return;
    std::shared_ptr<asyncthread::CApartmentQueue> queue;  // released after the event, on this thread
    {
        std::lock_guard<std::mutex> lock(m_csAsync);
        if (nGeneration == m_nAsyncGeneration) {
            // A Wait in the handler finds nothing left to wait for.
            m_asyncDelivered.Set();
            queue = std::move(m_asyncQueue);
        }
    }
    FireCompleted(pszName, hr, nRes);
}

// ---- The end of the object -----------------------------------------------------

bool CFtpClient::DefersDeletion()
{
    {
        std::lock_guard<std::mutex> lock(m_csAsync);
        bool bOnWorker = false;
        for (const auto& worker : m_workers)
            bOnWorker = bOnWorker || worker->IsCurrent();
        if (!bOnWorker)
            return false;
        m_bAsyncOrphaned.store(true);
        m_bAsyncStop.store(true);
        m_deletingThread.store(asyncthread::CurrentThread());
    }
    int nIgnored = 0;
    m_ftp.Abort(&nIgnored);
    return true;
}

void CFtpClient::EndAsync()
{
    std::vector<std::unique_ptr<asyncthread::CWorkerThread>> workers;
    std::vector<std::shared_ptr<asyncthread::CApartmentQueue>> queues;
    {
        std::lock_guard<std::mutex> lock(m_csAsync);
        m_bAsyncOrphaned.store(true);
        m_bAsyncStop.store(true);
        workers = std::move(m_workers);
        m_workers.clear();
        queues = std::move(m_queuesUsed);
        m_queuesUsed.clear();
        m_asyncQueue.reset();
    }
    int nIgnored = 0;
    m_ftp.Abort(&nIgnored);
    for (auto& worker : workers) {
        if (worker->IsCurrent())
            worker->Detach();  // this thread deletes the object as its last act
        else
            worker->Join();
    }
    for (const auto& queue : queues)
        queue->Forget(this);
}

// ---- Waiting and the results -------------------------------------------------

STDMETHODIMP CFtpClient::Wait(LONG nMilliseconds, VARIANT_BOOL* pbDone)
{
    if (!pbDone)
        return E_POINTER;
    *pbDone = VARIANT_FALSE;
    if (nMilliseconds < -1)
        return E_INVALIDARG;
    // Handlers run while it waits; one may drop the host's last reference.
    const CCallHold hold(m_pOuter);
    bool bMine = false;
    {
        std::lock_guard<std::mutex> lock(m_csAsync);
        bMine = m_asyncStarter == asyncthread::CurrentThread();
    }
    // The thread that started it waits for its Completed too, which comes
    // on that thread when started in a single-threaded apartment.
    asyncthread::CSignal& signal = bMine ? m_asyncDelivered : m_asyncEnded;
    *pbDone = signal.WaitPumping(nMilliseconds) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CFtpClient::get_Busy(VARIANT_BOOL* pbBusy)
{
    if (!pbBusy)
        return E_POINTER;
    *pbBusy = m_bAsyncBusy.load() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CFtpClient::get_AsyncResult(LONG* phrResult)
{
    if (!phrResult)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_csAsync);
    *phrResult = m_hrAsync;
    return S_OK;
}

STDMETHODIMP CFtpClient::get_AsyncReplyCode(LONG* pnReplyCode)
{
    if (!pnReplyCode)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_csAsync);
    *pnReplyCode = m_nAsyncReply;
    return S_OK;
}

STDMETHODIMP CFtpClient::get_AsyncSyncResult(IDispatch** ppResult)
{
    if (!ppResult)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_csAsync);
    *ppResult = m_asyncSyncResult.Get();
    if (*ppResult)
        (*ppResult)->AddRef();
    return S_OK;
}
