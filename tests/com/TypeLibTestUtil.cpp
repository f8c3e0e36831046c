#include "TypeLibTestUtil.h"

#include <cstdio>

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

std::string NameOf(ITypeInfo* pTypeInfo, std::string* pstrHelp)
{
    BSTR bstrName = nullptr, bstrHelp = nullptr;
    EXPECT_EQ(pTypeInfo->GetDocumentation(MEMBERID_NIL, &bstrName, &bstrHelp, nullptr, nullptr), S_OK);
    CBstr name(bstrName), help(bstrHelp);
    if (pstrHelp)
        *pstrHelp = Ascii(help.Get());
    return Ascii(name.Get());
}

std::string RefName(ITypeInfo* pTypeInfo, HREFTYPE hRef)
{
    CRef<ITypeInfo> ref;
    EXPECT_EQ(pTypeInfo->GetRefTypeInfo(hRef, ref.Receive()), S_OK);
    return ref ? NameOf(ref.Get()) : "?";
}

std::string TypeName(ITypeInfo* pTypeInfo, const TYPEDESC& desc)
{
    switch (desc.vt) {
    case VT_PTR:
        return TypeName(pTypeInfo, *desc.lptdesc) + "*";
    case VT_USERDEFINED:
        return RefName(pTypeInfo, desc.hreftype);
    case VT_BSTR:
        return "BSTR";
    case VT_INT:
        return "int";
    case VT_UINT:
        return "unsigned int";
    case VT_I4:
        return "long";
    case VT_UI4:
        return "unsigned long";
    case VT_HRESULT:
        return "HRESULT";
    case VT_BOOL:
        return "VARIANT_BOOL";
    case VT_R8:
        return "double";
    case VT_DATE:
        return "DATE";
    case VT_DISPATCH:
        return "IDispatch*";
    case VT_UNKNOWN:
        return "IUnknown*";
    case VT_VOID:
        return "void";
    default:
        return "vt" + std::to_string(desc.vt);
    }
}

namespace {

const char* DirectionOf(USHORT wParamFlags)
{
    const bool bIn = wParamFlags & PARAMFLAG_FIN, bOut = wParamFlags & PARAMFLAG_FOUT;
    return bIn && bOut ? "[in, out] " : bIn ? "[in] " : bOut ? "[out] " : "";
}

}  // namespace

std::string Signature(ITypeInfo* pTypeInfo, const FUNCDESC& func)
{
    BSTR abstrNames[8] = {};
    UINT nNames = 0;
    EXPECT_EQ(pTypeInfo->GetNames(func.memid, abstrNames, 8, &nNames), S_OK);
    std::string str = Ascii(abstrNames[0]) + "(";
    for (SHORT i = 0; i < func.cParams; ++i) {
        const ELEMDESC& param = func.lprgelemdescParam[i];
        // The names by identifier are the get's: a put's parameter shows its type alone.
        const bool bPut = func.invkind == INVOKE_PROPERTYPUT || func.invkind == INVOKE_PROPERTYPUTREF;
        const std::string strName = static_cast<UINT>(i) + 1 < nNames ? Ascii(abstrNames[i + 1]) : "?";
        str += i ? ", " : "";
        str += DirectionOf(param.paramdesc.wParamFlags) + TypeName(pTypeInfo, param.tdesc) + (bPut ? "" : " " + strName);
    }
    for (UINT i = 0; i < nNames; ++i)
        SysFreeString(abstrNames[i]);
    return str + ")";
}

std::vector<std::string> DispatchIdLines(ITypeInfo* pTypeInfo)
{
    std::vector<std::string> lines;
    TYPEATTR* pType = nullptr;
    EXPECT_EQ(pTypeInfo->GetTypeAttr(&pType), S_OK);
    if (!pType)
        return lines;
    const WORD nFuncs = pType->cFuncs;
    pTypeInfo->ReleaseTypeAttr(pType);
    const std::string strType = NameOf(pTypeInfo);
    for (UINT n = 0; n < nFuncs; ++n) {
        FUNCDESC* pFunc = nullptr;
        EXPECT_EQ(pTypeInfo->GetFuncDesc(n, &pFunc), S_OK);
        if (!pFunc)
            continue;
        char szId[16];
        std::snprintf(szId, sizeof szId, "0x%08lX", static_cast<unsigned long>(pFunc->memid));
        const char* pszKind = pFunc->invkind == INVOKE_PROPERTYGET      ? "propget"
                              : pFunc->invkind == INVOKE_PROPERTYPUT    ? "propput"
                              : pFunc->invkind == INVOKE_PROPERTYPUTREF ? "propputref"
                                                                        : "func";
        lines.push_back(strType + " " + szId + " " + pszKind + " " + Signature(pTypeInfo, *pFunc));
        pTypeInfo->ReleaseFuncDesc(pFunc);
    }
    return lines;
}
