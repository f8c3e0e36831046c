// A verified download and the checksums of both copies (IFtpClient3).
// docs/hosts.md shows the middle ("Checksums and verified transfers").
//
//   checksum HOST[:PORT] USER REMOTE LOCAL     (password in FTP_PASSWORD)
#include <cstdio>
#include <cwchar>

#include <windows.h>
#include <ole2.h>
#undef CreateDirectory
#undef RemoveDirectory
#undef DeleteFile
#include "FtpClient_h.h"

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

// The hex digits of a value (ASCII), or "-" for none.
void PrintHex(const char* pszWhat, BSTR bstrHex)
{
    std::printf("%s ", pszWhat);
    for (UINT i = 0, n = SysStringLen(bstrHex); i < n; ++i)
        std::putchar(static_cast<char>(bstrHex[i]));
    std::printf("%s\n", SysStringLen(bstrHex) ? "" : "-");
}

HRESULT Fetch(IFtpClient3* ftp, BSTR remote, BSTR local)
{
    BSTR sha256 = SysAllocString(L"SHA-256");
    // [checksum]
    int res = 0;
    ftp->put_VerifyTransfers(VARIANT_TRUE);          // every transfer is checked when it ends
    HRESULT hr = ftp->GetFile(remote, local, &res);  // FTP_E_VERIFY_FAILED: the old local file stays
    BSTR server = nullptr, mine = nullptr;
    HRESULT hrServer = ftp->GetFileHash(remote, sha256, &server, &res);  // FTP_E_NOT_SUPPORTED: it has none
    ftp->HashLocalFile(local, sha256, &mine);        // lower-case hex, as the server's
    bool same = hrServer == S_OK && std::wcscmp(server, mine) == 0;
    // [/checksum]
    std::printf("GetFile 0x%08lX, GetFileHash 0x%08lX, %s\n", static_cast<unsigned long>(hr),
                static_cast<unsigned long>(hrServer), same ? "same" : "not compared");
    PrintHex("server", server);
    PrintHex("local", mine);
    SysFreeString(server);
    SysFreeString(mine);
    SysFreeString(sha256);
    return hr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::printf("usage: checksum HOST[:PORT] USER REMOTE LOCAL (password in FTP_PASSWORD)\n");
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
        BSTR host = Text(argv[1]), user = Text(argv[2]), password = Password(), remote = Text(argv[3]),
             local = Text(argv[4]);
        int nRes = 0;
        ftp->put_Passive(VARIANT_TRUE);
        hr = ftp->Connect(host, &nRes);
        if (SUCCEEDED(hr))
            hr = ftp->Login(user, password, &nRes);
        if (SUCCEEDED(hr))
            hr = Fetch(ftp, remote, local);
        ftp->Disconnect();
        ftp->Release();
        const BSTR strings[] = {host, user, password, remote, local};
        for (BSTR b : strings)
            SysFreeString(b);
    }
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
}
