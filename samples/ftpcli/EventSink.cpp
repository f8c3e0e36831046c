#include "EventSink.h"

#include <cstdio>
#include <new>

#include "Printable.h"

namespace {

// The dispatch identifiers of _IFtpClientEvents.
constexpr DISPID kDispProgress = 1;
constexpr DISPID kDispCommandSent = 2;
constexpr DISPID kDispReplyReceived = 3;

// A number argument as the object passes it (double for the figures, long
// for the code); a sink of a script engine would coerce any type as well.
double NumberOf(const VARIANTARG& v)
{
    switch (v.vt) {
    case VT_R8: return v.dblVal;
    case VT_I4: return v.lVal;
    case VT_INT: return v.intVal;
    default: return 0;
    }
}

BSTR TextOf(const VARIANTARG& v) { return v.vt == VT_BSTR ? v.bstrVal : nullptr; }

}  // namespace

CEventSink* CEventSink::Create(bool bVerbose) { return new (std::nothrow) CEventSink(bVerbose); }

CEventSink::~CEventSink() { Unadvise(); }

HRESULT CEventSink::Advise(IUnknown* pObject)
{
    CInterfacePtr<IConnectionPointContainer> container;
    HRESULT hr = pObject->QueryInterface(IID_IConnectionPointContainer, container.ReceiveVoid());
    if (FAILED(hr))
        return hr;
    hr = container->FindConnectionPoint(DIID__IFtpClientEvents, reinterpret_cast<IConnectionPoint**>(m_point.ReceiveVoid()));
    if (FAILED(hr))
        return hr;
    hr = m_point->Advise(this, &m_dwCookie);
    if (FAILED(hr)) {
        m_point.Reset();
        return hr;
    }
    return S_OK;
}

void CEventSink::Unadvise()
{
    if (m_point) {
        m_point->Unadvise(m_dwCookie);
        m_point.Reset();
    }
}

STDMETHODIMP CEventSink::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // The source interface too: a connection point may ask for it.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, DIID__IFtpClientEvents)) {
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEventSink::AddRef() { return ++m_nRefs; }

STDMETHODIMP_(ULONG) CEventSink::Release()
{
    const ULONG n = --m_nRefs;
    if (n == 0)
        delete this;
    return n;
}

STDMETHODIMP CEventSink::GetTypeInfoCount(UINT* pctinfo)
{
    if (!pctinfo)
        return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

STDMETHODIMP CEventSink::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo)
{
    if (ppTInfo)
        *ppTInfo = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CEventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

STDMETHODIMP CEventSink::Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS* pDispParams, VARIANT*,
                                EXCEPINFO*, UINT*)
{
    if (!pDispParams)
        return E_INVALIDARG;
    // The arguments come last first.
    const VARIANTARG* pArgs = pDispParams->rgvarg;
    const UINT nArgs = pDispParams->cArgs;
    m_lastEvent = std::chrono::steady_clock::now();
    switch (dispIdMember) {
    case kDispProgress:
        // Ctrl-C is the watcher thread's: it calls Abort, so Cancel stays false.
        if (nArgs == 4 && m_pView)
            m_pView->ShowProgress(NumberOf(pArgs[3]), NumberOf(pArgs[2]), static_cast<long>(NumberOf(pArgs[1])));
        return S_OK;
    case kDispCommandSent:
        if (nArgs == 1 && m_bVerbose)
            PrintDialogue("> ", TextOf(pArgs[0]));
        return S_OK;
    case kDispReplyReceived:
        ++m_nReplies;
        if (nArgs == 2 && m_bVerbose)
            PrintDialogue("< ", TextOf(pArgs[0]));
        return S_OK;
    default:
        return S_OK;  // an event of a later version: nothing to do
    }
}

// One line per line of the text (a multi-line reply has several, CR LF between).
void CEventSink::PrintDialogue(const char* pszMark, BSTR bstrText)
{
    if (m_pView)
        m_pView->ClearProgress();
    const std::string strText = BstrText(bstrText);
    std::size_t nStart = 0;
    for (;;) {
        const std::size_t nEnd = strText.find("\r\n", nStart);
        std::printf("%s%s\n", pszMark, PrintableLine(strText.substr(nStart, nEnd - nStart)).c_str());
        if (nEnd == std::string::npos)
            break;
        nStart = nEnd + 2;
    }
    std::fflush(stdout);
}
