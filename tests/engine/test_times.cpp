// File times against the fake server: MDTM in its forms, MFMT where FEAT
// lists it, SITE UTIME in either form, neither, and PreserveTime both ways.
#include <gtest/gtest.h>

#include <memory>

#include "EngineTestUtil.h"
#include "RealServerTest.h"

using namespace fake;
using Lines = std::vector<std::string>;
using Steps = std::vector<CFakeFtpServer::Step>;

namespace {

const std::string kGreeting = "220 ready\r\n";
// Milliseconds since 1970, the unit the engine's time calls use here: the reply 19700101000000
// must read as 0.
constexpr std::int64_t kChristmas = 1798194600000LL;  // 2026-12-25 10:30:00 UTC

// The script up to the end of a login, which asks for FEAT right after PASS. strFeat is the raw
// reply, line ends included; callers append the steps that follow. It takes three commands from
// the client, a count the UTIME test relies on.
Steps LoggedIn(const std::string& strFeat)
{
    return {Send(kGreeting), Reply("USER u", "331 pw?\r\n"), Reply("PASS p", "230 in\r\n"), Reply("FEAT", strFeat)};
}

TEST(FileTimes, GetFileTimeReadsMdtmWithOrWithoutAFraction)
{
    // A fraction is cut to milliseconds: .5 adds 500 and .123456 adds 123. A 213 whose text does
    // not parse still reports 213 in nRes, but the call fails and the caller's time keeps its 7.
    const struct {
        const char* pszReply;
        HRESULT hr;
        int nRes;
        std::int64_t llMs;
    } cases[] = {
        {"213 20261225103000\r\n", S_OK, 213, kChristmas},
        {"213 20261225103000.5\r\n", S_OK, 213, kChristmas + 500},
        {"213 20261225103000.123456\r\n", S_OK, 213, kChristmas + 123},
        {"213 19700101000000\r\n", S_OK, 213, 0},
        {"213 2026122510300\r\n", FTP_E_UNEXPECTED_REPLY, 213, 7},   // a digit short
        {"213 20261325103000\r\n", FTP_E_UNEXPECTED_REPLY, 213, 7},  // month 13
        {"213 20260230103000\r\n", FTP_E_UNEXPECTED_REPLY, 213, 7},  // 30 February
        {"213 20261225103000 and more\r\n", FTP_E_UNEXPECTED_REPLY, 213, 7},
        {"213 1261225103000\r\n", FTP_E_UNEXPECTED_REPLY, 213, 7},  // "19100"-style years
        {"213 20261225103000.\r\n", FTP_E_UNEXPECTED_REPLY, 213, 7},
        {"550 Not a plain file.\r\n", CFtpAPI::MapReplyCode(550), 550, 7},
        {"500 Unknown command.\r\n", CFtpAPI::MapReplyCode(500), 500, 7},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszReply);
        // The space in the path goes out as it is, without quotes.
        CFakeFtpServer srv({Send(kGreeting), Reply("MDTM dir/f x", t.pszReply)});
        SClient c(srv, true);
        int nRes = 0;
        // Neither 0 nor a time from the table, so a failing call that wrote to the result would
        // show.
        std::int64_t llMs = 7;
        EXPECT_EQ(c.ftp.GetFileTime("dir/f x", &llMs, &nRes), t.hr);
        EXPECT_EQ(nRes, t.nRes);
        EXPECT_EQ(llMs, t.llMs);
    }
}

TEST(FileTimes, SetFileTimeUsesMfmtWhereFeatListsIt)
{
    Steps script = LoggedIn("211-Features:\r\n MDTM\r\n MFMT\r\n SIZE\r\n211 End\r\n");
    script.push_back(Reply("MFMT 20261225103000 a b", "213 Modify=20261225103000; a b\r\n"));
    script.push_back(Reply("MFMT 20261225103000 gone", "550 gone is not retrievable\r\n"));
    CFakeFtpServer srv(script);
    {
        CFtpAPI ftp;
        int nRes = 0;
        ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
        ASSERT_EQ(ftp.Login("u", "p", &nRes), S_OK);
        // The 999 ms are dropped, not rounded up: the script expects 103000, not 103001.
        EXPECT_EQ(ftp.SetFileTime("a b", kChristmas + 999, &nRes), S_OK);  // to the second
        EXPECT_EQ(nRes, 213);
        EXPECT_EQ(ftp.SetFileTime("gone", kChristmas, &nRes), FTP_E_FILE_NOT_FOUND);
        EXPECT_EQ(nRes, 550);
    }
    EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
}

TEST(FileTimes, SetFileTimeFallsBackToSiteUtimeInTheFormTheServerTakes)
{
    // The two forms differ in order as well: the name comes before the times in the long one and
    // after the time in the short one. The long one carries the same time in all three places.
    const std::string kFive = "SITE UTIME f 20261225103000 20261225103000 20261225103000 UTC";
    const std::string kTwo = "SITE UTIME 20261225103000 f";
    // A 500 or 501 to the long form leads to the short one. A 550 is an answer about the file, so
    // the short form is not tried and the error is mapped like any other.
    const struct {
        const char* pszCase;
        Steps replies;
        HRESULT hr;
        int nRes;
        Lines sent;
    } cases[] = {
        {"five arguments", {Reply(kFive, "200 UTIME ok\r\n")}, S_OK, 200, {kFive}},
        {"two arguments", {Reply(kFive, "501 Syntax error.\r\n"), Reply(kTwo, "200 UTIME ok\r\n")}, S_OK, 200, {kFive, kTwo}},
        {"neither", {Reply(kFive, "500 Unknown SITE command.\r\n"), Reply(kTwo, "500 Unknown SITE command.\r\n")},
         FTP_E_NOT_SUPPORTED, 500, {kFive, kTwo}},
        {"refused as understood", {Reply(kFive, "550 Permission denied.\r\n")}, FTP_E_FILE_NOT_FOUND, 550, {kFive}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszCase);
        // Without MFMT in the list the engine has to go to SITE UTIME.
        Steps script = LoggedIn("211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n");
        script.insert(script.end(), t.replies.begin(), t.replies.end());
        CFakeFtpServer srv(script);
        {
            CFtpAPI ftp;
            int nRes = 0;
            ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
            ASSERT_EQ(ftp.Login("u", "p", &nRes), S_OK);
            EXPECT_EQ(ftp.SetFileTime("f", kChristmas, &nRes), t.hr);
            EXPECT_EQ(nRes, t.nRes);
        }
        const Lines sent = srv.Finish();
        // Skips USER, PASS and FEAT, then compares all the rest, so a needless second attempt
        // fails the case. With two arguments, five commands arrive and the last two are compared.
        // A change to the commands in LoggedIn must change the 3.
        EXPECT_EQ(Lines(sent.begin() + 3, sent.end()), t.sent);
    }
    // This engine never connects. The arguments are checked before the connection: the first two
    // calls give E_INVALIDARG, and only the valid one gets as far as FTP_E_NOT_CONNECTED.
    CFtpAPI idle;
    int nRes = 0;
    // Sent as it stands, the line break in the name would end the command and start a DELE.
    EXPECT_EQ(idle.SetFileTime("f\r\nDELE g", kChristmas, &nRes), E_INVALIDARG);
    EXPECT_EQ(idle.SetFileTime("f", -62200000000000LL, &nRes), E_INVALIDARG);  // before year 0
    EXPECT_EQ(idle.SetFileTime("f", kChristmas, &nRes), FTP_E_NOT_CONNECTED);
}

TEST(FileTimes, PreserveTimeCarriesTheTimeBothWaysAndNeverFailsTheTransfer)
{
    CTempDir dir;
    const std::string strLocal = dir.Path("f");
    const std::string strData = PatternBytes(5000);
    auto pReceived = std::make_shared<std::string>();
    // FEAT lists MFMT but not MDTM, yet the script expects MDTM after each download: reading the
    // time does not depend on the list.
    Steps script = LoggedIn("211-Features:\r\n MFMT\r\n211 End\r\n");
    for (auto& s : OpenDataSteps(true, "TYPE I"))
        script.push_back(s);
    script.push_back(Transfer("RETR f", strData));
    script.push_back(Reply("MDTM f", "213 20261225103000\r\n"));
    for (auto& s : OpenDataSteps(true, nullptr))  // binary stays in force
        script.push_back(s);
    script.push_back(Upload("STOR g", pReceived));
    // The time comes from the local file, which the download of f has just stamped, so the upload
    // depends on that step having worked.
    script.push_back(Reply("MFMT 20261225103000 g", "213 Modify=20261225103000; g\r\n"));
    // A server that cannot tell the time: the download still stands.
    for (auto& s : OpenDataSteps(true, nullptr))
        script.push_back(s);
    script.push_back(Transfer("RETR h", strData));
    script.push_back(Reply("MDTM h", "502 Not implemented.\r\n"));
    CFakeFtpServer srv(script);
    {
        CFtpAPI ftp;
        int nRes = 0;
        // Must agree with the true passed to OpenDataSteps above, or the commands would not match
        // the script.
        ftp.SetDataTransferMode(1);
        ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
        ASSERT_EQ(ftp.Login("u", "p", &nRes), S_OK);
        EXPECT_FALSE(ftp.GetPreserveTime());
        ftp.SetPreserveTime(true);
        EXPECT_EQ(ftp.GetFileSimple("f", strLocal.c_str(), &nRes), S_OK);
        // The transfer's own 226, not the 213 of the MDTM that followed it.
        EXPECT_EQ(nRes, 226);
        std::int64_t llMs = 0;
        EXPECT_TRUE(plat::GetLocalFileTime(strLocal.c_str(), &llMs));
        EXPECT_EQ(llMs, kChristmas);
        EXPECT_EQ(ftp.PutFile(strLocal.c_str(), "g", &nRes), S_OK);
        EXPECT_EQ(nRes, 226);
        EXPECT_EQ(ftp.GetFileSimple("h", dir.Path("h").c_str(), &nRes), S_OK);
        // The 502 to MDTM shows neither in the result nor in nRes.
        EXPECT_EQ(nRes, 226);
        EXPECT_EQ(ReadLocalFile(dir.Path("h")), strData);
    }
    EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
    EXPECT_EQ(*pReceived, strData);
}

}  // namespace
