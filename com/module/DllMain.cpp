// Windows only: the library's entry point and its self-registration. The
// class objects and DllGetClassObject and DllCanUnloadNow are in Module.cpp.
#include "ComBoundary.h"
#include "Module.h"
#include "Registrar.h"
#include "TypeInfo.h"

#include <olectl.h>

#include <new>

namespace {

HINSTANCE g_hInstance = nullptr;

HRESULT LastError()
{
    DWORD dwError = GetLastError();
    return dwError ? HRESULT_FROM_WIN32(dwError) : E_FAIL;
}

// The library's full path, however long it is.
HRESULT ModulePath(OleString* pstrPath)
{
    constexpr DWORD kLongestPath = 32768;
    OleString strPath(MAX_PATH, L'\0');
    for (;;) {
        const DWORD cch = static_cast<DWORD>(strPath.size());
        const DWORD cchCopied = GetModuleFileNameW(g_hInstance, &strPath[0], cch);
        if (cchCopied == 0)
            return LastError();
        if (cchCopied < cch) {
            strPath.resize(cchCopied);
            *pstrPath = std::move(strPath);
            return S_OK;
        }
        if (cch >= kLongestPath)
            return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        strPath.resize(cch * 2);
    }
}

// An identifier in registry form: braces around the hyphenated digits, upper case.
OleString RegistryForm(REFGUID guid)
{
    OLECHAR szGuid[39];
    StringFromGUID2(guid, szGuid, ARRAYSIZE(szGuid));
    return szGuid;
}

HRESULT RunRegistrationScripts(ERegAction eAction)
{
    OleString strModule;
    HRESULT hr = ModulePath(&strModule);
    if (FAILED(hr))
        return hr;
    for (SClassEntry* pEntry = ModuleClassesBegin(); pEntry != ModuleClassesEnd(); ++pEntry) {
        const std::vector<SRegReplacement> replacements = {
            {"MODULE", strModule},
            {"CLSID", RegistryForm(pEntry->clsid)},
            {"LIBID", RegistryForm(LIBID_FTPCLIENTLib)},
        };
        hr = RunRegistrationScript(g_hInstance, pEntry->nRegistrationScript, replacements, eAction);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// The library's own type library (resource 1, which loading a module by
// its path finds), read without registering it.
class CModuleTypeLib {
public:
    HRESULT Load()
    {
        HRESULT hr = ModulePath(&m_strPath);
        return FAILED(hr) ? hr : LoadTypeLibEx(m_strPath.c_str(), REGKIND_NONE, m_typeLib.Receive());
    }
    // Replaces what an older version of the library registered: its type
    // library's version keys go (LoadRegTypeLib gives their callers this one).
    HRESULT Register()
    {
        HRESULT hr = RemoveTypeLibVersions(RegistryForm(LIBID_FTPCLIENTLib), kFtpTypeLibMajor, kFtpTypeLibMinor);
        return FAILED(hr) ? hr : RegisterTypeLib(m_typeLib.Get(), &m_strPath[0], nullptr);
    }
    // Removes this version's registration, with the interface keys it wrote,
    // and whatever an older version left.
    HRESULT Unregister()
    {
        TLIBATTR* pAttr = nullptr;
        HRESULT hr = m_typeLib->GetLibAttr(&pAttr);
        if (FAILED(hr))
            return hr;
        hr = UnRegisterTypeLib(pAttr->guid, pAttr->wMajorVerNum, pAttr->wMinorVerNum, pAttr->lcid, pAttr->syskind);
        m_typeLib->ReleaseTLibAttr(pAttr);
        if (FAILED(hr))
            return hr;
        return RemoveTypeLibVersions(RegistryForm(LIBID_FTPCLIENTLib), kFtpTypeLibMajor, 0xFFFF);
    }

private:
    OleString m_strPath;
    CRef<ITypeLib> m_typeLib;
};

HRESULT RegisterServer()
{
    HRESULT hr = RunRegistrationScripts(ERegAction::Register);
    if (FAILED(hr))
        return hr;
    CModuleTypeLib typeLib;
    if (FAILED(hr = typeLib.Load()))
        return hr;
    return typeLib.Register();
}

HRESULT UnregisterServer()
{
    HRESULT hr = RunRegistrationScripts(ERegAction::Unregister);
    if (FAILED(hr))
        return hr;
    CModuleTypeLib typeLib;
    if (FAILED(hr = typeLib.Load()))
        return hr;
    return typeLib.Unregister();
}

}  // namespace

// The run-time start-up calls this by its C name, after the static objects
// are made; the load is never refused.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID)
{
    switch (dwReason) {
    case DLL_PROCESS_ATTACH:
        g_hInstance = hInstance;
        // Nothing here needs thread notifications. The run time's
        // thread-local data gives the library a TLS directory, for which the
        // loader keeps them on and refuses the call; either way the load goes on.
        DisableThreadLibraryCalls(hInstance);
        break;
    case DLL_PROCESS_DETACH:
        try {
            ModuleTerm();
        } catch (...) {
            // A lock that fails while the library goes leaves nothing to do.
        }
        break;
    default:
        break;
    }
    return TRUE;
}

STDAPI DllRegisterServer() { return Guarded(RegisterServer); }

STDAPI DllUnregisterServer() { return Guarded(UnregisterServer); }
