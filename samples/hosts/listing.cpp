// The listing entry by entry (FFirstFile, FNextFile), with the generated
// header included directly instead of FtpClientInterfaces.h.
// docs/hosts.md shows the includes ("From C++") and the loop ("The listing,
// entry by entry").
//
//   listing HOST[:PORT] USER PATH     (password in FTP_PASSWORD)
#include <cstdio>

// [includes]
#include <windows.h>
#include <ole2.h>
#undef CreateDirectory
#undef RemoveDirectory
#undef DeleteFile
#include "FtpClient_h.h"
// From here on, call ::CreateDirectoryW / ::DeleteFileW by their full names.
// [/includes]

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

// One entry as a line: a folder or a file, its size, its name.
void Use(const FtpFileAttributes& entry)
{
    const bool bFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const unsigned long long nSize = (static_cast<unsigned long long>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    std::printf("%s %llu %ls\n", bFolder ? "folder" : "file", nSize, entry.bstrFileName);
}

HRESULT Walk(IFtpClientEx* ftp, BSTR path)
{
    // [walk]
    FtpFileAttributes entry = {};
    int nStatus = 0;
    HRESULT hr = ftp->FFirstFile(path, &entry, &nStatus);
    while (SUCCEEDED(hr) && nStatus == 0) {
        Use(entry);                       // type, size, date, name
        SysFreeString(entry.bstrFileName);
        entry = FtpFileAttributes();
        hr = ftp->FNextFile(&entry, &nStatus);
    }
    // nStatus 1: the end; 2: an empty listing; -1: hr says why.
    // [/walk]
    std::printf("status %d: 0x%08lX\n", nStatus, static_cast<unsigned long>(hr));
    return hr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::printf("usage: listing HOST[:PORT] USER PATH (password in FTP_PASSWORD)\n");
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
        BSTR host = Text(argv[1]), user = Text(argv[2]), password = Password(), path = Text(argv[3]);
        ftp->SetDataTransferMode(1);
        hr = ftp->Connect(host, &nRes);
        if (SUCCEEDED(hr))
            hr = ftp->Login(user, password, &nRes);
        if (SUCCEEDED(hr))
            hr = Walk(ftp, path);
        else
            std::printf("Connect or Login: 0x%08lX, nRes %d\n", static_cast<unsigned long>(hr), nRes);
        ftp->Disconnect();
        ftp->Release();
        const BSTR strings[] = {host, user, password, path};
        for (BSTR b : strings)
            SysFreeString(b);
    }
    CoUninitialize();
    return SUCCEEDED(hr) ? 0 : 1;
}
