// A session through a proxy (IFtpClient3's Proxy): SOCKS5, SOCKS4a or HTTP
// CONNECT. docs/hosts.md ("Through a proxy") shows the connection.
//
//   proxy HOST[:PORT] USER     (the proxy URL in FTP_PROXY, the password in FTP_PASSWORD)
//
// The proxy URL may carry the proxy's own user and password, which is why
// it comes from the environment and not from the command line.
#include <cstdio>

#include "FtpClientInterfaces.h"

namespace {

BSTR Text(const char* psz)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0);
    BSTR bstr = n > 0 ? SysAllocStringLen(nullptr, static_cast<UINT>(n - 1)) : nullptr;
    if (bstr)
        MultiByteToWideChar(CP_ACP, 0, psz, -1, bstr, n);
    return bstr;
}

// A secret from the environment, its copy wiped.
BSTR Secret(const wchar_t* pszVariable)
{
    wchar_t szValue[1024];
    const DWORD n = GetEnvironmentVariableW(pszVariable, szValue, 1024);
    BSTR bstr = n > 0 && n < 1024 ? SysAllocStringLen(szValue, n) : nullptr;
    SecureZeroMemory(szValue, sizeof szValue);
    return bstr;
}

void Show(const char* pszCall, HRESULT hr, int nRes)
{
    std::printf("%s: 0x%08lX, res %d\n", pszCall, static_cast<unsigned long>(hr), nRes);
}

HRESULT Session(IFtpClient3* ftp, BSTR proxy, BSTR host, BSTR user, BSTR password)
{
    // [proxy]
    HRESULT hr = ftp->put_Proxy(proxy);            // L"socks5://alice:secret@proxy.example:1080": S_OK
    if (FAILED(hr))
        return hr;                                 // E_INVALIDARG: no proxy URL; nothing changed
    ftp->SetDataTransferMode(1);                   // through a proxy, passive mode only
    int res = 0;
    hr = ftp->Connect(host, &res);                 // S_OK, res 220: the server's greeting, through the tunnel
    Show("Connect", hr, res);
    if (hr == FTP_E_PROXY_FAILED) {
        BSTR why = nullptr;                        // the proxy's reason, never its password
        if (SUCCEEDED(ftp->get_LastReplyText(&why)))
            std::printf("proxy: %ls\n", why);      // "the SOCKS5 proxy refused the user and password"
        SysFreeString(why);
    }
    // [/proxy]
    if (FAILED(hr))
        return hr;
    hr = ftp->Login(user, password, &res);
    Show("Login", hr, res);
    BSTR list = nullptr;
    if (SUCCEEDED(hr)) {
        hr = ftp->GetFileList(nullptr, &list, &res);  // a data connection through the proxy too
        Show("GetFileList", hr, res);
    }
    SysFreeString(list);
    ftp->Disconnect();
    return hr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::printf("usage: proxy HOST[:PORT] USER (the proxy URL in FTP_PROXY, the password in FTP_PASSWORD)\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    CLSID clsid;
    IFtpClient3* ftp = nullptr;
    HRESULT hr = CLSIDFromProgID(L"FtpClient.FtpClient", &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IFtpClient3, reinterpret_cast<void**>(&ftp));
    if (SUCCEEDED(hr)) {
        BSTR proxy = Secret(L"FTP_PROXY"), host = Text(argv[1]), user = Text(argv[2]), password = Secret(L"FTP_PASSWORD");
        hr = Session(ftp, proxy, host, user, password);
        ftp->Release();
        const BSTR strings[] = {proxy, host, user, password};
        for (BSTR b : strings) {
            if (b)
                SecureZeroMemory(b, SysStringByteLen(b));
            SysFreeString(b);
        }
    }
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
}
