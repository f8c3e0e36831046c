// The error objects name the interface that declares each method: every
// member of the four interfaces in the type library is known, with its own
// interface, to the table the object reports from.
#include "ErrorInfo.h"
#include "TypeLibTestUtil.h"

namespace {

// The functions the interface itself declares (not those it inherits), as
// the compiler names the methods that implement them: a property's
// accessors with get_ and put_ before its name.
std::vector<std::string> OwnFunctions(ITypeInfo* pTypeInfo)
{
    std::vector<std::string> names;
    TYPEATTR* pType = nullptr;
    EXPECT_EQ(pTypeInfo->GetTypeAttr(&pType), S_OK);
    if (!pType)
        return names;
    const WORD nFuncs = pType->cFuncs;
    pTypeInfo->ReleaseTypeAttr(pType);
    for (UINT n = 0; n < nFuncs; ++n) {
        FUNCDESC* pFunc = nullptr;
        EXPECT_EQ(pTypeInfo->GetFuncDesc(n, &pFunc), S_OK);
        if (!pFunc)
            continue;
        BSTR bstrName = nullptr;
        EXPECT_EQ(pTypeInfo->GetDocumentation(pFunc->memid, &bstrName, nullptr, nullptr, nullptr), S_OK);
        const char* pszPrefix = pFunc->invkind == INVOKE_PROPERTYGET   ? "get_"
                                : pFunc->invkind == INVOKE_PROPERTYPUT ? "put_"
                                                                       : "";
        names.push_back(pszPrefix + Ascii(bstrName));
        SysFreeString(bstrName);
        pTypeInfo->ReleaseFuncDesc(pFunc);
    }
    return names;
}

TEST(ErrorObjectMethods, AreEveryMemberOfTheInterfacesEachWithItsOwn)
{
    CRef<ITypeLib> typeLib = RegisteredTypeLib();
    ASSERT_TRUE(typeLib);
    std::size_t nMembers = 0;
    for (const IID* piid : {&IID_IFtpClient, &IID_IFtpClientEx, &IID_IFtpClient2, &IID_IFtpClient3}) {
        CRef<ITypeInfo> typeInfo;
        ASSERT_EQ(typeLib->GetTypeInfoOfGuid(*piid, typeInfo.Receive()), S_OK);
        // A dual interface's own functions are those of its vtable side.
        HREFTYPE hRef = 0;
        CRef<ITypeInfo> vtable;
        if (SUCCEEDED(typeInfo->GetRefTypeOfImplType(static_cast<UINT>(-1), &hRef)) &&
            SUCCEEDED(typeInfo->GetRefTypeInfo(hRef, vtable.Receive())))
            typeInfo = std::move(vtable);
        for (const std::string& strFunction : OwnFunctions(typeInfo.Get())) {
            const SFtpMethod* pMethod = FindFtpMethod(strFunction.c_str());
            ASSERT_NE(pMethod, nullptr) << strFunction;
            EXPECT_TRUE(IsEqualIID(*pMethod->pInterface, *piid)) << strFunction;
            ++nMembers;
        }
    }
    // And nothing more of them in the table.
    std::size_t nCount = 0, nTabled = 0;
    const SFtpMethod* pMethods = FtpMethods(&nCount);
    for (std::size_t i = 0; i < nCount; ++i)
        for (const IID* piid : {&IID_IFtpClient, &IID_IFtpClientEx, &IID_IFtpClient2, &IID_IFtpClient3})
            nTabled += IsEqualIID(*pMethods[i].pInterface, *piid) ? 1 : 0;
    EXPECT_EQ(nTabled, nMembers);
}

}  // namespace
