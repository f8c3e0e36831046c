/*
 * Converts text and paths, runs child programs and loads libraries for the module tests, on
 * Windows only; elsewhere it compiles to nothing. RunScript builds on RunProgram: it sends the
 * script's output to a temporary file and reads that back once the program is done. Kernel handles
 * sit in CHandle, so they are closed on each way out.
 */
#include "ModuleTestUtil.h"

#include <algorithm>
#include <memory>

#include "EngineTestUtil.h"
#include "RealServerTest.h"

#ifdef _WIN32

std::wstring LibraryPath() { return WindowsPath(FTP_MODULE_PATH); }

std::string Narrow(const std::wstring& str)
{
    std::string strNarrow;
    // This goes unit by unit, so a character outside the basic plane gives two question marks.
    for (wchar_t c : str)
        strNarrow += c < 0x80 ? static_cast<char>(c) : '?';
    return strNarrow;
}

// Each byte is widened by itself, so text beyond ASCII would not come out as its characters.
std::wstring Wide(const std::string& strAscii) { return std::wstring(strAscii.begin(), strAscii.end()); }

std::wstring WindowsPath(const std::string& strPath)
{
    std::wstring str = Wide(strPath);
    std::replace(str.begin(), str.end(), L'/', L'\\');
    return str;
}

namespace {

// A kernel handle, closed when its owner goes.
class CHandle {
public:
    explicit CHandle(HANDLE h) : m_h(h) {}
    ~CHandle() { CloseHandle(m_h); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    HANDLE Get() const { return m_h; }

private:
    HANDLE m_h;
};

}  // namespace

// The command line is taken by value because CreateProcessW may write into the buffer it is given.
DWORD RunProgram(std::wstring strCommandLine, const std::wstring& strOutputFile)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    DWORD dwFlags = 0;
    std::unique_ptr<CHandle> hOutput;
    if (!strOutputFile.empty()) {
        // The child can write to the file only if the handle is inheritable and CreateProcessW is
        // told to pass handles on; both are needed.
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
        hOutput = std::make_unique<CHandle>(
            CreateFileW(strOutputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS, 0, nullptr));
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = startup.hStdError = hOutput->Get();
        dwFlags = DETACHED_PROCESS;
    }
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &strCommandLine[0], nullptr, nullptr, hOutput != nullptr, dwFlags, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << Narrow(strCommandLine) << " did not start: " << GetLastError();
        return ~0u;
    }
    CHandle hProcess(process.hProcess), hThread(process.hThread);
    // A timeout is recorded as a failure but does not end the function; a program still running
    // then gives STILL_ACTIVE as its exit code.
    EXPECT_EQ(WaitForSingleObject(hProcess.Get(), 60000), WAIT_OBJECT_0) << Narrow(strCommandLine);
    DWORD dwExit = ~0u;
    GetExitCodeProcess(hProcess.Get(), &dwExit);
    return dwExit;
}

DWORD RunScript(const std::wstring& strScriptAndArguments, std::string* pstrEchoed)
{
    CTempDir dir;
    const std::string strOutput = dir.Path("echoed.txt");
    const DWORD dwExit = RunProgram(L"cscript.exe //nologo " + strScriptAndArguments, WindowsPath(strOutput));
    *pstrEchoed = ReadLocalFile(strOutput);
    pstrEchoed->erase(std::remove(pstrEchoed->begin(), pstrEchoed->end(), '\r'), pstrEchoed->end());
    return dwExit;
}

// A failed load leaves a null module, which callers find through Get() and the destructor skips.
CLibrary::CLibrary(const std::wstring& strPath, DWORD dwFlags)
    : m_hModule(LoadLibraryExW(strPath.c_str(), nullptr, dwFlags))
{
}

CLibrary::~CLibrary()
{
    if (m_hModule)
        FreeLibrary(m_hModule);
}

#endif
