// GetFileHash against the fake server: HASH where FEAT lists it (OPTS HASH
// only to change the algorithm in force), the X commands otherwise, what
// each refusal leaves unsent on the connection, and every reply that does
// not hold the value asked for.
#include <gtest/gtest.h>

#include "EngineTestUtil.h"

using namespace fake;
using Lines = std::vector<std::string>;
using Steps = std::vector<CFakeFtpServer::Step>;

namespace {

const std::string kGreeting = "220 ready\r\n";
// Sent by the server in upper case and expected back in the lower case form below, so the tests
// also cover the conversion.
const std::string kSha256 = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
const std::string kSha256Lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string kMd5 = "900150983cd24fb0d6963f7d28e17f72";
// The asterisk puts SHA-256 in force from the log-in on, so a first request for it needs no OPTS
// HASH. UTF8 is left out on purpose of the script: announcing it would add an OPTS UTF8 ON after
// FEAT.
const std::string kFeatAll = "211-Features:\r\n MDTM\r\n HASH SHA-256*;SHA-1;MD5;CRC32\r\n SIZE\r\n211 End\r\n";
// No HASH line, which sends GetFileHash to the X commands.
const std::string kFeatNone = "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n";

// One GetFileHash and what it gives.
struct SCall {
    const char* pszAlgorithm;
    HRESULT hr;
    // The code of the last reply the call received, or 0 when it sent nothing; that is how the
    // tests tell a remembered refusal from a new one.
    int nRes;
    std::string strHex;   // expected on S_OK; otherwise the value stays untouched
    std::string strUsed;  // the algorithm's name on S_OK
};

// Logs in (the server's FEAT reply strFeat), then makes the calls on "a file"
// in turn while the server answers with replies; gives the commands sent
// after the log-in.
Lines RunCalls(const std::string& strFeat, const Steps& replies, const std::vector<SCall>& calls)
{
    // The log-in takes three commands, USER, PASS and FEAT, before the replies of the test itself.
    // Changing their number means changing the 3 at the end of this function too.
    Steps script = {Send(kGreeting), Reply("USER u", "331 pw?\r\n"), Reply("PASS p", "230 in\r\n"),
                    Reply("FEAT", strFeat)};
    script.insert(script.end(), replies.begin(), replies.end());
    CFakeFtpServer srv(script);
    {
        CFtpAPI ftp;
        int nRes = 0;
        // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and this
        // function returns Lines.
        EXPECT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
        EXPECT_EQ(ftp.Login("u", "p", &nRes), S_OK);
        // All calls share one connection, so what one learns, such as a refusal or the algorithm
        // now in force, decides what the next one sends. Their order is part of the test.
        for (const SCall& c : calls) {
            SCOPED_TRACE(std::string("algorithm \"") + c.pszAlgorithm + "\"");
            std::string strHex = "untouched", strUsed = "untouched";
            // Reset before each call, so an expected 0 shows that the call itself wrote it and is
            // not left over from the call before.
            nRes = -1;
            EXPECT_EQ(ftp.GetFileHash("a file", c.pszAlgorithm, &strHex, &nRes, &strUsed), c.hr);
            EXPECT_EQ(nRes, c.nRes);
            EXPECT_EQ(strHex, c.hr == S_OK ? c.strHex : "untouched");
            EXPECT_EQ(strUsed, c.hr == S_OK ? c.strUsed : "untouched");
        }
    }
    EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
    const Lines sent = srv.Finish();
    // Cuts off the three log-in commands. If the log-in broke off sooner, the whole list comes
    // back, and the caller's comparison then shows how far it got.
    return sent.size() >= 3 ? Lines(sent.begin() + 3, sent.end()) : sent;
}

TEST(ServerHash, HashWhereFeatListsItSwitchingOnlyWhenNeeded)
{
    // The last call names no algorithm and so means SHA-256, but SHA-1 has been in force since the
    // second call; it has to switch back first.
    const Lines sent = RunCalls(
        kFeatAll,
        {Reply("HASH a file", "213-Computing SHA-256 digest\r\n213 SHA-256 0-3 " + kSha256 + " a file\r\n"),
         Reply("OPTS HASH SHA-1", "200 SHA-1\r\n"), Reply("HASH a file", "213 SHA-1 0-3 " + kSha1 + " a file\r\n"),
         Reply("HASH a file", "213 SHA-1 0-3 " + kSha1 + " a file\r\n"),
         Reply("OPTS HASH SHA-256", "200 SHA-256\r\n"),
         Reply("HASH a file", "213 SHA-256 0-3 " + kSha256Lower + " a file\r\n")},
        {{"SHA-256", S_OK, 213, kSha256Lower, "SHA-256"},  // in force already
         {"SHA-1", S_OK, 213, kSha1, "SHA-1"},
         {"sha-1", S_OK, 213, kSha1, "SHA-1"},  // in force now
         {"", S_OK, 213, kSha256Lower, "SHA-256"}});
    // Four calls make four HASH commands but only two OPTS HASH, one for each real change.
    EXPECT_EQ(sent, (Lines{"HASH a file", "OPTS HASH SHA-1", "HASH a file", "HASH a file",
                           "OPTS HASH SHA-256", "HASH a file"}));
}

TEST(ServerHash, EmptyAlgorithmTakesTheStrongestOnOffer)
{
    // HASH's list is what the server offers: no X command for SHA-256.
    Lines sent = RunCalls("211-Features:\r\n HASH MD5*;SHA-1;CRC32\r\n211 End\r\n",
                          {Reply("OPTS HASH SHA-1", "200 SHA-1\r\n"),
                           Reply("HASH a file", "213 SHA-1 0-3 " + kSha1 + " a file\r\n")},
                          {{"", S_OK, 213, kSha1, "SHA-1"}});
    // MD5 is the one in force, yet the empty name does not settle for it: SHA-1 is stronger and on
    // the list, so the call switches.
    EXPECT_EQ(sent, (Lines{"OPTS HASH SHA-1", "HASH a file"}));
    // No HASH: the X commands, strongest first, each refusal remembered.
    sent = RunCalls(kFeatNone,
                    {Reply("XSHA256 a file", "502 Command not implemented.\r\n"),
                     Reply("XSHA1 a file", "500 Unknown command.\r\n"), Reply("XMD5 a file", "250 " + kMd5 + "\r\n"),
                     Reply("XMD5 a file", "250 " + kMd5 + "\r\n")},
                    {{"", S_OK, 250, kMd5, "MD5"}, {"", S_OK, 250, kMd5, "MD5"}});
    // The first call walks down to XMD5 in three commands; the second skips the two refused ones
    // and sends XMD5 alone.
    EXPECT_EQ(sent, (Lines{"XSHA256 a file", "XSHA1 a file", "XMD5 a file", "XMD5 a file"}));
}

TEST(ServerHash, XCommandsAnswerWith250Or213)
{
    const struct {
        const char* pszAlgorithm;
        const char* pszCommand;
        std::string strReply;
        int nRes;
        std::string strHex;
    } cases[] = {
        {"SHA-256", "XSHA256 a file", "250 " + kSha256 + "\r\n", 250, kSha256Lower},
        {"SHA-1", "XSHA1 a file", "213 " + kSha1 + " a file\r\n", 213, kSha1},
        {"SHA-1", "XSHA1 a file", "250-Computing SHA1 digest\r\n250 " + kSha1 + "\r\n", 250, kSha1},
        {"MD5", "XMD5 a file", "213 " + kMd5 + "\r\n", 213, kMd5},
        // Progress beyond the reply block: the value is on the last line.
        {"MD5", "XMD5 a file", "250-Computing\r\n250-" + std::string(1500, '.') + "\r\n250 " + kMd5 + "\r\n", 250, kMd5},
        {"CRC32", "XCRC a file", "250 352441C2\r\n", 250, "352441c2"},
        {"CRC32", "XCRC a file", "250 2441c2\r\n", 250, "002441c2"},  // leading zeros dropped
    };
    // Each row gets its own server and connection, so no refusal or choice carries over from one
    // to the next.
    for (const auto& t : cases) {
        SCOPED_TRACE(t.strReply);
        const Lines sent =
            RunCalls(kFeatNone, {Reply(t.pszCommand, t.strReply)}, {{t.pszAlgorithm, S_OK, t.nRes, t.strHex, t.pszAlgorithm}});
        EXPECT_EQ(sent, (Lines{t.pszCommand}));
    }
}

TEST(ServerHash, RepliesWithoutTheValueAskedForAreUnexpected)
{
    const struct {
        const char* pszCase;
        // Refers to one of the two FEAT constants above, which decides whether the row tests HASH
        // or an X command.
        const std::string& strFeat;
        const char* pszAlgorithm;
        Steps replies;
        // The code of the reply that could not be used: the call fails, but the caller still sees
        // what the server said.
        int nRes;
    } cases[] = {
        {"HASH of another range", kFeatAll, "SHA-256",
         {Reply("HASH a file", "213 SHA-256 1-3 " + kSha256 + " a file\r\n")}, 213},
        {"HASH of another algorithm", kFeatAll, "SHA-256",
         {Reply("HASH a file", "213 SHA-1 0-3 " + kSha1 + " a file\r\n")}, 213},
        {"HASH with a short value", kFeatAll, "SHA-256", {Reply("HASH a file", "213 SHA-256 0-3 abc a file\r\n")}, 213},
        {"HASH without its range", kFeatAll, "SHA-256", {Reply("HASH a file", "213 SHA-256 " + kSha256 + "\r\n")}, 213},
        {"HASH answered by another success", kFeatAll, "SHA-256", {Reply("HASH a file", "200 Fine\r\n")}, 200},
        {"OPTS HASH naming another algorithm", kFeatAll, "MD5", {Reply("OPTS HASH MD5", "200 SHA-256\r\n")}, 200},
        {"X with a value of another length", kFeatNone, "SHA-1", {Reply("XSHA1 a file", "250 " + kMd5 + "\r\n")}, 250},
        {"X with text for a value", kFeatNone, "MD5", {Reply("XMD5 a file", "250 Checksum follows\r\n")}, 250},
        {"X with no value", kFeatNone, "CRC32", {Reply("XCRC a file", "213 \r\n")}, 213},
        {"X answered by 200", kFeatNone, "MD5", {Reply("XMD5 a file", "200 " + kMd5 + "\r\n")}, 200},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszCase);
        // Such a reply is an error and not a refusal, so no other command is tried: a HASH reply
        // with the wrong range does not lead to XSHA256. The MD5 value sent for SHA-1 fails by its
        // length, 32 digits instead of 40.
        RunCalls(t.strFeat, t.replies, {{t.pszAlgorithm, FTP_E_UNEXPECTED_REPLY, t.nRes, "", ""}});
    }
}

TEST(ServerHash, ARefusedCommandIsNotSentAgainOnTheConnection)
{
    // Codes 500 and 502 mark a command as unknown to the server, while 550 speaks of the file, so
    // XMD5 is sent again after it. The call without a name passes over XSHA256 and learns that
    // XSHA1 is refused; the later SHA-1 request then fails with 0, though SHA-1 was never asked
    // for by name.
    Lines sent = RunCalls(kFeatNone,
                          {Reply("XSHA256 a file", "500 Unknown command.\r\n"),
                           Reply("XCRC a file", "502 Not implemented.\r\n"),
                           Reply("XMD5 a file", "550 No such file.\r\n"),  // not a refusal of the command
                           Reply("XMD5 a file", "250 " + kMd5 + "\r\n"), Reply("XSHA1 a file", "502 No.\r\n"),
                           Reply("XMD5 a file", "250 " + kMd5 + "\r\n")},
                          {{"SHA-256", FTP_E_NOT_SUPPORTED, 500, "", ""},
                           {"SHA-256", FTP_E_NOT_SUPPORTED, 0, "", ""},  // nothing sent
                           {"CRC32", FTP_E_NOT_SUPPORTED, 502, "", ""},
                           {"MD5", FTP_E_FILE_NOT_FOUND, 550, "", ""},
                           {"MD5", S_OK, 250, kMd5, "MD5"},
                           {"", S_OK, 250, kMd5, "MD5"},  // past XSHA256, once more past XSHA1
                           {"SHA-1", FTP_E_NOT_SUPPORTED, 0, "", ""},
                           {"CRC32", FTP_E_NOT_SUPPORTED, 0, "", ""}});
    // Eight calls, six commands: the second SHA-256, the SHA-1 and the second CRC32 send nothing,
    // and the call without a name sends two.
    EXPECT_EQ(sent, (Lines{"XSHA256 a file", "XCRC a file", "XMD5 a file", "XMD5 a file", "XSHA1 a file",
                           "XMD5 a file"}));
    // Nothing on offer: the last refusal, then nothing sent at all.
    sent = RunCalls(kFeatNone,
                    {Reply("XSHA256 a file", "500 ?\r\n"), Reply("XSHA1 a file", "500 ?\r\n"),
                     Reply("XMD5 a file", "502 ?\r\n"), Reply("XCRC a file", "500 ?\r\n")},
                    {{"", FTP_E_NOT_SUPPORTED, 500, "", ""}, {"", FTP_E_NOT_SUPPORTED, 0, "", ""}});
    // The first call tries all four, and its 500 is that of XCRC, the last, not the 502 of XMD5
    // before it. The second call adds nothing to the list.
    EXPECT_EQ(sent, (Lines{"XSHA256 a file", "XSHA1 a file", "XMD5 a file", "XCRC a file"}));
}

TEST(ServerHash, HashRefusedFallsBackToTheXCommandAndStaysRefused)
{
    // The 502 counts against HASH as a whole: the later MD5 request goes straight to XMD5, with no
    // OPTS HASH, although FEAT listed MD5.
    const Lines sent = RunCalls(
        kFeatAll,
        {Reply("HASH a file", "502 HASH not implemented.\r\n"), Reply("XSHA256 a file", "250 " + kSha256 + "\r\n"),
         Reply("XSHA256 a file", "250 " + kSha256 + "\r\n"), Reply("XMD5 a file", "250 " + kMd5 + "\r\n")},
        {{"SHA-256", S_OK, 250, kSha256Lower, "SHA-256"}, {"", S_OK, 250, kSha256Lower, "SHA-256"},
         {"MD5", S_OK, 250, kMd5, "MD5"}});
    EXPECT_EQ(sent, (Lines{"HASH a file", "XSHA256 a file", "XSHA256 a file", "XMD5 a file"}));
    // An algorithm OPTS HASH refuses is no longer taken for offered.
    const Lines sent2 = RunCalls(
        kFeatAll,
        {Reply("OPTS HASH MD5", "504 Unsupported algorithm.\r\n"), Reply("XMD5 a file", "250 " + kMd5 + "\r\n"),
         Reply("XMD5 a file", "250 " + kMd5 + "\r\n")},
        {{"MD5", S_OK, 250, kMd5, "MD5"}, {"MD5", S_OK, 250, kMd5, "MD5"}});
    // One OPTS HASH for two calls: after the 504 the second request for MD5 begins with the X
    // command.
    EXPECT_EQ(sent2, (Lines{"OPTS HASH MD5", "XMD5 a file", "XMD5 a file"}));
}

TEST(ServerHash, RefusalsAreForgottenWithTheConnection)
{
    // There is no log-in here, hence no FEAT, and the hash request goes straight to XMD5. The fake
    // server must accept a second control connection before it can greet again.
    CFakeFtpServer srv({Send(kGreeting), Reply("XMD5 f", "502 No.\r\n"), Reply("QUIT", "221 Bye.\r\n"), Close(),
                        Do([](CFakeSession& s) { s.AcceptControl(); }), Send(kGreeting),
                        Reply("XMD5 f", "250 " + kMd5 + "\r\n")});
    {
        CFtpAPI ftp;
        int nRes = 0;
        std::string strHex;
        ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
        EXPECT_EQ(ftp.GetFileHash("f", "MD5", &strHex, &nRes), FTP_E_NOT_SUPPORTED);
        EXPECT_EQ(ftp.Disconnect(), S_OK);
        ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
        // The same call on the same object as before: only a new XMD5 can bring the value, so S_OK
        // proves that Disconnect and Connect dropped the refusal.
        EXPECT_EQ(ftp.GetFileHash("f", "MD5", &strHex, &nRes), S_OK);
        EXPECT_EQ(strHex, kMd5);
    }
    EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
}

TEST(ServerHash, ArgumentsAreCheckedBeforeAnythingIsSent)
{
    // The script ends with the greeting, so no command is expected at all.
    CFakeFtpServer srv({Send(kGreeting)});
    {
        SClient c(srv, true);
        std::string strHex = "untouched";
        int nRes = -1;
        for (const char* pszAlgorithm : {"SHA-512", "SHA256", "CRC", " MD5"})
            EXPECT_EQ(c.ftp.GetFileHash("f", pszAlgorithm, &strHex, &nRes), E_INVALIDARG) << pszAlgorithm;
        // Sent as it stands, the line break would end the XMD5 command and make the rest of the
        // name a second one, DELE g.
        EXPECT_EQ(c.ftp.GetFileHash("f\r\nDELE g", "MD5", &strHex, &nRes), E_INVALIDARG);
        EXPECT_EQ(c.ftp.GetFileHash("", "MD5", &strHex, &nRes), E_INVALIDARG);
        EXPECT_EQ(c.ftp.GetFileHash(std::string(300, 'n').c_str(), "MD5", &strHex, &nRes), E_INVALIDARG);
        // It began as -1, so the refused calls do set the code, to the 0 that means no reply.
        EXPECT_EQ(nRes, 0);
        EXPECT_EQ(strHex, "untouched");
    }
    EXPECT_EQ(srv.Finish(), Lines{});
    // Arguments that are fine on an object that was never connected: the missing connection is
    // then the error reported.
    CFtpAPI idle;
    std::string strHex;
    int nRes = -1;
    EXPECT_EQ(idle.GetFileHash("f", "MD5", &strHex, &nRes), FTP_E_NOT_CONNECTED);
}

}  // namespace
