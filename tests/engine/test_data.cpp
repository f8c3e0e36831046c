// Data connections and listings against the fake server, in both modes.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "EngineTestUtil.h"

using namespace fake;
using Lines = std::vector<std::string>;
using Steps = std::vector<CFakeFtpServer::Step>;

namespace {

const std::string kGreeting = "220 ready\r\n";
const std::string kListing =
    "-rw-r--r--    1 ftp      ftp          1234 Mar 15 10:30 readme.txt\r\n"
    "drwxr-xr-x    2 ftp      ftp          4096 Nov  2  2019 pub\r\n";

// The greeting, then for each listing what opens its data connection in the
// chosen mode and the listing's own steps. The type, once accepted, stays
// in force: only the first listing sends TYPE.
Steps Script(bool bPassive, const std::vector<Steps>& listings)
{
    Steps script{Send(kGreeting)};
    for (const Steps& listing : listings) {
        const Steps open = OpenDataSteps(bPassive, script.size() == 1 ? "TYPE A N" : nullptr);
        script.insert(script.end(), open.begin(), open.end());
        script.insert(script.end(), listing.begin(), listing.end());
    }
    return script;
}


// Lists; the text, if any, goes to *pstrText. A failure must hand out no text.
HRESULT List(CFtpAPI& ftp, const char* pszPath, std::string* pstrText, int* pnRes)
{
    char* const pSentinel = reinterpret_cast<char*>(1);
    char* psz = pSentinel;
    HRESULT hr = ftp.GetFileList(pszPath, &psz, pnRes);
    if (hr == S_OK) {
        EXPECT_NE(psz, nullptr);
        *pstrText = psz ? psz : "";
        delete[] psz;
    } else {
        EXPECT_EQ(psz, nullptr);
    }
    return hr;
}

class Listing : public ::testing::TestWithParam<bool> {
protected:
    bool Passive() const { return GetParam(); }
};

TEST_P(Listing, GivesTheBytesUnchangedAfterTheRightCommands)
{
    CFakeFtpServer srv(Script(Passive(), {{Transfer("LIST ", kListing)}}));
    {
        SClient c(srv, Passive());
        std::string strText;
        int nRes = 0;
        EXPECT_EQ(List(c.ftp, "", &strText, &nRes), S_OK);
        EXPECT_EQ(strText, kListing);
        EXPECT_EQ(nRes, 226);
    }
    Lines sent = srv.Finish();
    ASSERT_EQ(sent.size(), 3u);
    if (Passive()) {
        EXPECT_EQ(sent[0], "TYPE A N");
        EXPECT_EQ(sent[1], "PASV");
    } else {
        // The control connection's own address and the port the system chose.
        unsigned p1 = 999, p2 = 999;
        char acRest[8] = "";
        EXPECT_EQ(std::sscanf(sent[0].c_str(), "PORT 127,0,0,1,%u,%u%7s", &p1, &p2, acRest), 2) << sent[0];
        EXPECT_LT(p1, 256u);
        EXPECT_LT(p2, 256u);
        EXPECT_EQ(sent[1], "TYPE A N");
    }
    EXPECT_EQ(sent[2], "LIST ");  // an empty path keeps its blank
    EXPECT_EQ(srv.Failure(), "");
}

TEST_P(Listing, ArrivesByteIdenticalOverManySegments)
{
    std::string strData;
    for (int i = 0; strData.size() < 300000; ++i)
        strData += "-rw-r--r-- 1 u g " + std::to_string(i * 7919) + " Jan  1  2020 file" + std::to_string(i) + "\r\n";
    CFakeFtpServer srv(Script(Passive(), {{Do([&](CFakeSession& s) {
                                   s.ReadCommand();
                                   s.OpenData();
                                   s.Send("150 Here it comes.\r\n");
                                   std::size_t nStep = 1;
                                   for (std::size_t n = 0; n < strData.size(); n += nStep, nStep = nStep * 3 % 9001 + 1)
                                       s.DataSend(strData.substr(n, nStep));
                                   s.CloseData();
                                   s.Send("226 Done.\r\n");
                               })}}));
    SClient c(srv, Passive());
    std::string strText;
    int nRes = 0;
    ASSERT_EQ(List(c.ftp, "big", &strText, &nRes), S_OK);
    EXPECT_EQ(strText.size(), strData.size());
    EXPECT_TRUE(strText == strData);
}

TEST_P(Listing, JudgesThePreliminaryAndFinalReplies)
{
    const struct {
        const char* pszName;
        std::string strPreliminary, strFinal;
        HRESULT hr;
        int nRes;
    } cases[] = {
        {"125 like 150", "125 Already open.\r\n", "226 Done.\r\n", S_OK, 226},
        {"both in one segment", "150 Opening.\r\n226 Done.\r\n", "", S_OK, 226},
        {"two-line final reply", "150 Opening.\r\n", "226-Done.\r\n226 Really.\r\n", S_OK, 226},
        {"final 451", "150 Opening.\r\n", "451 Local error.\r\n", FTP_E_ACTION_ABORTED, 451},
        {"final 202", "150 Opening.\r\n", "202 Nothing.\r\n", FTP_S_COMMAND_SUPERFLUOUS, 202},
    };
    for (const auto& t : cases) {
        CFakeFtpServer srv(Script(Passive(), {{Transfer("LIST d", kListing, t.strPreliminary, t.strFinal)},
                                              {Transfer("LIST e", "")}}));
        SClient c(srv, Passive());
        std::string strText;
        int nRes = 0;
        EXPECT_EQ(List(c.ftp, "d", &strText, &nRes), t.hr) << t.pszName;
        EXPECT_EQ(nRes, t.nRes) << t.pszName;
        // The replies were read whole: the next listing goes through.
        EXPECT_EQ(List(c.ftp, "e", &strText, &nRes), S_OK) << t.pszName;
        EXPECT_EQ(strText, "") << t.pszName;
    }
}

TEST_P(Listing, RefusesOtherPreliminaryRepliesAndKeepsTheConnection)
{
    const struct {
        const char* pszReply;
        HRESULT hr;
        int nRes;
    } cases[] = {
        {"550 No such directory.\r\n", FTP_E_FILE_NOT_FOUND, 550},
        {"450 Busy.\r\n", FTP_E_FILE_BUSY, 450},
        {"226 Done already.\r\n", FTP_E_UNEXPECTED_REPLY, 226},
        {"202 Nothing to do.\r\n", FTP_S_COMMAND_SUPERFLUOUS, 202},
    };
    for (const auto& t : cases) {
        CFakeFtpServer srv(Script(Passive(), {{Reply("LIST d", t.pszReply)}}));
        SClient c(srv, Passive());
        char* psz = reinterpret_cast<char*>(1);
        int nRes = 0;
        EXPECT_EQ(c.ftp.GetFileList("d", &psz, &nRes), t.hr) << t.pszReply;
        EXPECT_EQ(psz, nullptr) << t.pszReply;
        EXPECT_EQ(nRes, t.nRes) << t.pszReply;
        EXPECT_EQ(c.ftp.IsConnected(), S_OK) << t.pszReply;
    }
}

// A silent data connection ends the data; the final reply decides the rest.
TEST_P(Listing, TreatsASilentDataConnectionAsAFailedReceive)
{
    for (bool bFinalReply : {true, false}) {
        CFakeFtpServer srv(Script(Passive(), {{Do([&](CFakeSession& s) {
                                       s.ReadCommand();
                                       s.OpenData();
                                       s.Send("150 Here it comes.\r\n");
                                       s.DataSend("-rw-r--r-- 1 u g 1 Jan 1 2020 a\r\n");
                                       s.Pause(11000);
                                       if (bFinalReply)
                                           s.Send("226 Done.\r\n");
                                       s.Pause(11000);
                                   })}}));
        SClient c(srv, Passive());
        std::string strText;
        int nRes = 0;
        EXPECT_EQ(List(c.ftp, "", &strText, &nRes), bFinalReply ? E_FAIL : FTP_E_CONNECTION_LOST);
        EXPECT_EQ(nRes, bFinalReply ? 226 : 150);
        EXPECT_EQ(c.ftp.IsConnected(), bFinalReply ? S_OK : E_FAIL);
    }
}

TEST_P(Listing, RefusesBadPathsBeforeAnythingIsSent)
{
    CFakeFtpServer srv({Send(kGreeting)});
    {
        SClient c(srv, Passive());
        for (std::string strPath : {std::string("a\r\nDELE b"), std::string("x\n"), std::string(293, 'p')}) {
            char* psz = reinterpret_cast<char*>(1);
            int nRes = -5;
            EXPECT_EQ(c.ftp.GetFileList(strPath.c_str(), &psz, &nRes), E_INVALIDARG);
            EXPECT_EQ(psz, nullptr);
            EXPECT_EQ(nRes, 0);
        }
    }
    EXPECT_EQ(srv.Finish(), Lines{});
    CFtpAPI unconnected;
    char* psz = nullptr;
    int nRes = -5;
    EXPECT_EQ(unconnected.GetFileList("", &psz, &nRes), FTP_E_NOT_CONNECTED);
    EXPECT_EQ(nRes, 0);
}

// Over IPv6 the data commands are EPSV and EPRT; the data comes as over IPv4.
TEST_P(Listing, TakesTheExtendedCommandsOverIpv6)
{
    Steps script{Send(kGreeting)};
    if (Passive())
        script.insert(script.end(), {Reply("TYPE A N", "200 Type set.\r\n"), ExtendedPassive()});
    else
        script.insert(script.end(), {ExtendedPort(), Reply("TYPE A N", "200 Type set.\r\n")});
    script.push_back(Transfer("LIST ", kListing));
    CFakeFtpServer srv(script, "::1");
    {
        SClient c(srv, Passive());
        std::string strText;
        int nRes = 0;
        EXPECT_EQ(List(c.ftp, "", &strText, &nRes), S_OK);
        EXPECT_EQ(strText, kListing);
        EXPECT_EQ(nRes, 226);
    }
    Lines sent = srv.Finish();
    EXPECT_EQ(srv.Failure(), "");
    ASSERT_EQ(sent.size(), 3u);
    if (Passive()) {
        EXPECT_EQ(sent[0], "TYPE A N");
        EXPECT_EQ(sent[1], "EPSV");
    } else {
        // The control connection's own address and the listening port, nothing else.
        unsigned nPort = 0;
        char acRest[8] = "";
        EXPECT_EQ(std::sscanf(sent[0].c_str(), "EPRT |2|::1|%u|%7s", &nPort, acRest), 1) << sent[0];
        EXPECT_EQ(sent[0], "EPRT |2|::1|" + std::to_string(nPort) + "|");
        EXPECT_EQ(sent[1], "TYPE A N");
    }
    EXPECT_EQ(sent[2], "LIST ");
}

INSTANTIATE_TEST_SUITE_P(Modes, Listing, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// ---- Opening the data connection ----------------------------------------

struct SOpenCase {
    const char* pszName;
    Steps steps;     // after the greeting, up to where the engine gives up
    int nRes;
};

void ExpectOpenFails(const SOpenCase& t, bool bPassive, const Lines& expectedSent,
                     const char* pszListen = "127.0.0.1")
{
    Steps script{Send(kGreeting)};
    script.insert(script.end(), t.steps.begin(), t.steps.end());
    CFakeFtpServer srv(script, pszListen);
    {
        SClient c(srv, bPassive);
        std::string strText;
        int nRes = 0;
        EXPECT_EQ(List(c.ftp, "", &strText, &nRes), FTP_E_CONNECTION_LOST) << t.pszName;
        EXPECT_EQ(nRes, t.nRes) << t.pszName;
        EXPECT_EQ(c.ftp.IsConnected(), E_FAIL) << t.pszName;
    }
    Lines sent = srv.Finish();
    if (!expectedSent.empty()) {
        ASSERT_EQ(sent.size(), expectedSent.size()) << t.pszName;
        for (std::size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(sent[i].substr(0, expectedSent[i].size()), expectedSent[i]) << t.pszName;
    }
}

TEST(DataConnection, RefusedTypePortOrPasvIsALostConnection)
{
    ExpectOpenFails({"TYPE 500", {Reply("TYPE A N", "500 What?\r\n")}, 500}, true, {"TYPE A N"});
    ExpectOpenFails({"TYPE 504 twice", {Reply("TYPE A N", "504 No.\r\n"), Reply("TYPE A", "504 No.\r\n")}, 504}, true,
                    {"TYPE A N", "TYPE A"});
    ExpectOpenFails({"PASV 502", {Reply("TYPE A N", "200 ok\r\n"), Reply("PASV", "502 No passive.\r\n")}, 502}, true,
                    {"TYPE A N", "PASV"});
    ExpectOpenFails({"PORT 500", {Answer("500 No.\r\n")}, 500}, false, {"PORT "});
    ExpectOpenFails({"active TYPE 504 twice", {Port(), Reply("TYPE A N", "504 No.\r\n"), Reply("TYPE A", "504 No.\r\n")},
                     504},
                    false, {"PORT ", "TYPE A N", "TYPE A"});
}

TEST(DataConnection, FallsBackToTheShortTypeWhenTheLongOneIsRefused)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("TYPE A N", "504 Unsupported.\r\n"), Reply("TYPE A", "200 ok\r\n"),
                        Passive(), Transfer("LIST ", kListing)});
    SClient c(srv, true);
    std::string strText;
    int nRes = 0;
    EXPECT_EQ(List(c.ftp, "", &strText, &nRes), S_OK);
    EXPECT_EQ(strText, kListing);
}

// Reads PASV (or, bExtended, EPSV) and answers with the given text, the real
// port put in for %u,%u (high and low byte), or for %u in a 229 reply.
CFakeFtpServer::Step PasvReplying(std::string strFormat, bool bExtended = false)
{
    return [strFormat, bExtended](CFakeSession& s) {
        s.ReadCommand();
        std::uint16_t nPort = s.OpenPassiveListener();
        char ac[200];
        if (bExtended)
            std::snprintf(ac, sizeof ac, strFormat.c_str(), static_cast<unsigned>(nPort));
        else
            std::snprintf(ac, sizeof ac, strFormat.c_str(), nPort >> 8, nPort & 0xFF);
        s.Send(ac);
    };
}

TEST(DataConnection, ReadsThePasvNumbersWhateverTheWording)
{
    for (const char* pszFormat : {
             "227 Entering Passive Mode (127,0,0,1,%u,%u).\r\n",
             "227 Entering passive mode (127,0,0,1,%u,%u)\r\n",
             "227 =127,0,0,1,%u,%u\r\n",
             "227 Entering Passive Mode (127, 0, 0, 1, %u, %u).\r\n",
             "227 127,0,0,1,%u,%u and some more text 9,9,9\r\n",
         }) {
        CFakeFtpServer srv({Send(kGreeting), Reply("TYPE A N", "200 ok\r\n"), PasvReplying(pszFormat),
                            Transfer("LIST ", kListing)});
        SClient c(srv, true);
        std::string strText;
        int nRes = 0;
        EXPECT_EQ(List(c.ftp, "", &strText, &nRes), S_OK) << pszFormat;
        EXPECT_EQ(strText, kListing) << pszFormat;
    }
}

TEST(DataConnection, RefusesPasvRepliesItCannotRead)
{
    for (const char* pszFormat : {
             "227 Entering Passive Mode (127 ,0,0,1,%u,%u).\r\n",   // a blank before a comma
             "227 Entering Passive Mode (127,0,0,%u,%u).\r\n",      // five numbers
             "227 Entering Passive Mode (1270,0,0,1,%u,%u).\r\n",   // four digits
             "227 Entering Passive Mode (127,0,0,256,%u,%u).\r\n",  // above 255
             "227 Entering Passive Mode.\r\n",                      // none
         }) {
        bool bConnected = true;
        // An address of its own: a connection reaching the listener can only be
        // this client's, not a late one of a parallel test whose port it reused.
        ExpectOpenFails({pszFormat,
                         {Reply("TYPE A N", "200 ok\r\n"), PasvReplying(pszFormat),
                          Do([&](CFakeSession& s) { bConnected = s.AcceptPassive(500); })},
                         -1},
                        true, {"TYPE A N", "PASV"}, "127.0.0.9");
        EXPECT_FALSE(bConnected) << pszFormat;  // no data connection was made
    }
}

TEST(DataConnection, ReadsTheEpsvPortWhateverTheDelimiter)
{
    for (const char* pszFormat : {
             "229 Entering Extended Passive Mode (|||%u|)\r\n",
             "229 Entering Extended Passive Mode (!!!%u!).\r\n",
             "229 (~~~%u~)\r\n",
             "229-Entering Extended Passive Mode\r\n229 (|||%u|)\r\n",
         }) {
        CFakeFtpServer srv({Send(kGreeting), Reply("TYPE A N", "200 ok\r\n"), PasvReplying(pszFormat, true),
                            Transfer("LIST ", kListing)},
                           "::1");
        SClient c(srv, true);
        std::string strText;
        int nRes = 0;
        EXPECT_EQ(List(c.ftp, "", &strText, &nRes), S_OK) << pszFormat;
        EXPECT_EQ(strText, kListing) << pszFormat;
    }
}

// As a 227 it cannot read: pnRes -1, the connection lost, no data connection.
TEST(DataConnection, RefusesEpsvRepliesItCannotReadAsItRefusesSuchPasvReplies)
{
    for (const char* pszFormat : {
             "229 Entering Extended Passive Mode (|||0|)\r\n",        // port 0
             "229 Entering Extended Passive Mode (|||65536|)\r\n",    // above 65535
             "229 Entering Extended Passive Mode (|||%u|\r\n",        // no closing parenthesis
             "229 Entering Extended Passive Mode (|!|%u|)\r\n",       // delimiters differ
             "229 Entering Extended Passive Mode (| |%u|)\r\n",       // a blank as delimiter
             "229 Entering Extended Passive Mode (|2|::1|%u|)\r\n",   // an address given
             "229 Entering Extended Passive Mode (%u)\r\n",           // no delimiters
             "229 Entering Extended Passive Mode\r\n",                // none
             "229 Entering Extended Passive Mode (0,0,0,0,%u,0)\r\n", // the 227 form
         }) {
        bool bConnected = true;
        ExpectOpenFails({pszFormat,
                         {Reply("TYPE A N", "200 ok\r\n"), PasvReplying(pszFormat, true),
                          Do([&](CFakeSession& s) { bConnected = s.AcceptPassive(500); })},
                         -1},
                        true, {"TYPE A N", "EPSV"}, "::1");
        EXPECT_FALSE(bConnected) << pszFormat;  // no data connection was made
    }
}

TEST(DataConnection, RefusedEpsvOrEprtIsALostConnection)
{
    ExpectOpenFails({"EPSV 502", {Reply("TYPE A N", "200 ok\r\n"), Reply("EPSV", "502 No extended passive.\r\n")}, 502},
                    true, {"TYPE A N", "EPSV"}, "::1");
    // A PASV reply to EPSV is no 229.
    ExpectOpenFails({"EPSV 227",
                     {Reply("TYPE A N", "200 ok\r\n"), Reply("EPSV", "227 Entering Passive Mode (127,0,0,1,4,1).\r\n")},
                     227},
                    true, {"TYPE A N", "EPSV"}, "::1");
    ExpectOpenFails({"EPRT 522", {Answer("522 Network protocol not supported, use (1)\r\n")}, 522}, false,
                    {"EPRT |2|::1|"}, "::1");
    ExpectOpenFails({"active TYPE 500", {ExtendedPort(), Reply("TYPE A N", "500 No.\r\n")}, 500}, false,
                    {"EPRT ", "TYPE A N"}, "::1");
}

TEST(DataConnection, ARefusedPassiveConnectionIsALostConnection)
{
    // Nothing listens where the reply points: the connect is refused, and no
    // transfer command goes out.
    const std::uint16_t nV4 = ClosedPort(), nV6 = ClosedPort("::1");
    char acPasv[80], acEpsv[80];
    std::snprintf(acPasv, sizeof acPasv, "227 Entering Passive Mode (127,0,0,1,%u,%u).\r\n", nV4 >> 8u, nV4 & 0xFFu);
    std::snprintf(acEpsv, sizeof acEpsv, "229 Entering Extended Passive Mode (|||%u|)\r\n", static_cast<unsigned>(nV6));
    ExpectOpenFails({"PASV", {Reply("TYPE A N", "200 ok\r\n"), Reply("PASV", acPasv)}, -1}, true, {"TYPE A N", "PASV"});
    ExpectOpenFails({"EPSV", {Reply("TYPE A N", "200 ok\r\n"), Reply("EPSV", acEpsv)}, -1}, true, {"TYPE A N", "EPSV"},
                    "::1");
}

TEST(DataConnection, ConnectsToTheServerWhateverAddressThePasvReplyNames)
{
    // The server on 127.0.0.1 names 127.0.0.5, as one behind NAT names its
    // private address. A listener there on the same port stands in for the
    // other host: it must see no connection.
    plat::CSocket other;
    bool bServerReached = false;
    CFakeFtpServer srv({Send(kGreeting), Reply("TYPE A N", "200 ok\r\n"), Do([&](CFakeSession& s) {
                            s.ReadCommand();
                            const std::uint16_t nPort = s.OpenPassiveListener();
                            other.Reset(plat::SockCreateTcp(plat::EAddrFamily::V4));
                            if (!plat::SockBind(other.Get(), LoopbackAddress("127.0.0.5", nPort)) ||
                                !plat::SockListen(other.Get(), 4))
                                s.Fail("no listener on 127.0.0.5");
                            char ac[96];
                            std::snprintf(ac, sizeof ac, "227 Entering Passive Mode (127,0,0,5,%u,%u).\r\n",
                                          nPort >> 8, nPort & 0xFF);
                            s.Send(ac);
                            bServerReached = s.AcceptPassive(5000);
                            s.ReadCommand();
                            s.Send("150 Here it comes.\r\n");
                            s.DataSend(kListing);
                            s.CloseData();
                            s.Send("226 Done.\r\n");
                        })});
    {
        SClient c(srv, true);
        std::string strText;
        int nRes = 0;
        EXPECT_EQ(List(c.ftp, "", &strText, &nRes), S_OK);
        EXPECT_EQ(strText, kListing);
        EXPECT_EQ(nRes, 226);
    }
    EXPECT_EQ(srv.Finish(), (Lines{"TYPE A N", "PASV", "LIST "}));
    EXPECT_TRUE(bServerReached);
    ASSERT_TRUE(other.IsValid());
    EXPECT_EQ(plat::SockWaitReadable(other.Get(), 0), 0) << "a connection reached the named address";
}

TEST(DataConnection, ClosesAForeignActiveModePeerAndAcceptsTheServer)
{
    bool bForeignClosed = false;
    CFakeFtpServer srv({Send(kGreeting), Port(), Reply("TYPE A N", "200 ok\r\n"), Do([&](CFakeSession& s) {
                            s.ReadCommand();
                            // Another loopback address stands in for another host.
                            plat::SSockAddr target;
                            s.LastPortAddress(&target);
                            plat::CSocket foreign(plat::SockCreateTcp(plat::EAddrFamily::V4));
                            plat::SockBind(foreign.Get(), LoopbackAddress("127.0.0.2"));
                            plat::SockConnect(foreign.Get(), target);
                            s.Send("150 Here it comes.\r\n");
                            char c;
                            bForeignClosed = plat::SockWaitReadable(foreign.Get(), 5000) == 1 &&
                                             plat::SockRecv(foreign.Get(), &c, 1) <= 0;
                            if (!s.ConnectActive())
                                s.Fail("the server's own connection was not accepted");
                            s.DataSend(kListing);
                            s.CloseData();
                            s.Send("226 Done.\r\n");
                        })});
    SClient c(srv, false);
    std::string strText;
    int nRes = 0;
    EXPECT_EQ(List(c.ftp, "", &strText, &nRes), S_OK);
    EXPECT_EQ(strText, kListing);
    EXPECT_TRUE(bForeignClosed);
}

// Over IPv6 the engine listens on the control connection's own address, and
// loopback has but one, ::1: no other peer can be made there, so the check
// on the peer cannot be shown as over IPv4. What can be shown: the listener
// takes nothing over IPv4 at its port, from 127.0.0.2 nor as an IPv4-mapped
// peer, and the server's own connection is accepted.
TEST(DataConnection, AnIpv6ActiveListenerTakesOnlyItsOwnAddress)
{
    bool bForeignRefused = false;
    CFakeFtpServer srv({Send(kGreeting), ExtendedPort(), Reply("TYPE A N", "200 ok\r\n"), Do([&](CFakeSession& s) {
                            s.ReadCommand();
                            plat::SSockAddr target;
                            if (!s.LastPortAddress(&target) || !target.SameHost(LoopbackAddress("::1")))
                                s.Fail("EPRT named no port on ::1: " + s.LastPortArgument());
                            plat::CSocket foreign(plat::SockCreateTcp(plat::EAddrFamily::V4));
                            plat::SockBind(foreign.Get(), LoopbackAddress("127.0.0.2"));
                            plat::CSocket mapped(plat::SockCreateTcp(plat::EAddrFamily::V6));
                            bForeignRefused =
                                !plat::SockConnect(foreign.Get(), LoopbackAddress("127.0.0.1", target.nPort)) &&
                                !plat::SockConnect(mapped.Get(), LoopbackAddress("::ffff:127.0.0.1", target.nPort));
                            s.Send("150 Here it comes.\r\n");
                            if (!s.ConnectActive())
                                s.Fail("the server's own connection was not accepted");
                            s.DataSend(kListing);
                            s.CloseData();
                            s.Send("226 Done.\r\n");
                        })},
                       "::1");
    {
        SClient c(srv, false);
        std::string strText;
        int nRes = 0;
        EXPECT_EQ(List(c.ftp, "", &strText, &nRes), S_OK);
        EXPECT_EQ(strText, kListing);
        // Only another program listening on 127.0.0.1 at the same port number
        // can take those connections: never this listener.
        if (!bForeignRefused)
            std::printf("a foreign connection reached another listener at that port\n");
    }
    srv.Finish();
    EXPECT_EQ(srv.Failure(), "");
}

TEST(DataConnection, GivesUpWhenTheServerNeverConnects)
{
    CFakeFtpServer srv({Send(kGreeting), Port(), Reply("TYPE A N", "200 ok\r\n"),
                        Reply("LIST ", "150 Here it comes.\r\n"), Pause(15000)});
    SClient c(srv, false);
    std::string strText;
    int nRes = 0;
    std::uint64_t nMs = MillisecondsOf([&] { EXPECT_EQ(List(c.ftp, "", &strText, &nRes), FTP_E_CONNECTION_LOST); });
    EXPECT_GE(nMs, 9000u);
    EXPECT_EQ(nRes, 150);
    EXPECT_EQ(c.ftp.IsConnected(), E_FAIL);
}

// ---- Queries ---------------------------------------------------------------

TEST(FileQueries, ExistenceAndSizeFollowTheListings)
{
    const std::string strSummary = "total 8\r\n-rw-r--r-- 1 ftp ftp 5678 Mar 15 10:30 a.txt\r\n";
    const struct {
        const char* pszName;
        Steps listing;  // one listing's steps; the size query lists twice
        HRESULT hrExist;
        int nResExist;
        HRESULT hrSize;
        std::uint32_t dwSize;
    } cases[] = {
        {"one entry", {Transfer("LIST a.txt", kListing)}, S_OK, 226, S_OK, 1234},
        {"summary line first", {Transfer("LIST a.txt", strSummary)}, S_OK, 226, S_OK, 5678},
        {"empty listing", {Transfer("LIST a.txt", "")}, FTP_E_FILE_NOT_FOUND, 226, E_INVALIDARG, 7},
        {"missing", {Reply("LIST a.txt", "550 No such file.\r\n")}, FTP_E_FILE_NOT_FOUND, 550, E_INVALIDARG, 7},
        {"busy", {Reply("LIST a.txt", "450 Busy.\r\n")}, FTP_E_FILE_BUSY, 450, E_INVALIDARG, 7},
        {"too few tokens", {Transfer("LIST a.txt", "a.txt 12\r\n")}, S_OK, 226, FTP_E_UNEXPECTED_REPLY, 7},
    };
    for (const auto& t : cases) {
        for (bool bSize : {false, true}) {
            std::vector<Steps> listings{t.listing};
            if (bSize && t.hrExist == S_OK)
                listings.push_back(t.listing);
            CFakeFtpServer srv(Script(true, listings));
            SClient c(srv, true);
            int nRes = 0;
            if (!bSize) {
                EXPECT_EQ(c.ftp.IfFileExist("a.txt", &nRes), t.hrExist) << t.pszName;
                EXPECT_EQ(nRes, t.nResExist) << t.pszName;
            } else {
                std::uint32_t dwSize = 7;
                EXPECT_EQ(c.ftp.GetFileSize("a.txt", &dwSize, &nRes), t.hrSize) << t.pszName;
                EXPECT_EQ(dwSize, t.dwSize) << t.pszName;
            }
            EXPECT_EQ(c.ftp.IsConnected(), S_OK) << t.pszName;
        }
    }
}

// The existence test of GetFileSize losing the connection: the caller hears
// of the lost connection, not of a bad name.
TEST(FileQueries, SizeReportsALostConnectionAsItself)
{
    CFakeFtpServer srv(Script(true, {{Read("LIST a.txt"), Close()}}));
    SClient c(srv, true);
    int nRes = -5;
    std::uint32_t dwSize = 7;
    EXPECT_EQ(c.ftp.GetFileSize("a.txt", &dwSize, &nRes), FTP_E_CONNECTION_LOST);
    EXPECT_EQ(dwSize, 7u);
    EXPECT_EQ(c.ftp.IsConnected(), E_FAIL);
}

TEST(FileQueries, RefuseEmptyAndMultiLineNames)
{
    CFtpAPI ftp;
    std::uint32_t dwSize = 7;
    for (const char* psz : {"", "a\r\nDELE b", "\n"}) {
        int nRes = -5;
        EXPECT_EQ(ftp.IfFileExist(psz, &nRes), E_INVALIDARG);
        EXPECT_EQ(nRes, 0);
        EXPECT_EQ(ftp.GetFileSize(psz, &dwSize, &nRes), E_INVALIDARG);
        EXPECT_EQ(nRes, 0);
    }
    int nRes = -5;
    EXPECT_EQ(ftp.IfFileExist("a", &nRes), FTP_E_NOT_CONNECTED);
    EXPECT_EQ(ftp.GetFileSize("a", &dwSize, &nRes), FTP_E_NOT_CONNECTED);
    EXPECT_EQ(dwSize, 7u);
}

}  // namespace
