// A download that survives a broken link (ResumeFile), with the exact size
// and the file's time (IFtpClient2). docs/hosts.md shows the loop ("Resume,
// large files, file times and machine listings").
//
//   resume HOST[:PORT] USER REMOTE LOCAL     (password in FTP_PASSWORD)
#include <cstdio>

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

// Connects and logs in again after a lost connection.
bool Reconnect(IFtpClient2* ftp, BSTR host, BSTR user, BSTR password)
{
    int nRes = 0;
    return SUCCEEDED(ftp->Connect(host, &nRes)) && SUCCEEDED(ftp->Login(user, password, &nRes));
}

// A failure another attempt may cure: the connection lost or timed out, the
// data connection cut or silent, or a reply of the 4xx kind (the server's
// "try again": 421, 425, 426, 450, 451, 452).
bool Transient(HRESULT hr, int res)
{
    return hr == FTP_E_CONNECTION_LOST || hr == FTP_E_TRANSFER_INCOMPLETE || hr == E_FAIL ||
           (FAILED(hr) && res / 100 == 4);
}

// Ready for the next attempt, after a pause that grows with each: still
// connected, or connected again.
bool ReadyAgain(IFtpClient2* ftp, int nAttempt, BSTR host, BSTR user, BSTR password)
{
    Sleep(1000 * nAttempt);
    return ftp->IsConnected() == S_OK || Reconnect(ftp, host, user, password);
}

HRESULT Fetch(IFtpClient2* ftp, BSTR remote, BSTR local, BSTR host, BSTR user, BSTR password)
{
    // [resume]
    int res = 0;
    double size = 0;
    ftp->GetFileSize64(remote, &size, &res);          // exact past 4 GiB
    HRESULT hr;
    int nAttempts = 0;
    do {                                              // each attempt goes on where the last stopped
        hr = ftp->ResumeFile(remote, local, &res);
    } while (Transient(hr, res) && ++nAttempts < 5 && ReadyAgain(ftp, nAttempts, host, user, password));
    double done = 0, total = 0;
    long percent = 0;
    ftp->GetTransferStatus64(&done, &total, &percent);
    DATE modified = 0;                                // days since 1899-12-30, UTC
    ftp->GetFileTime(remote, &modified, &res);
    // [/resume]
    std::printf("size %.0f, 0x%08lX, %.0f of %.0f bytes, %ld%%, time %s\n", size, static_cast<unsigned long>(hr), done,
                total, percent, modified > 0 ? "read" : "none");
    return hr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::printf("usage: resume HOST[:PORT] USER REMOTE LOCAL (password in FTP_PASSWORD)\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    CLSID clsid;
    IFtpClient2* ftp = nullptr;
    HRESULT hr = CLSIDFromProgID(L"FtpClient.FtpClient", &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IFtpClient2, reinterpret_cast<void**>(&ftp));
    if (SUCCEEDED(hr)) {
        BSTR host = Text(argv[1]), user = Text(argv[2]), password = Password(), remote = Text(argv[3]),
             local = Text(argv[4]);
        ftp->put_Passive(VARIANT_TRUE);
        hr = Reconnect(ftp, host, user, password) ? Fetch(ftp, remote, local, host, user, password) : E_FAIL;
        ftp->Disconnect();
        ftp->Release();
        const BSTR strings[] = {host, user, password, remote, local};
        for (BSTR b : strings)
            SysFreeString(b);
    }
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
}
