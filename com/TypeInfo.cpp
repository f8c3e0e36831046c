#include "TypeInfo.h"

#include "ComBoundary.h"

#include <mutex>

namespace {

constexpr WORD kLibMajor = 1;
constexpr WORD kLibMinor = 0;
constexpr LCID kLibLocale = 0;  // the library is language-neutral

std::mutex g_mutex;
ITypeInfo* g_pTypeInfo = nullptr;  // guarded by g_mutex

HRESULT LoadFtpClientTypeInfo(ITypeInfo** ppTypeInfo)
{
    CRef<ITypeLib> typeLib;
    HRESULT hr = LoadRegTypeLib(LIBID_FTPCLIENTLib, kLibMajor, kLibMinor, kLibLocale, typeLib.Receive());
    if (FAILED(hr))
        return hr;
    return typeLib->GetTypeInfoOfGuid(IID_IFtpClient, ppTypeInfo);
}

}  // namespace

HRESULT GetFtpClientTypeInfo(ITypeInfo** ppTypeInfo)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_pTypeInfo) {
        ITypeInfo* pLoaded = nullptr;
        HRESULT hr = LoadFtpClientTypeInfo(&pLoaded);
        if (FAILED(hr))
            return hr;
        g_pTypeInfo = pLoaded;
    }
    g_pTypeInfo->AddRef();
    *ppTypeInfo = g_pTypeInfo;
    return S_OK;
}

void ReleaseFtpClientTypeInfo()
{
    ITypeInfo* pTypeInfo = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        pTypeInfo = g_pTypeInfo;
        g_pTypeInfo = nullptr;
    }
    if (pTypeInfo)
        pTypeInfo->Release();
}
