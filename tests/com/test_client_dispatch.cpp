// Late binding through IDispatch, over the registered type library: names
// give the dispatch identifiers of IFtpClient2 and of the interfaces it
// extends, and Invoke calls the methods with by-reference arguments and the
// properties by get and put.
#include "TypeInfo.h"
#include "DispatchTestUtil.h"
#include "TypeLibTestUtil.h"

using namespace fake;

namespace {

class ClientDispatch : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so without a registered type
    // library the tests stop here instead of failing one by one on name lookups.
    void SetUp() override { ASSERT_TRUE(RegisteredTypeLib()); }

    static HRESULT IdOfName(IDispatch* pDispatch, const char* pszName, DISPID* pDispId)
    {
        return DispatchIdOfName(pDispatch, pszName, pDispId);
    }
    // The arguments are listed in the order of the method's declaration. The return value is that
    // of the dispatch call itself; when the method fails, that value is DISP_E_EXCEPTION and
    // phrMethod, where given, receives the method's own result.
    static HRESULT Call(IDispatch* pDispatch, const char* pszName, std::vector<VARIANT> args,
                        HRESULT* phrMethod = nullptr)
    {
        return DispatchCall(pDispatch, pszName, std::move(args), phrMethod);
    }
    static VARIANT Text(BSTR bstr) { return VarIn(bstr); }
    // The variant refers to the caller's int, which the method writes through, so that variable
    // has to live until Call returns. TextRef has the same rule for its BSTR.
    static VARIANT IntRef(int* pn) { return VarOut(pn); }
    static VARIANT TextRef(BSTR* pbstr) { return VarOut(pbstr); }
};

// The dispatch side of the dual default interface, as hosts expect.
TEST_F(ClientDispatch, GivesTheTypeInformationOfIFtpClient3)
{
    CRef<IFtpClientEx> client = NewClient();
    CRef<ITypeInfo> typeInfo;
    ASSERT_EQ(client->GetTypeInfo(0, LOCALE_USER_DEFAULT, typeInfo.Receive()), S_OK);
    TYPEATTR* pType = nullptr;
    ASSERT_EQ(typeInfo->GetTypeAttr(&pType), S_OK);
    EXPECT_TRUE(IsEqualGUID(pType->guid, IID_IFtpClient3));
    EXPECT_EQ(pType->typekind, TKIND_DISPATCH);
    // The attributes belong to the type information that gave them and have to go back to that
    // same object before typeInfo lets go of it.
    typeInfo->ReleaseTypeAttr(pType);
    // The pointer starts as a non-null value, its own address, so the nullptr check below proves
    // that the refused call cleared it.
    ITypeInfo* pNone = reinterpret_cast<ITypeInfo*>(&pNone);
    EXPECT_EQ(client->GetTypeInfo(1, LOCALE_USER_DEFAULT, &pNone), DISP_E_BADINDEX);
    EXPECT_EQ(pNone, nullptr);
}

// Loaded once, shared by every object, and dropped when the module ends.
TEST_F(ClientDispatch, SharesOneTypeInformationUntilTheModuleEnds)
{
    CRef<IFtpClientEx> first = NewClient(), second = NewClient();
    CRef<ITypeInfo> a, b;
    ASSERT_EQ(first->GetTypeInfo(0, LOCALE_USER_DEFAULT, a.Receive()), S_OK);
    ASSERT_EQ(second->GetTypeInfo(0, LOCALE_USER_DEFAULT, b.Receive()), S_OK);
    EXPECT_EQ(a.Get(), b.Get());
    b.Reset();
    // The count includes the reference just added. Were a and the module the two holders, cHeld
    // would be 3: dropping the module's reference makes the next AddRef give 2, and loading again,
    // with b holding one as well, makes it give 4.
    const ULONG cHeld = a->AddRef();
    a->Release();
    ReleaseFtpClientTypeInfo();
    EXPECT_EQ(a->AddRef(), cHeld - 1);
    a->Release();
    ASSERT_EQ(second->GetTypeInfo(0, LOCALE_USER_DEFAULT, b.Receive()), S_OK);  // loaded again
    EXPECT_EQ(a->AddRef(), cHeld + 1);
    a->Release();
}

TEST_F(ClientDispatch, FindsTheMethodsAndPropertiesOfAllThreeInterfacesByName)
{
    CRef<IFtpClientEx> client = NewClient();
    // Methods have identifiers in the 0x6002 or 0x6003 range, by the interface that declares them,
    // and the properties have small ones. A client may store such a number when it is built, so a
    // changed value breaks it although the name still resolves.
    const struct {
        const char* pszName;
        HRESULT hr;
        DISPID dispid;
    } cases[] = {
        {"Connect", S_OK, 0x60020000},         {"NoOperation", S_OK, 0x60020010},
        {"GetFileList", S_OK, 0x6002000B},     {"FNextFile", S_OK, 0x60020015},
        {"noOperation", S_OK, 0x60020010},  // names are not case-sensitive
        {"GetFileSimple", S_OK, 0x60030000},   {"SetDataTransferMode", S_OK, 0x60030001},
        {"Passive", S_OK, 1},                  {"LastReplyText", S_OK, 3},
        {"PreserveTime", S_OK, 13},
        {"NoSuchMethod", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
    };
    for (const auto& c : cases) {
        // No case expects 17, so a lookup that leaves the output untouched fails the test. An
        // unknown name has to write DISPID_UNKNOWN as well as return its error.
        DISPID dispid = 17;
        EXPECT_EQ(IdOfName(client.Get(), c.pszName, &dispid), c.hr) << c.pszName;
        EXPECT_EQ(dispid, c.dispid) << c.pszName;
    }
    // Reachable through the interface itself all the same.
    EXPECT_EQ(client->SetDataTransferMode(1), S_OK);
}

TEST_F(ClientDispatch, InvokesMethodsWithByReferenceArguments)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("PWD", "257 \"/pub\" is the current directory.\r\n"),
                        Reply("NOOP", "200 ok\r\n"), Reply("QUIT", "221 Bye.\r\n")});
    {
        // The inner block releases the client before Finish collects what the server saw.
        CRef<IFtpClientEx> client = NewClient();
        CBstr host = MakeBstr(srv.Address());
        int nRes = -5;
        // IsConnected reports "no" by a failing HRESULT, and a failing method comes out of Invoke
        // as DISP_E_EXCEPTION. The same call after Connect gives S_OK.
        EXPECT_EQ(Call(client.Get(), "IsConnected", {}), DISP_E_EXCEPTION);
        ASSERT_EQ(Call(client.Get(), "Connect", {Text(host.Get()), IntRef(&nRes)}), S_OK);
        EXPECT_EQ(nRes, 220);
        EXPECT_EQ(Call(client.Get(), "IsConnected", {}), S_OK);

        BSTR bstrPath = nullptr;
        EXPECT_EQ(Call(client.Get(), "GetWorkingDirectory", {TextRef(&bstrPath), IntRef(&nRes)}), S_OK);
        CBstr path(bstrPath);
        EXPECT_EQ(BstrText(path.Get()), u"/pub");
        EXPECT_EQ(nRes, 257);
        EXPECT_EQ(Call(client.Get(), "NoOperation", {IntRef(&nRes)}), S_OK);
        EXPECT_EQ(nRes, 200);

        // A refusal reaches a late-bound caller as an exception carrying the result.
        CBstr empty = MakeBstr(std::u16string());
        HRESULT hrMethod = S_OK;
        EXPECT_EQ(Call(client.Get(), "Connect", {Text(empty.Get()), IntRef(&nRes)}, &hrMethod), DISP_E_EXCEPTION);
        EXPECT_EQ(hrMethod, E_INVALIDARG);
        EXPECT_EQ(nRes, FTP_ARG_EMPTY_HOST);

        // With no transfer running, Abort succeeds and leaves the caller's number as it was; 4321
        // would show any write.
        nRes = 4321;
        EXPECT_EQ(Call(client.Get(), "Abort", {IntRef(&nRes)}), S_OK);
        EXPECT_EQ(nRes, 4321);
        EXPECT_EQ(Call(client.Get(), "Disconnect", {}), S_OK);
        // The count of arguments is checked before the method is entered, so this is not reported
        // as an exception although the client is disconnected by now.
        EXPECT_EQ(Call(client.Get(), "GetFileSimple", {}), DISP_E_BADPARAMCOUNT);
    }
    EXPECT_EQ(srv.Finish(), (std::vector<std::string>{"PWD", "NOOP", "QUIT"}));
}

// Passive reads and writes the mode SetDataTransferMode sets, late-bound as
// a script writes ftp.Passive = True.
TEST_F(ClientDispatch, GetsAndPutsPassive)
{
    CRef<IFtpClientEx> client = NewClient();
    CRef<IFtpClient2> client2;
    ASSERT_EQ(client->QueryInterface(IID_IFtpClient2, client2.ReceiveVoid()), S_OK);
    VARIANT value;
    ASSERT_EQ(DispatchGet(client.Get(), "Passive", &value), S_OK);
    EXPECT_EQ(V_VT(&value), VT_BOOL);
    EXPECT_EQ(V_BOOL(&value), VARIANT_FALSE);

    VARIANT yes;
    VariantInit(&yes);
    V_VT(&yes) = VT_BOOL;
    V_BOOL(&yes) = VARIANT_TRUE;
    ASSERT_EQ(DispatchPut(client.Get(), "Passive", yes), S_OK);
    VARIANT_BOOL bPassive = VARIANT_FALSE;
    // The value put by name is read back through the vtable interface, which shows that both ways
    // reach the same setting.
    EXPECT_EQ(client2->get_Passive(&bPassive), S_OK);
    EXPECT_EQ(bPassive, VARIANT_TRUE);

    EXPECT_EQ(client->SetDataTransferMode(0), S_OK);
    ASSERT_EQ(DispatchGet(client.Get(), "Passive", &value), S_OK);
    EXPECT_EQ(V_BOOL(&value), VARIANT_FALSE);
    EXPECT_EQ(client->SetDataTransferMode(7), S_OK);  // any nonzero value is passive
    ASSERT_EQ(DispatchGet(client.Get(), "Passive", &value), S_OK);
    // The 7 comes back as VARIANT_TRUE, which is -1, and not as the number that was set. Script
    // code that compares with True depends on that exact value.
    EXPECT_EQ(V_BOOL(&value), VARIANT_TRUE);
}

}  // namespace
