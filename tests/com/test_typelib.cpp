// The type library as hosts see it: its seven types, every method's signature
// and dispatch identifier, the source of events, and the layout of the
// directory-entry record.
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

    // The vtable side of a dual interface's information.
    static CRef<ITypeInfo> VtableSide(ITypeInfo* pDispatch)
    {
        CRef<ITypeInfo> vtable;
        HREFTYPE hRef = 0;
        EXPECT_EQ(pDispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &hRef), S_OK);
        EXPECT_EQ(pDispatch->GetRefTypeInfo(hRef, vtable.Receive()), S_OK);
        return vtable;
    }

    CRef<ITypeLib> m_typeLib;
};

TEST_F(TypeLib, DescribesTheLibraryAndItsEightTypes)
{
    TLIBATTR* pAttr = nullptr;
    ASSERT_EQ(m_typeLib->GetLibAttr(&pAttr), S_OK);
    EXPECT_TRUE(IsEqualGUID(pAttr->guid, LIBID_FTPCLIENTLib));
    EXPECT_EQ(pAttr->wMajorVerNum, 1);
    EXPECT_EQ(pAttr->wMinorVerNum, 1);
    m_typeLib->ReleaseTLibAttr(pAttr);
    BSTR bstrName = nullptr, bstrHelp = nullptr;
    ASSERT_EQ(m_typeLib->GetDocumentation(-1, &bstrName, &bstrHelp, nullptr, nullptr), S_OK);
    CBstr name(bstrName), help(bstrHelp);
    EXPECT_EQ(Ascii(name.Get()), "FTPCLIENTLib");
    EXPECT_EQ(Ascii(help.Get()), "FtpClient 1.1 Type Library");

    // IFtpClient and IFtpClientEx stay plain interfaces, neither dual nor
    // marked for OLE Automation; IFtpClient2 is dual, so its own information
    // is its dispatch side.
    const WORD kPlain = 0, kDual = TYPEFLAG_FDUAL, kSource = 0;
    const struct {
        const char* pszName;
        TYPEKIND kind;
        const char* pszHelp;
        const GUID* pGuid;  // null for the records and the enum
        WORD wFlags;        // of TYPEFLAG_FDUAL and TYPEFLAG_FOLEAUTOMATION
    } types[] = {
        {"FtpResultCode", TKIND_ENUM, "FtpClient result codes", nullptr, kPlain},
        {"FtpClient", TKIND_COCLASS, "FtpClient Class", &CLSID_FtpClient, kPlain},
        {"IFtpClient", TKIND_INTERFACE, "IFtpClient Interface", &IID_IFtpClient, kPlain},
        {"FtpFileAttributes", TKIND_RECORD, "", nullptr, kPlain},
        {"_FILETIME", TKIND_RECORD, "", nullptr, kPlain},
        {"IFtpClientEx", TKIND_INTERFACE, "IFtpClienEx Interface", &IID_IFtpClientEx, kPlain},
        {"IFtpClient2", TKIND_DISPATCH, "IFtpClient2 Interface", &IID_IFtpClient2, kDual},
        {"_IFtpClientEvents", TKIND_DISPATCH, "FtpClient Events", &DIID__IFtpClientEvents, kSource},
    };
    ASSERT_EQ(m_typeLib->GetTypeInfoCount(), 8u);
    for (UINT i = 0; i < 8; ++i) {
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
        EXPECT_EQ(pType->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION), types[i].wFlags);
        typeInfo->ReleaseTypeAttr(pType);
    }
    // The vtable side of the dual interface is marked for OLE Automation, so
    // the system's marshaler can carry it between apartments.
    CRef<ITypeInfo> vtable = VtableSide(TypeInfo(IID_IFtpClient2).Get());
    ASSERT_TRUE(vtable);
    TYPEATTR* pType = nullptr;
    ASSERT_EQ(vtable->GetTypeAttr(&pType), S_OK);
    EXPECT_EQ(pType->typekind, TKIND_INTERFACE);
    EXPECT_EQ(pType->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION),
              TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION);
    vtable->ReleaseTypeAttr(pType);
}

TEST_F(TypeLib, NamesTheBaseOfEachInterfaceAndTheClassesDefaults)
{
    const struct {
        const GUID* pGuid;
        bool bVtableSide;  // of a dual interface
        std::vector<std::pair<std::string, INT>> implemented;  // name and implementation flags
    } cases[] = {
        {&IID_IFtpClient, false, {{"IDispatch", 0}}},
        {&IID_IFtpClientEx, false, {{"IFtpClient", 0}}},
        {&IID_IFtpClient2, false, {{"IDispatch", 0}}},
        {&IID_IFtpClient2, true, {{"IFtpClientEx", 0}}},
        {&DIID__IFtpClientEvents, false, {{"IDispatch", 0}}},
        {&CLSID_FtpClient,
         false,
         {{"IFtpClient2", IMPLTYPEFLAG_FDEFAULT},
          {"IFtpClient", 0},
          {"IFtpClientEx", 0},
          {"_IFtpClientEvents", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}},
    };
    for (const auto& c : cases) {
        CRef<ITypeInfo> typeInfo = TypeInfo(*c.pGuid);
        if (c.bVtableSide)
            typeInfo = VtableSide(typeInfo.Get());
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

// IFtpClient2's own members in vtable order, each with its fixed identifier
// (a property's get and put share one); and the events of the source.
TEST_F(TypeLib, GivesTheNewMembersAndTheEventsTheirIdentifiers)
{
    const std::vector<std::string> client2 = {
        "IFtpClient2 0x00000001 propget Passive([out] VARIANT_BOOL* pbPassive)",
        "IFtpClient2 0x00000001 propput Passive([in] VARIANT_BOOL)",
        "IFtpClient2 0x00000002 propget Timeout([out] long* pnSeconds)",
        "IFtpClient2 0x00000002 propput Timeout([in] long)",
        "IFtpClient2 0x00000003 propget LastReplyText([out] BSTR* pbstrText)",
        "IFtpClient2 0x00000004 propget LogFile([out] BSTR* pbstrPath)",
        "IFtpClient2 0x00000004 propput LogFile([in] BSTR)",
        "IFtpClient2 0x00000005 propget CertificateFingerprint([out] BSTR* pbstrFingerprint)",
        "IFtpClient2 0x00000006 propget CertificateSubject([out] BSTR* pbstrSubject)",
        "IFtpClient2 0x00000007 func GetFileSize64([in] BSTR bstrFileName, [out] double* pdSize, [out] int* pnRes)",
        "IFtpClient2 0x00000008 func GetTransferStatus64([out] double* pdBytesDone, [out] double* pdBytesTotal, "
        "[out] long* pnPercent)",
        "IFtpClient2 0x00000009 func ResumeFile([in] BSTR bstrRemoteFileName, [in] BSTR bstrLocalFileName, "
        "[out] int* pnRes)",
        "IFtpClient2 0x0000000A func ResumePutFile([in] BSTR bstrLocalFileName, [in] BSTR bstrRemoteFileName, "
        "[out] int* pnRes)",
        "IFtpClient2 0x0000000B func GetFileTime([in] BSTR bstrFileName, [out] DATE* pdtModifiedUtc, [out] int* pnRes)",
        "IFtpClient2 0x0000000C func SetFileTime([in] BSTR bstrFileName, [in] DATE dtModifiedUtc, [out] int* pnRes)",
        "IFtpClient2 0x0000000D propget PreserveTime([out] VARIANT_BOOL* pbPreserve)",
        "IFtpClient2 0x0000000D propput PreserveTime([in] VARIANT_BOOL)",
    };
    CRef<ITypeInfo> vtable = VtableSide(TypeInfo(IID_IFtpClient2).Get());
    ASSERT_TRUE(vtable);
    EXPECT_EQ(DispatchIdLines(vtable.Get()), client2);

    // Parameters by value but Cancel, which the handler writes.
    const std::vector<std::string> events = {
        "_IFtpClientEvents 0x00000001 func Progress(double BytesDone, double BytesTotal, long Percent, "
        "VARIANT_BOOL* Cancel)",
        "_IFtpClientEvents 0x00000002 func CommandSent(BSTR Line)",
        "_IFtpClientEvents 0x00000003 func ReplyReceived(long Code, BSTR Text)",
    };
    CRef<ITypeInfo> source = TypeInfo(DIID__IFtpClientEvents);
    ASSERT_TRUE(source);
    EXPECT_EQ(DispatchIdLines(source.Get()), events);
    TYPEATTR* pType = nullptr;
    ASSERT_EQ(source->GetTypeAttr(&pType), S_OK);
    EXPECT_EQ(pType->cVars, 0);
    source->ReleaseTypeAttr(pType);
    for (UINT i = 0; i < events.size(); ++i) {
        FUNCDESC* pFunc = nullptr;
        ASSERT_EQ(source->GetFuncDesc(i, &pFunc), S_OK);
        EXPECT_EQ(pFunc->funckind, FUNC_DISPATCH);
        EXPECT_EQ(pFunc->elemdescFunc.tdesc.vt, VT_VOID);
        source->ReleaseFuncDesc(pFunc);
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
