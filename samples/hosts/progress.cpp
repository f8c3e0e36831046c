// Progress and abort from a second thread: one thread downloads, the other
// polls GetTransferStatus and calls Abort when the user presses Ctrl-C.
// docs/hosts.md ("Progress and abort") shows the second thread.
//
//   progress HOST[:PORT] USER REMOTE-FILE LOCAL-FILE     (password in FTP_PASSWORD)
#include <cstdio>

#include "FtpClientInterfaces.h"

namespace {

// Set by the first thread when GetFile has returned, and by Ctrl-C.
volatile LONG bTransferOver = 0;
volatile LONG bUserWantsToStop = 0;

BOOL WINAPI OnCtrlC(DWORD dwEvent)
{
    if (dwEvent != CTRL_C_EVENT)
        return FALSE;
    InterlockedExchange(&bUserWantsToStop, 1);
    return TRUE;
}

// A line redrawn on the console; nothing when the output goes to a file.
bool ErrorIsConsole() { return GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR; }

void ShowProgress(unsigned int dwPercent, unsigned int dwBytes)
{
    if (ErrorIsConsole())
        std::fprintf(stderr, "\r%3u %%  %u bytes", dwPercent, dwBytes);
}

DWORD WINAPI WatchTransfer(void* pv)
{
    IFtpClientEx* pFtp = static_cast<IFtpClientEx*>(pv);
    // [watcher]
    // The second thread; pFtp is the same IFtpClientEx* the first thread is
    // using for GetFile. Both threads are in the multi-threaded apartment.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool bAborted = false;
    while (!bTransferOver) {
        unsigned int dwPercent = 0, dwBytes = 0;
        pFtp->GetTransferStatus(&dwPercent, &dwBytes);   // percentage FIRST, bytes second
        ShowProgress(dwPercent, dwBytes);
        if (bUserWantsToStop && !bAborted) {
            int nUnused = 0;
            pFtp->Abort(&nUnused);                        // GetFile returns FTP_E_TRANSFER_ABORTED
            bAborted = true;
        }
        Sleep(100);
    }
    CoUninitialize();
    // [/watcher]
    return 0;
}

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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::printf("usage: progress HOST[:PORT] USER REMOTE-FILE LOCAL-FILE (password in FTP_PASSWORD)\n");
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
        int nRes = 0;
        BSTR host = Text(argv[1]), user = Text(argv[2]), password = Password(), remote = Text(argv[3]),
             local = Text(argv[4]);
        ftp->SetDataTransferMode(1);
        hr = ftp->Connect(host, &nRes);
        if (SUCCEEDED(hr))
            hr = ftp->Login(user, password, &nRes);
        if (SUCCEEDED(hr)) {
            SetConsoleCtrlHandler(OnCtrlC, TRUE);
            HANDLE hWatcher = CreateThread(nullptr, 0, WatchTransfer, ftp, 0, nullptr);
            hr = ftp->GetFile(remote, local, &nRes);
            InterlockedExchange(&bTransferOver, 1);
            if (hWatcher) {
                WaitForSingleObject(hWatcher, INFINITE);
                CloseHandle(hWatcher);
            }
            if (ErrorIsConsole())
                std::fprintf(stderr, "\n");
            std::printf("GetFile: 0x%08lX, nRes %d\n", static_cast<unsigned long>(hr), nRes);
            unsigned int dwPercent = 0, dwBytes = 0;
            ftp->GetTransferStatus(&dwPercent, &dwBytes);  // the last figures stay until the next transfer
            std::printf("GetTransferStatus: %u %%, %u bytes\n", dwPercent, dwBytes);
        } else {
            std::printf("Connect or Login: 0x%08lX, nRes %d\n", static_cast<unsigned long>(hr), nRes);
        }
        ftp->Disconnect();
        ftp->Release();
        const BSTR strings[] = {host, user, password, remote, local};
        for (BSTR b : strings)
            SysFreeString(b);
    }
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
}
