// The code page of a connection: after a log-in the engine asks once for the
// server's features, and a server that announces UTF8 is spoken to in UTF-8
// from then on. Whatever FEAT gives, the log-in keeps its own result.
#include <gtest/gtest.h>

#include "EngineTestUtil.h"

using namespace fake;
using Lines = std::vector<std::string>;
using Steps = std::vector<CFakeFtpServer::Step>;

namespace {

const std::string kGreeting = "220 ready\r\n";
const std::string kFeatures = "211-Features:\r\n MDTM\r\n SIZE\r\n UTF8\r\n211 End\r\n";

struct SFeatCase {
    const char* pszName;
    Steps afterFeat;  // the answer to FEAT, and whatever follows it up to NOOP
    Lines commands;   // sent after the log-in, NOOP included
    bool bUtf8;
};

TEST(Features, AServerThatAnnouncesUtf8GetsOptsAndUtf8WhateverItAnswers)
{
    const std::string strFiller = "211-Features:\r\n" + std::string(3000, 'x') + "\r\n";
    const SFeatCase cases[] = {
        {"refused", {Send("500 Unknown command.\r\n")}, {"FEAT", "NOOP"}, false},
        {"not implemented", {Send("502 Not implemented.\r\n")}, {"FEAT", "NOOP"}, false},
        {"no UTF8", {Send("211-Features:\r\n MDTM\r\n211 End\r\n")}, {"FEAT", "NOOP"}, false},
        {"UTF8, OPTS taken", {Send(kFeatures), Reply("OPTS UTF8 ON", "200 Always in UTF8 mode.\r\n")},
         {"FEAT", "OPTS UTF8 ON", "NOOP"}, true},
        {"UTF8, OPTS refused", {Send(kFeatures), Reply("OPTS UTF8 ON", "501 Invalid argument.\r\n")},
         {"FEAT", "OPTS UTF8 ON", "NOOP"}, true},
        {"UTF8 after 3000 bytes", {Send(strFiller + " UTF8\r\n211 End\r\n"), Reply("OPTS UTF8 ON", "200 ok\r\n")},
         {"FEAT", "OPTS UTF8 ON", "NOOP"}, true},
        // Read whole however it comes, so the next reply is NOOP's own.
        {"byte by byte", {Do([](CFakeSession& s) { s.SendBytewise(kFeatures); }), Reply("OPTS UTF8 ON", "200 ok\r\n")},
         {"FEAT", "OPTS UTF8 ON", "NOOP"}, true},
        {"split in the feature", {Do([](CFakeSession& s) { s.SendSplit(kFeatures, {2, 15, 32, 34}); }),
                                  Reply("OPTS UTF8 ON", "200 ok\r\n")},
         {"FEAT", "OPTS UTF8 ON", "NOOP"}, true},
    };
    for (const SFeatCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        Steps script{Send(kGreeting), Reply("USER bob", "331 pw?\r\n"), Reply("PASS pw", "230 in\r\n"), Read("FEAT")};
        script.insert(script.end(), c.afterFeat.begin(), c.afterFeat.end());
        script.push_back(Reply("NOOP", "200 fine\r\n"));
        CFakeFtpServer srv(script);
        {
            CFtpAPI ftp;
            int nRes = 0;
            ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
            EXPECT_FALSE(ftp.IsUtf8());
            EXPECT_EQ(ftp.Login("bob", "pw", &nRes), S_OK);
            EXPECT_EQ(nRes, 230);
            EXPECT_EQ(ftp.IsUtf8(), c.bUtf8);
            EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
            EXPECT_EQ(nRes, 200);
        }
        Lines expected{"USER bob", "PASS pw"};
        expected.insert(expected.end(), c.commands.begin(), c.commands.end());
        EXPECT_EQ(srv.Finish(), expected);
        EXPECT_EQ(srv.Failure(), "");
    }
}

// Each way to a 230 asks, once per connection; a new connection asks again,
// and starts in the conversion code page.
TEST(Features, AreAskedOncePerConnectionAfterEveryKindOfLogIn)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("USER amy", "230 in\r\n"), Reply("FEAT", kFeatures),
                        Reply("OPTS UTF8 ON", "200 ok\r\n"), Reply("USER bob", "331 pw?\r\n"),
                        Reply("PASS pw", "230 in\r\n"), Reply("QUIT", "221 bye\r\n"), Do([](CFakeSession& s) {
                            s.AcceptControl();
                            s.Send(kGreeting);
                        }),
                        Reply("PASS pw", "230 in\r\n"), Reply("FEAT", "502 no\r\n"), Reply("USER amy", "230 in\r\n")});
    {
        CFtpAPI ftp;
        int nRes = 0;
        ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
        EXPECT_EQ(ftp.SetUserName("amy", &nRes), S_OK);
        EXPECT_TRUE(ftp.IsUtf8());
        EXPECT_EQ(ftp.Login("bob", "pw", &nRes), S_OK);
        EXPECT_EQ(nRes, 230);
        EXPECT_TRUE(ftp.IsUtf8());
        EXPECT_EQ(ftp.Disconnect(), S_OK);
        EXPECT_FALSE(ftp.IsUtf8());
        ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
        EXPECT_EQ(ftp.SetPassword("pw", &nRes), S_OK);
        EXPECT_EQ(nRes, 230);
        EXPECT_FALSE(ftp.IsUtf8());
        EXPECT_EQ(ftp.SetUserName("amy", &nRes), S_OK);
        EXPECT_EQ(nRes, 230);
    }
    EXPECT_EQ(srv.Finish(), (Lines{"USER amy", "FEAT", "OPTS UTF8 ON", "USER bob", "PASS pw", "QUIT", "PASS pw",
                                   "FEAT", "USER amy"}));
    EXPECT_EQ(srv.Failure(), "");
}

// No FEAT after anything but 230: a log-in that is refused, or that still
// needs its password, leaves the server unasked.
TEST(Features, AreNotAskedBeforeTheLogInIsDone)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("USER bob", "331 pw?\r\n"), Reply("PASS pw", "530 no\r\n"),
                        Reply("USER amy", "331 pw?\r\n"), Reply("PASS pw", "202 fine\r\n"), Reply("NOOP", "200 ok\r\n")});
    {
        CFtpAPI ftp;
        int nRes = 0;
        ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
        EXPECT_EQ(ftp.Login("bob", "pw", &nRes), FTP_E_NOT_LOGGED_IN);
        EXPECT_EQ(ftp.SetUserName("amy", &nRes), FTP_S_PASSWORD_REQUIRED);
        EXPECT_EQ(ftp.SetPassword("pw", &nRes), FTP_S_COMMAND_SUPERFLUOUS);
        EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
    }
    EXPECT_EQ(srv.Finish(), (Lines{"USER bob", "PASS pw", "USER amy", "PASS pw", "NOOP"}));
    EXPECT_EQ(srv.Failure(), "");
}

// A FEAT that loses the connection closes it, as every lost reply does; the
// log-in had succeeded, and says so.
TEST(Features, AFeatThatLosesTheConnectionLeavesTheLogInsResult)
{
    // A reply beyond the 64 KiB any multi-line reply may take is not read on for ever.
    std::string strEndless = "211-Features:\r\n";
    while (strEndless.size() < 70000)
        strEndless += " MLST size*;modify*;type*;\r\n";
    const struct {
        const char* pszName;
        Steps steps;
    } cases[] = {
        {"FEAT closed", {Read("FEAT"), Close()}},
        {"FEAT beyond 64 KiB", {Reply("FEAT", strEndless + " UTF8\r\n211 End\r\n"), Pause(500), Close()}},
        {"OPTS closed", {Reply("FEAT", kFeatures), Read("OPTS UTF8 ON"), Close()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        Steps script{Send(kGreeting), Reply("USER bob", "230 in\r\n")};
        script.insert(script.end(), c.steps.begin(), c.steps.end());
        CFakeFtpServer srv(script);
        CFtpAPI ftp;
        int nRes = 0;
        ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
        EXPECT_EQ(ftp.Login("bob", "pw", &nRes), S_OK);
        EXPECT_EQ(nRes, 230);
        EXPECT_EQ(ftp.IsConnected(), E_FAIL);
        EXPECT_FALSE(ftp.IsUtf8());
        EXPECT_EQ(ftp.NoOperation(&nRes), FTP_E_NOT_CONNECTED);
        EXPECT_EQ(srv.Failure(), "");
    }
}

}  // namespace
