/*
 * Applies parsed registration scripts to the registry and clears out old type library versions. A
 * script goes from module resource to text, then to a key tree, and only then to the registry,
 * where one recursive function writes the tree and another removes it. Each level opens its key
 * through the parent's handle, which stays open until the subkeys are done. Work stops at the
 * first failure and returns it as an HRESULT; what was changed before that stays changed.
 */
#include "Registrar.h"

namespace {

// An open registry key, closed when its owner goes.
class CRegKey {
public:
    CRegKey() = default;
    ~CRegKey()
    {
        if (m_hKey)
            RegCloseKey(m_hKey);
    }
    // A copy would close the same handle a second time.
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;

    HKEY Get() const { return m_hKey; }
    // For a new object only: a handle already held would be overwritten without being closed.
    HKEY* Receive() { return &m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

// Enough to write values, make subkeys and delete them with all they hold.
constexpr REGSAM kKeyAccess = KEY_READ | KEY_WRITE | DELETE;

// ERROR_SUCCESS becomes S_OK, and a code such as 5 (access denied) becomes 0x80070005.
HRESULT FromWin32(LONG lError) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(lError)); }

// A key that is not there is as good as deleted.
HRESULT DeleteTree(HKEY hParent, const OleString& strName)
{
    // Given a name, RegDeleteTreeW removes that key itself as well as everything below it.
    LONG lError = RegDeleteTreeW(hParent, strName.c_str());
    return lError == ERROR_SUCCESS || lError == ERROR_FILE_NOT_FOUND ? S_OK : FromWin32(lError);
}

// pszName null sets the default value.
HRESULT SetString(HKEY hKey, const wchar_t* pszName, const OleString& strData)
{
    // REG_SZ data is measured in bytes and includes the terminating null: "ab" takes (2 + 1) * 2 =
    // 6.
    const DWORD cbData = static_cast<DWORD>((strData.size() + 1) * sizeof(wchar_t));
    return FromWin32(RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(strData.c_str()), cbData));
}

HRESULT RegisterKey(HKEY hParent, const SRegKey& key)
{
    HRESULT hr = S_OK;
    // Must come before the create call, which opens an existing key as it is and would leave its
    // old values and subkeys in place.
    if (key.eMark == SRegKey::EMark::ForceRemove && FAILED(hr = DeleteTree(hParent, key.strName)))
        return hr;
    CRegKey hKey;
    LONG lError = RegCreateKeyExW(hParent, key.strName.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kKeyAccess,
                                  nullptr, hKey.Receive(), nullptr);
    if (lError != ERROR_SUCCESS)
        return FromWin32(lError);
    if (key.bHasDefault && FAILED(hr = SetString(hKey.Get(), nullptr, key.strDefault)))
        return hr;
    for (const SRegValue& value : key.values)
        if (FAILED(hr = SetString(hKey.Get(), value.strName.c_str(), value.strData)))
            return hr;
    for (const SRegKey& subkey : key.subkeys)
        if (FAILED(hr = RegisterKey(hKey.Get(), subkey)))
            return hr;
    return S_OK;
}

// The mirror of RegisterKey. A NoRemove key keeps its values too, even those the script wrote,
// because other software may share the key.
HRESULT UnregisterKey(HKEY hParent, const SRegKey& key)
{
    if (key.eMark != SRegKey::EMark::NoRemove)
        return DeleteTree(hParent, key.strName);
    CRegKey hKey;
    LONG lError = RegOpenKeyExW(hParent, key.strName.c_str(), 0, kKeyAccess, hKey.Receive());
    // With the key gone, nothing can be left below it.
    if (lError == ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (lError != ERROR_SUCCESS)
        return FromWin32(lError);
    for (const SRegKey& subkey : key.subkeys) {
        HRESULT hr = UnregisterKey(hKey.Get(), subkey);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT LastError()
{
    DWORD dwError = GetLastError();
    // E_FAIL covers a failure that set no error code; converting 0 would report success.
    return dwError ? HRESULT_FROM_WIN32(dwError) : E_FAIL;
}

// The bytes of the module's script resource.
HRESULT LoadScript(HMODULE hModule, int nResource, std::string* pstrScript)
{
    // Each step runs only if the one before it succeeded, so a single null test covers all three.
    HRSRC hResource = FindResourceW(hModule, MAKEINTRESOURCEW(nResource), L"REGISTRY");
    HGLOBAL hData = hResource ? LoadResource(hModule, hResource) : nullptr;
    const void* pData = hData ? LockResource(hData) : nullptr;
    if (!pData)
        return LastError();
    // The length comes from the resource itself; the data need not end in a null. The copy leaves
    // the parser independent of the module's memory.
    pstrScript->assign(static_cast<const char*>(pData), SizeofResource(hModule, hResource));
    return S_OK;
}

// A version key's name, "major.minor" in hexadecimal digits, as RegisterTypeLib writes it.
bool ParseVersionKey(const wchar_t* pszName, unsigned* pnMajor, unsigned* pnMinor)
{
    // Major and minor collect here in turn. "1.a" gives 1 and 10, and "1.10" gives 1 and 16, as
    // the digits are hexadecimal.
    unsigned anParts[2] = {0, 0};
    int iPart = 0, nDigits = 0;
    for (const wchar_t* p = pszName; *p; ++p) {
        // A dot that is first, or a second one, is not taken here; it falls through to the digit
        // test and is refused.
        if (*p == L'.' && iPart == 0 && nDigits > 0) {
            iPart = 1;
            nDigits = 0;
            continue;
        }
        const wchar_t c = *p;
        const int nDigit = c >= L'0' && c <= L'9'   ? c - L'0'
                           : c >= L'a' && c <= L'f' ? c - L'a' + 10
                           : c >= L'A' && c <= L'F' ? c - L'A' + 10
                                                    : -1;
        // Four digits at most keep each part within 16 bits, the range of the WORDs it is compared
        // with.
        if (nDigit < 0 || ++nDigits > 4)
            return false;
        anParts[iPart] = anParts[iPart] * 16 + static_cast<unsigned>(nDigit);
    }
    // Refuses a name without a dot, such as "1", and one with nothing after it, such as "1.".
    if (iPart != 1 || nDigits == 0)
        return false;
    *pnMajor = anParts[0];
    *pnMinor = anParts[1];
    return true;
}

}  // namespace

HRESULT RemoveTypeLibVersions(const OleString& strLibid, WORD wMajor, WORD wBelowMinor)
{
    CRegKey hLib;
    LONG lError = RegOpenKeyExW(HKEY_CLASSES_ROOT, (L"TypeLib\\" + strLibid).c_str(), 0, kKeyAccess, hLib.Receive());
    if (lError == ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (lError != ERROR_SUCCESS)
        return FromWin32(lError);
    // The names first: deleting while enumerating would skip keys.
    std::vector<OleString> doomed;
    DWORD nLeft = 0;
    wchar_t szName[256];
    for (DWORD n = 0;; ++n) {
        // Set again on each pass, because the call replaces the buffer size with the length of the
        // name.
        DWORD cchName = 256;
        if (RegEnumKeyExW(hLib.Get(), n, szName, &cchName, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        unsigned nMajor = 0, nMinor = 0;
        // The limit itself is kept: with wBelowMinor 3, minor versions 0 to 2 go and 3 stays.
        // Other major versions and names that are no version also count as left.
        if (ParseVersionKey(szName, &nMajor, &nMinor) && nMajor == wMajor && nMinor < wBelowMinor)
            doomed.push_back(szName);
        else
            ++nLeft;
    }
    for (const OleString& strName : doomed) {
        HRESULT hr = DeleteTree(hLib.Get(), strName);
        if (FAILED(hr))
            return hr;
    }
    if (nLeft == 0)
        return DeleteTree(HKEY_CLASSES_ROOT, L"TypeLib\\" + strLibid);
    return S_OK;
}

// Top-level keys are handled in script order, for removal as well as for writing.
HRESULT ApplyRegScript(const std::vector<SRegKey>& keys, ERegAction eAction)
{
    for (const SRegKey& key : keys) {
        HRESULT hr = eAction == ERegAction::Register ? RegisterKey(HKEY_CLASSES_ROOT, key)
                                                     : UnregisterKey(HKEY_CLASSES_ROOT, key);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT RunRegistrationScript(HMODULE hModule, int nResource, const std::vector<SRegReplacement>& replacements,
                              ERegAction eAction)
{
    std::string strScript;
    HRESULT hr = LoadScript(hModule, nResource, &strScript);
    if (FAILED(hr))
        return hr;
    std::vector<SRegKey> keys;
    // The whole script is parsed before the first key is touched.
    if (!ParseRegScript(strScript, replacements, &keys))
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    return ApplyRegScript(keys, eAction);
}
