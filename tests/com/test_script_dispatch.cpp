// Late binding as script hosts do it: every variable passed by reference as a
// Variant (VT_BYREF | VT_VARIANT). The out-values come back into the
// Variants with the types scripts handle.
#include "DispatchTestUtil.h"
#include "TypeLibTestUtil.h"

using namespace fake;

namespace {

class ScriptDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RegisteredTypeLib());
        m_vars.resize(8);
        for (VARIANT& v : m_vars)
            VariantInit(&v);
    }
    void TearDown() override
    {
        for (VARIANT& v : m_vars)
            VariantClear(&v);
    }

    // A script variable: a Variant the call receives by reference.
    VARIANT Ref(int i) { return VarRef(&m_vars[i]); }
    static VARIANT Text(BSTR bstr) { return VarIn(bstr); }
    // Calls by name; gives the method's own result.
    HRESULT Call(IDispatch* pDispatch, const char* pszName, std::vector<VARIANT> args)
    {
        HRESULT hrMethod = E_FAIL;
        HRESULT hr = DispatchCall(pDispatch, pszName, std::move(args), &hrMethod);
        return FAILED(hr) && hr != DISP_E_EXCEPTION ? hr : hrMethod;
    }
    VARTYPE Type(int i) const { return V_VT(&m_vars[i]); }
    LONG Int(int i) const { return V_I4(&m_vars[i]); }

    std::vector<VARIANT> m_vars;
};

TEST_F(ScriptDispatch, ReceivesOutValuesInVariants)
{
    const std::string strListing = "-rw-r--r-- 1 ftp ftp 3000000000 Mar 15 10:30 big\r\n";
    std::vector<CFakeFtpServer::Step> script{Send(kGreeting), Reply("PWD", "257 \"/pub\" is the current directory.\r\n")};
    for (int i = 0; i < 2; ++i) {
        if (i == 0)  // the type stays in force for the second
            script.push_back(Reply("TYPE A N", "200 ok\r\n"));
        script.push_back(Passive());
        script.push_back(fake::Transfer("LIST big", strListing));
    }
    script.push_back(Reply("QUIT", "221 Bye.\r\n"));
    CFakeFtpServer srv(script);
    CRef<IFtpClientEx> client = NewClient();
    client->SetDataTransferMode(1);
    CBstr host = MakeBstr(srv.Address()), big = MakeBstr("big");

    ASSERT_EQ(Call(client.Get(), "Connect", {Text(host.Get()), Ref(0)}), S_OK);
    EXPECT_EQ(Type(0), VT_I4);
    EXPECT_EQ(Int(0), 220);
    EXPECT_EQ(Call(client.Get(), "GetWorkingDirectory", {Ref(1), Ref(0)}), S_OK);
    ASSERT_EQ(Type(1), VT_BSTR);
    EXPECT_EQ(BstrText(V_BSTR(&m_vars[1])), u"/pub");
    EXPECT_EQ(Int(0), 257);
    // A size of 2 to 4 GiB comes as a double: it must not turn negative.
    EXPECT_EQ(Call(client.Get(), "GetFileSize", {Text(big.Get()), Ref(2), Ref(0)}), S_OK);
    ASSERT_EQ(Type(2), VT_R8);
    EXPECT_EQ(V_R8(&m_vars[2]), 3000000000.0);
    EXPECT_EQ(Call(client.Get(), "GetTransferStatus", {Ref(3), Ref(4)}), S_OK);
    EXPECT_EQ(Type(3), VT_I4);
    EXPECT_EQ(Type(4), VT_I4);
    EXPECT_EQ(Call(client.Get(), "Disconnect", {}), S_OK);
}

TEST_F(ScriptDispatch, AFailureReachesTheScriptWithItsOutValues)
{
    CRef<IFtpClientEx> client = NewClient();
    CBstr empty = MakeBstr(""), dir = MakeBstr("d");
    // The argument-check code arrives beside the error.
    EXPECT_EQ(Call(client.Get(), "SetWorkingDirectory", {Text(empty.Get()), Ref(0)}), E_INVALIDARG);
    EXPECT_EQ(Type(0), VT_I4);
    EXPECT_EQ(Int(0), -400000);
    // A failed method leaves the script's text variable as it was.
    V_VT(&m_vars[1]) = VT_BSTR;
    V_BSTR(&m_vars[1]) = SysAllocString(MakeBstr("before").Get());
    EXPECT_EQ(Call(client.Get(), "GetWorkingDirectory", {Ref(1), Ref(0)}), FTP_E_NOT_CONNECTED);
    ASSERT_EQ(Type(1), VT_BSTR);
    EXPECT_EQ(BstrText(V_BSTR(&m_vars[1])), u"before");
    EXPECT_EQ(Int(0), 0);
    EXPECT_EQ(Call(client.Get(), "CreateDirectory", {Text(dir.Get()), Ref(0)}), FTP_E_NOT_CONNECTED);
    // Abort takes a script variable too, and leaves its value alone.
    V_VT(&m_vars[5]) = VT_I4;
    V_I4(&m_vars[5]) = 1234;
    EXPECT_EQ(Call(client.Get(), "Abort", {Ref(5)}), S_OK);
    EXPECT_EQ(Type(5), VT_I4);
    EXPECT_EQ(Int(5), 1234);
}

// Connect on a connected object leaves pnRes alone for early-bound callers:
// a script's variable keeps its value too, whatever it held.
TEST_F(ScriptDispatch, AlreadyConnectedLeavesTheScriptsVariableAlone)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("QUIT", "221 Bye.\r\n")});
    CRef<IFtpClientEx> client = NewClient();
    CBstr host = MakeBstr(srv.Address());
    ASSERT_EQ(Call(client.Get(), "Connect", {Text(host.Get()), Ref(0)}), S_OK);
    ASSERT_EQ(Int(0), 220);
    EXPECT_EQ(Call(client.Get(), "Connect", {Text(host.Get()), Ref(0)}), FTP_E_ALREADY_CONNECTED);
    EXPECT_EQ(Type(0), VT_I4);
    EXPECT_EQ(Int(0), 220);
    // An empty variable stays empty; a text stays that text.
    EXPECT_EQ(Call(client.Get(), "Connect", {Text(host.Get()), Ref(1)}), FTP_E_ALREADY_CONNECTED);
    EXPECT_EQ(Type(1), VT_EMPTY);
    V_VT(&m_vars[2]) = VT_BSTR;
    V_BSTR(&m_vars[2]) = SysAllocString(MakeBstr("before").Get());
    EXPECT_EQ(Call(client.Get(), "Connect", {Text(host.Get()), Ref(2)}), FTP_E_ALREADY_CONNECTED);
    ASSERT_EQ(Type(2), VT_BSTR);
    EXPECT_EQ(BstrText(V_BSTR(&m_vars[2])), u"before");
    EXPECT_EQ(Call(client.Get(), "Disconnect", {}), S_OK);
}

}  // namespace
