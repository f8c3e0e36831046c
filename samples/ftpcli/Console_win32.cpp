// The console on Windows: text is UTF-8 inside ftpcli and UTF-16 at the
// system's wide calls (the command line, the console, the environment,
// files), so nothing passes through the ANSI code page; the terminal is the
// console, and Ctrl-C is a console control event.
#include "Console.h"

#include <atomic>
#include <cstring>
#include <iostream>
#include <utility>

#include "ComSupport.h"

#include <shellapi.h>  // after <windows.h>, which ComSupport.h brings

namespace {

bool IsConsole(DWORD dwStdHandle)
{
    DWORD dwMode = 0;
    return GetConsoleMode(GetStdHandle(dwStdHandle), &dwMode) != 0;
}

}  // namespace

bool StdoutIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }

bool StdinIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }

int TerminalColumns()
{
    // The window's width: the console moves to the next line at the
    // buffer's, which is never narrower.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        const int nColumns = info.srWindow.Right - info.srWindow.Left + 1;
        if (nColumns > 0)
            return nColumns;
    }
    return 80;
}

// ---- Text ---------------------------------------------------------------------

namespace {

std::string Utf8(const wchar_t* pwch, std::size_t nUnits)
{
    if (nUnits == 0)
        return std::string();
    const int nBytes = WideCharToMultiByte(CP_UTF8, 0, pwch, static_cast<int>(nUnits), nullptr, 0, nullptr, nullptr);
    std::string str(static_cast<std::size_t>(nBytes > 0 ? nBytes : 0), '\0');
    if (nBytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, pwch, static_cast<int>(nUnits), &str[0], nBytes, nullptr, nullptr);
    return str;
}

std::wstring Wide(const std::string& str)
{
    if (str.empty())
        return std::wstring();
    const int nUnits = MultiByteToWideChar(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), nullptr, 0);
    std::wstring wstr(static_cast<std::size_t>(nUnits > 0 ? nUnits : 0), L'\0');
    if (nUnits > 0)
        MultiByteToWideChar(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), &wstr[0], nUnits);
    return wstr;
}

}  // namespace

CBstr MakeBstr(const char* pch, std::size_t nLength)
{
    const int nBytes = static_cast<int>(nLength);
    const int nUnits = nBytes == 0 ? 0 : MultiByteToWideChar(CP_UTF8, 0, pch, nBytes, nullptr, 0);
    if (nBytes != 0 && nUnits == 0)
        return CBstr();
    // Converted straight into the BSTR: no other copy of the text is made.
    BSTR bstr = SysAllocStringLen(nullptr, static_cast<UINT>(nUnits));
    if (!bstr)
        return CBstr();
    if (nUnits != 0)
        MultiByteToWideChar(CP_UTF8, 0, pch, nBytes, bstr, nUnits);
    return CBstr(bstr);
}

std::string BstrText(BSTR bstr) { return Utf8(bstr, SysStringLen(bstr)); }

// ---- Arguments, input, environment, files ---------------------------------------

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    int nArgs = 0;
    LPWSTR* ppszArgs = CommandLineToArgvW(GetCommandLineW(), &nArgs);
    if (!ppszArgs)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < nArgs; ++i)
        args.push_back(Utf8(ppszArgs[i], std::wcslen(ppszArgs[i])));
    LocalFree(ppszArgs);
    return args;
}

CConsoleText::CConsoleText()
{
    if (StdoutIsTerminal()) {
        m_nPreviousCodePage = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
    }
}

CConsoleText::~CConsoleText()
{
    std::fflush(stdout);
    if (m_nPreviousCodePage != 0)
        SetConsoleOutputCP(m_nPreviousCodePage);
}

bool ReadInputLine(std::string& strLine)
{
    if (!StdinIsTerminal())
        return static_cast<bool>(std::getline(std::cin, strLine));
    // Typed at the console: read wide, so every character the user typed arrives.
    std::wstring wstrLine;
    wchar_t awch[256];
    for (;;) {
        DWORD dwRead = 0;
        if (!ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), awch, 256, &dwRead, nullptr) || dwRead == 0) {
            if (wstrLine.empty())
                return false;
            break;
        }
        wstrLine.append(awch, dwRead);
        if (wstrLine.back() == L'\n')
            break;
    }
    while (!wstrLine.empty() && (wstrLine.back() == L'\n' || wstrLine.back() == L'\r'))
        wstrLine.pop_back();
    // Ctrl-Z at the start of a line is the console's end of input.
    if (!wstrLine.empty() && wstrLine[0] == 0x1A)
        return false;
    strLine = Utf8(wstrLine.data(), wstrLine.size());
    return true;
}

bool ReadEnvironmentText(const char* pszName, char* pBuffer, std::size_t nSize, std::size_t* pnLength)
{
    const std::wstring wstrName = Wide(pszName);
    const DWORD dwNeeded = GetEnvironmentVariableW(wstrName.c_str(), nullptr, 0);
    if (dwNeeded == 0)
        return false;
    std::wstring wstrValue(dwNeeded, L'\0');
    const DWORD dwLength = GetEnvironmentVariableW(wstrName.c_str(), &wstrValue[0], dwNeeded);
    const int nBytes = dwLength == 0 ? 0
                                     : WideCharToMultiByte(CP_UTF8, 0, wstrValue.data(), static_cast<int>(dwLength),
                                                           pBuffer, static_cast<int>(nSize - 1), nullptr, nullptr);
    SecureZeroMemory(&wstrValue[0], wstrValue.size() * sizeof(wchar_t));
    if (dwLength != 0 && nBytes == 0) {
        *pnLength = nSize;  // did not fit
        return true;
    }
    pBuffer[nBytes] = '\0';
    *pnLength = static_cast<std::size_t>(nBytes);
    return true;
}

std::FILE* OpenForReading(const std::string& strPath)
{
    std::FILE* pFile = _wfopen(Wide(strPath).c_str(), L"rb");
    if (pFile)
        std::setvbuf(pFile, nullptr, _IONBF, 0);
    return pFile;
}

// ---- The password prompt --------------------------------------------------------

namespace {

// A handle that is closed when its owner goes.
class CHandle {
public:
    explicit CHandle(HANDLE h) : m_h(h) {}
    ~CHandle()
    {
        if (m_h != INVALID_HANDLE_VALUE)
            CloseHandle(m_h);
    }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    HANDLE Get() const { return m_h; }
    bool IsValid() const { return m_h != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_h;
};

HANDLE OpenConsole(const wchar_t* pszName)
{
    return CreateFileW(pszName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

void WriteConsoleText(HANDLE hOut, const char* psz)
{
    const std::wstring wstr = Wide(psz);
    DWORD dwWritten = 0;
    WriteConsoleW(hOut, wstr.data(), static_cast<DWORD>(wstr.size()), &dwWritten, nullptr);
}

}  // namespace

bool ReadSecretLine(const char* pszPrompt, char* pBuffer, std::size_t nSize)
{
    CHandle in(OpenConsole(L"CONIN$"));
    CHandle out(OpenConsole(L"CONOUT$"));
    DWORD dwMode = 0;
    if (!in.IsValid() || !out.IsValid() || !GetConsoleMode(in.Get(), &dwMode))
        return false;
    WriteConsoleText(out.Get(), pszPrompt);
    SetConsoleMode(in.Get(), (dwMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                                 ENABLE_PROCESSED_INPUT);
    // Read wide, so that every character of the password arrives, then
    // converted into the caller's buffer; the wide copy is wiped.
    std::wstring wstrLine(nSize, L'\0');
    DWORD dwRead = 0;
    const BOOL bRead = ReadConsoleW(in.Get(), &wstrLine[0], static_cast<DWORD>(nSize - 1), &dwRead, nullptr);
    SetConsoleMode(in.Get(), dwMode);
    WriteConsoleText(out.Get(), "\r\n");
    if (!bRead)
        dwRead = 0;
    // The line ends with CR LF; a line without one did not fit.
    std::size_t nEnd = 0;
    while (nEnd < dwRead && wstrLine[nEnd] != L'\r' && wstrLine[nEnd] != L'\n')
        ++nEnd;
    int nBytes = nEnd == 0 ? 0
                           : WideCharToMultiByte(CP_UTF8, 0, wstrLine.data(), static_cast<int>(nEnd), pBuffer,
                                                 static_cast<int>(nSize - 1), nullptr, nullptr);
    const bool bLine = nEnd < dwRead && (nEnd == 0 || nBytes > 0);
    SecureZeroMemory(&wstrLine[0], wstrLine.size() * sizeof(wchar_t));
    if (!bLine) {
        SecureZeroMemory(pBuffer, nSize);
        return false;
    }
    pBuffer[nBytes] = '\0';
    return true;
}

// ---- Ctrl-C -----------------------------------------------------------------------

// The console calls the handler on a thread of its own. It is there while
// the object lives; while a call is watched it only sets a flag that the
// watcher thread looks at, at any other time it ends the program. Begin and
// End only switch a flag, which costs no system call (under Wine each would
// be a round trip to its server).
namespace {

std::atomic<bool> g_bWatching{false};
std::atomic<bool> g_bInterrupted{false};

BOOL WINAPI OnConsoleControl(DWORD dwType)
{
    if (dwType != CTRL_C_EVENT && dwType != CTRL_BREAK_EVENT)
        return FALSE;
    if (!g_bWatching.load())
        ExitProcess(kExitInterrupted);
    g_bInterrupted.store(true);
    return TRUE;
}

}  // namespace

CInterruptCatcher::CInterruptCatcher() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

CInterruptCatcher::~CInterruptCatcher() { SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

void CInterruptCatcher::Begin()
{
    g_bInterrupted.store(false);
    g_bWatching.store(true);
}

void CInterruptCatcher::End()
{
    g_bWatching.store(false);
    g_bInterrupted.store(false);
}

bool CInterruptCatcher::TakeInterrupt() { return g_bInterrupted.exchange(false); }

std::thread CInterruptCatcher::StartThread(std::function<void()> fnRun) { return std::thread(std::move(fnRun)); }
