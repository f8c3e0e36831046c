#include "ClassFactory.h"

#include "ModuleLock.h"

namespace {

// The count at which the class object holds only the module's reference.
constexpr ULONG kModuleReference = 1;

}  // namespace

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
}

// The first reference beyond the module's locks the module, and giving it
// back unlocks it: however many a client holds, the class object counts once.
STDMETHODIMP_(ULONG) CClassFactory::AddRef()
{
    ULONG cRef = ++m_cRef;
    if (cRef == kModuleReference + 1)
        CModuleLock::Lock();
    return cRef;
}

STDMETHODIMP_(ULONG) CClassFactory::Release()
{
    ULONG cRef = --m_cRef;
    if (cRef == kModuleReference)
        CModuleLock::Unlock();
    else if (cRef == 0)
        delete this;
    return cRef;
}

STDMETHODIMP CClassFactory::CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // An outer object must take the inner unknown, the only interface that
    // does not delegate back to it.
    if (pOuter && !IsEqualIID(riid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    // Construction (E_OUTOFMEMORY when it fails) and the query, which
    // destroys the new object when it refuses riid.
    return m_pfnCreateInstance(pOuter, riid, ppv);
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock)
{
    if (fLock)
        CModuleLock::Lock();
    else
        CModuleLock::Unlock();
    return S_OK;
}
