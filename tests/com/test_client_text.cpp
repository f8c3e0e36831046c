// Strings across the interface: BSTR arguments cut at their first NUL and
// converted in the conversion code page, text handed back as new BSTRs, and
// the rules for the out-BSTR of GetWorkingDirectory and GetFileList.
#include <functional>

#include "ComTestUtil.h"

using namespace std::string_literals;

using namespace fake;
using Lines = std::vector<std::string>;
using Steps = std::vector<CFakeFtpServer::Step>;

namespace {

// One file and one folder, one dated with a time and the other with a year. It is plain ASCII, so
// a test can widen it char by char to get the expected BSTR text.
const std::string kListing =
    "-rw-r--r--    1 ftp      ftp          1234 Mar 15 10:30 readme.txt\r\n"
    "drwxr-xr-x    2 ftp      ftp          4096 Nov  2  2019 pub\r\n";

// What a passive listing needs before its LIST command.
Steps PassiveListing(Steps listing)
{
    // The order matters, since the fake server plays its steps in sequence: the type is set first,
    // then the data port is opened, then the caller's steps answer LIST.
    Steps steps{Reply("TYPE A N", "200 Type set.\r\n"), Passive()};
    steps.insert(steps.end(), listing.begin(), listing.end());
    return steps;
}

Steps WithGreeting(Steps steps)
{
    // The greeting comes before all other steps because an FTP client waits for it before sending
    // its first command.
    steps.insert(steps.begin(), Send(kGreeting));
    return steps;
}

TEST(ClientText, CutsArgumentsAtTheirFirstNul)
{
    CFakeFtpServer srv(
        {Send(kGreeting), Reply("MKD ab", "257 \"ab\" created.\r\n"), Reply("RNFR old", "350 Go on.\r\n"),
         Reply("RNTO new", "250 Renamed.\r\n")});
    {
        // The inner block releases the client before Finish collects the commands. The release
        // adds no command of its own, as the exact list below shows.
        CRef<IFtpClientEx> client = ConnectedClient(srv);
        int nRes = 0;
        // The s suffix keeps all five units, including the NUL. Without it the literal itself
        // would end at "ab" and the test would prove nothing.
        EXPECT_EQ(client->CreateDirectory(MakeBstr(u"ab\0cd"s).Get(), &nRes), S_OK);
        EXPECT_EQ(client->RenameFile(MakeBstr(u"old\0x.txt"s).Get(), MakeBstr(u"new\0y"s).Get(), &nRes), S_OK);
        EXPECT_EQ(nRes, 250);
    }
    EXPECT_EQ(srv.Finish(), (Lines{"MKD ab", "RNFR old", "RNTO new"}));
    EXPECT_EQ(srv.Failure(), "");
}

// Its recorded length is not 0, so the COM layer lets it through; the engine
// then sees an empty string and decides for itself.
TEST(ClientText, AStringThatStartsWithNulReachesTheEngineEmpty)
{
    CFakeFtpServer srv(WithGreeting(PassiveListing({Transfer("LIST ", kListing)})));
    {
        CRef<IFtpClientEx> client = ConnectedClient(srv);
        CBstr nulFirst = MakeBstr(u"\0ab"s);
        ASSERT_EQ(nulFirst.Length(), 3u);
        // A start value that no call here is expected to give, so the 0 below must have been
        // written by the call.
        int nRes = -5;
        EXPECT_EQ(client->SetWorkingDirectory(nulFirst.Get(), &nRes), E_INVALIDARG);
        EXPECT_EQ(nRes, 0);  // the engine's own refusal, not an argument-check code
        EXPECT_EQ(client->SetDataTransferMode(1), S_OK);
        BSTR bstrList = nullptr;
        // The same string that is refused as a folder to change to is accepted here, where an
        // empty path has a meaning.
        EXPECT_EQ(client->GetFileList(nulFirst.Get(), &bstrList, &nRes), S_OK);
        CBstr list(bstrList);
    }
    Lines commands = srv.Finish();
    // TYPE, PASV and LIST, and no CWD: the refused call sent nothing to the server.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[2], "LIST ");
    EXPECT_EQ(srv.Failure(), "");
}

TEST(ClientText, ConvertsArgumentsInTheConversionCodePage)
{
    for (const SConversionCase& c : ConversionCases()) {
        SCOPED_TRACE(c.pszName);
        CFakeFtpServer srv({Send(kGreeting), Reply("MKD " + c.narrow, "257 created.\r\n")});
        {
            CRef<IFtpClientEx> client = ConnectedClient(srv);
            // Set after connecting and before the call, so the argument is converted under this
            // locale.
            CThreadLocale locale(c.nLocale);
            int nRes = 0;
            EXPECT_EQ(client->CreateDirectory(MakeBstr(c.wide).Get(), &nRes), S_OK);
            EXPECT_EQ(nRes, 257);
        }
        // Compares the raw bytes that arrived, so a wrong code page shows even though the reply
        // would be the same.
        EXPECT_EQ(srv.Finish(), Lines{"MKD " + c.narrow});
    }
}

TEST(ClientText, ConvertsReturnedTextFromTheConversionCodePage)
{
    for (const SConversionCase& c : ConversionCases()) {
        // Where the narrow form has lost characters it cannot give back c.wide, so the case only
        // works in the other direction.
        if (!c.bReversible)
            continue;
        SCOPED_TRACE(c.pszName);
        CFakeFtpServer srv(WithGreeting(
            {Reply("PWD", "257 \"/" + c.narrow + "\" is the current directory.\r\n"),
             Reply("TYPE A N", "200 Type set.\r\n"), Passive(), Transfer("LIST ", c.narrow + "\r\n")}));
        CRef<IFtpClientEx> client = ConnectedClient(srv);
        CThreadLocale locale(c.nLocale);
        int nRes = 0;
        BSTR bstr = nullptr;
        ASSERT_EQ(client->GetWorkingDirectory(&bstr, &nRes), S_OK);
        CBstr path(bstr);
        EXPECT_EQ(BstrText(path.Get()), u"/" + c.wide);
        ASSERT_EQ(client->SetDataTransferMode(1), S_OK);
        // The variable still holds the path's BSTR. Overwriting it is fine, because the method
        // doesn't free the old value and path still refers to it.
        ASSERT_EQ(client->GetFileList(nullptr, &bstr, &nRes), S_OK);
        CBstr list(bstr);
        EXPECT_EQ(BstrText(list.Get()), c.wide + u"\r\n");
    }
}

// What a text-returning method leaves in its out-BSTR: a new BSTR after
// success with text, null after success without text, the caller's value
// after a failure. The caller's value is never freed (the sentinel stays
// valid and is freed here).
struct STextCase {
    const char* pszName;
    // When false, the client never connects and the case has no steps; nRes is then expected to be
    // 0.
    bool bConnect;
    Steps steps;             // after the greeting
    HRESULT hrExpected;
    int nResExpected;
    enum { kText, kNull, kUntouched } out;
    std::u16string text;     // for kText
};

// Runs one case with a new server and client. The method under test comes in as a callable, so
// both text-returning methods share the same checks.
void RunTextCase(const STextCase& c, const std::function<HRESULT(IFtpClientEx*, BSTR*, int*)>& call)
{
    SCOPED_TRACE(c.pszName);
    CFakeFtpServer srv(WithGreeting(c.steps));
    CRef<IFtpClientEx> client = c.bConnect ? ConnectedClient(srv) : NewClient();
    ASSERT_EQ(client->SetDataTransferMode(1), S_OK);
    CBstr sentinel = MakeBstr("caller's value");
    BSTR bstr = sentinel.Get();
    // Differs from every expected code, so a method that leaves nRes alone fails even in the cases
    // that expect 0.
    int nRes = -5;
    EXPECT_EQ(call(client.Get(), &bstr, &nRes), c.hrExpected);
    EXPECT_EQ(nRes, c.nResExpected);
    switch (c.out) {
    case STextCase::kText:
        // Null and empty are different results here: an empty listing must still give a real BSTR
        // of length 0, so null is ruled out before the text is compared.
        ASSERT_NE(bstr, nullptr);
        EXPECT_NE(bstr, sentinel.Get());
        EXPECT_EQ(BstrText(bstr), c.text);
        // A new BSTR belongs to the caller. In the untouched case bstr is the sentinel, which must
        // not be freed a second time here.
        SysFreeString(bstr);
        break;
    case STextCase::kNull:
        EXPECT_EQ(bstr, nullptr);
        break;
    case STextCase::kUntouched:
        EXPECT_EQ(bstr, sentinel.Get());
        break;
    }
    EXPECT_EQ(BstrText(sentinel.Get()), u"caller's value");
}

TEST(ClientText, GetWorkingDirectoryHandsOutThePathOnlyAfterSuccess)
{
    // A 202 reply counts as success but brings no path, hence null and not untouched. The 550 case
    // takes its HRESULT from the engine's own mapping, so the test follows that table.
    const std::vector<STextCase> cases = {
        {"path", true, {Reply("PWD", "257 \"/pub/x\" is the current directory.\r\n")}, S_OK, 257,
         STextCase::kText, u"/pub/x"},
        {"superfluous", true, {Reply("PWD", "202 Nothing to do.\r\n")}, FTP_S_COMMAND_SUPERFLUOUS, 202,
         STextCase::kNull, {}},
        {"refused", true, {Reply("PWD", "550 No.\r\n")}, CFtpAPI::MapReplyCode(550), 550, STextCase::kUntouched, {}},
        {"not connected", false, {}, FTP_E_NOT_CONNECTED, 0, STextCase::kUntouched, {}},
    };
    for (const STextCase& c : cases)
        RunTextCase(c, [](IFtpClientEx* p, BSTR* pbstr, int* pnRes) { return p->GetWorkingDirectory(pbstr, pnRes); });
}

TEST(ClientText, GetFileListHandsOutTheListingOnlyAfterSuccess)
{
    // The two cases without text differ: an empty transfer ending in 226 gives an empty BSTR,
    // while a 202 without any transfer gives null.
    const std::vector<STextCase> cases = {
        {"listing", true, PassiveListing({Transfer("LIST ", kListing)}), S_OK, 226, STextCase::kText,
         std::u16string(kListing.begin(), kListing.end())},
        {"empty listing", true, PassiveListing({Transfer("LIST ", "")}), S_OK, 226, STextCase::kText, u""},
        {"superfluous", true, PassiveListing({Reply("LIST ", "202 Nothing to list.\r\n")}),
         FTP_S_COMMAND_SUPERFLUOUS, 202, STextCase::kNull, {}},
        {"refused", true, PassiveListing({Reply("LIST ", "550 No such folder.\r\n")}), CFtpAPI::MapReplyCode(550),
         550, STextCase::kUntouched, {}},
        {"not connected", false, {}, FTP_E_NOT_CONNECTED, 0, STextCase::kUntouched, {}},
    };
    for (const STextCase& c : cases)
        RunTextCase(c, [](IFtpClientEx* p, BSTR* pbstr, int* pnRes) { return p->GetFileList(nullptr, pbstr, pnRes); });
}

// An empty path is no error: both kinds of empty list the current folder.
TEST(ClientText, GetFileListListsTheCurrentFolderForAnEmptyPath)
{
    // TYPE appears once for three listings, as the type stays set for the connection, while each
    // listing needs its own PASV.
    CFakeFtpServer srv(WithGreeting(
        {Reply("TYPE A N", "200 ok\r\n"), Passive(), Transfer("LIST ", kListing), Passive(),
         Transfer("LIST ", kListing), Passive(), Transfer("LIST pub", "")}));
    {
        CRef<IFtpClientEx> client = ConnectedClient(srv);
        ASSERT_EQ(client->SetDataTransferMode(1), S_OK);
        CBstr empty = MakeBstr(std::u16string()), pub = MakeBstr("pub");
        // The cast gives all three elements the type BSTR. With a bare nullptr the type of the
        // list could not be deduced.
        for (BSTR bstrPath : {static_cast<BSTR>(nullptr), empty.Get(), pub.Get()}) {
            BSTR bstrList = nullptr;
            int nRes = 0;
            EXPECT_EQ(client->GetFileList(bstrPath, &bstrList, &nRes), S_OK);
            EXPECT_EQ(nRes, 226);
            SysFreeString(bstrList);
        }
    }
    Lines commands = srv.Finish();
    // One TYPE plus three pairs of PASV and LIST makes 7, which puts the LIST commands at indexes
    // 2, 4 and 6.
    ASSERT_EQ(commands.size(), 7u);
    EXPECT_EQ(commands[2], "LIST ");
    EXPECT_EQ(commands[4], "LIST ");
    EXPECT_EQ(commands[6], "LIST pub");
    EXPECT_EQ(srv.Failure(), "");
}

}  // namespace
