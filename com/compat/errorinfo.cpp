// Native builds only: error objects as COM keeps them, one per thread. The
// object is both the ICreateErrorInfo a caller fills in and the IErrorInfo
// it is read back through.
#include <atomic>
#include <new>

#include "oleauto.h"

EXTERN_C const IID IID_IErrorInfo = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
EXTERN_C const IID IID_ICreateErrorInfo = {
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
EXTERN_C const IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

namespace {

// Both bases derive from IUnknown separately, so one object carries two interface pointers with
// different addresses. The single set of QueryInterface, AddRef and Release here overrides both,
// so either pointer works on the same count.
class CErrorInfo final : public IErrorInfo, public ICreateErrorInfo {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // IUnknown is answered with the IErrorInfo side whichever pointer was asked, because COM
        // compares object identity by that address.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IErrorInfo)) {
            *ppv = static_cast<IErrorInfo*>(this);
        } else if (IsEqualIID(riid, IID_ICreateErrorInfo)) {
            *ppv = static_cast<ICreateErrorInfo*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because the member is gone once the object has deleted
        // itself.
        const ULONG cRef = --m_cRef;
        if (cRef == 0)
            delete this;
        return cRef;
    }

    HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override
    {
        if (!pGUID)
            return E_INVALIDARG;
        *pGUID = m_guid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* pBstr) override { return Copy(m_bstrSource, pBstr); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pBstr) override { return Copy(m_bstrDescription, pBstr); }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pBstr) override { return Copy(m_bstrHelpFile, pBstr); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdw) override
    {
        if (!pdw)
            return E_INVALIDARG;
        *pdw = m_dwHelpContext;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) override
    {
        m_guid = rguid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR psz) override { return Keep(psz, &m_bstrSource); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR psz) override { return Keep(psz, &m_bstrDescription); }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR psz) override { return Keep(psz, &m_bstrHelpFile); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD dw) override
    {
        m_dwHelpContext = dw;
        return S_OK;
    }

private:
    // Private, so that outside code can end the object only through Release.
    ~CErrorInfo()
    {
        SysFreeString(m_bstrSource);
        SysFreeString(m_bstrDescription);
        SysFreeString(m_bstrHelpFile);
    }
    // Gives the caller its own copy, to be freed with SysFreeString. A field that was never set
    // comes back as null with S_OK, so only a failed allocation of an existing string is an error.
    static HRESULT Copy(BSTR bstr, BSTR* pBstr)
    {
        if (!pBstr)
            return E_INVALIDARG;
        *pBstr = bstr ? SysAllocStringLen(bstr, SysStringLen(bstr)) : nullptr;
        return bstr && !*pBstr ? E_OUTOFMEMORY : S_OK;
    }
    // The new string is allocated before the old one is freed, so running out of memory leaves the
    // field unchanged. A null psz clears the field.
    static HRESULT Keep(LPOLESTR psz, BSTR* pBstr)
    {
        BSTR bstr = psz ? SysAllocString(psz) : nullptr;
        if (psz && !bstr)
            return E_OUTOFMEMORY;
        SysFreeString(*pBstr);
        *pBstr = bstr;
        return S_OK;
    }

    // Starts at one, the reference that CreateErrorInfo hands to its caller without a further
    // AddRef. Only the count is atomic; the other fields have no lock.
    std::atomic<ULONG> m_cRef{1};
    GUID m_guid = {};
    BSTR m_bstrSource = nullptr;
    BSTR m_bstrDescription = nullptr;
    BSTR m_bstrHelpFile = nullptr;
    DWORD m_dwHelpContext = 0;
};

// The thread's error object, released when the thread ends.
struct SThreadError {
    // Owns one reference, or is null when the thread has no error.
    IErrorInfo* p = nullptr;
    ~SThreadError()
    {
        if (p)
            p->Release();
    }
};
thread_local SThreadError t_error;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** ppCreateErrorInfo)
{
    if (!ppCreateErrorInfo)
        return E_INVALIDARG;
    // If the allocation fails, the null pointer stays null through the conversion to the
    // interface, so the caller's pointer is cleared as well.
    CErrorInfo* p = new (std::nothrow) CErrorInfo;
    *ppCreateErrorInfo = p;
    return p ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* pErrorInfo)
{
    // The new reference is taken before the old one is given back. Setting the object that is
    // already current, with a count of 1, goes to 2 and back to 1; the other order would destroy
    // it.
    if (pErrorInfo)
        pErrorInfo->AddRef();
    IErrorInfo* pOld = t_error.p;
    t_error.p = pErrorInfo;
    if (pOld)
        pOld->Release();
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** ppErrorInfo)
{
    if (!ppErrorInfo)
        return E_INVALIDARG;
    *ppErrorInfo = t_error.p;
    // The slot's reference passes to the caller, so there is no AddRef here, and the caller must
    // release the object.
    t_error.p = nullptr;
    return *ppErrorInfo ? S_OK : S_FALSE;
}
