// IFtpClient3's Proxy: the setting as hosts give it, and the component through
// real proxies (Dante, tinyproxy) to servers that take nothing else.
#include <map>

#include "ComTestUtil.h"
#include "EngineTestUtil.h"
#include "RealServerTest.h"
#include "platform/Tls.h"

namespace {

CRef<IFtpClient3> NewClient3()
{
    CRef<IFtpClientEx> client = NewClient();
    CRef<IFtpClient3> client3;
    if (client)
        client->QueryInterface(IID_IFtpClient3, client3.ReceiveVoid());
    return client3;
}

std::u16string Proxy(IFtpClient3* pClient)
{
    BSTR bstr = nullptr;
    EXPECT_EQ(pClient->get_Proxy(&bstr), S_OK);
    std::u16string str = BstrText(bstr);
    SysFreeString(bstr);
    return str;
}

TEST(ProxyProperty, KeepsWhatItIsGivenAndRefusesWhatIsNoProxyUrl)
{
    CRef<IFtpClient3> client = NewClient3();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->get_Proxy(nullptr), E_POINTER);
    EXPECT_EQ(Proxy(client.Get()), u"");  // none by default
    const std::u16string good[] = {
        u"socks5://127.0.0.1:1080",
        u"socks5://us%C3%A9r:p%40ss@127.0.0.1",
        u"socks5://\u00fcser:p\u00e4ss@127.0.0.1:9",  // beyond ASCII: as UTF-8 to the proxy
        u"socks4a://ident@[::1]:1081",
        u"http://u:p@localhost:3128/",
        u"",
    };
    for (const std::u16string& str : good) {
        EXPECT_EQ(client->put_Proxy(MakeBstr(str).Get()), S_OK) << Utf8(str);
        EXPECT_EQ(Proxy(client.Get()), str);
    }
    EXPECT_EQ(client->put_Proxy(MakeBstr(u"socks5://h:1").Get()), S_OK);
    const std::u16string bad[] = {
        u"ftp://h:21", u"socks5://", u"http://h", u"socks5://u@h", u"socks5://h:1 ",
        std::u16string(u"socks5://h:1 \0", 14),  // the text ends at its first NUL, as every argument's
        u"socks5://u:p%0D%0A@h",
    };
    for (const std::u16string& str : bad) {
        EXPECT_EQ(client->put_Proxy(MakeBstr(str).Get()), E_INVALIDARG) << Utf8(str);
        EXPECT_EQ(Proxy(client.Get()), u"socks5://h:1");  // unchanged
    }
    EXPECT_EQ(client->put_Proxy(nullptr), S_OK);  // a null BSTR is ""
    EXPECT_EQ(Proxy(client.Get()), u"");
}

// The client through each kind of proxy to a plain and a TLS server:
// enumeration, listing, upload and download.
TEST(ClientThroughProxy, EnumeratesListsAndTransfersThroughEachProxy)
{
    std::vector<std::pair<std::string, std::string>> cases = {
        {"DANTE_URL", "proxied"}, {"DANTE4_URL", "proxied"}, {"TINYPROXY_AUTH_URL", "proxied"}};
    if (plat::TlsAvailable())
        cases.insert(cases.end(), {{"DANTE_AUTH_URL", "proxied-tls-implicit"}, {"TINYPROXY_URL", "proxied-tls"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " " + c.second);
        SRealServer server;
        ASSERT_TRUE(FindRealServer(c.second, &server)) << "the test run started no " << c.second;
        const std::string strProxy = RealServerValue(c.first);
        ASSERT_FALSE(strProxy.empty()) << "the test run started no proxy for " << c.first;
        CRef<IFtpClient3> client = NewClient3();
        ASSERT_TRUE(client);
        ASSERT_EQ(client->put_Proxy(MakeBstr(strProxy).Get()), S_OK);
        client->SetDataTransferMode(1);
        int nRes = 0;
        ASSERT_EQ(client->Connect(MakeBstr(server.strAddress).Get(), &nRes), S_OK);
        ASSERT_EQ(client->Login(MakeBstr(server.strUser).Get(), MakeBstr(server.strPassword).Get(), &nRes), S_OK);

        std::map<std::u16string, DWORD> seen;  // the size of a file, the attributes of a folder
        FtpFileAttributes a{};
        int nStatus = 9;
        HRESULT hr = client->FFirstFile(MakeBstr("known").Get(), &a, &nStatus);
        while (hr == S_OK && nStatus == 0) {
            seen[BstrText(a.bstrFileName)] = a.dwFileAttributes & 0x10 ? a.dwFileAttributes : a.nFileSizeLow;
            SysFreeString(a.bstrFileName);
            a.bstrFileName = nullptr;
            hr = client->FNextFile(&a, &nStatus);
        }
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(nStatus, 1);
        EXPECT_EQ(seen, (std::map<std::u16string, DWORD>{
                            {u"alpha.txt", 1234}, {u"beta.bin", 0}, {u"gamma with spaces.txt", 10000}, {u"sub", 0x10}}));

        BSTR bstrList = nullptr;
        ASSERT_EQ(client->GetFileList(MakeBstr("known").Get(), &bstrList, &nRes), S_OK);
        EXPECT_NE(BstrText(bstrList).find(u"gamma with spaces.txt"), std::u16string::npos);
        SysFreeString(bstrList);

        CTempDir dir;
        const std::string strRemote = "com-" + c.first;
        WritePatternFile(dir.Path("up"), 70000, 5);
        ASSERT_EQ(client->PutFile(MakeBstr(dir.Path("up")).Get(), MakeBstr(strRemote).Get(), &nRes), S_OK);
        ASSERT_EQ(client->GetFile(MakeBstr(strRemote).Get(), MakeBstr(dir.Path("down")).Get(), &nRes), S_OK);
        EXPECT_EQ(FileDigest(dir.Path("down")), FileDigest(dir.Path("up")));
        EXPECT_EQ(client->DeleteFile(MakeBstr(strRemote).Get(), &nRes), S_OK);
        client->Disconnect();
    }
}

TEST(ClientThroughProxy, GivesTheProxysReasonAndNoPassword)
{
    SRealServer server;
    ASSERT_TRUE(FindRealServer("proxied", &server));
    const std::string strPassword = RealServerValue("DANTE_AUTH_PASSWORD");
    ASSERT_FALSE(strPassword.empty());
    CRef<IFtpClient3> client = NewClient3();
    ASSERT_TRUE(client);
    ASSERT_EQ(client->put_Proxy(MakeBstr(RealServerValue("DANTE_AUTH_BAD_URL")).Get()), S_OK);
    int nRes = 7;
    EXPECT_EQ(client->Connect(MakeBstr(server.strAddress).Get(), &nRes), FTP_E_PROXY_FAILED);
    EXPECT_EQ(nRes, 0);
    BSTR bstr = nullptr;
    ASSERT_EQ(client->get_LastReplyText(&bstr), S_OK);
    EXPECT_EQ(BstrText(bstr), u"the SOCKS5 proxy refused the user and password");
    EXPECT_EQ(Utf8(BstrText(bstr)).find(strPassword), std::string::npos);
    SysFreeString(bstr);
    // Active mode through a proxy is refused before anything is sent.
    ASSERT_EQ(client->put_Proxy(MakeBstr(RealServerValue("DANTE_AUTH_URL")).Get()), S_OK);
    ASSERT_EQ(client->Connect(MakeBstr(server.strAddress).Get(), &nRes), S_OK);
    ASSERT_EQ(client->Login(MakeBstr(server.strUser).Get(), MakeBstr(server.strPassword).Get(), &nRes), S_OK);
    client->SetDataTransferMode(0);
    BSTR bstrList = nullptr;
    EXPECT_EQ(client->GetFileList(MakeBstr("known").Get(), &bstrList, &nRes), FTP_E_NOT_SUPPORTED);
    EXPECT_EQ(bstrList, nullptr);
    EXPECT_EQ(client->NoOperation(&nRes), S_OK);
    client->Disconnect();
}

}  // namespace
