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

TEST_F(TypeLib, DescribesTheLibraryAndItsTypes)
{
    TLIBATTR* pAttr = nullptr;
    ASSERT_EQ(m_typeLib->GetLibAttr(&pAttr), S_OK);
    EXPECT_TRUE(IsEqualGUID(pAttr->guid, LIBID_FTPCLIENTLib));
    EXPECT_EQ(pAttr->wMajorVerNum, 1);
    EXPECT_EQ(pAttr->wMinorVerNum, 2);
    m_typeLib->ReleaseTLibAttr(pAttr);
    BSTR bstrName = nullptr, bstrHelp = nullptr;
    ASSERT_EQ(m_typeLib->GetDocumentation(-1, &bstrName, &bstrHelp, nullptr, nullptr), S_OK);
    CBstr name(bstrName), help(bstrHelp);
    EXPECT_EQ(Ascii(name.Get()), "FTPCLIENTLib");
    EXPECT_EQ(Ascii(help.Get()), "FtpClient 1.2 Type Library");

    // IFtpClient and IFtpClientEx stay plain interfaces, neither dual nor
    // marked for OLE Automation; the others are dual, so their own
    // information is their dispatch side.
    const WORD kPlain = 0, kDual = TYPEFLAG_FDUAL, kSource = 0;
    const struct {
        const char* pszName;
        TYPEKIND kind;
        const char* pszHelp;
        const GUID* pGuid;  // null for the records and the enum
        WORD wFlags;        // of TYPEFLAG_FDUAL and TYPEFLAG_FOLEAUTOMATION
    } types[] = {
        {"FtpResultCode", TKIND_ENUM, "FtpClient result codes", nullptr, kPlain},
        {"FtpSyncDirection", TKIND_ENUM, "", nullptr, kPlain},
        {"FtpSyncOptions", TKIND_ENUM, "", nullptr, kPlain},
        {"FtpSyncAction", TKIND_ENUM, "", nullptr, kPlain},
        {"FtpSyncReason", TKIND_ENUM, "", nullptr, kPlain},
        {"IFtpSyncPlan", TKIND_DISPATCH, "FtpClient Sync Plan", &IID_IFtpSyncPlan, kDual},
        {"IFtpSyncItem", TKIND_DISPATCH, "FtpClient Sync Item", &IID_IFtpSyncItem, kDual},
        {"FtpClient", TKIND_COCLASS, "FtpClient Class", &CLSID_FtpClient, kPlain},
        {"IFtpClient", TKIND_INTERFACE, "IFtpClient Interface", &IID_IFtpClient, kPlain},
        {"FtpFileAttributes", TKIND_RECORD, "", nullptr, kPlain},
        {"_FILETIME", TKIND_RECORD, "", nullptr, kPlain},
        {"IFtpClientEx", TKIND_INTERFACE, "IFtpClienEx Interface", &IID_IFtpClientEx, kPlain},
        {"IFtpClient2", TKIND_DISPATCH, "IFtpClient2 Interface", &IID_IFtpClient2, kDual},
        {"IFtpClient3", TKIND_DISPATCH, "IFtpClient3 Interface", &IID_IFtpClient3, kDual},
        {"_IFtpClientEvents", TKIND_DISPATCH, "FtpClient Events", &DIID__IFtpClientEvents, kSource},
    };
    const UINT nTypes = static_cast<UINT>(sizeof types / sizeof types[0]);
    ASSERT_EQ(m_typeLib->GetTypeInfoCount(), nTypes);
    for (UINT i = 0; i < nTypes; ++i) {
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
    // The vtable side of each dual interface is marked for OLE Automation,
    // so the system's marshaler can carry it between apartments.
    for (const GUID* pGuid : {&IID_IFtpClient2, &IID_IFtpClient3, &IID_IFtpSyncPlan, &IID_IFtpSyncItem}) {
        CRef<ITypeInfo> vtable = VtableSide(TypeInfo(*pGuid).Get());
        ASSERT_TRUE(vtable);
        TYPEATTR* pType = nullptr;
        ASSERT_EQ(vtable->GetTypeAttr(&pType), S_OK);
        EXPECT_EQ(pType->typekind, TKIND_INTERFACE);
        EXPECT_EQ(pType->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION),
                  TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION);
        vtable->ReleaseTypeAttr(pType);
    }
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
        {&IID_IFtpClient3, false, {{"IDispatch", 0}}},
        {&IID_IFtpClient3, true, {{"IFtpClient2", 0}}},
        {&IID_IFtpSyncPlan, true, {{"IDispatch", 0}}},
        {&IID_IFtpSyncItem, true, {{"IDispatch", 0}}},
        {&DIID__IFtpClientEvents, false, {{"IDispatch", 0}}},
        {&CLSID_FtpClient,
         false,
         {{"IFtpClient3", IMPLTYPEFLAG_FDEFAULT},
          {"IFtpClient2", 0},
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

// IFtpClient3's own members, as IFtpClient2's below.
std::vector<std::string> Client3Lines()
{
    return {
        "IFtpClient3 0x0000000E func CompareFolders([in] BSTR bstrLocal, [in] BSTR bstrRemote, [in] long nDirection, "
        "[in] long nOptions, [out] IDispatch** ppPlan, [out] int* pnRes)",
        "IFtpClient3 0x0000000F func SyncFolders([in] BSTR bstrLocal, [in] BSTR bstrRemote, [in] long nDirection, "
        "[in] long nOptions, [out] IDispatch** ppResult, [out] int* pnRes)",
        "IFtpClient3 0x00000010 propget SyncInclude([out] BSTR* pbstrGlobs)",
        "IFtpClient3 0x00000010 propput SyncInclude([in] BSTR)",
        "IFtpClient3 0x00000011 propget SyncExclude([out] BSTR* pbstrGlobs)",
        "IFtpClient3 0x00000011 propput SyncExclude([in] BSTR)",
        "IFtpClient3 0x00000012 propget TimeTolerance([out] long* pnSeconds)",
        "IFtpClient3 0x00000012 propput TimeTolerance([in] long)",
        "IFtpClient3 0x00000013 propget MaxDeletes([out] long* pnDeletes)",
        "IFtpClient3 0x00000013 propput MaxDeletes([in] long)",
        "IFtpClient3 0x00000014 propget Connections([out] long* pnConnections)",
        "IFtpClient3 0x00000014 propput Connections([in] long)",
        "IFtpClient3 0x00000015 propget ServerTimeZone([out] long* pnMinutes)",
        "IFtpClient3 0x00000015 propput ServerTimeZone([in] long)",
        "IFtpClient3 0x00000016 func GetFileHash([in] BSTR bstrName, [in] BSTR bstrAlgorithm, [out] BSTR* pbstrHex, "
        "[out] int* pnRes)",
        "IFtpClient3 0x00000017 func HashLocalFile([in] BSTR bstrPath, [in] BSTR bstrAlgorithm, [out] BSTR* pbstrHex)",
        "IFtpClient3 0x00000018 propget VerifyTransfers([out] VARIANT_BOOL* pbVerify)",
        "IFtpClient3 0x00000018 propput VerifyTransfers([in] VARIANT_BOOL)",
        "IFtpClient3 0x00000019 func StartGetFile([in] BSTR bstrRemoteFileName, [in] BSTR bstrLocalFileName, "
        "[out] int* pnRes)",
        "IFtpClient3 0x0000001A func StartPutFile([in] BSTR bstrLocalFileName, [in] BSTR bstrRemoteFileName, "
        "[out] int* pnRes)",
        "IFtpClient3 0x0000001B func StartResumeFile([in] BSTR bstrRemoteFileName, [in] BSTR bstrLocalFileName, "
        "[out] int* pnRes)",
        "IFtpClient3 0x0000001C func StartResumePutFile([in] BSTR bstrLocalFileName, [in] BSTR bstrRemoteFileName, "
        "[out] int* pnRes)",
        "IFtpClient3 0x0000001D func StartSyncFolders([in] BSTR bstrLocal, [in] BSTR bstrRemote, [in] long nDirection, "
        "[in] long nOptions, [out] int* pnRes)",
        "IFtpClient3 0x0000001E func Wait([in] long nMilliseconds, [out] VARIANT_BOOL* pbDone)",
        "IFtpClient3 0x0000001F propget Busy([out] VARIANT_BOOL* pbBusy)",
        "IFtpClient3 0x00000020 propget AsyncResult([out] long* phrResult)",
        "IFtpClient3 0x00000021 propget AsyncReplyCode([out] long* pnReplyCode)",
        "IFtpClient3 0x00000022 propget AsyncSyncResult([out] IDispatch** ppResult)",
        "IFtpClient3 0x00000023 propget Proxy([out] BSTR* pbstrUrl)",
        "IFtpClient3 0x00000023 propput Proxy([in] BSTR)",
        "IFtpClient3 0x00000024 propget TrustedCertificates([out] BSTR* pbstrPath)",
        "IFtpClient3 0x00000024 propput TrustedCertificates([in] BSTR)",
    };
}

// IFtpClient2's own members in vtable order, each with its fixed identifier
// (a property's get and put share one); IFtpClient3's, the plan's and its
// items'; and the events of the source.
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
    CRef<ITypeInfo> vtable3 = VtableSide(TypeInfo(IID_IFtpClient3).Get());
    ASSERT_TRUE(vtable3);
    EXPECT_EQ(DispatchIdLines(vtable3.Get()), Client3Lines());

    // A folder comparison's plan and its items.
    const std::vector<std::string> plan = {
        "IFtpSyncPlan 0xFFFFFFFC propget _NewEnum([out] IUnknown** ppEnum)",
        "IFtpSyncPlan 0x00000000 propget Item([in] long nIndex, [out] IDispatch** ppItem)",
        "IFtpSyncPlan 0x00000001 propget Count([out] long* pnCount)",
        "IFtpSyncPlan 0x00000002 propget Transfers([out] long* pnTransfers)",
        "IFtpSyncPlan 0x00000003 propget Deletes([out] long* pnDeletes)",
        "IFtpSyncPlan 0x00000004 propget Bytes([out] double* pdBytes)",
        "IFtpSyncPlan 0x00000005 propget Failed([out] long* pnFailed)",
        "IFtpSyncPlan 0x00000006 func Apply([out] int* pnRes)",
    };
    const std::vector<std::string> item = {
        "IFtpSyncItem 0x00000001 propget Path([out] BSTR* pbstrPath)",
        "IFtpSyncItem 0x00000002 propget IsFolder([out] VARIANT_BOOL* pbFolder)",
        "IFtpSyncItem 0x00000003 propget Action([out] long* pnAction)",
        "IFtpSyncItem 0x00000004 propget Reason([out] long* pnReason)",
        "IFtpSyncItem 0x00000005 propget SourceSize([out] double* pdSize)",
        "IFtpSyncItem 0x00000006 propget TargetSize([out] double* pdSize)",
        "IFtpSyncItem 0x00000007 propget SourceTime([out] DATE* pdtTime)",
        "IFtpSyncItem 0x00000008 propget TargetTime([out] DATE* pdtTime)",
        "IFtpSyncItem 0x00000009 propget Result([out] long* phrResult)",
        "IFtpSyncItem 0x0000000A propget ReplyCode([out] long* pnReplyCode)",
    };
    EXPECT_EQ(DispatchIdLines(VtableSide(TypeInfo(IID_IFtpSyncPlan).Get()).Get()), plan);
    EXPECT_EQ(DispatchIdLines(VtableSide(TypeInfo(IID_IFtpSyncItem).Get()).Get()), item);

    // Parameters by value but Cancel, which the handler writes.
    const std::vector<std::string> events = {
        "_IFtpClientEvents 0x00000001 func Progress(double BytesDone, double BytesTotal, long Percent, "
        "VARIANT_BOOL* Cancel)",
        "_IFtpClientEvents 0x00000002 func CommandSent(BSTR Line)",
        "_IFtpClientEvents 0x00000003 func ReplyReceived(long Code, BSTR Text)",
        "_IFtpClientEvents 0x00000004 func SyncItem(BSTR Path, long Action, long Result)",
        "_IFtpClientEvents 0x00000005 func SyncProgress(double FilesDone, double FilesTotal, double BytesDone, "
        "double BytesTotal)",
        "_IFtpClientEvents 0x00000006 func Completed(BSTR Operation, long Result, long ReplyCode)",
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

// Every method, property and event carries a help string, which object
// browsers show beside its name.
TEST_F(TypeLib, GivesEveryMemberAHelpString)
{
    for (const GUID* pGuid : {&IID_IFtpClient, &IID_IFtpClientEx, &IID_IFtpClient3, &IID_IFtpSyncPlan, &IID_IFtpSyncItem,
                              &DIID__IFtpClientEvents}) {
        CRef<ITypeInfo> typeInfo = TypeInfo(*pGuid);
        ASSERT_TRUE(typeInfo);
        TYPEATTR* pType = nullptr;
        ASSERT_EQ(typeInfo->GetTypeAttr(&pType), S_OK);
        const WORD nFuncs = pType->cFuncs;
        typeInfo->ReleaseTypeAttr(pType);
        for (UINT n = 0; n < nFuncs; ++n) {
            FUNCDESC* pFunc = nullptr;
            ASSERT_EQ(typeInfo->GetFuncDesc(n, &pFunc), S_OK);
            const MEMBERID memid = pFunc->memid;
            // IUnknown's and IDispatch's own methods, which a dispatch side lists, hidden.
            const bool bInherited = (pFunc->wFuncFlags & FUNCFLAG_FRESTRICTED) && memid != DISPID_NEWENUM;
            typeInfo->ReleaseFuncDesc(pFunc);
            if (bInherited)
                continue;
            BSTR bstrName = nullptr, bstrHelp = nullptr;
            ASSERT_EQ(typeInfo->GetDocumentation(memid, &bstrName, &bstrHelp, nullptr, nullptr), S_OK);
            CBstr name(bstrName), help(bstrHelp);
            EXPECT_FALSE(Ascii(help.Get()).empty()) << NameOf(typeInfo.Get()) << "." << Ascii(name.Get());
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
