// Helpers the module suites share: an outer object for aggregates and, on
// Windows, the built library itself.
#pragma once

#include <string>

#include "ComTestUtil.h"

// The outer object of an aggregate, as a host would write one: it answers
// IUnknown itself and every other interface through the inner unknown it
// holds, and counts its own references (it lives on the test's stack).
class COuter final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!IsEqualIID(riid, IID_IUnknown))
            return m_pInner ? m_pInner->QueryInterface(riid, ppv) : E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IUnknown*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }

    IUnknown* m_pInner = nullptr;  // held by the aggregate's creator
    ULONG m_cRef = 1;
};

#ifdef _WIN32

// The built FtpClient.dll, as Windows names it.
std::wstring LibraryPath();

// The ASCII text of a wide string (anything else as ?), for messages and
// comparisons with narrow literals.
std::string Narrow(const std::wstring& str);
// The wide form of ASCII text.
std::wstring Wide(const std::string& strAscii);
// A path of this machine as the prefix's programs name it.
std::wstring WindowsPath(const std::string& strPath);

// Runs a program of the prefix and waits for it (a minute at most); its exit
// code, or ~0 when it cannot be started. With an output file the program runs
// without a console and writes its output there.
DWORD RunProgram(std::wstring strCommandLine, const std::wstring& strOutputFile = std::wstring());
// Runs a VBScript through cscript (the command line's tail: the script's
// path and its arguments); its exit code, and in *pstrEchoed what it echoed,
// with LF line ends.
DWORD RunScript(const std::wstring& strScriptAndArguments, std::string* pstrEchoed);

// A loaded library, freed when its owner goes.
class CLibrary {
public:
    explicit CLibrary(const std::wstring& strPath, DWORD dwFlags = 0);
    ~CLibrary();
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;

    HMODULE Get() const { return m_hModule; }
    // The entry point of that name, or null.
    template <class F>
    F* Proc(const char* pszName) const
    {
        return reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(m_hModule, pszName)));
    }

private:
    HMODULE m_hModule = nullptr;
};

#endif
