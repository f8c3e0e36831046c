// Standard output as data on Windows: the pipe is a named pipe of this
// process, \\.\pipe\ftpcli-PID-N, which the component opens as a device.
#include "StdoutData.h"

#include <atomic>
#include <cstdio>
#include <io.h>
#include <thread>

#include "ComSupport.h"

namespace {

int g_nAside = 0;    // how many CMessagesAside live
int g_nDataFd = -1;  // standard output as it was, while they do

HANDLE DataHandle()
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(g_nDataFd >= 0 ? g_nDataFd : _fileno(stdout)));
}

std::string SystemText(DWORD dwError)
{
    wchar_t* pszText = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, dwError, 0, reinterpret_cast<wchar_t*>(&pszText), 0, nullptr);
    std::string strText;
    if (n > 0) {
        const int nBytes = WideCharToMultiByte(CP_UTF8, 0, pszText, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        strText.assign(static_cast<std::size_t>(nBytes > 0 ? nBytes : 0), '\0');
        if (nBytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, pszText, static_cast<int>(n), &strText[0], nBytes, nullptr, nullptr);
    }
    if (pszText)
        LocalFree(pszText);
    while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r' || strText.back() == '.'))
        strText.pop_back();
    if (strText.empty())
        strText = "system error " + std::to_string(dwError);
    return strText;
}

std::atomic<unsigned> g_nPipes{0};

}  // namespace

// The C run time's _dup2 on descriptor 1 also makes the copy the process's
// standard output handle, which the console functions ask.
CMessagesAside::CMessagesAside()
{
    if (g_nAside++ > 0)
        return;
    std::fflush(stdout);
    g_nDataFd = _dup(_fileno(stdout));
    if (g_nDataFd >= 0)
        _dup2(_fileno(stderr), _fileno(stdout));
}

CMessagesAside::~CMessagesAside()
{
    if (--g_nAside > 0 || g_nDataFd < 0)
        return;
    std::fflush(stdout);
    _dup2(g_nDataFd, _fileno(stdout));
    _close(g_nDataFd);
    g_nDataFd = -1;
}

bool DataIsTerminal()
{
    DWORD dwMode = 0;
    return GetConsoleMode(DataHandle(), &dwMode) != 0;
}

struct CStdoutPipe::SState {
    std::string strName;
    std::wstring wstrName;
    HANDLE hPipe = INVALID_HANDLE_VALUE;
    std::thread copier;
    DWORD dwWriteError = 0;
    bool bFinished = false;

    // The copier: waits for the download to open the pipe, then writes
    // everything that comes to standard output until the writer closes it.
    void Copy()
    {
        const HANDLE hOut = DataHandle();
        if (!ConnectNamedPipe(hPipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            Close();
            return;
        }
        char buffer[65536];
        for (;;) {
            DWORD dwRead = 0;
            if (!ReadFile(hPipe, buffer, sizeof buffer, &dwRead, nullptr) || dwRead == 0)
                break;  // ERROR_BROKEN_PIPE: the writer is done
            for (DWORD dwDone = 0; dwDone < dwRead;) {
                DWORD dwWritten = 0;
                if (!WriteFile(hOut, buffer + dwDone, dwRead - dwDone, &dwWritten, nullptr) || dwWritten == 0) {
                    dwWriteError = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
                    Close();  // a download still writing then fails
                    return;
                }
                dwDone += dwWritten;
            }
        }
        Close();
    }
    void Close()
    {
        if (hPipe != INVALID_HANDLE_VALUE) {
            CloseHandle(hPipe);
            hPipe = INVALID_HANDLE_VALUE;
        }
    }
};

CStdoutPipe::CStdoutPipe() : m_pState(new SState) {}

CStdoutPipe::~CStdoutPipe()
{
    std::string strIgnored;
    Finish(&strIgnored);
}

bool CStdoutPipe::Open(std::string* pstrError)
{
    SState& s = *m_pState;
    s.strName = "\\\\.\\pipe\\ftpcli-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++g_nPipes);
    s.wstrName.assign(s.strName.begin(), s.strName.end());  // ASCII
    // One instance, this process's first: no other can have made it before.
    s.hPipe = CreateNamedPipeW(s.wstrName.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                               65536, 0, nullptr);
    if (s.hPipe == INVALID_HANDLE_VALUE) {
        *pstrError = SystemText(GetLastError());
        s.strName.clear();
        return false;
    }
    s.copier = std::thread([&s] { s.Copy(); });
    return true;
}

const std::string& CStdoutPipe::Name() const { return m_pState->strName; }

bool CStdoutPipe::Finish(std::string* pstrError)
{
    SState& s = *m_pState;
    if (s.bFinished || s.strName.empty())
        return true;
    s.bFinished = true;
    // A download that never opened the pipe leaves the copier waiting in
    // ConnectNamedPipe: a client that comes and goes ends its wait. Once
    // the download has had the pipe, this open finds it taken or gone.
    const HANDLE hWake = CreateFileW(s.wstrName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hWake != INVALID_HANDLE_VALUE)
        CloseHandle(hWake);
    s.copier.join();
    if (s.dwWriteError) {
        *pstrError = SystemText(s.dwWriteError);
        return false;
    }
    return true;
}
