// Windows only, in the module suites' own Wine prefix: regsvr32 registers
// and unregisters the library; the registry is read back and compared with
// the keys the class must have. The Registration tests set up the
// registered library the host suite uses; the Unregistration tests run
// when that suite is done.
#include <algorithm>

#include "ModuleTestUtil.h"

namespace {

const std::string kClsid = "{5DE96BD0-3DA9-4171-A363-DE43C0671CD6}";
const std::string kLibid = "{37681CA6-12B7-4EAC-AC8B-F6988BDFF4DD}";
const char* const kRoots[] = {"FtpClient.FtpClient.1", "FtpClient.FtpClient",
                              "CLSID\\{5DE96BD0-3DA9-4171-A363-DE43C0671CD6}"};

typedef HRESULT(STDAPICALLTYPE FRegisterServer)();

// An open registry key, closed when its owner goes.
class CKey {
public:
    CKey() = default;
    ~CKey()
    {
        if (m_hKey)
            RegCloseKey(m_hKey);
    }
    CKey(const CKey&) = delete;
    CKey& operator=(const CKey&) = delete;
    HKEY Get() const { return m_hKey; }
    HKEY* Receive() { return &m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

// regsvr32 of this prefix on the library, with these options; its exit code.
DWORD Regsvr32(const std::wstring& strOptions)
{
    return RunProgram(L"regsvr32.exe " + strOptions + L" \"" + LibraryPath() + L"\"");
}

// One line for the key under HKEY_CLASSES_ROOT and one for each value, then
// the same for every subkey: "path" and "path | name = data" ("@" names the
// default value; anything but a string shows its type).
void DumpKey(const std::wstring& strPath, std::vector<std::string>* pLines)
{
    CKey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, strPath.c_str(), 0, KEY_READ, key.Receive()) != ERROR_SUCCESS)
        return;
    const std::string strKey = Narrow(strPath);
    pLines->push_back(strKey);
    wchar_t szName[256];
    for (DWORD n = 0;; ++n) {
        DWORD cchName = 256, dwType = 0;
        BYTE abData[2048] = {};
        DWORD cbData = sizeof abData - sizeof(wchar_t);
        if (RegEnumValueW(key.Get(), n, szName, &cchName, nullptr, &dwType, abData, &cbData) != ERROR_SUCCESS)
            break;
        const std::string strName = cchName ? Narrow(szName) : "@";
        pLines->push_back(
            strKey + " | " + strName + " = " +
            (dwType == REG_SZ ? Narrow(reinterpret_cast<const wchar_t*>(abData)) : "type " + std::to_string(dwType)));
    }
    for (DWORD n = 0;; ++n) {
        DWORD cchName = 256;
        if (RegEnumKeyExW(key.Get(), n, szName, &cchName, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        DumpKey(strPath + L"\\" + szName, pLines);
    }
}

// Everything under the class's three keys, sorted.
std::vector<std::string> RegisteredKeys()
{
    std::vector<std::string> lines;
    for (const char* pszRoot : kRoots)
        DumpKey(Wide(pszRoot), &lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The keys and values the class must have, and nothing more.
std::vector<std::string> ExpectedKeys()
{
    const std::string strClass = "CLSID\\" + kClsid;
    std::vector<std::string> lines = {
        "FtpClient.FtpClient.1",
        "FtpClient.FtpClient.1 | @ = FtpClient Class",
        "FtpClient.FtpClient.1\\CLSID",
        "FtpClient.FtpClient.1\\CLSID | @ = " + kClsid,
        "FtpClient.FtpClient",
        "FtpClient.FtpClient | @ = FtpClient Class",
        "FtpClient.FtpClient\\CLSID",
        "FtpClient.FtpClient\\CLSID | @ = " + kClsid,
        "FtpClient.FtpClient\\CurVer",
        "FtpClient.FtpClient\\CurVer | @ = FtpClient.FtpClient.1",
        strClass,
        strClass + " | @ = FtpClient Class",
        strClass + "\\ProgID",
        strClass + "\\ProgID | @ = FtpClient.FtpClient.1",
        strClass + "\\VersionIndependentProgID",
        strClass + "\\VersionIndependentProgID | @ = FtpClient.FtpClient",
        strClass + "\\Programmable",
        strClass + "\\InprocServer32",
        strClass + "\\InprocServer32 | @ = " + Narrow(LibraryPath()),
        strClass + "\\InprocServer32 | ThreadingModel = Both",
        strClass + "\\TypeLib",
        strClass + "\\TypeLib | @ = " + kLibid,
    };
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Writes a string value, making the key as needed.
void WriteValue(const std::string& strKey, const wchar_t* pszName, const std::wstring& strData)
{
    CKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, Wide(strKey).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.Receive(),
                              nullptr),
              ERROR_SUCCESS)
        << strKey;
    const DWORD cbData = static_cast<DWORD>((strData.size() + 1) * sizeof(wchar_t));
    ASSERT_EQ(RegSetValueExW(key.Get(), pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(strData.c_str()), cbData),
              ERROR_SUCCESS);
}

bool KeyExists(const std::string& strKey)
{
    CKey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, Wide(strKey).c_str(), 0, KEY_READ, key.Receive()) == ERROR_SUCCESS;
}

// Where the registered type library FTPCLIENTLib 1.0 (or the newer minor
// version LoadRegTypeLib gives for it) lives, or the lookup's failure.
std::string RegisteredTypeLibPath(WORD wMinor = 0)
{
    BSTR bstrPath = nullptr;
    HRESULT hr = QueryPathOfRegTypeLib(LIBID_FTPCLIENTLib, 1, wMinor, LOCALE_NEUTRAL, &bstrPath);
    CBstr path(bstrPath);
    return SUCCEEDED(hr) ? Narrow(path.Get()) : "not registered: " + std::to_string(hr);
}

// The subkeys of a key under HKEY_CLASSES_ROOT, sorted; empty when it is not there.
std::vector<std::string> SubkeysOf(const std::string& strKey)
{
    std::vector<std::string> names;
    CKey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, Wide(strKey).c_str(), 0, KEY_READ, key.Receive()) != ERROR_SUCCESS)
        return names;
    wchar_t szName[256];
    for (DWORD n = 0;; ++n) {
        DWORD cchName = 256;
        if (RegEnumKeyExW(key.Get(), n, szName, &cchName, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.push_back(Narrow(szName));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The interface keys the type library's registration writes: one for the
// dual interface and one for the source interface, both marshaled by the
// system from the library (the two plain interfaces get none).
const char* const kInterfaceKeys[] = {"Interface\\{CEDE79AB-8B9E-4DDB-83E4-B60311060C27}",
                                      "Interface\\{3A87F6D8-82FB-4B20-8CE3-93E3E5861D21}",
                                      "Interface\\{483EB189-C3E0-46DC-84BE-97A9632EBA3A}",
                                      "Interface\\{7591AB4C-5218-47F8-AAF8-3CD1CD8568C3}",
                                      "Interface\\{B3FB1016-18F8-40F3-8461-0476C75D2E3F}"};

// What older versions' registrations of their type libraries 1.0 and 1.1 left.
void WriteOlderTypeLibVersion()
{
    WriteValue("TypeLib\\" + kLibid + "\\1.0", nullptr, L"FtpClient 1.0 Type Library");
    WriteValue("TypeLib\\" + kLibid + "\\1.0\\0\\win32", nullptr, L"C:\\old\\FtpClient.dll");
    WriteValue("TypeLib\\" + kLibid + "\\1.1", nullptr, L"FtpClient 1.1 Type Library");
    WriteValue("TypeLib\\" + kLibid + "\\1.1\\0\\win32", nullptr, L"C:\\old\\FtpClient.dll");
}

TEST(Registration, WritesTheKeysOfItsTableAndTheTypeLibrary)
{
    ASSERT_EQ(Regsvr32(L"/s"), 0u);
    EXPECT_EQ(RegisteredKeys(), ExpectedKeys());
    EXPECT_EQ(RegisteredTypeLibPath(), Narrow(LibraryPath()));
    EXPECT_EQ(RegisteredTypeLibPath(1), Narrow(LibraryPath()));
    EXPECT_EQ(RegisteredTypeLibPath(2), Narrow(LibraryPath()));
    EXPECT_EQ(SubkeysOf("TypeLib\\" + kLibid), std::vector<std::string>{"1.2"});
    CRef<ITypeLib> typeLib;
    EXPECT_EQ(LoadRegTypeLib(LIBID_FTPCLIENTLib, 1, 0, LOCALE_NEUTRAL, typeLib.Receive()), S_OK);
    for (const char* pszKey : kInterfaceKeys) {
        std::vector<std::string> lines;
        DumpKey(Wide(pszKey), &lines);
        const std::string strKey = pszKey;
        EXPECT_NE(std::find(lines.begin(), lines.end(), strKey + "\\TypeLib | @ = " + kLibid), lines.end()) << strKey;
        EXPECT_NE(std::find(lines.begin(), lines.end(), strKey + "\\TypeLib | Version = 1.2"), lines.end()) << strKey;
    }
}

// A caller that asks for 1.0 or 1.1 is given 1.2, so the older versions' keys go.
TEST(Registration, ReplacesTheTypeLibraryOfAnOlderVersion)
{
    WriteOlderTypeLibVersion();
    ASSERT_EQ(Regsvr32(L"/s"), 0u);
    EXPECT_EQ(SubkeysOf("TypeLib\\" + kLibid), std::vector<std::string>{"1.2"});
    EXPECT_EQ(RegisteredTypeLibPath(), Narrow(LibraryPath()));
}

TEST(Registration, RegisteringAgainChangesNothing)
{
    ASSERT_EQ(Regsvr32(L"/s"), 0u);
    const std::vector<std::string> once = RegisteredKeys();
    CLibrary library(LibraryPath());
    ASSERT_NE(library.Get(), nullptr);
    auto* pfnRegister = library.Proc<FRegisterServer>("DllRegisterServer");
    ASSERT_NE(pfnRegister, nullptr);
    EXPECT_EQ(pfnRegister(), S_OK);
    EXPECT_EQ(RegisteredKeys(), once);
    EXPECT_EQ(once, ExpectedKeys());
    EXPECT_EQ(RegisteredTypeLibPath(), Narrow(LibraryPath()));
}

// What an older registration left is replaced: the class's key is written
// afresh, and the ProgIDs' values are overwritten.
TEST(Registration, ReplacesWhatAnOlderRegistrationLeft)
{
    const std::string strClass = "CLSID\\" + kClsid;
    WriteValue(strClass + "\\InprocServer32", nullptr, L"C:\\old\\FtpClient.dll");
    WriteValue(strClass + "\\InprocServer32", L"ThreadingModel", L"Apartment");
    WriteValue(strClass + "\\Programmable", L"Stale", L"1");
    WriteValue(strClass + "\\LocalServer32", nullptr, L"C:\\old\\FtpServer.exe");
    WriteValue("FtpClient.FtpClient\\CurVer", nullptr, L"FtpClient.FtpClient.0");
    ASSERT_EQ(Regsvr32(L"/s"), 0u);
    EXPECT_EQ(RegisteredKeys(), ExpectedKeys());
}

TEST(Unregistration, RemovesTheClassAndItsTypeLibraryAndNothingElse)
{
    ASSERT_EQ(Regsvr32(L"/s"), 0u);
    const std::string strNeighbour = "CLSID\\{0B6C2A61-9F0E-4E3B-A81D-552C7E90134F}";
    WriteValue(strNeighbour, nullptr, L"Another class");

    EXPECT_EQ(Regsvr32(L"/u /s"), 0u);
    EXPECT_EQ(RegisteredKeys(), std::vector<std::string>());
    EXPECT_TRUE(KeyExists("CLSID"));
    std::vector<std::string> neighbour;
    DumpKey(Wide(strNeighbour), &neighbour);
    EXPECT_EQ(neighbour, std::vector<std::string>({strNeighbour, strNeighbour + " | @ = Another class"}));
    RegDeleteKeyW(HKEY_CLASSES_ROOT, Wide(strNeighbour).c_str());

    EXPECT_EQ(RegisteredTypeLibPath(), "not registered: " + std::to_string(TYPE_E_LIBNOTREGISTERED));
    EXPECT_FALSE(KeyExists("TypeLib\\" + kLibid));
    for (const char* pszKey : kInterfaceKeys)
        EXPECT_FALSE(KeyExists(pszKey)) << pszKey;
}

// Whatever version registered the type library, none of it stays.
TEST(Unregistration, RemovesTheTypeLibraryOfEveryVersion)
{
    ASSERT_EQ(Regsvr32(L"/s"), 0u);
    WriteOlderTypeLibVersion();
    EXPECT_EQ(Regsvr32(L"/u /s"), 0u);
    EXPECT_FALSE(KeyExists("TypeLib\\" + kLibid));
    for (const char* pszKey : kInterfaceKeys)
        EXPECT_FALSE(KeyExists(pszKey)) << pszKey;
    EXPECT_EQ(RegisteredKeys(), std::vector<std::string>());
}

}  // namespace
