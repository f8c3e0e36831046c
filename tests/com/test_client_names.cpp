// Names on a connection that speaks UTF-8: once the server has announced
// UTF8, every remote name and path goes out as UTF-8 and every text comes
// back from it, broken bytes as U+FFFD; a server that does not announce it
// sees the conversion code page's bytes exactly as before.
#include "ComTestUtil.h"
#include "EngineTestUtil.h"

using namespace fake;
using Lines = std::vector<std::string>;
using Steps = std::vector<CFakeFtpServer::Step>;

namespace {

const std::string kUtf8Features = "211-Extensions supported:\r\n MDTM\r\n UTF8\r\n211 END\r\n";
const std::u16string kLatin = u"caf\u00e9", kGreek = u"\u03b1\u03b2\u03b3", kCjk = u"\u65e5\u672c\u8a9e",
                     kEmoji = u"smile-\U0001F600";

// The log-in of every case, and FEAT with the answer given.
Steps LogIn(const std::string& strFeat, bool bUtf8)
{
    Steps steps{Send(kGreeting), Reply("USER bob", "230 in\r\n"), Reply("FEAT", strFeat)};
    if (bUtf8)
        steps.push_back(Reply("OPTS UTF8 ON", "501 Unsupported.\r\n"));
    return steps;
}

CRef<IFtpClientEx> LoggedInClient(CFakeFtpServer& srv)
{
    CRef<IFtpClientEx> client = ConnectedClient(srv);
    int nRes = 0;
    EXPECT_EQ(client->Login(MakeBstr("bob").Get(), MakeBstr("pw").Get(), &nRes), S_OK);
    EXPECT_EQ(nRes, 230);
    EXPECT_EQ(client->SetDataTransferMode(1), S_OK);
    return client;
}

// A passive listing; TYPE only for the connection's first (bFirst), the type stays in force.
Steps Listing(const std::string& strCommand, const std::string& strData, bool bFirst = true)
{
    if (!bFirst)
        return {Passive(), Transfer(strCommand, strData)};
    return {Reply("TYPE A N", "200 ok\r\n"), Passive(), Transfer(strCommand, strData)};
}

Steps Concat(std::vector<Steps> parts)
{
    Steps all;
    for (Steps& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(ClientNames, GoOutAndComeBackInUtf8OnceTheServerAnnouncesIt)
{
    const std::string strDir = Utf8(kGreek), strOld = Utf8(kLatin), strNew = Utf8(kCjk + kEmoji);
    // A listing with names in four scripts and one in Latin-1 bytes, as an old file on such a server has it.
    const std::string strListing = "-rw-r--r-- 1 ftp ftp 5 Mar 15 10:30 " + strOld + "\r\n" +
                                   "-rw-r--r-- 1 ftp ftp 6 Mar 15 10:30 " + strNew + "\r\n" +
                                   "-rw-r--r-- 1 ftp ftp 7 Mar 15 10:30 old-\xe9\xe8.txt\r\n" +
                                   "-rw-r--r-- 1 ftp ftp 8 Mar 15 10:30 cut-\xe6\x97\r\n";
    CFakeFtpServer srv(Concat({LogIn(kUtf8Features, true),
                               {Reply("MKD " + strDir, "257 created\r\n"), Reply("CWD " + strDir, "250 ok\r\n"),
                                Reply("PWD", "257 \"/" + strDir + "\" is current\r\n"),
                                Reply("RNFR " + strOld, "350 go on\r\n"), Reply("RNTO " + strNew, "250 done\r\n"),
                                Reply("DELE " + strNew, "250 gone\r\n")},
                               Listing("LIST " + strNew, strListing), Listing("LIST ", strListing, false)}));
    {
        CRef<IFtpClientEx> client = LoggedInClient(srv);
        int nRes = 0;
        EXPECT_EQ(client->CreateDirectory(MakeBstr(kGreek).Get(), &nRes), S_OK);
        EXPECT_EQ(client->SetWorkingDirectory(MakeBstr(kGreek).Get(), &nRes), S_OK);
        BSTR bstr = nullptr;
        ASSERT_EQ(client->GetWorkingDirectory(&bstr, &nRes), S_OK);
        CBstr path(bstr);
        EXPECT_EQ(BstrText(path.Get()), u"/" + kGreek);
        EXPECT_EQ(client->RenameFile(MakeBstr(kLatin).Get(), MakeBstr(kCjk + kEmoji).Get(), &nRes), S_OK);
        EXPECT_EQ(client->DeleteFile(MakeBstr(kCjk + kEmoji).Get(), &nRes), S_OK);

        // Broken bytes become U+FFFD, one for each broken piece; nothing is cut.
        const std::u16string strExpected =
            u"-rw-r--r-- 1 ftp ftp 5 Mar 15 10:30 " + kLatin + u"\r\n" + u"-rw-r--r-- 1 ftp ftp 6 Mar 15 10:30 " + kCjk +
            kEmoji + u"\r\n" + u"-rw-r--r-- 1 ftp ftp 7 Mar 15 10:30 old-\uFFFD\uFFFD.txt\r\n" +
            u"-rw-r--r-- 1 ftp ftp 8 Mar 15 10:30 cut-\uFFFD\r\n";
        ASSERT_EQ(client->GetFileList(MakeBstr(kCjk + kEmoji).Get(), &bstr, &nRes), S_OK);
        CBstr list(bstr);
        EXPECT_EQ(BstrText(list.Get()), strExpected);

        std::vector<std::u16string> names;
        FtpFileAttributes entry = {};
        int nStatus = 0;
        HRESULT hr = client->FFirstFile(nullptr, &entry, &nStatus);
        while (hr == S_OK && nStatus == 0) {
            names.push_back(BstrText(entry.bstrFileName));
            SysFreeString(entry.bstrFileName);
            entry = FtpFileAttributes();
            hr = client->FNextFile(&entry, &nStatus);
        }
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(nStatus, 1);
        EXPECT_EQ(names, (std::vector<std::u16string>{kLatin, kCjk + kEmoji, u"old-\uFFFD\uFFFD.txt", u"cut-\uFFFD"}));
    }
    EXPECT_EQ(srv.Failure(), "");
}

// A server that answers FEAT without UTF8, or refuses it, gets the bytes
// of the conversion code page, as before there was a FEAT.
TEST(ClientNames, StayInTheConversionCodePageWhenTheServerDoesNotAnnounceUtf8)
{
    const char* const apszFeat[] = {"500 Unknown command.\r\n", "502 Not implemented.\r\n",
                                    "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n"};
    for (const char* pszFeat : apszFeat) {
        for (const SConversionCase& c : ConversionCases()) {
            SCOPED_TRACE(std::string(pszFeat) + c.pszName);
            Steps steps = LogIn(pszFeat, false);
            steps.push_back(Reply("MKD " + c.narrow, "257 created\r\n"));
            if (c.bReversible)
                steps.push_back(Reply("PWD", "257 \"/" + c.narrow + "\" is current\r\n"));
            CFakeFtpServer srv(steps);
            {
                CThreadLocale locale(c.nLocale);
                CRef<IFtpClientEx> client = LoggedInClient(srv);
                int nRes = 0;
                EXPECT_EQ(client->CreateDirectory(MakeBstr(c.wide).Get(), &nRes), S_OK);
                if (c.bReversible) {
                    BSTR bstr = nullptr;
                    ASSERT_EQ(client->GetWorkingDirectory(&bstr, &nRes), S_OK);
                    CBstr path(bstr);
                    EXPECT_EQ(BstrText(path.Get()), u"/" + c.wide);
                }
            }
            Lines commands = srv.Finish();
            ASSERT_GE(commands.size(), 3u);
            EXPECT_EQ(commands[2], "MKD " + c.narrow);
            EXPECT_EQ(srv.Failure(), "");
        }
    }
}

// The limits of the command lines count the bytes that go out: two for an
// é, four for a character beyond the basic plane.
TEST(ClientNames, CountTheirUtf8BytesAgainstTheArgumentLimits)
{
    const std::u16string strFits = std::u16string(146, u'\u00e9') + u"a";  // 293 bytes, the longest path
    const std::u16string strLong = std::u16string(147, u'\u00e9');         // 294 bytes
    std::u16string strEmojiFits, strEmojiLong;
    for (int i = 0; i < 73; ++i)
        strEmojiFits += u"\U0001F600";  // 292 bytes, the longest name
    strEmojiLong = strEmojiFits + u"x";
    CFakeFtpServer srv(Concat({LogIn(kUtf8Features, true),
                               {Reply("CWD " + Utf8(strFits), "250 ok\r\n"), Reply("DELE " + Utf8(strEmojiFits), "250 ok\r\n")}}));
    {
        CRef<IFtpClientEx> client = LoggedInClient(srv);
        int nRes = -5;
        EXPECT_EQ(client->SetWorkingDirectory(MakeBstr(strLong).Get(), &nRes), E_INVALIDARG);
        EXPECT_EQ(nRes, 0);
        EXPECT_EQ(client->DeleteFile(MakeBstr(strEmojiLong).Get(), &nRes), E_INVALIDARG);
        EXPECT_EQ(nRes, 0);
        EXPECT_EQ(client->SetWorkingDirectory(MakeBstr(strFits).Get(), &nRes), S_OK);
        EXPECT_EQ(client->DeleteFile(MakeBstr(strEmojiFits).Get(), &nRes), S_OK);
    }
    Lines commands = srv.Finish();
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(srv.Failure(), "");
}

// An unpaired surrogate has no UTF-8 form: it goes out as U+FFFD, never as
// bytes that are no UTF-8.
TEST(ClientNames, SendAnUnpairedSurrogateAsTheReplacementCharacter)
{
    CFakeFtpServer srv(Concat({LogIn(kUtf8Features, true), {Reply("DELE a\xef\xbf\xbd" "b", "250 ok\r\n")}}));
    {
        CRef<IFtpClientEx> client = LoggedInClient(srv);
        int nRes = 0;
        EXPECT_EQ(client->DeleteFile(MakeBstr(std::u16string(u"a\xd800" u"b")).Get(), &nRes), S_OK);
    }
    EXPECT_EQ(srv.Failure(), "");
}

}  // namespace
