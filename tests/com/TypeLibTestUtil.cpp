#include "TypeLibTestUtil.h"

namespace {

std::wstring BuiltTypeLibPath()
{
    std::wstring strPath;
    for (const char* p = FTP_TYPELIB_PATH; *p; ++p)
        strPath += *p == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return strPath;
}

}  // namespace

CRef<ITypeLib> RegisteredTypeLib()
{
    const std::wstring strPath = BuiltTypeLibPath();
    CRef<ITypeLib> typeLib;
    HRESULT hr = LoadTypeLib(strPath.c_str(), typeLib.Receive());
    EXPECT_EQ(hr, S_OK) << FTP_TYPELIB_PATH;
    if (FAILED(hr))
        return typeLib;
    std::wstring strWritable = strPath;
    EXPECT_EQ(RegisterTypeLib(typeLib.Get(), &strWritable[0], nullptr), S_OK);
    return typeLib;
}

std::string Ascii(BSTR bstr)
{
    std::string str;
    std::u16string text = BstrText(bstr);
    for (char16_t c : text)
        str += c < 0x80 ? static_cast<char>(c) : '?';
    return str;
}
