#include "ConnectionPoint.h"

#include <new>

#include "SnapshotEnum.h"

namespace {

// Counts one delivery under way for the lifetime of the mark, for IsDelivering.
class CDelivery {
public:
    explicit CDelivery(std::atomic<int>& nDelivering) : m_nDelivering(nDelivering)
    {
        m_nDelivering.fetch_add(1, std::memory_order_acq_rel);
    }
    ~CDelivery() { m_nDelivering.fetch_sub(1, std::memory_order_acq_rel); }
    CDelivery(const CDelivery&) = delete;
    CDelivery& operator=(const CDelivery&) = delete;

private:
    std::atomic<int>& m_nDelivering;
};

}  // namespace

CConnectionPoint::CConnectionPoint(IUnknown* pOwner, IConnectionPointContainer* pContainer, REFIID riidSource)
    : m_pOwner(pOwner), m_pContainer(pContainer), m_iidSource(riidSource)
{
}

CConnectionPoint::~CConnectionPoint()
{
    // Sinks nobody unadvised go with the object.
    for (const SSink& sink : m_sinks)
        m_table->RevokeInterfaceFromGlobal(sink.dwTableCookie);
}

STDMETHODIMP CConnectionPoint::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
        AddRef();
        *ppv = static_cast<IConnectionPoint*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CConnectionPoint::AddRef() { return m_pOwner->AddRef(); }

STDMETHODIMP_(ULONG) CConnectionPoint::Release() { return m_pOwner->Release(); }

STDMETHODIMP CConnectionPoint::GetConnectionInterface(IID* pIID)
{
    if (!pIID)
        return E_POINTER;
    *pIID = m_iidSource;
    return S_OK;
}

STDMETHODIMP CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC)
        return E_POINTER;
    m_pContainer->AddRef();
    *ppCPC = m_pContainer;
    return S_OK;
}

HRESULT CConnectionPoint::Table(IGlobalInterfaceTable** ppTable)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_table) {
        HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IGlobalInterfaceTable, m_table.ReceiveVoid());
        if (FAILED(hr))
            return hr;
    }
    m_table->AddRef();
    *ppTable = m_table.Get();
    return S_OK;
}

STDMETHODIMP CConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    if (!pdwCookie)
        return E_POINTER;
    *pdwCookie = 0;
    if (!pUnkSink)
        return E_POINTER;
    return Guarded([&] {
        // The sink must speak the source interface; it is called through its IDispatch.
        CRef<IDispatch> sink, dispatch;
        if (FAILED(pUnkSink->QueryInterface(m_iidSource, sink.ReceiveVoid())) || !sink)
            return CONNECT_E_CANNOTCONNECT;
        if (FAILED(sink->QueryInterface(IID_IDispatch, dispatch.ReceiveVoid())) || !dispatch)
            return CONNECT_E_CANNOTCONNECT;
        CRef<IGlobalInterfaceTable> table;
        HRESULT hr = Table(table.Receive());
        if (FAILED(hr))
            return hr;
        DWORD dwTableCookie = 0;
        if (FAILED(hr = table->RegisterInterfaceInGlobal(sink.Get(), IID_IDispatch, &dwTableCookie)))
            return hr;
        try {
            std::lock_guard<std::mutex> lock(m_mutex);
            DWORD dwCookie = ++m_dwLastCookie;
            if (dwCookie == 0)
                dwCookie = ++m_dwLastCookie;  // 0 is never a cookie
            m_sinks.push_back(SSink{dwCookie, dwTableCookie});
            CountSinks();
            *pdwCookie = dwCookie;
        } catch (const std::bad_alloc&) {
            table->RevokeInterfaceFromGlobal(dwTableCookie);
            return E_OUTOFMEMORY;
        }
        return S_OK;
    });
}

STDMETHODIMP CConnectionPoint::Unadvise(DWORD dwCookie)
{
    SSink removed{};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_sinks.begin();
        while (it != m_sinks.end() && it->dwCookie != dwCookie)
            ++it;
        if (dwCookie == 0 || it == m_sinks.end())
            return CONNECT_E_NOCONNECTION;
        removed = *it;
        m_sinks.erase(it);
        CountSinks();
    }
    // Outside the lock: releasing a sink of another apartment is a call to it.
    m_table->RevokeInterfaceFromGlobal(removed.dwTableCookie);
    return S_OK;
}

STDMETHODIMP CConnectionPoint::EnumConnections(IEnumConnections** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    return Guarded([&] {
        std::vector<SSink> sinks;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            sinks = m_sinks;
        }
        // Each sink as the caller's apartment may use it.
        std::vector<CONNECTDATA> connections;
        connections.reserve(sinks.size());
        for (const SSink& sink : sinks) {
            CRef<IUnknown> unknown;
            if (SUCCEEDED(m_table->GetInterfaceFromGlobal(sink.dwTableCookie, IID_IUnknown, unknown.ReceiveVoid())))
                connections.push_back(CONNECTDATA{unknown.Detach(), sink.dwCookie});
        }
        return CSnapshotEnum<IEnumConnections, CONNECTDATA>::Create(IID_IEnumConnections, std::move(connections), 0,
                                                                     ppEnum);
    });
}

void CConnectionPoint::CountSinks()
{
    const std::size_t cBefore = m_cSinks.load(std::memory_order_relaxed);
    m_cSinks.store(m_sinks.size(), std::memory_order_release);
    if (m_pWatcher && (cBefore == 0) != m_sinks.empty())
        m_pWatcher->OnListened(!m_sinks.empty());
}

bool CConnectionPoint::FindSink(DWORD dwCookie, SSink* pSink)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const SSink& sink : m_sinks) {
        if (sink.dwCookie == dwCookie) {
            *pSink = sink;
            return true;
        }
    }
    return false;
}

void CConnectionPoint::Fire(DISPID dispid, DISPPARAMS& params, VARIANT_BOOL* pbByRef, bool bBlocksCommands)
{
    if (!HasSinks())
        return;
    IEventRelay* pRelay = m_pRelay.load(std::memory_order_acquire);
    if (pRelay && pRelay->Relay(dispid, params, pbByRef, bBlocksCommands))
        return;
    // The cookies advised now: on the stack for the few sinks a host has, so
    // that an event allocates nothing of its own.
    constexpr std::size_t kFewSinks = 8;
    DWORD adwFew[kFewSinks];
    std::vector<DWORD> many;
    const DWORD* pCookies = adwFew;
    std::size_t cCookies = 0;
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        cCookies = m_sinks.size();
        DWORD* pOut = adwFew;
        if (cCookies > kFewSinks) {
            many.resize(cCookies);
            pOut = many.data();
        }
        for (std::size_t i = 0; i < cCookies; ++i)
            pOut[i] = m_sinks[i].dwCookie;
        pCookies = pOut;
    } catch (const std::bad_alloc&) {
        return;  // an event that cannot be delivered changes nothing
    }
    std::atomic<int> nUncounted{0};
    CDelivery delivery(bBlocksCommands ? m_nDelivering : nUncounted);
    for (std::size_t i = 0; i < cCookies; ++i) {
        const DWORD dwCookie = pCookies[i];
        // A sink unadvised meanwhile, by a handler too, gets nothing more.
        SSink sink{};
        if (FindSink(dwCookie, &sink))
            CallSink(sink, dispid, params, pbByRef);
    }
}

void CConnectionPoint::CallSink(const SSink& sink, DISPID dispid, DISPPARAMS& params, VARIANT_BOOL* pbByRef)
{
    CRef<IDispatch> dispatch;
    if (FAILED(m_table->GetInterfaceFromGlobal(sink.dwTableCookie, IID_IDispatch, dispatch.ReceiveVoid())) ||
        !dispatch)
        return;  // revoked meanwhile, or this thread is in no apartment
    const VARIANT_BOOL bBefore = pbByRef ? *pbByRef : VARIANT_FALSE;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = E_FAIL;
    try {
        hr = dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                              nullptr);
    } catch (...) {
        // A sink that throws is a sink that failed.
    }
    VariantClear(&result);
    if (FAILED(hr) && pbByRef)
        *pbByRef = bBefore;
}
