// The control connection and the command primitives against the fake server.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "EngineTestUtil.h"

using namespace fake;
using Lines = std::vector<std::string>;

namespace {

const std::string kGreeting = "220 ready\r\n";

TEST(Connect, AcceptsA220Greeting)
{
    CFakeFtpServer srv({Send(kGreeting)});
    CTestFtpAPI ftp;
    int nRes = -5;
    EXPECT_EQ(ftp.IsConnected(), E_FAIL);
    EXPECT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    EXPECT_EQ(nRes, 220);
    EXPECT_EQ(ftp.IsConnected(), S_OK);
}

// Multi-line greetings, however they are segmented: the whole reply is
// consumed and the next command gets its own reply.
// The control connection keeps itself alive through long transfers: the
// system's own record of the socket says keep-alive is on, 60 s idle, 10 s
// between probes (IPv4 and IPv6 alike).
TEST(Connect, TurnsOnKeepAliveForTheControlConnection)
{
    for (const char* pszListen : {"127.0.0.1", "::1"}) {
        CFakeFtpServer srv({Send(kGreeting)}, pszListen);
        CTestFtpAPI ftp;
        int nRes = 0;
        ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK) << pszListen;
        bool bOn = false;
        int nIdle = 0, nInterval = 0;
        ASSERT_TRUE(ReadKeepAlive(ftp.ControlSocket(), &bOn, &nIdle, &nInterval)) << pszListen;
        EXPECT_TRUE(bOn) << pszListen;
        if (nInterval == -1) {  // Wine: the kernel's timer, started at the greeting
            EXPECT_GT(nIdle, 50) << pszListen;
            EXPECT_LE(nIdle, 60) << pszListen;
            continue;
        }
        EXPECT_EQ(nIdle, 60) << pszListen;
        EXPECT_EQ(nInterval, 10) << pszListen;
    }
}

TEST(Connect, ReadsAMultiLineGreetingWhole)
{
    const std::string strGreeting = "220-Welcome\r\n220-to the test\r\n220 ready\r\n";
    const std::vector<std::vector<std::size_t>> splits = {
        {},                   // one segment
        {13},                 // further lines in a later segment
        {5, 16, 33, 37},      // split inside lines
    };
    for (const auto& split : splits) {
        CFakeFtpServer srv({Do([&](CFakeSession& s) { s.SendSplit(strGreeting, split); }),
                            Reply("NOOP", "200 noop ok\r\n")});
        CTestFtpAPI ftp;
        int nRes = 0;
        ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
        EXPECT_EQ(nRes, 220);
        EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
        EXPECT_EQ(nRes, 200);
    }
}

// A reply that is not multi-line is what one receive delivers: a greeting
// whose first segment ends inside the code is judged by that segment.
TEST(Connect, JudgesASingleLineGreetingByItsFirstSegment)
{
    CFakeFtpServer srv({Do([](CFakeSession& s) { s.SendSplit("220 ready\r\n", {2}, 300); })});
    CTestFtpAPI ftp;
    int nRes = 0;
    EXPECT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), FTP_E_CONNECTION_LOST);
    EXPECT_EQ(nRes, 22);
}

struct SGreetingFailure {
    const char* pszName;
    std::vector<CFakeFtpServer::Step> script;
    int nRes;
};

TEST(Connect, RefusesEveryOtherGreetingAndClosesTheSocket)
{
    std::vector<SGreetingFailure> cases;
    cases.push_back({"120", {Send("120 wait a while\r\n")}, 120});
    cases.push_back({"421", {Send("421 too many users\r\n")}, 421});
    cases.push_back({"text", {Send("Hello there\r\n")}, 0});
    cases.push_back({"close", {Close()}, 0});
    cases.push_back({"silence", {Pause(12000)}, 0});
    cases.push_back({"unfinished multi-line", {Send("220-Welcome\r\n"), Pause(12000)}, 0});
    for (auto& c : cases) {
        CFakeFtpServer srv(c.script);
        CTestFtpAPI ftp;
        int nRes = -5;
        EXPECT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), FTP_E_CONNECTION_LOST) << c.pszName;
        EXPECT_EQ(nRes, c.nRes) << c.pszName;
        EXPECT_EQ(ftp.IsConnected(), E_FAIL) << c.pszName;
    }
}

TEST(Connect, IsAllowedAgainAfterAFailure)
{
    CFakeFtpServer srvBad({Send("421 go away\r\n")});
    CFakeFtpServer srvGood({Send(kGreeting), Reply("NOOP", "200 ok\r\n")});
    CTestFtpAPI ftp;
    int nRes = 0;
    EXPECT_EQ(ftp.Connect(srvBad.Address().c_str(), &nRes), FTP_E_CONNECTION_LOST);
    EXPECT_EQ(ftp.Connect(srvGood.Address().c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
}

TEST(Connect, AMultiLineReplyBeyond64KiBIsALostConnection)
{
    CFakeFtpServer srv({Do([](CFakeSession& s) {
        s.Send("220-start\r\n");
        for (int i = 0; i < 800; ++i)
            s.Send("220-" + std::string(96, 'x') + "\r\n");
        s.Send("220 end\r\n");
    })});
    CTestFtpAPI ftp;
    int nRes = 0;
    EXPECT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), FTP_E_CONNECTION_LOST);
    EXPECT_EQ(ftp.IsConnected(), E_FAIL);
}

TEST(Connect, ReportsRefusedAndUnknownHosts)
{
    CTestFtpAPI ftp;
    int nRes = -5;
    std::string strRefused = "127.0.0.1:" + std::to_string(ClosedPort());
    EXPECT_EQ(ftp.Connect(strRefused.c_str(), &nRes), FTP_E_CONNECTION_REFUSED);
    EXPECT_EQ(nRes, 0);
    nRes = -5;
    EXPECT_EQ(ftp.Connect("no-such-host.invalid", &nRes), FTP_E_HOST_NOT_FOUND);
    EXPECT_EQ(nRes, 0);
    // A colon must introduce a port of 1..65535; these are refused without any look-up.
    for (const char* psz : {"127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:", "127.0.0.1:21x", "a:b:21"})
        EXPECT_EQ(ftp.Connect(psz, &nRes), FTP_E_HOST_NOT_FOUND) << psz;
    EXPECT_EQ(ftp.IsConnected(), E_FAIL);
}

TEST(Connect, RefusesAnUnreadableUrlBeforeAnyConnection)
{
    // Nothing listens there: a connection attempt would be refused, not the argument.
    const std::string strAuthority = "127.0.0.1:" + std::to_string(ClosedPort());
    CTestFtpAPI ftp;
    for (const std::string& str : {"sftp://" + strAuthority, "ftp://" + strAuthority + "/dir",
                                   "ftp://" + strAuthority + "?mode=fast", "ftp://" + strAuthority + "?x=1"}) {
        int nRes = -5;
        EXPECT_EQ(ftp.Connect(str.c_str(), &nRes), E_INVALIDARG) << str;
        EXPECT_EQ(nRes, 0) << str;
    }
    EXPECT_EQ(ftp.IsConnected(), E_FAIL);
}

// The mode option of a URL sets the data-transfer mode as SetDataTransferMode would.
TEST(Connect, TakesTheDataModeFromTheUrl)
{
    const std::string kListing = "-rw-r--r-- 1 ftp ftp 1 Mar 15 10:30 a\r\n";
    for (bool bPassive : {true, false}) {
        std::vector<CFakeFtpServer::Step> script{Send("220 ready\r\n")};
        for (auto& step : OpenDataSteps(bPassive, "TYPE A N"))
            script.push_back(step);
        script.push_back(Transfer("LIST ", kListing));
        CFakeFtpServer srv(script);
        {
            CTestFtpAPI ftp;
            ftp.SetDataTransferMode(bPassive ? 0 : 1);  // the URL overrides what was set
            const std::string strUrl = "FTP://" + srv.Address() + (bPassive ? "?mode=passive" : "?mode=active");
            int nRes = 0;
            ASSERT_EQ(ftp.Connect(strUrl.c_str(), &nRes), S_OK);
            EXPECT_EQ(nRes, 220);
            char* psz = nullptr;
            EXPECT_EQ(ftp.GetFileList("", &psz, &nRes), S_OK) << bPassive;
            delete[] psz;
        }
        srv.Finish();
        EXPECT_EQ(srv.Failure(), "") << bPassive;
    }
}

// ---- IPv6 and names with several addresses --------------------------------

// Connects, checks the greeting and disconnects.
void ExpectGreeting(const std::string& strHost)
{
    CTestFtpAPI ftp;
    int nRes = -5;
    ASSERT_EQ(ftp.Connect(strHost.c_str(), &nRes), S_OK) << strHost;
    EXPECT_EQ(nRes, 220) << strHost;
    EXPECT_EQ(ftp.IsConnected(), S_OK) << strHost;
}

TEST(Connect, ReadsBracketedIpv6LiteralsWithAPort)
{
    for (const char* pszForm : {"[::1]:%u", "ftp://[::1]:%u", "[0:0:0:0:0:0:0:1]:%u", "ftp://[::1]:%u?mode=active"}) {
        CFakeFtpServer srv({Send(kGreeting)}, "::1");
        ASSERT_EQ(srv.Failure(), "");
        char acHost[64];
        std::snprintf(acHost, sizeof acHost, pszForm, static_cast<unsigned>(srv.Port()));
        ExpectGreeting(acHost);
    }
    // An IPv4-mapped literal is reached over IPv4, its data commands PASV and PORT.
    for (bool bPassive : {true, false}) {
        CFakeFtpServer srv({Send(kGreeting), bPassive ? Reply("TYPE A N", "200 ok\r\n") : Port(),
                            bPassive ? Passive() : Reply("TYPE A N", "200 ok\r\n"), Transfer("LIST ", "")});
        {
            CTestFtpAPI ftp;
            ftp.SetDataTransferMode(bPassive ? 1 : 0);
            int nRes = 0;
            const std::string strHost = "[::ffff:127.0.0.1]:" + std::to_string(srv.Port());
            ASSERT_EQ(ftp.Connect(strHost.c_str(), &nRes), S_OK);
            char* psz = nullptr;
            EXPECT_EQ(ftp.GetFileList("", &psz, &nRes), S_OK) << bPassive;
            delete[] psz;
        }
        srv.Finish();
        EXPECT_EQ(srv.Failure(), "") << bPassive;
    }

    CTestFtpAPI ftp;
    int nRes = -5;
    const std::string strRefused = "[::1]:" + std::to_string(ClosedPort("::1"));
    EXPECT_EQ(ftp.Connect(strRefused.c_str(), &nRes), FTP_E_CONNECTION_REFUSED);
    EXPECT_EQ(nRes, 0);
    // Brackets hold an IPv6 address only; a literal is read as a number, never looked up.
    const std::string strV4InBrackets = "[127.0.0.1]:" + std::to_string(ClosedPort());
    for (const std::string& str : {strV4InBrackets, std::string("[localhost]:21"), std::string("[::1::]"),
                                   std::string("::g")})
        EXPECT_EQ(ftp.Connect(str.c_str(), &nRes), FTP_E_HOST_NOT_FOUND) << str;
    EXPECT_EQ(ftp.IsConnected(), E_FAIL);
}

// Without a port an IPv6 literal, bracketed or bare, goes to port 21, which a
// test can have only when nothing else holds it on ::1.
TEST(Connect, TakesPort21ForAnIpv6LiteralWithoutAPort)
{
    // The client closes first each time, so that no closed connection holds
    // the port on the server's side for the next run.
    CFakeFtpServer srv({Send(kGreeting), Reply("QUIT", "221 bye\r\n"), Do([](CFakeSession& s) {
                            s.PauseWhileOpen(5000);
                            s.AcceptControl();
                        }),
                        Send(kGreeting)},
                       "::1", 21);
    if (!srv.Failure().empty())
        GTEST_SKIP() << "port 21 on ::1 is not to be had here: " << srv.Failure();
    {
        CTestFtpAPI ftp;
        int nRes = 0;
        ASSERT_EQ(ftp.Connect("[::1]", &nRes), S_OK);
        EXPECT_EQ(ftp.Disconnect(), S_OK);
        ASSERT_EQ(ftp.Connect("::1", &nRes), S_OK);
        EXPECT_EQ(nRes, 220);
    }
    EXPECT_EQ(srv.Finish(), (Lines{"QUIT"}));
    EXPECT_EQ(srv.Failure(), "");
}

std::vector<CFakeFtpServer::Step> GreetAndNoop()
{
    return {Send(kGreeting), Reply("NOOP", "200 ok\r\n")};
}

// A fake server greeting and answering one NOOP on pszListen, at a port that
// fnOther(port) can have on the other loopback address too: a port number is
// shared by both addresses, and another test's server there would answer a
// connection meant for this one.
template <class F>
std::unique_ptr<CFakeFtpServer> ServerWithPortOnBoth(const char* pszListen, F fnOther)
{
    for (int nTry = 0; nTry < 20; ++nTry) {
        auto srv = std::make_unique<CFakeFtpServer>(GreetAndNoop(), pszListen);
        if (srv->Failure().empty() && fnOther(srv->Port()))
            return srv;
    }
    ADD_FAILURE() << "no port free on both loopback addresses";
    return nullptr;
}

// "localhost" names ::1 and 127.0.0.1 (tools/setup sees to it); the resolver
// gives ::1 first.
TEST(Connect, TriesEveryAddressOfANameInTheResolversOrder)
{
    std::vector<plat::SSockAddr> addrs;
    ASSERT_TRUE(plat::ResolveHost("localhost", 2121, &addrs));
    ASSERT_EQ(addrs.size(), 2u) << "localhost should name ::1 and 127.0.0.1 (run tools/setup)";
    EXPECT_TRUE(addrs[0].SameHost(LoopbackAddress("::1")));
    EXPECT_TRUE(addrs[1].SameHost(LoopbackAddress("127.0.0.1")));
    EXPECT_EQ(addrs[0].nPort, 2121);

    // A server on one family only is reached either way: on 127.0.0.1 after ::1 refused.
    for (const char* pszListen : {"127.0.0.1", "::1"}) {
        plat::CSocket held;
        const char* pszOther = pszListen[0] == ':' ? "127.0.0.1" : "::1";
        auto srv = ServerWithPortOnBoth(pszListen, [&](std::uint16_t n) { return HoldPort(&held, pszOther, n); });
        ASSERT_TRUE(srv);
        CTestFtpAPI ftp;
        int nRes = 0;
        const std::string strHost = "localhost:" + std::to_string(srv->Port());
        ASSERT_EQ(ftp.Connect(strHost.c_str(), &nRes), S_OK) << pszListen;
        EXPECT_EQ(ftp.NoOperation(&nRes), S_OK) << pszListen;
        EXPECT_EQ(nRes, 200);
    }

    // Servers on both at one port: the first address wins.
    std::unique_ptr<CFakeFtpServer> v4;
    auto v6 = ServerWithPortOnBoth("::1", [&](std::uint16_t n) {
        v4 = std::make_unique<CFakeFtpServer>(GreetAndNoop(), "127.0.0.1", n);
        return v4->Failure().empty();
    });
    ASSERT_TRUE(v6);
    {
        CTestFtpAPI ftp;
        int nRes = 0;
        const std::string strHost = "localhost:" + std::to_string(v6->Port());
        ASSERT_EQ(ftp.Connect(strHost.c_str(), &nRes), S_OK);
        EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
    }
    EXPECT_EQ(v6->Finish(), Lines{"NOOP"});
    EXPECT_EQ(v4->Commands(), Lines{});

    // Every address refused: the last failure decides. The port is held on
    // both, so no other test's server can be behind either.
    plat::CSocket held6, held4;
    for (int nTry = 0; nTry < 20 && !held4.IsValid(); ++nTry) {
        ASSERT_TRUE(HoldPort(&held6, "::1"));
        HoldPort(&held4, "127.0.0.1", PortOf(held6));
    }
    ASSERT_TRUE(held4.IsValid()) << "no port free on both loopback addresses";
    CTestFtpAPI ftp;
    int nRes = -5;
    EXPECT_EQ(ftp.Connect(("localhost:" + std::to_string(PortOf(held6))).c_str(), &nRes), FTP_E_CONNECTION_REFUSED);
    EXPECT_EQ(nRes, 0);
    EXPECT_EQ(ftp.IsConnected(), E_FAIL);
}

TEST(SendCommand, PassesRefusalsThroughAsSuccess)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("NOOP", "550 no\r\n"), Reply("XYZ", "junk\r\n")});
    CTestFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.SendCommand("NOOP", &nRes), S_OK);
    EXPECT_EQ(nRes, 550);
    EXPECT_EQ(ftp.SendCommand("XYZ", &nRes), S_OK);
    EXPECT_EQ(nRes, 0);
    EXPECT_EQ(ftp.IsConnected(), S_OK);
}

TEST(SendCommand, FailsWithoutAConnectionAndSendsNothing)
{
    CTestFtpAPI ftp;
    int nRes = -5;
    EXPECT_EQ(ftp.SendCommand("NOOP", &nRes), FTP_E_NOT_CONNECTED);
    EXPECT_EQ(nRes, 0);
    char* psz = reinterpret_cast<char*>(1);
    EXPECT_EQ(ftp.SendCommandGetText("PWD", &psz, &nRes), FTP_E_NOT_CONNECTED);
    EXPECT_EQ(psz, reinterpret_cast<char*>(1));
}

TEST(SendCommand, ReadsOnlyThePreliminaryLineOfTransferCommands)
{
    // The final reply that came with the preliminary one stays in the socket:
    // the next read takes it.
    CFakeFtpServer srv({Send(kGreeting), Reply("LIST ", "150 here it comes\r\n226 done\r\n"), Read("NOOP"),
                        Reply("RETR f", "150-opening\r\n150 now\r\n226 sent\r\n"), Read("NOOP")});
    CTestFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.SendCommand("LIST ", &nRes), S_OK);
    EXPECT_EQ(nRes, 150);
    EXPECT_EQ(ftp.SendCommand("NOOP", &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    EXPECT_EQ(ftp.SendCommand("RETR f", &nRes), S_OK);
    EXPECT_EQ(nRes, 150);
    EXPECT_EQ(ftp.SendCommand("NOOP", &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
}

TEST(SendCommand, ReadsAMultiLineReplyThatArrivesInPieces)
{
    CFakeFtpServer srv({Send(kGreeting), Read("NOOP"),
                        Do([](CFakeSession& s) { s.SendSplit("200-first\r\n20", {}); }), Pause(200),
                        Send("0 last\r\n"), Reply("NOOP", "201 own reply\r\n")});
    CTestFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.SendCommand("NOOP", &nRes), S_OK);
    EXPECT_EQ(nRes, 200);
    EXPECT_EQ(ftp.SendCommand("NOOP", &nRes), S_OK);
    EXPECT_EQ(nRes, 201);
}

TEST(SendCommand, SendsLinesOfUpTo297CharactersWholeAndRefusesLonger)
{
    const std::string str297 = "NOOP " + std::string(292, 'a');
    CFakeFtpServer srv({Send(kGreeting), Reply(str297, "200 ok\r\n"), Reply("QUIT", "221 bye\r\n")});
    CTestFtpAPI ftp;
    int nRes = -5;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.SendCommand(str297.c_str(), &nRes), S_OK);
    EXPECT_EQ(nRes, 200);
    nRes = -5;
    EXPECT_EQ(ftp.SendCommand((str297 + "b").c_str(), &nRes), E_INVALIDARG);
    EXPECT_EQ(nRes, 0);
    EXPECT_EQ(ftp.SendCommand("NOOP\r\nDELE x", &nRes), E_INVALIDARG);
    EXPECT_EQ(ftp.IsConnected(), S_OK);
    ftp.Disconnect();
    EXPECT_EQ(srv.Finish(), (Lines{str297, "QUIT"}));
}

TEST(SendCommand, LosesTheConnectionWhenTheServerCloses)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("NOOP", "200 ok\r\n"), Close()});
    CTestFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.SendCommand("NOOP", &nRes), S_OK);
    plat::SleepMs(200);
    nRes = -5;
    EXPECT_EQ(ftp.SendCommand("NOOP", &nRes), FTP_E_CONNECTION_LOST);
    EXPECT_EQ(nRes, 0);
    EXPECT_EQ(ftp.SendCommand("NOOP", &nRes), FTP_E_NOT_CONNECTED);
    EXPECT_EQ(ftp.IsConnected(), E_FAIL);
}

TEST(SendCommand, LosesTheConnectionWhenNoReplyComesWithin10Seconds)
{
    CFakeFtpServer srv({Send(kGreeting), Read("NOOP"), Pause(12000)});
    CTestFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    std::uint64_t nMs = MillisecondsOf([&] { EXPECT_EQ(ftp.SendCommand("NOOP", &nRes), FTP_E_CONNECTION_LOST); });
    EXPECT_GE(nMs, 9500u);
    EXPECT_EQ(ftp.IsConnected(), E_FAIL);
}

TEST(SendCommandGetText, GivesTheReplyFromItsFourthCharacter)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("PWD", "257 \"/home\" is cwd\r\n"), Read("PWD"), Send("25"),
                        Pause(300), Reply("NOOP", "200 ok\r\n")});
    CTestFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    char* psz = nullptr;
    ASSERT_EQ(ftp.SendCommandGetText("PWD", &psz, &nRes), S_OK);
    EXPECT_EQ(nRes, 257);
    EXPECT_STREQ(psz, " \"/home\" is cwd\r\n");
    delete[] psz;
    psz = nullptr;
    ASSERT_EQ(ftp.SendCommandGetText("PWD", &psz, &nRes), S_OK);
    EXPECT_EQ(nRes, 25);
    EXPECT_STREQ(psz, "");
    delete[] psz;
}

TEST(SendCommandGetText, KeepsTheLastByteOfAFullBlock)
{
    const std::string strReply = "257 " + std::string(1020, 'p');  // 1024 bytes, no line end
    CFakeFtpServer srv({Send(kGreeting), Reply("PWD", strReply)});
    CTestFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    char* psz = nullptr;
    ASSERT_EQ(ftp.SendCommandGetText("PWD", &psz, &nRes), S_OK);
    EXPECT_EQ(std::string(psz), strReply.substr(3));
    delete[] psz;
}

TEST(Disconnect, SendsQuitAndClosesWhateverTheReply)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("QUIT", "221 bye\r\n")});
    CTestFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.Disconnect(), S_OK);
    EXPECT_EQ(ftp.IsConnected(), E_FAIL);
    EXPECT_EQ(ftp.Disconnect(), S_OK);  // nothing more to do
    EXPECT_EQ(srv.Finish(), Lines{"QUIT"});
}

TEST(Disconnect, EndsAfterTheWaitWhenQuitIsNotAnswered)
{
    CFakeFtpServer srv({Send(kGreeting), Read("QUIT"), Pause(12000)});
    CTestFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    std::uint64_t nMs = MillisecondsOf([&] { EXPECT_EQ(ftp.Disconnect(), S_OK); });
    EXPECT_GE(nMs, 9500u);
    EXPECT_EQ(ftp.IsConnected(), E_FAIL);
}

TEST(Disconnect, WithoutAConnectionSendsNothing)
{
    CTestFtpAPI ftp;
    EXPECT_EQ(ftp.Disconnect(), S_OK);
    EXPECT_EQ(ftp.Disconnect(), S_OK);
}

TEST(Destruction, ClosesAConnectedSocketWithoutSendingAnything)
{
    CFakeFtpServer srv({Send(kGreeting)});
    {
        CTestFtpAPI ftp;
        int nRes = 0;
        ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    }
    EXPECT_EQ(srv.Finish(), Lines{});  // the server saw the close and no command
}

// A connected pair of sockets on loopback, for the primitives themselves.
struct SSocketPair {
    CFtpChannel a, b;
    SSocketPair()
    {
        plat::CSocket listen(plat::SockCreateTcp(plat::EAddrFamily::V4));
        plat::SSockAddr bound;
        plat::SockBind(listen.Get(), LoopbackAddress("127.0.0.1"));
        plat::SockListen(listen.Get(), 1);
        plat::SockGetLocalAddress(listen.Get(), &bound);
        a.Reset(plat::SockCreateTcp(plat::EAddrFamily::V4));
        plat::SockConnect(a.Socket(), bound);
        b.Reset(plat::SockAccept(listen.Get(), nullptr));
    }
};

TEST(ReceiveLine, StopsAtTheFirstLfOrTheLengthAndReportsACloseAsFailure)
{
    SSocketPair pair;
    CTestFtpAPI ftp;
    const std::string str = "line one\r\nline two is long\r\n";
    ASSERT_EQ(ftp.SendData(pair.a, str.data(), static_cast<std::uint16_t>(str.size())), 0);
    char ac[64] = {};
    EXPECT_EQ(ftp.ReceiveLine(pair.b, ac, sizeof ac), 10);
    EXPECT_EQ(std::string(ac, 10), "line one\r\n");
    EXPECT_EQ(ftp.ReceiveLine(pair.b, ac, 8), 8);
    EXPECT_EQ(std::string(ac, 8), "line two");
    EXPECT_EQ(ftp.ReceiveLine(pair.b, ac, 0), 0);
    EXPECT_EQ(ftp.ReceiveLine(pair.b, ac, sizeof ac), 10);
    ASSERT_EQ(ftp.SendData(pair.a, "tail", 4), 0);
    pair.a.Close();
    EXPECT_EQ(ftp.ReceiveLine(pair.b, ac, sizeof ac), -1);  // bytes without an LF, then the close
    EXPECT_EQ(ftp.ReceiveData(pair.b, ac, sizeof ac), 0);
}

// A line is read by one receive into the channel's lookahead: what came
// after its LF (here the next reply) stays there for the next read, and a
// wait sees it.
TEST(ReceiveLine, LeavesTheNextReplyForTheNextRead)
{
    SSocketPair pair;
    CTestFtpAPI ftp;
    const std::string str = "150 Opening\r\n226 Done\r\n";
    ASSERT_EQ(ftp.SendData(pair.a, str.data(), static_cast<std::uint16_t>(str.size())), 0);
    char ac[64] = {};
    ASSERT_EQ(ftp.ReceiveLine(pair.b, ac, sizeof ac), 13);
    EXPECT_EQ(std::string(ac, 13), "150 Opening\r\n");
    EXPECT_EQ(pair.b.WaitReadable(0), 1);
    ASSERT_EQ(pair.b.ReceiveWithin(ac, sizeof ac, 1000), 10);
    EXPECT_EQ(std::string(ac, 10), "226 Done\r\n");
}

// The largest receive queue the host lets a program fix (Linux's
// net.core.rmem_max, read under Wine through the host's file system), or 0
// where that is not known.
int HostReceiveQueueCap()
{
    std::ifstream in(kUnderWine ? "Z:\\proc\\sys\\net\\core\\rmem_max" : "/proc/sys/net/core/rmem_max");
    int n = 0;
    return in >> n ? n : 0;
}

// A receive queue is reserved only where the system holds all of it for
// data: one the system caps lower is refused, so that the caller can drop
// that socket (its queue stays fixed at the cap) for a fresh one. Wine's
// Winsock reports the figure asked whatever its host kept: there only the
// queues within the cap are checked.
TEST(SockReserveReceiveBuffer, IsTrueOnlyWhenTheSystemHoldsTheWholeQueue)
{
    const int nCap = HostReceiveQueueCap();
    if (nCap <= 0)
        GTEST_SKIP() << "the system's cap on a fixed receive queue is not known here";
    const struct {
        int nBytes;
        bool bHeld;
    } cases[] = {{nCap / 2, true}, {nCap, true}, {nCap + 4096, false}, {nCap * 2 + 4096, false}};
    for (const auto& c : cases) {
        if (kUnderWine && !c.bHeld)
            continue;
        plat::CSocket s(plat::SockCreateTcp(plat::EAddrFamily::V4));
        EXPECT_EQ(plat::SockReserveReceiveBuffer(s.Get(), c.nBytes), c.bHeld) << c.nBytes;
        if (c.bHeld) {
            EXPECT_GE(ReadSocketReceiveBuffer(s.Get()), c.nBytes) << c.nBytes;
        }
    }
}

TEST(ReceiveWithin, GivesUpAfterItsTimeOutThenReceivesWhatComes)
{
    SSocketPair pair;
    char ac[16] = {};
    const std::uint64_t qwStart = plat::MonotonicMs();
    EXPECT_EQ(pair.b.ReceiveWithin(ac, sizeof ac, 200), -1);
    EXPECT_GE(plat::MonotonicMs() - qwStart, 150u);
    ASSERT_EQ(plat::SockSend(pair.a.Socket(), "200 x\r\n", 7), 7);
    EXPECT_EQ(pair.b.ReceiveWithin(ac, sizeof ac, 1000), 7);
}

}  // namespace
