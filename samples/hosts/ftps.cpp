// FTPS through a connection URL, and what to do with a refused certificate.
// docs/hosts.md ("FTPS and connection URLs") shows the connection.
//
//   ftps URL USER     (password in FTP_PASSWORD)
//
// URL: ftpes://HOST[:PORT] (explicit TLS) or ftps://HOST[:PORT] (implicit),
// with options after "?": fingerprint=SHA256:..., mode=passive.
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

BSTR Password()
{
    wchar_t szPassword[256];
    const DWORD n = GetEnvironmentVariableW(L"FTP_PASSWORD", szPassword, 256);
    BSTR bstr = n > 0 && n < 256 ? SysAllocStringLen(szPassword, n) : nullptr;
    SecureZeroMemory(szPassword, sizeof szPassword);
    return bstr;
}

void Show(const char* pszCall, HRESULT hr, int nRes)
{
    std::printf("%s: 0x%08lX, res %d\n", pszCall, static_cast<unsigned long>(hr), nRes);
}

HRESULT Session(IFtpClientEx* ftp, BSTR bstrUrl, BSTR user, BSTR password)
{
    // [ftps]
    int res = 0;
    HRESULT hr = ftp->Connect(bstrUrl, &res);      // L"ftpes://ftp.example.com": S_OK, res 220
    Show("Connect", hr, res);
    if (hr == FTP_E_CERTIFICATE_NOT_TRUSTED) {
        // Not chained to a trusted root, not naming the host, or not the one
        // pinned. The object keeps what the server showed: once checked, pin it,
        //   L"ftpes://ftp.example.com?fingerprint=SHA256:9F:86:D0:81:..."
        IFtpClient2* ftp2 = nullptr;
        BSTR pin = nullptr, subject = nullptr;
        if (SUCCEEDED(ftp->QueryInterface(IID_IFtpClient2, reinterpret_cast<void**>(&ftp2)))) {
            if (SUCCEEDED(ftp2->get_CertificateFingerprint(&pin)) &&   // "SHA256:9F:86:D0:81:..."
                SUCCEEDED(ftp2->get_CertificateSubject(&subject)))     // "CN=ftp.example.com"
                std::printf("refused: %ls, subject %ls\n", pin, subject);
            ftp2->Release();
        }
        SysFreeString(pin);
        SysFreeString(subject);
    }
    // [/ftps]
    if (FAILED(hr))
        return hr;
    hr = ftp->Login(user, password, &res);            // over TLS: S_OK, res 230
    Show("Login", hr, res);
    if (SUCCEEDED(hr)) {
        hr = ftp->NoOperation(&res);
        Show("NoOperation", hr, res);
    }
    ftp->Disconnect();
    return hr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::printf("usage: ftps URL USER (password in FTP_PASSWORD)\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    CLSID clsid;
    IFtpClientEx* ftp = nullptr;
    HRESULT hr = CLSIDFromProgID(L"FtpClient.FtpClient", &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IFtpClientEx,
                              reinterpret_cast<void**>(&ftp));
    if (SUCCEEDED(hr)) {
        BSTR url = Text(argv[1]), user = Text(argv[2]), password = Password();
        hr = Session(ftp, url, user, password);
        ftp->Release();
        const BSTR strings[] = {url, user, password};
        for (BSTR b : strings)
            SysFreeString(b);
    }
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
}
