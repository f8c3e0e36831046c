// Windows only: FtpClient.dll as a file. Its exports and imports, read from
// the image itself, and its resources: the type library, the registration
// script, the string table, the version information, and no manifest that
// ties it to a side-by-side assembly.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "ModuleTestUtil.h"
#include "RegScript.h"

namespace {

// A file that can't be opened gives an empty vector, not an error: CPeImage then reports itself
// invalid, and a comparison with real content fails. Binary mode keeps line ends and other control
// bytes as they are.
std::vector<unsigned char> FileBytes(const std::wstring& strPath)
{
    std::ifstream in(Narrow(strPath), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The import and export tables of a PE image, read from its bytes: every
// read is checked against the size, so a broken image fails the test
// instead of the program.
class CPeImage {
public:
    // The headers are read once, here. Callers check Valid() before they ask for imports or
    // exports, since those depend on the directories and sections that ReadHeaders fills in.
    explicit CPeImage(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) { m_bValid = ReadHeaders(); }

    bool Valid() const { return m_bValid; }
    // The names of the DLLs it imports from, in lower case.
    bool Imports(std::set<std::string>* pDlls) const
    {
        const IMAGE_DATA_DIRECTORY dir = m_directories[IMAGE_DIRECTORY_ENTRY_IMPORT];
        // Steps from one 20-byte descriptor to the next, from 0x1000 to 0x1014 for example. The
        // directory's size only tells whether there is a table at all: with size 0 the result is
        // true and the set stays empty.
        for (DWORD dwRva = dir.VirtualAddress; dir.Size; dwRva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            IMAGE_IMPORT_DESCRIPTOR desc;
            if (!ReadRva(dwRva, &desc))
                return false;
            // A descriptor without a name ends the table. If none comes, the reads go on until one
            // falls outside the image and the function returns false.
            if (desc.Name == 0)
                return true;
            std::string strName;
            if (!ReadString(desc.Name, &strName))
                return false;
            // Windows ignores case in DLL names, so KERNEL32.dll and kernel32.dll must count as
            // the same entry.
            std::transform(strName.begin(), strName.end(), strName.begin(), ::tolower);
            pDlls->insert(strName);
        }
        return true;
    }
    // Delay-loaded DLLs have a directory of their own, which Imports doesn't read, so they need
    // this separate check.
    bool HasDelayImports() const { return m_directories[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].Size != 0; }
    // Exported names with their ordinals.
    bool Exports(std::map<std::string, DWORD>* pExports) const
    {
        IMAGE_EXPORT_DIRECTORY dir;
        if (!ReadRva(m_directories[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress, &dir))
            return false;
        // The name table and the ordinal table run in parallel: entry n of the second holds a
        // zero-based index, to which the directory's Base is added. With Base 1, index 2 is
        // ordinal 3. Functions exported by ordinal alone are not listed.
        for (DWORD n = 0; n < dir.NumberOfNames; ++n) {
            DWORD dwNameRva = 0;
            WORD wIndex = 0;
            std::string strName;
            if (!ReadRva(dir.AddressOfNames + n * sizeof(DWORD), &dwNameRva) ||
                !ReadRva(dir.AddressOfNameOrdinals + n * sizeof(WORD), &wIndex) || !ReadString(dwNameRva, &strName))
                return false;
            (*pExports)[strName] = dir.Base + wIndex;
        }
        return true;
    }

private:
    template <class T>
    bool ReadAt(std::size_t nOffset, T* p) const
    {
        // Compares with the bytes that remain instead of adding to the offset, which could wrap
        // around. In 100 bytes, 4 bytes at offset 98 are refused, because only 2 remain.
        if (nOffset > m_bytes.size() || m_bytes.size() - nOffset < sizeof(T))
            return false;
        // Copied rather than read through a cast pointer, since a structure in the file may lie at
        // an unaligned offset.
        std::memcpy(p, &m_bytes[nOffset], sizeof(T));
        return true;
    }
    // Turns an address in the loaded image into a position in the file. For a section at 0x1000
    // whose data starts at 0x400 in the file, 0x1010 becomes 0x410. The result may still lie
    // beyond the end of the file; ReadAt checks that.
    bool FileOffset(DWORD dwRva, std::size_t* pnOffset) const
    {
        // The first comparison keeps the unsigned subtraction from wrapping. The larger size is
        // used because either can be the greater: raw data is padded to the file alignment, and
        // memory may extend past the raw data.
        for (const IMAGE_SECTION_HEADER& s : m_sections)
            if (dwRva >= s.VirtualAddress && dwRva - s.VirtualAddress < std::max(s.Misc.VirtualSize, s.SizeOfRawData)) {
                *pnOffset = s.PointerToRawData + (dwRva - s.VirtualAddress);
                return true;
            }
        return false;
    }
    template <class T>
    bool ReadRva(DWORD dwRva, T* p) const
    {
        std::size_t nOffset = 0;
        return FileOffset(dwRva, &nOffset) && ReadAt(nOffset, p);
    }
    // Appends to the string, so callers pass an empty one. Each character goes through the checked
    // ReadRva, so a name without its terminating null ends in false and not in a read past the
    // buffer.
    bool ReadString(DWORD dwRva, std::string* pstr) const
    {
        for (char c = 0; ReadRva(dwRva++, &c);) {
            if (c == '\0')
                return true;
            *pstr += c;
        }
        return false;
    }
    bool ReadHeaders()
    {
        IMAGE_DOS_HEADER dos;
        DWORD dwSignature = 0;
        IMAGE_FILE_HEADER file;
        WORD wMagic = 0;
        // The order matters: e_lfanew means something only after the DOS signature matches, and
        // the file header only after the PE signature does. A negative e_lfanew becomes a huge
        // offset, which ReadAt refuses.
        if (!ReadAt(0, &dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || !ReadAt(dos.e_lfanew, &dwSignature) ||
            dwSignature != IMAGE_NT_SIGNATURE || !ReadAt(dos.e_lfanew + sizeof(DWORD), &file))
            return false;
        const std::size_t nOptional = dos.e_lfanew + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
        if (!ReadAt(nOptional, &wMagic))
            return false;
        // The 32-bit and 64-bit optional headers place their data directories at different
        // offsets, so the magic number selects the structure. Either kind of library can be read,
        // whatever the test itself was built as.
        if (wMagic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
            IMAGE_OPTIONAL_HEADER32 opt;
            if (!ReadAt(nOptional, &opt))
                return false;
            std::copy(std::begin(opt.DataDirectory), std::end(opt.DataDirectory), m_directories);
        } else if (wMagic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
            IMAGE_OPTIONAL_HEADER64 opt;
            if (!ReadAt(nOptional, &opt))
                return false;
            std::copy(std::begin(opt.DataDirectory), std::end(opt.DataDirectory), m_directories);
        } else {
            return false;
        }
        for (WORD n = 0; n < file.NumberOfSections; ++n) {
            IMAGE_SECTION_HEADER section;
            // The section table follows the optional header, whose length the file header states.
            // With that header at 0x98 and 0xE0 bytes long, the first section header is at 0x178
            // and the next, 40 bytes on, at 0x1A0.
            if (!ReadAt(nOptional + file.SizeOfOptionalHeader + n * sizeof(section), &section))
                return false;
            m_sections.push_back(section);
        }
        return true;
    }

    std::vector<unsigned char> m_bytes;
    bool m_bValid = false;
    IMAGE_DATA_DIRECTORY m_directories[IMAGE_NUMBEROF_DIRECTORY_ENTRIES] = {};
    std::vector<IMAGE_SECTION_HEADER> m_sections;
};

TEST(LibraryFile, ExportsTheFourEntryPointsByPlainNameAndOrdinal)
{
    CPeImage image(FileBytes(LibraryPath()));
    ASSERT_TRUE(image.Valid()) << FTP_MODULE_PATH;
    std::map<std::string, DWORD> exports;
    ASSERT_TRUE(image.Exports(&exports));
    const std::map<std::string, DWORD> expected = {
        {"DllCanUnloadNow", 1}, {"DllGetClassObject", 2}, {"DllRegisterServer", 3}, {"DllUnregisterServer", 4}};
    // Comparing whole maps also catches an export too many, a decorated name such as
    // _DllGetClassObject@12, and a changed ordinal.
    EXPECT_EQ(exports, expected);

    CLibrary library(LibraryPath());
    ASSERT_NE(library.Get(), nullptr);
    for (const auto& entry : expected) {
        FARPROC pByName = GetProcAddress(library.Get(), entry.first.c_str());
        EXPECT_NE(pByName, nullptr) << entry.first;
        // MAKEINTRESOURCEA passes the ordinal in place of a name pointer. Both lookups have to
        // lead to the same function.
        EXPECT_EQ(GetProcAddress(library.Get(), MAKEINTRESOURCEA(entry.second)), pByName) << entry.first;
    }
}

// Linked statically against the C++ and compiler run times, the library
// needs nothing beyond what every Windows installation has (msvcrt.dll is
// the system's C run time).
TEST(LibraryFile, ImportsOnlySystemLibraries)
{
    CPeImage image(FileBytes(LibraryPath()));
    ASSERT_TRUE(image.Valid()) << FTP_MODULE_PATH;
    std::set<std::string> imports;
    ASSERT_TRUE(image.Imports(&imports));
    const std::set<std::string> system = {"advapi32.dll", "bcrypt.dll", "crypt32.dll",  "kernel32.dll",
                                          "msvcrt.dll",   "ole32.dll",  "oleaut32.dll", "secur32.dll",
                                          "ws2_32.dll"};
    // The set is a limit, not a list of what must be there: a DLL named in it may be absent from
    // the imports.
    for (const std::string& strDll : imports)
        EXPECT_EQ(system.count(strDll), 1u) << strDll << " is no system library";
    // Guards against an empty import list, with which the loop above would pass without checking
    // anything.
    EXPECT_EQ(imports.count("kernel32.dll"), 1u);
    EXPECT_FALSE(image.HasDelayImports());
}

// The library's resources, read without running any of its code.
class LibraryResources : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(m_library.Get(), nullptr) << FTP_MODULE_PATH; }

    // Copies the resource into the string by its recorded size, so binary data with nulls in it
    // stays whole. False means it is missing or can't be loaded; the locked memory belongs to the
    // module and is not freed.
    bool Resource(const wchar_t* pszType, WORD wId, std::string* pstrBytes) const
    {
        HRSRC hResource = FindResourceW(m_library.Get(), MAKEINTRESOURCEW(wId), pszType);
        HGLOBAL hData = hResource ? LoadResource(m_library.Get(), hResource) : nullptr;
        const char* pData = hData ? static_cast<const char*>(LockResource(hData)) : nullptr;
        if (!pData)
            return false;
        pstrBytes->assign(pData, SizeofResource(m_library.Get(), hResource));
        return true;
    }

    CLibrary m_library{LibraryPath(), LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE};
};

TEST_F(LibraryResources, HoldTheTypeLibraryThatShipsBesideIt)
{
    std::string strEmbedded;
    ASSERT_TRUE(Resource(L"TYPELIB", 1, &strEmbedded));
    std::wstring strShipped = LibraryPath();
    // Swaps the last three characters, so the library's path has to end in a three-letter
    // extension: FtpClient.dll becomes FtpClient.tlb.
    strShipped.replace(strShipped.size() - 3, 3, L"tlb");
    const std::vector<unsigned char> shipped = FileBytes(strShipped);
    EXPECT_EQ(std::string(shipped.begin(), shipped.end()), strEmbedded) << Narrow(strShipped);

    CRef<ITypeLib> typeLib;
    // REGKIND_NONE loads the type library without registering it, so the test leaves the registry
    // as it was.
    ASSERT_EQ(LoadTypeLibEx(LibraryPath().c_str(), REGKIND_NONE, typeLib.Receive()), S_OK);
    TLIBATTR* pAttr = nullptr;
    ASSERT_EQ(typeLib->GetLibAttr(&pAttr), S_OK);
    EXPECT_TRUE(IsEqualGUID(pAttr->guid, LIBID_FTPCLIENTLib));
    EXPECT_EQ(pAttr->wMajorVerNum, 1);
    EXPECT_EQ(pAttr->wMinorVerNum, 2);
    // The attributes belong to the type library and must go back to it through this call, so they
    // are compared first.
    typeLib->ReleaseTLibAttr(pAttr);
    CRef<ITypeInfo> coclass;
    EXPECT_EQ(typeLib->GetTypeInfoOfGuid(CLSID_FtpClient, coclass.Receive()), S_OK);
}

TEST_F(LibraryResources, HoldARegistrationScriptThatReads)
{
    std::string strScript;
    ASSERT_TRUE(Resource(L"REGISTRY", 102, &strScript));
    // One-letter values are enough, as the test checks only that the script parses and yields
    // three keys, not what is put into them.
    const std::vector<SRegReplacement> replacements = {{"MODULE", L"m"}, {"CLSID", L"c"}, {"LIBID", L"l"}};
    std::vector<SRegKey> keys;
    EXPECT_TRUE(ParseRegScript(strScript, replacements, &keys));
    EXPECT_EQ(keys.size(), 3u);
}

TEST_F(LibraryResources, NameTheModuleInTheStringTable)
{
    wchar_t szName[64] = {};
    // LoadStringW returns the number of characters copied, and 0 if there is no such string.
    ASSERT_GT(LoadStringW(m_library.Get(), 100, szName, 64), 0);
    EXPECT_STREQ(szName, L"FtpClient");
}

// Called once for each manifest, with the address of the caller's vector in lParam. Returning TRUE
// continues the enumeration.
BOOL CALLBACK CollectManifest(HMODULE hModule, LPCWSTR pszType, LPWSTR pszName, LONG_PTR lParam)
{
    HRSRC hResource = FindResourceW(hModule, pszName, pszType);
    HGLOBAL hData = hResource ? LoadResource(hModule, hResource) : nullptr;
    const char* pData = hData ? static_cast<const char*>(LockResource(hData)) : nullptr;
    // The text for an unreadable manifest contains the word "dependency" on purpose: the test
    // searches for that word, so such a manifest makes it fail.
    reinterpret_cast<std::vector<std::string>*>(lParam)->push_back(
        pData ? std::string(pData, SizeofResource(hModule, hResource)) : std::string("unreadable dependency"));
    return TRUE;
}

TEST_F(LibraryResources, DeclareNoDependencyInAManifest)
{
    std::vector<std::string> manifests;
    // The result is not checked, because the call also fails when there is no manifest at all, and
    // that is acceptable: the vector stays empty.
    EnumResourceNamesW(m_library.Get(), MAKEINTRESOURCEW(24) /* RT_MANIFEST */, CollectManifest,
                       reinterpret_cast<LONG_PTR>(&manifests));
    for (const std::string& strManifest : manifests)
        EXPECT_EQ(strManifest.find("dependency"), std::string::npos) << strManifest;
}

TEST(LibraryFile, DescribesItselfInItsVersionInformation)
{
    const std::wstring strPath = LibraryPath();
    DWORD dwHandle = 0;
    // The size is 0 when the file has no version information, so the test stops here in that case.
    const DWORD cbInfo = GetFileVersionInfoSizeW(strPath.c_str(), &dwHandle);
    ASSERT_GT(cbInfo, 0u);
    std::vector<unsigned char> info(cbInfo);
    ASSERT_TRUE(GetFileVersionInfoW(strPath.c_str(), 0, cbInfo, info.data()));

    struct {
        const wchar_t* pszName;
        const wchar_t* pszValue;
    } const entries[] = {
        {L"FileDescription", L"FtpClient Module"},
        {L"InternalName", L"FtpClient"},
        {L"OriginalFilename", L"FtpClient.dll"},
        {L"OLESelfRegister", L""},  // present, with an empty value: the library registers itself
    };
    for (const auto& e : entries) {
        const std::wstring strQuery = std::wstring(L"\\StringFileInfo\\040904B0\\") + e.pszName;
        void* pValue = nullptr;
        UINT cchValue = 0;
        // The pointer received leads into info, so the value is not freed and must be used while
        // info exists. The test stops at a missing entry, since there is no value to compare.
        ASSERT_TRUE(VerQueryValueW(info.data(), strQuery.c_str(), &pValue, &cchValue)) << Narrow(e.pszName);
        const wchar_t* pszValue = static_cast<const wchar_t*>(pValue);
        // The length may include the terminating null, which is then dropped: "FtpClient" reported
        // as 10 characters is compared as 9. Testing cchValue first keeps a length of 0 from
        // indexing before the start.
        EXPECT_EQ(std::wstring(pszValue, cchValue && !pszValue[cchValue - 1] ? cchValue - 1 : cchValue), e.pszValue)
            << Narrow(e.pszName);
    }
}

}  // namespace
