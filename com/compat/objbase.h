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
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)

EXTERN_C const IID IID_IClassFactory;
EXTERN_C const IID IID_IGlobalInterfaceTable;
EXTERN_C const CLSID CLSID_StdGlobalInterfaceTable;

// The table through which an interface pointer is handed from one apartment
// to another. Natively there are no apartments: every thread gets the
// pointer that was registered.
interface IGlobalInterfaceTable : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE RevokeInterfaceFromGlobal(DWORD dwCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) = 0;
};

// Natively there are no apartments to enter: these only succeed.
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
STDAPI CoInitializeEx(void* pvReserved, DWORD dwCoInit);
EXTERN_C void STDAPICALLTYPE CoUninitialize();

#define CLSCTX_INPROC_SERVER 0x1
// Makes only the process's global interface table (REGDB_E_CLASSNOTREG for
// any other class).
STDAPI CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);

interface IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
STDAPI DllCanUnloadNow();
