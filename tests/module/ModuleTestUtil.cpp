#include "ModuleTestUtil.h"

#ifdef _WIN32

std::wstring LibraryPath()
{
    std::wstring strPath;
    for (const char* p = FTP_MODULE_PATH; *p; ++p)
        strPath += *p == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return strPath;
}

std::string Narrow(const std::wstring& str)
{
    std::string strNarrow;
    for (wchar_t c : str)
        strNarrow += c < 0x80 ? static_cast<char>(c) : '?';
    return strNarrow;
}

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
