// CClassFactory: the class object of one creatable class. It makes the
// class's objects, on their own or inside an aggregate, and keeps the module
// loaded while anyone but the module holds it.
#pragma once

#include <atomic>

#include "FtpClientInterfaces.h"

#include <objbase.h>

class CClassFactory final : public IClassFactory {
public:
    // Makes one object and asks it for riid, as IClassFactory::CreateInstance
    // does once its own checks have passed.
    typedef HRESULT (*PFNCREATEINSTANCE)(IUnknown* pOuter, REFIID riid, void** ppv);

    // Starts with one reference: the module's own, which holds no module lock.
    explicit CClassFactory(PFNCREATEINSTANCE pfnCreateInstance) : m_pfnCreateInstance(pfnCreateInstance) {}

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IClassFactory
    STDMETHODIMP CreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

private:
    ~CClassFactory() = default;
    CClassFactory(const CClassFactory&) = delete;
    CClassFactory& operator=(const CClassFactory&) = delete;

    const PFNCREATEINSTANCE m_pfnCreateInstance;
    std::atomic<ULONG> m_cRef{1};
};
