// Native builds only: the class-object interface and the two server entry
// points that a host linking the module statically calls, as far as the
// module and its hosts use them.
#pragma once

#include "oaidl.h"

#define STDAPICALLTYPE
#define STDAPI EXTERN_C HRESULT STDAPICALLTYPE

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111L)

EXTERN_C const IID IID_IClassFactory;

interface IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
STDAPI DllCanUnloadNow();
