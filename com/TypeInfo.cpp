#include "TypeInfo.h"

#include "ComBoundary.h"

#include <mutex>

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

void ReleaseAll(STypeInfos& infos)
{
    for (ITypeInfo* p : {infos.pDispatch, infos.pVtable, infos.pClass})
        if (p)
            p->Release();
    infos = STypeInfos();
}

HRESULT LoadTypeInfos(STypeInfos& infos)
{
    CRef<ITypeLib> typeLib;
    HRESULT hr = LoadRegTypeLib(LIBID_FTPCLIENTLib, kFtpTypeLibMajor, kFtpTypeLibMinor, kLibLocale,
                                typeLib.Receive());
    if (FAILED(hr))
        return hr;
    CRef<ITypeInfo> dispatch, vtable, coclass;
    if (FAILED(hr = typeLib->GetTypeInfoOfGuid(IID_IFtpClient3, dispatch.Receive())))
        return hr;
    // A dual interface's own information describes its dispatch side; the
    // implemented type -1 is its vtable side.
    HREFTYPE hVtable = 0;
    if (FAILED(hr = dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &hVtable)) ||
        FAILED(hr = dispatch->GetRefTypeInfo(hVtable, vtable.Receive())))
        return hr;
    if (FAILED(hr = typeLib->GetTypeInfoOfGuid(CLSID_FtpClient, coclass.Receive())))
        return hr;
    infos.pDispatch = dispatch.Detach();
    infos.pVtable = vtable.Detach();
    infos.pClass = coclass.Detach();
    return S_OK;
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

HRESULT GetFtpClientTypeInfo(ITypeInfo** ppTypeInfo) { return GetShared(&STypeInfos::pDispatch, ppTypeInfo); }

HRESULT GetFtpClientVtableInfo(ITypeInfo** ppTypeInfo) { return GetShared(&STypeInfos::pVtable, ppTypeInfo); }

HRESULT GetFtpClientClassInfo(ITypeInfo** ppTypeInfo) { return GetShared(&STypeInfos::pClass, ppTypeInfo); }

void ReleaseFtpClientTypeInfo()
{
    STypeInfos infos;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        infos = g_typeInfos;
        g_typeInfos = STypeInfos();
    }
    ReleaseAll(infos);
}
