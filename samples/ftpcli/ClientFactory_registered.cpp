// Windows: the object comes from the registered FtpClient.dll, found by its
// ProgID ("regsvr32 FtpClient.dll" registers it).
#include "ClientFactory.h"

CComThread::CComThread() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}

CComThread::~CComThread()
{
    if (SUCCEEDED(m_hr))
        CoUninitialize();
}

namespace {

// The file the class was loaded from, once the object exists.
std::string LoadedLibraryPath()
{
    HMODULE hModule = GetModuleHandleW(L"FtpClient.dll");
    char szPath[MAX_PATH] = "";
    if (!hModule || GetModuleFileNameA(hModule, szPath, MAX_PATH) == 0)
        return "FtpClient.dll";
    return szPath;
}

}  // namespace

HRESULT CreateFtpClient(CInterfacePtr<IFtpClientEx>& client, std::string* pstrOrigin)
{
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(L"FtpClient.FtpClient", &clsid);
    if (FAILED(hr)) {
        *pstrOrigin = "FtpClient.FtpClient is not registered (regsvr32 FtpClient.dll)";
        return hr;
    }
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IFtpClientEx, client.ReceiveVoid());
    *pstrOrigin = SUCCEEDED(hr) ? "FtpClient.FtpClient from " + LoadedLibraryPath()
                                : "FtpClient.FtpClient is registered but cannot be made";
    return hr;
}
