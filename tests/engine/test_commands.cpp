// Login and the remote file-system commands against the fake server.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "EngineTestUtil.h"
#include "FtpParse.h"

using namespace fake;
using Lines = std::vector<std::string>;

namespace {

const std::string kGreeting = "220 ready\r\n";

// Every log-in that ends in 230 asks for the server's features; these servers have none to tell.
const std::string kFeat = "FEAT";
const std::string kFeatRefused = "500 Unknown command.\r\n";
const std::string kFeatNotImplemented = "502 Not implemented.\r\n";

using Operation = std::function<HRESULT(CFtpAPI&, int*)>;

struct SExchange {
    std::string strCommand;
    std::string strReply;
};

struct SCommandCase {
    const char* pszName;
    Operation op;
    std::vector<SExchange> exchange;  // every command the operation must send, and the reply to it
    HRESULT hr;
    int nRes;
};

Operation Login(const char* pszUser, const char* pszPassword)
{
    return [=](CFtpAPI& f, int* p) { return f.Login(pszUser, pszPassword, p); };
}
Operation SetUser(const char* psz) { return [=](CFtpAPI& f, int* p) { return f.SetUserName(psz, p); }; }
Operation SetPass(const char* psz) { return [=](CFtpAPI& f, int* p) { return f.SetPassword(psz, p); }; }
Operation Cwd(const char* psz) { return [=](CFtpAPI& f, int* p) { return f.SetWorkingDirectory(psz, p); }; }
Operation Mkd(const char* psz) { return [=](CFtpAPI& f, int* p) { return f.CreateDirectory(psz, p); }; }
Operation Rmd(const char* psz) { return [=](CFtpAPI& f, int* p) { return f.RemoveDirectory(psz, p); }; }
Operation Dele(const char* psz) { return [=](CFtpAPI& f, int* p) { return f.DeleteFile(psz, p); }; }
Operation Rename(const char* pszFrom, const char* pszTo)
{
    return [=](CFtpAPI& f, int* p) { return f.RenameFile(pszFrom, pszTo, p); };
}
Operation Noop() { return [](CFtpAPI& f, int* p) { return f.NoOperation(p); }; }

// Runs one operation against a server that expects exactly the given
// exchange, then checks the result, pnRes and every line that was sent.
void RunCase(const SCommandCase& c)
{
    std::vector<CFakeFtpServer::Step> script{Send(kGreeting)};
    Lines expected;
    for (const SExchange& e : c.exchange) {
        script.push_back(Reply(e.strCommand, e.strReply));
        expected.push_back(e.strCommand);
    }
    CFakeFtpServer srv(script);
    int nRes = -5;
    {
        CFtpAPI ftp;
        ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
        EXPECT_EQ(c.op(ftp, &nRes), c.hr) << c.pszName;
        EXPECT_EQ(nRes, c.nRes) << c.pszName;
        EXPECT_EQ(ftp.IsConnected(), S_OK) << c.pszName;  // a refusal never closes the connection
    }
    EXPECT_EQ(srv.Finish(), expected) << c.pszName;
    EXPECT_EQ(srv.Failure(), "") << c.pszName;
}

TEST(Commands, AcceptTheirOwnCodesAndMapEveryOther)
{
    const SCommandCase cases[] = {
        {"login on USER alone", Login("bob", "pw"), {{"USER bob", "230 in\r\n"}, {kFeat, kFeatRefused}}, S_OK, 230},
        {"login with PASS", Login("bob", "pw"), {{"USER bob", "331 pw?\r\n"}, {"PASS pw", "230 in\r\n"}, {kFeat, kFeatNotImplemented}},
         S_OK, 230},
        {"login refused", Login("bob", "pw"), {{"USER bob", "331 pw?\r\n"}, {"PASS pw", "530 no\r\n"}},
         FTP_E_NOT_LOGGED_IN, 530},
        {"login needs an account", Login("bob", "pw"), {{"USER bob", "332 acct?\r\n"}}, FTP_E_ACCOUNT_REQUIRED, 332},
        {"login default user", Login("", "pw"), {{"USER default", "230 in\r\n"}, {kFeat, kFeatRefused}}, S_OK, 230},
        {"login empty password", Login("bob", ""), {{"USER bob", "331 pw?\r\n"}, {"PASS ", "230 in\r\n"}, {kFeat, kFeatRefused}},
         S_OK, 230},
        {"login superfluous USER", Login("bob", "pw"), {{"USER bob", "202 no need\r\n"}}, FTP_S_COMMAND_SUPERFLUOUS, 202},
        {"login superfluous PASS", Login("bob", "pw"), {{"USER bob", "331 pw?\r\n"}, {"PASS pw", "202 fine\r\n"}},
         FTP_S_COMMAND_SUPERFLUOUS, 202},
        {"user needs a password", SetUser("bob"), {{"USER bob", "331 pw?\r\n"}}, FTP_S_PASSWORD_REQUIRED, 331},
        {"user accepted", SetUser("bob"), {{"USER bob", "230 in\r\n"}, {kFeat, kFeatRefused}}, S_OK, 230},
        {"user default", SetUser(""), {{"USER default", "230 in\r\n"}, {kFeat, kFeatNotImplemented}}, S_OK, 230},
        {"password accepted", SetPass("pw"), {{"PASS pw", "230 in\r\n"}, {kFeat, kFeatRefused}}, S_OK, 230},
        {"password unexpected", SetPass("pw"), {{"PASS pw", "503 USER first\r\n"}}, FTP_E_UNEXPECTED_REPLY, 503},
        {"password empty", SetPass(""), {{"PASS ", "230 in\r\n"}, {kFeat, kFeatRefused}}, S_OK, 230},
        {"cwd 250", Cwd("/pub"), {{"CWD /pub", "250 ok\r\n"}}, S_OK, 250},
        {"cwd 200", Cwd("/pub"), {{"CWD /pub", "200 ok\r\n"}}, FTP_E_UNEXPECTED_REPLY, 200},
        {"cwd 550", Cwd("/pub"), {{"CWD /pub", "550 no\r\n"}}, FTP_E_FILE_NOT_FOUND, 550},
        {"cwd blanks kept", Cwd(" a b "), {{"CWD  a b ", "250 ok\r\n"}}, S_OK, 250},
        {"mkd 257", Mkd("d"), {{"MKD d", "257 \"d\" made\r\n"}}, S_OK, 257},
        {"mkd 200", Mkd("d"), {{"MKD d", "200 ok\r\n"}}, S_OK, 200},
        {"mkd 250", Mkd("d"), {{"MKD d", "250 ok\r\n"}}, FTP_E_UNEXPECTED_REPLY, 250},
        {"mkd 550", Mkd("d"), {{"MKD d", "550 exists\r\n"}}, FTP_E_DIRECTORY_NOT_CREATED, 550},
        {"rmd 200", Rmd("d"), {{"RMD d", "200 ok\r\n"}}, S_OK, 200},
        {"rmd 250", Rmd("d"), {{"RMD d", "250 ok\r\n"}}, S_OK, 250},
        {"rmd 257", Rmd("d"), {{"RMD d", "257 ok\r\n"}}, S_OK, 257},
        {"rmd 550", Rmd("d"), {{"RMD d", "550 no\r\n"}}, FTP_E_FILE_NOT_FOUND, 550},
        {"dele 200", Dele("f"), {{"DELE f", "200 ok\r\n"}}, S_OK, 200},
        {"dele 250", Dele("f"), {{"DELE f", "250 ok\r\n"}}, S_OK, 250},
        {"dele 450", Dele("f"), {{"DELE f", "450 busy\r\n"}}, FTP_E_FILE_BUSY, 450},
        {"dele 550", Dele("f"), {{"DELE f", "550 no\r\n"}}, FTP_E_FILE_NOT_FOUND, 550},
        {"rename", Rename("a", "b"), {{"RNFR a", "350 go on\r\n"}, {"RNTO b", "250 done\r\n"}}, S_OK, 250},
        {"rename source missing", Rename("a", "b"), {{"RNFR a", "550 no\r\n"}}, FTP_E_FILE_NOT_FOUND, 550},
        {"rename target refused", Rename("a", "b"), {{"RNFR a", "350 go on\r\n"}, {"RNTO b", "553 bad name\r\n"}},
         FTP_E_FILE_NAME_NOT_ALLOWED, 553},
        {"noop", Noop(), {{"NOOP", "200 ok\r\n"}}, S_OK, 200},
        {"noop 421", Noop(), {{"NOOP", "421 closing\r\n"}}, FTP_E_SERVICE_NOT_AVAILABLE, 421},
        {"noop not a number", Noop(), {{"NOOP", "hello\r\n"}}, FTP_E_UNEXPECTED_REPLY, 0},
    };
    for (const SCommandCase& c : cases)
        RunCase(c);
}

TEST(Commands, RefuseBadArgumentsBeforeAnythingIsSent)
{
    const std::string strUser94(94, 'u'), strUser95(95, 'u'), strPath293(293, 'p'), strPath294(294, 'p');
    const std::string strName292(292, 'n'), strName293(293, 'n');
    const struct {
        const char* pszName;
        Operation op;
    } cases[] = {
        {"cwd empty", Cwd("")},
        {"mkd empty", Mkd("")},
        {"rmd empty", Rmd("")},
        {"dele empty", Dele("")},
        {"rename from empty", Rename("", "b")},
        {"rename to empty", Rename("a", "")},
        {"user CR", SetUser("a\rb")},
        {"login user LF", Login("a\nPASS x", "pw")},
        {"login password LF", Login("a", "p\nDELE x")},
        {"password CR LF", SetPass("pw\r\nDELE x")},
        {"cwd LF", Cwd("a\nb")},
        {"mkd CR", Mkd("a\r")},
        {"rmd LF", Rmd("\n")},
        {"dele CR", Dele("x\rDELE y")},
        {"rename LF", Rename("a", "b\n")},
        {"user too long", SetUser(strUser95.c_str())},
        {"login user too long", Login(strUser95.c_str(), "pw")},
        {"password too long", SetPass(strUser95.c_str())},
        {"path too long", Cwd(strPath294.c_str())},
        {"mkd too long", Mkd(strPath294.c_str())},
        {"name too long", Dele(strName293.c_str())},
        {"rename too long", Rename("a", strName293.c_str())},
    };
    CFakeFtpServer srv({Send(kGreeting)});
    {
        CFtpAPI ftp;
        int nRes = -5;
        ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
        for (const auto& c : cases) {
            nRes = -5;
            EXPECT_EQ(c.op(ftp, &nRes), E_INVALIDARG) << c.pszName;
            EXPECT_EQ(nRes, 0) << c.pszName;
        }
        // The same checks come before the connection test.
        CFtpAPI unconnected;
        for (const auto& c : cases)
            EXPECT_EQ(c.op(unconnected, &nRes), E_INVALIDARG) << c.pszName;
    }
    EXPECT_EQ(srv.Finish(), Lines{});

    // The longest arguments that fit go out whole.
    RunCase({"user 94", SetUser(strUser94.c_str()), {{"USER " + strUser94, "230 in\r\n"}, {kFeat, kFeatRefused}}, S_OK, 230});
    RunCase({"path 293", Cwd(strPath293.c_str()), {{"CWD " + strPath293, "250 ok\r\n"}}, S_OK, 250});
    RunCase({"name 292", Dele(strName292.c_str()), {{"DELE " + strName292, "250 ok\r\n"}}, S_OK, 250});
}

TEST(Commands, FailWithoutAConnection)
{
    CFtpAPI ftp;
    char* psz = reinterpret_cast<char*>(1);
    for (const Operation& op : {Login("a", "b"), SetUser("a"), SetPass("b"), Cwd("/"), Mkd("d"), Rmd("d"), Dele("f"),
                                Rename("a", "b"), Noop(),
                                Operation([&](CFtpAPI& f, int* p) { return f.GetWorkingDirectory(&psz, p); })}) {
        int nRes = -5;
        EXPECT_EQ(op(ftp, &nRes), FTP_E_NOT_CONNECTED);
        EXPECT_EQ(nRes, 0);
    }
    EXPECT_EQ(psz, reinterpret_cast<char*>(1));
}

TEST(Commands, LoseTheConnectionInTheMiddleOfALoginOrARename)
{
    const struct {
        const char* pszName;
        Operation op;
        std::string strFirst, strFirstReply;
    } cases[] = {
        {"login", Login("bob", "pw"), "USER bob", "331 pw?\r\n"},
        {"rename", Rename("a", "b"), "RNFR a", "350 go on\r\n"},
    };
    for (const auto& c : cases) {
        CFakeFtpServer srv({Send(kGreeting), Reply(c.strFirst, c.strFirstReply),
                            Do([](CFakeSession& s) { s.ReadCommand(); }), Close()});
        CFtpAPI ftp;
        int nRes = -5;
        ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
        EXPECT_EQ(c.op(ftp, &nRes), FTP_E_CONNECTION_LOST) << c.pszName;
        EXPECT_EQ(nRes, 0) << c.pszName;
        EXPECT_EQ(ftp.IsConnected(), E_FAIL) << c.pszName;
    }
}

TEST(PwdSplit, CutsTheDirectoryOutOfTheReplyText)
{
    const struct {
        const char* pszText;  // the reply from its fourth character
        const char* pszDirectory;
    } cases[] = {
        {" \"/home/bob\" is the current directory\r\n", "/home/bob"},
        {" /home/bob\r\n", " /home/bob\r\n"},                // unquoted: the whole text
        {" \"\" is cwd\r\n", " is cwd\r\n"},                 // an empty quoted name
        {"\"/home\" is cwd\r\n", " is cwd\r\n"},             // quoted right after the code
        {" \"a\"\"b\" is cwd\r\n", "a"},                     // a doubled quote inside the name
        {"", ""},                                            // a reply of three characters
        {"\"\"\"", "\"\"\""},                                // only quotes: the whole text
        {" \"/x", "/x"},                                     // no closing quote
        {" \"\"\"", " "},                                    // nothing after the first piece
    };
    for (const auto& c : cases) {
        std::size_t nStart = 99, nLength = 99;
        ftpparse::SplitPwdText(c.pszText, &nStart, &nLength);
        EXPECT_EQ(std::string(c.pszText + nStart, nLength), c.pszDirectory) << '"' << c.pszText << '"';
    }
}

TEST(GetWorkingDirectory, HandsOverTheDirectoryOnlyOnSuccess)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("PWD", "257 \"/pub/dir\" is current\r\n"),
                        Reply("PWD", "550 no directory\r\n"), Reply("PWD", "257\r\n")});
    CFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    char* psz = nullptr;
    ASSERT_EQ(ftp.GetWorkingDirectory(&psz, &nRes), S_OK);
    EXPECT_EQ(nRes, 257);
    EXPECT_STREQ(psz, "/pub/dir");
    delete[] psz;
    psz = reinterpret_cast<char*>(1);
    EXPECT_EQ(ftp.GetWorkingDirectory(&psz, &nRes), FTP_E_FILE_NOT_FOUND);
    EXPECT_EQ(nRes, 550);
    EXPECT_EQ(psz, reinterpret_cast<char*>(1));
    ASSERT_EQ(ftp.GetWorkingDirectory(&psz, &nRes), S_OK);
    EXPECT_STREQ(psz, "\r\n");
    delete[] psz;
}

}  // namespace
