#include "EventSinkTestUtil.h"

#include <stdexcept>

CRef<CEventSink> CEventSink::Create(EMode eMode, bool bAnswersSource)
{
    CRef<CEventSink> sink;
    *sink.Receive() = new CEventSink(eMode, bAnswersSource);
    return sink;
}

void CEventSink::SetHandler(std::function<void(const SEvent&, VARIANT_BOOL*)> fn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(fn);
}

std::vector<SEvent> CEventSink::Events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<SEvent> CEventSink::EventsOf(DISPID dispid) const
{
    std::vector<SEvent> events;
    for (const SEvent& e : Events())
        if (e.dispid == dispid)
            events.push_back(e);
    return events;
}

std::vector<std::string> CEventSink::Commands() const
{
    std::vector<std::string> lines;
    for (const SEvent& e : EventsOf(2))
        lines.push_back(e.strText);
    return lines;
}

std::vector<std::string> CEventSink::Replies() const
{
    std::vector<std::string> lines;
    for (const SEvent& e : EventsOf(3))
        lines.push_back(e.strText);
    return lines;
}

STDMETHODIMP CEventSink::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        (m_bAnswersSource && IsEqualIID(riid, DIID__IFtpClientEvents))) {
        AddRef();
        *ppv = static_cast<IDispatch*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEventSink::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CEventSink::Release()
{
    const ULONG cRef = --m_cRef;
    if (cRef == 0)
        delete this;
    return cRef;
}

STDMETHODIMP CEventSink::GetTypeInfoCount(UINT* pctinfo)
{
    *pctinfo = 0;
    return S_OK;
}

STDMETHODIMP CEventSink::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo)
{
    *ppTInfo = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CEventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

STDMETHODIMP CEventSink::Invoke(DISPID dispid, REFIID, LCID, WORD wFlags, DISPPARAMS* pParams, VARIANT*, EXCEPINFO*,
                                UINT*)
{
    SEvent e;
    e.dispid = dispid;
    e.thread = std::this_thread::get_id();
    e.qwAtMs = plat::MonotonicMs();
    e.bWellFormed = (wFlags & DISPATCH_METHOD) && pParams && pParams->cNamedArgs == 0;
    VARIANT_BOOL* pbCancel = nullptr;
    const VARIANTARG* a = pParams ? pParams->rgvarg : nullptr;  // last first
    switch (dispid) {
    case 1:
        e.bWellFormed = e.bWellFormed && pParams->cArgs == 4 && a[3].vt == VT_R8 && a[2].vt == VT_R8 &&
                        a[1].vt == VT_I4 && a[0].vt == (VT_BYREF | VT_BOOL);
        if (e.bWellFormed) {
            e.dDone = a[3].dblVal;
            e.dTotal = a[2].dblVal;
            e.nPercent = a[1].lVal;
            pbCancel = a[0].pboolVal;
            e.bWellFormed = *pbCancel == VARIANT_FALSE;
        }
        break;
    case 2:
        e.bWellFormed = e.bWellFormed && pParams->cArgs == 1 && a[0].vt == VT_BSTR;
        if (e.bWellFormed)
            e.strText = Utf8(BstrText(a[0].bstrVal));
        break;
    case 3:
        e.bWellFormed = e.bWellFormed && pParams->cArgs == 2 && a[1].vt == VT_I4 && a[0].vt == VT_BSTR;
        if (e.bWellFormed) {
            e.nCode = a[1].lVal;
            e.strText = Utf8(BstrText(a[0].bstrVal));
        }
        break;
    case 4:
    case 6:
        e.bWellFormed = e.bWellFormed && pParams->cArgs == 3 && a[2].vt == VT_BSTR && a[1].vt == VT_I4 &&
                        a[0].vt == VT_I4;
        if (e.bWellFormed) {
            e.strText = Utf8(BstrText(a[2].bstrVal));
            if (dispid == 6) {
                e.nResult = a[1].lVal;
            } else {
                e.nAction = a[1].lVal;
            }
            e.nCode = a[0].lVal;
        }
        break;
    case 5:
        e.bWellFormed = e.bWellFormed && pParams->cArgs == 4 && a[3].vt == VT_R8 && a[2].vt == VT_R8 &&
                        a[1].vt == VT_R8 && a[0].vt == VT_R8;
        if (e.bWellFormed) {
            e.dFilesDone = a[3].dblVal;
            e.dFilesTotal = a[2].dblVal;
            e.dDone = a[1].dblVal;
            e.dTotal = a[0].dblVal;
        }
        break;
    default:
        e.bWellFormed = false;
    }
    std::function<void(const SEvent&, VARIANT_BOOL*)> handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(e);
        handler = m_handler;
    }
    if (handler)
        handler(e, pbCancel);
    if (m_eMode == EMode::Throw)
        throw std::runtime_error("a sink that throws");
    return m_eMode == EMode::Fail ? E_FAIL : S_OK;
}

CRef<IConnectionPoint> EventPointOf(IUnknown* pObject)
{
    CRef<IConnectionPointContainer> container;
    CRef<IConnectionPoint> point;
    EXPECT_EQ(pObject->QueryInterface(IID_IConnectionPointContainer, container.ReceiveVoid()), S_OK);
    if (container) {
        EXPECT_EQ(container->FindConnectionPoint(DIID__IFtpClientEvents, point.Receive()), S_OK);
    }
    return point;
}

DWORD AdviseSink(IUnknown* pObject, IUnknown* pSink)
{
    CRef<IConnectionPoint> point = EventPointOf(pObject);
    DWORD dwCookie = 0;
    if (point) {
        EXPECT_EQ(point->Advise(pSink, &dwCookie), S_OK);
    }
    return dwCookie;
}

HRESULT UnadviseSink(IUnknown* pObject, DWORD dwCookie)
{
    CRef<IConnectionPoint> point = EventPointOf(pObject);
    return point ? point->Unadvise(dwCookie) : E_FAIL;
}

void ExpectProgressOfTransfer(const std::vector<SEvent>& progress, std::uint64_t qwTotal, double dTotalAnnounced)
{
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front().dDone, 0.0);
    EXPECT_EQ(progress.back().dDone, static_cast<double>(qwTotal));
    if (dTotalAnnounced > 0) {
        EXPECT_EQ(progress.back().nPercent, 100);
    }
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_TRUE(progress[i].bWellFormed) << i;
        EXPECT_EQ(progress[i].dTotal, dTotalAnnounced) << i;
        if (i > 0) {
            EXPECT_GE(progress[i].dDone, progress[i - 1].dDone) << i;
            EXPECT_GE(progress[i].nPercent, progress[i - 1].nPercent) << i;
        }
    }
    // Between the first and the last, at most one each tenth of a second.
    const std::uint64_t qwSpanMs = progress.back().qwAtMs - progress.front().qwAtMs;
    EXPECT_LE(progress.size(), 2 + qwSpanMs / 100 + 1) << "over " << qwSpanMs << " ms";
}
