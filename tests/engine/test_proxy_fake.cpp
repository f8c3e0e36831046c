// The proxy's socket step against the fake proxy: what each kind of proxy is
// asked for, the time-out and the abort of its handshake, and the commands a
// proxied connection sends. (Each fault at each step: test_faults.cpp.)
#include <gtest/gtest.h>

#include <thread>

#include "EngineTestUtil.h"
#include "FakeProxy.h"
#include "RealServerTest.h"

namespace {

using namespace fake;

std::vector<CFakeFtpServer::Step> Session(std::vector<CFakeFtpServer::Step> more)
{
    std::vector<CFakeFtpServer::Step> steps = {Send("220 ready\r\n")};
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

const std::string kListing = "-rw-r--r--    1 ftp      ftp            5 Mar 15 10:30 f\r\n";

// The server as each kind of proxy is asked for it: by the address the host
// string gave, or by its name for the proxy to look up; and its data port
// with the same host, whatever address the 227 named.
TEST(ProxyFake, AsksForTheServerByNameOrAddressAndItsDataPortWithTheSameHost)
{
    const struct {
        EFtpProxyKind eKind;
        const char* pszHost;  // what the host string names the server by, in place of 127.0.0.1
        const char* pszAsked;
    } cases[] = {
        {EFtpProxyKind::Socks5, "127.0.0.1", "127.0.0.1"},
        {EFtpProxyKind::Socks5, "localhost", "localhost"},
        {EFtpProxyKind::Socks4a, "127.0.0.1", "127.0.0.1"},
        {EFtpProxyKind::Socks4a, "localhost", "localhost"},
        {EFtpProxyKind::HttpConnect, "127.0.0.1", "127.0.0.1"},
        {EFtpProxyKind::HttpConnect, "localhost", "localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pszHost) + " " + std::to_string(static_cast<int>(c.eKind)));
        // The 227 names an address no server listens on: it is ignored.
        CFakeFtpServer srv(Session({Reply("TYPE A N", "200 Type set.\r\n"), Passive("127.9.8.7"),
                                    Transfer("LIST ", kListing), Reply("QUIT", "221 Bye.\r\n")}));
        CFakeProxy proxy(c.eKind);
        CFtpAPI ftp;
        ftp.SetDataTransferMode(1);
        ASSERT_EQ(ftp.SetProxy(proxy.Url().c_str()), S_OK);
        std::string strHost = srv.Address();
        strHost.replace(0, strHost.find(':'), c.pszHost);
        int nRes = 0;
        ASSERT_EQ(ftp.Connect(strHost.c_str(), &nRes), S_OK) << ftp.LastReplyText();
        char* psz = nullptr;
        ASSERT_EQ(ftp.GetFileList("", &psz, &nRes), S_OK);
        std::unique_ptr<char[]> list(psz);
        EXPECT_EQ(std::string(psz), kListing);
        ftp.Disconnect();
        const std::vector<std::string> targets = proxy.Targets();
        ASSERT_EQ(targets.size(), 2u);
        EXPECT_EQ(targets[0], std::string(c.pszAsked) + ":" + std::to_string(srv.Port()));
        EXPECT_EQ(targets[1].substr(0, targets[1].find(':')), c.pszAsked);
        EXPECT_EQ(srv.Finish(), (std::vector<std::string>{"TYPE A N", "PASV", "LIST ", "QUIT"}));
        EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
    }
}

TEST(ProxyFake, BoundsTheHandshakeByTheTimeout)
{
    CFakeProxy proxy(EFtpProxyKind::Socks5, false, 1, EFakeProxyStep::Method, EFakeProxyFault::Silence);
    CFtpAPI ftp;
    ASSERT_EQ(ftp.SetTimeout(2), S_OK);
    ASSERT_EQ(ftp.SetProxy(proxy.Url().c_str()), S_OK);
    int nRes = 7;
    const std::uint64_t nMs = MillisecondsOf([&] { EXPECT_EQ(ftp.Connect("127.0.0.1:21", &nRes), FTP_E_PROXY_FAILED); });
    EXPECT_EQ(nRes, 0);
    EXPECT_GE(nMs + 100, 2000u);
    EXPECT_LE(nMs, 6000u);
    EXPECT_EQ(ftp.LastReplyText(), "the proxy did not answer within 2 seconds during its handshake");
    EXPECT_EQ(ftp.IsConnected(), E_FAIL);
}

TEST(ProxyFake, AnAbortEndsADataConnectionsHandshake)
{
    CFakeFtpServer srv(Session({Reply("TYPE I", "200 Type set.\r\n"), Passive(), Reply("NOOP", "200 Fine.\r\n"),
                                Reply("QUIT", "221 Bye.\r\n")}));
    // The data connection's proxy says nothing.
    CFakeProxy proxy(EFtpProxyKind::HttpConnect, false, 2, EFakeProxyStep::Connect, EFakeProxyFault::Silence);
    CFtpAPI ftp;
    ftp.SetDataTransferMode(1);
    ASSERT_EQ(ftp.SetProxy(proxy.Url().c_str()), S_OK);
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    CTempDir dir;
    std::thread aborter([&] {
        plat::SleepMs(500);
        int nAbortRes = 0;
        ftp.Abort(&nAbortRes);
    });
    const std::uint64_t nMs = MillisecondsOf(
        [&] { EXPECT_EQ(ftp.GetFileSimple("f", dir.Path("f").c_str(), &nRes), FTP_E_TRANSFER_ABORTED); });
    aborter.join();
    EXPECT_LT(nMs, 3000u);  // well within the 10 s the handshake may take
    EXPECT_EQ(dir.Files(), std::vector<std::string>{});
    // Nothing was sent for the transfer; the control connection is in step.
    EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
    ftp.Disconnect();
}

TEST(ProxyFake, ActiveModeSendsNothingAndTheSessionGoesOn)
{
    CFakeFtpServer srv(Session({Reply("NOOP", "200 Fine.\r\n"), Reply("QUIT", "221 Bye.\r\n")}));
    CFakeProxy proxy(EFtpProxyKind::Socks5);
    CFtpAPI ftp;
    ASSERT_EQ(ftp.SetProxy(proxy.Url().c_str()), S_OK);
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    CTempDir dir;
    WriteLocalFile(dir.Path("up"), "data");
    char* psz = nullptr;
    std::uint32_t dwSize = 0;
    EXPECT_EQ(ftp.GetFileList("", &psz, &nRes), FTP_E_NOT_SUPPORTED);
    EXPECT_EQ(ftp.GetFileSize("f", &dwSize, &nRes), FTP_E_NOT_SUPPORTED);
    EXPECT_EQ(ftp.GetFile("f", dir.Path("down").c_str(), &nRes), FTP_E_NOT_SUPPORTED);
    EXPECT_EQ(ftp.PutFile(dir.Path("up").c_str(), "f", &nRes), FTP_E_NOT_SUPPORTED);
    EXPECT_EQ(nRes, 0);
    EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
    ftp.Disconnect();
    EXPECT_EQ(srv.Finish(), (std::vector<std::string>{"NOOP", "QUIT"}));
}

TEST(ProxyFake, AProxyThatCannotBeReachedGivesConnectsOwnCodes)
{
    CFtpAPI ftp;
    const std::string strUrl = "socks5://127.0.0.1:" + std::to_string(ClosedPort());
    ASSERT_EQ(ftp.SetProxy(strUrl.c_str()), S_OK);
    int nRes = 7;
    EXPECT_EQ(ftp.Connect("127.0.0.1:21", &nRes), FTP_E_CONNECTION_REFUSED);
    EXPECT_EQ(nRes, 0);
    EXPECT_EQ(ftp.LastReplyText(), "");  // no proxy answered: no reason of one
}

}  // namespace
