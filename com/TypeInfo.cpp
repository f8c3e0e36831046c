#include "TypeInfo.h"

#include "ComBoundary.h"

#include <mutex>
#include <vector>

namespace {

constexpr LCID kLibLocale = 0;  // the library is language-neutral

// The three views of the library the objects use, loaded together.
struct STypeInfos {
    ITypeInfo* pDispatch = nullptr;
    ITypeInfo* pVtable = nullptr;
    ITypeInfo* pClass = nullptr;
};

std::mutex g_mutex;
STypeInfos g_typeInfos;  // guarded by g_mutex; all set or all null

// The other dual interfaces' two sides, as loaded (guarded by g_mutex).
struct SInterfaceInfos {
    IID iid;
    ITypeInfo* pDispatch;
    ITypeInfo* pVtable;
};
std::vector<SInterfaceInfos> g_interfaceInfos;

void ReleaseAll(STypeInfos& infos)
{
    for (ITypeInfo* p : {infos.pDispatch, infos.pVtable, infos.pClass})
        if (p)
            p->Release();
    infos = STypeInfos();
}

// A dual interface's two sides: its own information describes its dispatch
// side; the implemented type -1 is its vtable side.
HRESULT LoadDualInfos(ITypeLib* pTypeLib, REFIID riid, ITypeInfo** ppDispatch, ITypeInfo** ppVtable)
{
    CRef<ITypeInfo> dispatch, vtable;
    HREFTYPE hVtable = 0;
    HRESULT hr = pTypeLib->GetTypeInfoOfGuid(riid, dispatch.Receive());
    if (SUCCEEDED(hr))
        hr = dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &hVtable);
    if (SUCCEEDED(hr))
        hr = dispatch->GetRefTypeInfo(hVtable, vtable.Receive());
    if (FAILED(hr))
        return hr;
    *ppDispatch = dispatch.Detach();
    *ppVtable = vtable.Detach();
    return S_OK;
}

HRESULT LoadTypeInfos(STypeInfos& infos)
{
    CRef<ITypeLib> typeLib;
    HRESULT hr = LoadRegTypeLib(LIBID_FTPCLIENTLib, kFtpTypeLibMajor, kFtpTypeLibMinor, kLibLocale,
                                typeLib.Receive());
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = LoadDualInfos(typeLib.Get(), IID_IFtpClient3, &infos.pDispatch, &infos.pVtable)))
        return hr;
    return typeLib->GetTypeInfoOfGuid(CLSID_FtpClient, &infos.pClass);
}

HRESULT GetShared(ITypeInfo* STypeInfos::*pMember, ITypeInfo** ppTypeInfo)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_typeInfos.pDispatch) {
        STypeInfos loaded;
        HRESULT hr = LoadTypeInfos(loaded);
        if (FAILED(hr)) {
            ReleaseAll(loaded);
            return hr;
        }
        g_typeInfos = loaded;
    }
    ITypeInfo* pTypeInfo = g_typeInfos.*pMember;
    pTypeInfo->AddRef();
    *ppTypeInfo = pTypeInfo;
    return S_OK;
}

}  // namespace

HRESULT GetFtpInterfaceTypeInfo(REFIID riid, bool bVtable, ITypeInfo** ppTypeInfo)
{
    *ppTypeInfo = nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_interfaceInfos.begin();
    while (it != g_interfaceInfos.end() && !IsEqualIID(it->iid, riid))
        ++it;
    if (it == g_interfaceInfos.end()) {
        CRef<ITypeLib> typeLib;
        HRESULT hr = LoadRegTypeLib(LIBID_FTPCLIENTLib, kFtpTypeLibMajor, kFtpTypeLibMinor, kLibLocale,
                                    typeLib.Receive());
        SInterfaceInfos infos{riid, nullptr, nullptr};
        if (SUCCEEDED(hr))
            hr = LoadDualInfos(typeLib.Get(), riid, &infos.pDispatch, &infos.pVtable);
        if (FAILED(hr))
            return hr;
        try {
            g_interfaceInfos.push_back(infos);
        } catch (...) {
            infos.pDispatch->Release();
            infos.pVtable->Release();
            return E_OUTOFMEMORY;
        }
        it = g_interfaceInfos.end() - 1;
    }
    ITypeInfo* pTypeInfo = bVtable ? it->pVtable : it->pDispatch;
    pTypeInfo->AddRef();
    *ppTypeInfo = pTypeInfo;
    return S_OK;
}

HRESULT GetFtpClientTypeInfo(ITypeInfo** ppTypeInfo) { return GetShared(&STypeInfos::pDispatch, ppTypeInfo); }

HRESULT GetFtpClientVtableInfo(ITypeInfo** ppTypeInfo) { return GetShared(&STypeInfos::pVtable, ppTypeInfo); }

HRESULT GetFtpClientClassInfo(ITypeInfo** ppTypeInfo) { return GetShared(&STypeInfos::pClass, ppTypeInfo); }

void ReleaseFtpClientTypeInfo()
{
    STypeInfos infos;
    std::vector<SInterfaceInfos> others;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        infos = g_typeInfos;
        g_typeInfos = STypeInfos();
        others.swap(g_interfaceInfos);
    }
    ReleaseAll(infos);
    for (SInterfaceInfos& other : others) {
        other.pDispatch->Release();
        other.pVtable->Release();
    }
}
