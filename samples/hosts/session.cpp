// A whole session, early bound through IFtpClientEx: connect, log in,
// download one file, read the working folder, disconnect, with every
// reference and string released. docs/hosts.md ("From C++") shows it and how
// to compile it.
//
//   session HOST[:PORT] USER REMOTE-FILE LOCAL-FILE     (password in FTP_PASSWORD)
//
// HOST may be any host string Connect takes (ftpes://..., ?mode=passive).
#include <cstdio>

#include "FtpClientInterfaces.h"

namespace {

// A new BSTR of text in the ANSI code page (the command line's); the caller frees it.
BSTR Text(const char* psz)
{
    const int n = MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0);
    BSTR bstr = n > 0 ? SysAllocStringLen(nullptr, static_cast<UINT>(n - 1)) : nullptr;
    if (bstr)
        MultiByteToWideChar(CP_ACP, 0, psz, -1, bstr, n);
    return bstr;
}

// The password from the environment, never from the command line; null when unset.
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
    std::printf("%s: 0x%08lX, nRes %d\n", pszCall, static_cast<unsigned long>(hr), nRes);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::printf("usage: session HOST[:PORT] USER REMOTE-FILE LOCAL-FILE (password in FTP_PASSWORD)\n");
        return 2;
    }
    // [session]
    // The multi-threaded apartment, so that a second thread may call the
    // object too (see "The threading model" in docs/hosts.md).
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    CLSID clsid;
    IFtpClientEx* ftp = nullptr;
    HRESULT hr = CLSIDFromProgID(L"FtpClient.FtpClient", &clsid);  // CO_E_CLASSSTRING: not registered
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IFtpClientEx,
                              reinterpret_cast<void**>(&ftp));
    if (SUCCEEDED(hr)) {
        int nRes = 0;
        BSTR host = Text(argv[1]), user = Text(argv[2]), password = Password(),
             remote = Text(argv[3]), local = Text(argv[4]);    // local: a path of this machine
        ftp->SetDataTransferMode(1);                       // passive; 0 (the default) is active
        hr = ftp->Connect(host, &nRes);                    // S_OK, nRes 220
        Show("Connect", hr, nRes);
        if (SUCCEEDED(hr)) {
            hr = ftp->Login(user, password, &nRes);        // S_OK, nRes 230
            Show("Login", hr, nRes);                       // (no FTP_PASSWORD: E_INVALIDARG)
        }
        if (SUCCEEDED(hr)) {
            hr = ftp->GetFile(remote, local, &nRes);       // S_OK, nRes 226
            Show("GetFile", hr, nRes);
        }
        if (FAILED(hr)) {
            // hr says what went wrong (see "Result codes"); nRes holds the
            // server's last reply, or an argument-check code.
        }
        BSTR folder = nullptr;
        if (SUCCEEDED(ftp->GetWorkingDirectory(&folder, &nRes))) {
            std::printf("GetWorkingDirectory: %ls, nRes %d\n", folder, nRes);  // "/", nRes 257
            SysFreeString(folder);                         // the caller's string
        }
        ftp->Disconnect();
        ftp->Release();
        const BSTR strings[] = {host, user, password, remote, local};
        for (BSTR b : strings)
            SysFreeString(b);                              // null is fine
    }
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
    // [/session]
}
