// The console on Windows: text is in the ANSI code page (that of main's
// arguments), the terminal is the console, and Ctrl-C is a console control
// event.
#include "Console.h"

#include <cstring>

#include "ComSupport.h"

namespace {

bool IsConsole(DWORD dwStdHandle)
{
    DWORD dwMode = 0;
    return GetConsoleMode(GetStdHandle(dwStdHandle), &dwMode) != 0;
}

}  // namespace

bool StdoutIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }

bool StdinIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }

// ---- Text ---------------------------------------------------------------------

CBstr MakeBstr(const char* pch, std::size_t nLength)
{
    const int nBytes = static_cast<int>(nLength);
    const int nUnits = nBytes == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, pch, nBytes, nullptr, 0);
    if (nBytes != 0 && nUnits == 0)
        return CBstr();
    // Converted straight into the BSTR: no other copy of the text is made.
    BSTR bstr = SysAllocStringLen(nullptr, static_cast<UINT>(nUnits));
    if (!bstr)
        return CBstr();
    if (nUnits != 0)
        MultiByteToWideChar(CP_ACP, 0, pch, nBytes, bstr, nUnits);
    return CBstr(bstr);
}

std::string BstrText(BSTR bstr)
{
    const int nUnits = static_cast<int>(SysStringLen(bstr));
    if (nUnits == 0)
        return std::string();
    const int nBytes = WideCharToMultiByte(CP_ACP, 0, bstr, nUnits, nullptr, 0, nullptr, nullptr);
    std::string str(static_cast<std::size_t>(nBytes > 0 ? nBytes : 0), '\0');
    if (nBytes > 0)
        WideCharToMultiByte(CP_ACP, 0, bstr, nUnits, &str[0], nBytes, nullptr, nullptr);
    return str;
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
    DWORD dwWritten = 0;
    WriteConsoleA(hOut, psz, static_cast<DWORD>(std::strlen(psz)), &dwWritten, nullptr);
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
    DWORD dwRead = 0;
    const BOOL bRead = ReadConsoleA(in.Get(), pBuffer, static_cast<DWORD>(nSize - 1), &dwRead, nullptr);
    SetConsoleMode(in.Get(), dwMode);
    WriteConsoleText(out.Get(), "\r\n");
    if (!bRead)
        dwRead = 0;
    pBuffer[dwRead] = '\0';
    // The line ends with CR LF; a line without one did not fit.
    char* pEnd = std::strpbrk(pBuffer, "\r\n");
    if (!pEnd) {
        SecureZeroMemory(pBuffer, nSize);
        return false;
    }
    *pEnd = '\0';
    return true;
}

// ---- Ctrl-C -----------------------------------------------------------------------

// The console calls the handler on a thread of its own; the handler only
// sets an event, which the watcher thread looks at.
namespace {

HANDLE g_hInterrupt = nullptr;

BOOL WINAPI OnConsoleControl(DWORD dwType)
{
    if (dwType != CTRL_C_EVENT && dwType != CTRL_BREAK_EVENT)
        return FALSE;
    SetEvent(g_hInterrupt);
    return TRUE;
}

}  // namespace

CInterruptCatcher::CInterruptCatcher()
{
    g_hInterrupt = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_hInterrupt)
        SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

CInterruptCatcher::~CInterruptCatcher()
{
    if (!g_hInterrupt)
        return;
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    CloseHandle(g_hInterrupt);
    g_hInterrupt = nullptr;
}

bool CInterruptCatcher::TakeInterrupt()
{
    if (!g_hInterrupt || WaitForSingleObject(g_hInterrupt, 0) != WAIT_OBJECT_0)
        return false;
    ResetEvent(g_hInterrupt);
    return true;
}
