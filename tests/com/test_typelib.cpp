// The type library as hosts see it: its five types, every method's signature
// and dispatch identifier, and the layout of the directory-entry record.
#include <cstddef>

#include "TypeLibTestUtil.h"

namespace {

class TypeLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_typeLib = RegisteredTypeLib();
        ASSERT_TRUE(m_typeLib);
    }

    CRef<ITypeInfo> TypeInfo(REFGUID guid)
    {
        CRef<ITypeInfo> typeInfo;
        EXPECT_EQ(m_typeLib->GetTypeInfoOfGuid(guid, typeInfo.Receive()), S_OK);
        return typeInfo;
    }

    CRef<ITypeLib> m_typeLib;
};

// The name (and help string) of a type information.
std::string NameOf(ITypeInfo* pTypeInfo, std::string* pstrHelp = nullptr)
{
    BSTR bstrName = nullptr, bstrHelp = nullptr;
    EXPECT_EQ(pTypeInfo->GetDocumentation(MEMBERID_NIL, &bstrName, &bstrHelp, nullptr, nullptr), S_OK);
    CBstr name(bstrName), help(bstrHelp);
    if (pstrHelp)
        *pstrHelp = Ascii(help.Get());
    return Ascii(name.Get());
}

// The type that a reference of pTypeInfo names.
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
    default:
        return "vt" + std::to_string(desc.vt);
    }
}

const char* DirectionOf(USHORT wParamFlags)
{
    const bool bIn = wParamFlags & PARAMFLAG_FIN, bOut = wParamFlags & PARAMFLAG_FOUT;
    return bIn && bOut ? "[in, out] " : bIn ? "[in] " : bOut ? "[out] " : "";
}

// "Name([in] BSTR a, [out] int* b)", as the type library describes a method.
std::string Signature(ITypeInfo* pTypeInfo, const FUNCDESC& func)
{
    BSTR abstrNames[8] = {};
    UINT nNames = 0;
    EXPECT_EQ(pTypeInfo->GetNames(func.memid, abstrNames, 8, &nNames), S_OK);
    std::string str = Ascii(abstrNames[0]) + "(";
    for (SHORT i = 0; i < func.cParams; ++i) {
        const ELEMDESC& param = func.lprgelemdescParam[i];
        const std::string strName = static_cast<UINT>(i) + 1 < nNames ? Ascii(abstrNames[i + 1]) : "?";
        str += i ? ", " : "";
        str += DirectionOf(param.paramdesc.wParamFlags) + TypeName(pTypeInfo, param.tdesc) + " " + strName;
    }
    for (UINT i = 0; i < nNames; ++i)
        SysFreeString(abstrNames[i]);
    return str + ")";
}

TEST_F(TypeLib, DescribesTheLibraryAndItsFiveTypes)
{
    TLIBATTR* pAttr = nullptr;
    ASSERT_EQ(m_typeLib->GetLibAttr(&pAttr), S_OK);
    EXPECT_TRUE(IsEqualGUID(pAttr->guid, LIBID_FTPCLIENTLib));
    EXPECT_EQ(pAttr->wMajorVerNum, 1);
    EXPECT_EQ(pAttr->wMinorVerNum, 0);
    m_typeLib->ReleaseTLibAttr(pAttr);
    BSTR bstrName = nullptr, bstrHelp = nullptr;
    ASSERT_EQ(m_typeLib->GetDocumentation(-1, &bstrName, &bstrHelp, nullptr, nullptr), S_OK);
    CBstr name(bstrName), help(bstrHelp);
    EXPECT_EQ(Ascii(name.Get()), "FTPCLIENTLib");
    EXPECT_EQ(Ascii(help.Get()), "FtpClient 1.0 Type Library");

    const struct {
        const char* pszName;
        TYPEKIND kind;
        const char* pszHelp;
        const GUID* pGuid;  // null for the records
    } types[] = {
        {"FtpClient", TKIND_COCLASS, "FtpClient Class", &CLSID_FtpClient},
        {"IFtpClient", TKIND_INTERFACE, "IFtpClient Interface", &IID_IFtpClient},
        {"FtpFileAttributes", TKIND_RECORD, "", nullptr},
        {"_FILETIME", TKIND_RECORD, "", nullptr},
        {"IFtpClientEx", TKIND_INTERFACE, "IFtpClienEx Interface", &IID_IFtpClientEx},
    };
    ASSERT_EQ(m_typeLib->GetTypeInfoCount(), 5u);
    for (UINT i = 0; i < 5; ++i) {
        SCOPED_TRACE(types[i].pszName);
        CRef<ITypeInfo> typeInfo;
        ASSERT_EQ(m_typeLib->GetTypeInfo(i, typeInfo.Receive()), S_OK);
        std::string strHelp;
        EXPECT_EQ(NameOf(typeInfo.Get(), &strHelp), types[i].pszName);
        EXPECT_EQ(strHelp, types[i].pszHelp);
        TYPEATTR* pType = nullptr;
        ASSERT_EQ(typeInfo->GetTypeAttr(&pType), S_OK);
        EXPECT_EQ(pType->typekind, types[i].kind);
        if (types[i].pGuid) {
            EXPECT_TRUE(IsEqualGUID(pType->guid, *types[i].pGuid));
        }
        // Plain interfaces: neither dual nor marked for OLE Automation.
        EXPECT_EQ(pType->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION), 0);
        typeInfo->ReleaseTypeAttr(pType);
    }
}

TEST_F(TypeLib, NamesTheBaseOfEachInterfaceAndTheClassesDefault)
{
    const struct {
        const GUID* pGuid;
        std::vector<std::pair<std::string, INT>> implemented;  // name and implementation flags
    } cases[] = {
        {&IID_IFtpClient, {{"IDispatch", 0}}},
        {&IID_IFtpClientEx, {{"IFtpClient", 0}}},
        {&CLSID_FtpClient, {{"IFtpClient", IMPLTYPEFLAG_FDEFAULT}, {"IFtpClientEx", 0}}},
    };
    for (const auto& c : cases) {
        CRef<ITypeInfo> typeInfo = TypeInfo(*c.pGuid);
        ASSERT_TRUE(typeInfo);
        SCOPED_TRACE(NameOf(typeInfo.Get()));
        TYPEATTR* pType = nullptr;
        ASSERT_EQ(typeInfo->GetTypeAttr(&pType), S_OK);
        EXPECT_EQ(pType->cImplTypes, static_cast<WORD>(c.implemented.size()));
        typeInfo->ReleaseTypeAttr(pType);
        for (UINT i = 0; i < c.implemented.size(); ++i) {
            HREFTYPE hRef = 0;
            INT nFlags = -1;
            ASSERT_EQ(typeInfo->GetRefTypeOfImplType(i, &hRef), S_OK);
            ASSERT_EQ(typeInfo->GetImplTypeFlags(i, &nFlags), S_OK);
            EXPECT_EQ(RefName(typeInfo.Get(), hRef), c.implemented[i].first);
            EXPECT_EQ(nFlags, c.implemented[i].second);
        }
    }
}

// The methods in vtable order. The n-th method of IFtpClient has the
// dispatch identifier 0x60020000 + n, the n-th of IFtpClientEx 0x60030000 + n.
TEST_F(TypeLib, GivesEveryMethodItsSignatureAndDispatchIdentifier)
{
    const std::vector<const char*> client = {
        "Connect([in] BSTR bstrHostName, [out] int* pnRes)",
        "Disconnect()",
        "IsConnected()",
        "SetWorkingDirectory([in] BSTR bstrPath, [out] int* pnRes)",
        "GetWorkingDirectory([out] BSTR* bstrPath, [out] int* pnRes)",
        "CreateDirectory([in] BSTR bstrPath, [out] int* pnRes)",
        "RemoveDirectory([in] BSTR bstrPath, [out] int* pnRes)",
        "PutFile([in] BSTR bstrLocalFileName, [in] BSTR bstrRemoteFileName, [out] int* pnRes)",
        "GetFile([in] BSTR bstrRemoteFileName, [in] BSTR bstrLocalFileName, [out] int* pnRes)",
        "RenameFile([in] BSTR bstrExisting, [in] BSTR bstrNew, [out] int* pnRes)",
        "DeleteFile([in] BSTR bstrFileName, [out] int* pnRes)",
        "GetFileList([in] BSTR bstrPath, [out] BSTR* bstrBuf, [out] int* pnRes)",
        "SetUserName([in] BSTR bstrUserName, [out] int* pnRes)",
        "SetPassword([in] BSTR bstrPassword, [out] int* pnRes)",
        "Login([in] BSTR bstrUserName, [in] BSTR bstrPassword, [out] int* pnRes)",
        "GetTransferStatus([out] unsigned int* dwAmountTransferred, [out] unsigned int* dwFileSize)",
        "NoOperation([out] int* pnRes)",
        "GetFileSize([in] BSTR bstrFileName, [out] unsigned int* dwFileSize, [out] int* pnRes)",
        "IfFileExist([in] BSTR bstrFileName, [out] int* pnRes)",
        "Abort(int* pnRes)",
        "FFirstFile([in] BSTR pSearc, [out] FtpFileAttributes* pOut, [out] int* piStatus)",
        "FNextFile([out] FtpFileAttributes* pOut, [out] int* piStatus)",
    };
    const std::vector<const char*> clientEx = {
        "GetFileSimple([in] BSTR bstrRemoteFileName, [in] BSTR bstrLocalFileName, [out] int* pnRes)",
        "SetDataTransferMode([in] long usePassiveMode)",
    };
    const struct {
        const GUID* pGuid;
        MEMBERID memidFirst;
        const std::vector<const char*>& methods;
    } interfaces[] = {{&IID_IFtpClient, 0x60020000, client}, {&IID_IFtpClientEx, 0x60030000, clientEx}};
    for (const auto& ifc : interfaces) {
        CRef<ITypeInfo> typeInfo = TypeInfo(*ifc.pGuid);
        ASSERT_TRUE(typeInfo);
        TYPEATTR* pType = nullptr;
        ASSERT_EQ(typeInfo->GetTypeAttr(&pType), S_OK);
        EXPECT_EQ(pType->cFuncs, static_cast<WORD>(ifc.methods.size()));
        EXPECT_EQ(pType->cVars, 0);  // methods only, no properties
        const WORD nFuncs = pType->cFuncs;
        typeInfo->ReleaseTypeAttr(pType);
        for (UINT n = 0; n < nFuncs && n < ifc.methods.size(); ++n) {
            SCOPED_TRACE(ifc.methods[n]);
            FUNCDESC* pFunc = nullptr;
            ASSERT_EQ(typeInfo->GetFuncDesc(n, &pFunc), S_OK);
            EXPECT_EQ(pFunc->memid, ifc.memidFirst + static_cast<MEMBERID>(n));
            EXPECT_EQ(pFunc->invkind, INVOKE_FUNC);
            EXPECT_EQ(pFunc->elemdescFunc.tdesc.vt, VT_HRESULT);
            EXPECT_EQ(Signature(typeInfo.Get(), *pFunc), ifc.methods[n]);
            typeInfo->ReleaseFuncDesc(pFunc);
        }
    }
}

struct SField {
    std::string strName;
    std::string strType;
    ULONG nOffset;
};

// The fields of a record, and its size.
std::vector<SField> FieldsOf(ITypeInfo* pTypeInfo, ULONG* pnSize)
{
    TYPEATTR* pType = nullptr;
    EXPECT_EQ(pTypeInfo->GetTypeAttr(&pType), S_OK);
    if (!pType)
        return {};
    *pnSize = pType->cbSizeInstance;
    std::vector<SField> fields;
    for (WORD i = 0; i < pType->cVars; ++i) {
        VARDESC* pVar = nullptr;
        EXPECT_EQ(pTypeInfo->GetVarDesc(i, &pVar), S_OK);
        BSTR bstrName = nullptr;
        UINT nNames = 0;
        EXPECT_EQ(pTypeInfo->GetNames(pVar->memid, &bstrName, 1, &nNames), S_OK);
        CBstr name(bstrName);
        fields.push_back({Ascii(name.Get()), TypeName(pTypeInfo, pVar->elemdescVar.tdesc), pVar->oInst});
        pTypeInfo->ReleaseVarDesc(pVar);
    }
    pTypeInfo->ReleaseTypeAttr(pType);
    return fields;
}

void ExpectFields(const std::vector<SField>& actual, const std::vector<SField>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].strName, expected[i].strName);
        EXPECT_EQ(actual[i].strType, expected[i].strType) << expected[i].strName;
        EXPECT_EQ(actual[i].nOffset, expected[i].nOffset) << expected[i].strName;
    }
}

// 40 bytes on 32-bit Windows; on x64 the BSTR is 8 bytes on an 8-byte
// boundary. Either way the compiler's layout of the generated struct agrees.
TEST_F(TypeLib, LaysOutTheDirectoryEntryRecordAsTheCompilerDoes)
{
    const bool b32 = sizeof(void*) == 4;
    const ULONG nNameOffset = b32 ? 36 : 40;
    CRef<ITypeInfo> record;
    for (UINT i = 0; i < m_typeLib->GetTypeInfoCount(); ++i) {
        CRef<ITypeInfo> typeInfo;
        ASSERT_EQ(m_typeLib->GetTypeInfo(i, typeInfo.Receive()), S_OK);
        if (NameOf(typeInfo.Get()) == "FtpFileAttributes")
            record = std::move(typeInfo);
    }
    ASSERT_TRUE(record);
    ULONG nSize = 0;
    ExpectFields(FieldsOf(record.Get(), &nSize),
                 {{"dwFileAttributes", "unsigned long", 0},
                  {"ftCreationTime", "_FILETIME", 4},
                  {"ftLastAccessTime", "_FILETIME", 12},
                  {"ftLastWriteTime", "_FILETIME", 20},
                  {"nFileSizeHigh", "unsigned long", 28},
                  {"nFileSizeLow", "unsigned long", 32},
                  {"bstrFileName", "BSTR", nNameOffset}});
    EXPECT_EQ(nSize, b32 ? 40u : 48u);

    EXPECT_EQ(sizeof(FtpFileAttributes), nSize);
    EXPECT_EQ(offsetof(FtpFileAttributes, ftCreationTime), 4u);
    EXPECT_EQ(offsetof(FtpFileAttributes, ftLastWriteTime), 20u);
    EXPECT_EQ(offsetof(FtpFileAttributes, nFileSizeLow), 32u);
    EXPECT_EQ(offsetof(FtpFileAttributes, bstrFileName), nNameOffset);

    // The time record the fields refer to.
    HREFTYPE hRef = 0;
    {
        VARDESC* pVar = nullptr;
        ASSERT_EQ(record->GetVarDesc(1, &pVar), S_OK);
        hRef = pVar->elemdescVar.tdesc.hreftype;
        record->ReleaseVarDesc(pVar);
    }
    CRef<ITypeInfo> fileTime;
    ASSERT_EQ(record->GetRefTypeInfo(hRef, fileTime.Receive()), S_OK);
    ExpectFields(FieldsOf(fileTime.Get(), &nSize),
                 {{"dwLowDateTime", "unsigned long", 0}, {"dwHighDateTime", "unsigned long", 4}});
    EXPECT_EQ(nSize, 8u);
}

}  // namespace
