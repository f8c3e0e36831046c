// Hostile servers: what they send stays data. A huge listing, names full of
// control characters or very long, and reply text built to smuggle a second
// command onto the control connection. (Data connections announced for
// another host, and foreign active-mode peers, are refused in the engine's
// own suites.)
#include <memory>

#include "ComTestUtil.h"
#include "EngineTestUtil.h"

using namespace fake;

namespace {

// Plays servers that send oversized or odd data and checks that the client hands it on unchanged
// or refuses to send it back. The listing tests append the steps built here to a greeting and
// supply only a function that writes the data; the steps cover the type, the passive connection
// and the transfer around it. Two tests push over 100 MiB, one through the engine's GetFileList
// and one through the COM enumeration. The last test needs no listing: it feeds a reply's text
// back as an argument.
std::vector<CFakeFtpServer::Step> ListingSteps(std::function<void(CFakeSession&)> sendData)
{
    // sendData is captured by value because the step runs after this function has returned. What
    // the tests' own lambdas capture by reference must still outlive the server.
    return {Reply("TYPE A N", "200 ok\r\n"), Passive(), Do([sendData](CFakeSession& s) {
                s.ReadCommand();
                s.OpenData();
                s.Send("150 Here it comes.\r\n");
                sendData(s);
                s.CloseData();
                s.Send("226 Done.\r\n");
            })};
}

CRef<IFtpClientEx> PassiveClient(CFakeFtpServer& srv)
{
    CRef<IFtpClientEx> client = ConnectedClient(srv);
    client->SetDataTransferMode(1);
    return client;
}

TEST(Hostile, AHundredMebibyteListingIsTakenWhole)
{
    const std::string strLine = "-rw-r--r-- 1 ftp ftp 1 Jan 1 2020 " + std::string(60, 'n') + "\r\n";
    // A line is 34 + 60 + 2 = 96 bytes, so 104857600 / 96 + 1 gives 1092267 lines, just over 100
    // MiB.
    const std::size_t nLines = (100u << 20) / strLine.size() + 1;
    auto sendData = [&](CFakeSession& s) {
        std::string strBlock;
        for (int i = 0; i < 1000; ++i)
            strBlock += strLine;
        for (std::size_t n = 0; n < nLines; n += 1000)
            s.DataSend(strBlock);
    };
    std::vector<CFakeFtpServer::Step> script{Send(kGreeting)};
    for (auto& step : ListingSteps(sendData))
        script.push_back(step);
    CFakeFtpServer srv(script);
    CFtpAPI ftp;
    int nRes = 0;
    ftp.SetDataTransferMode(1);
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    char* psz = nullptr;
    ASSERT_EQ(ftp.GetFileList("", &psz, &nRes), S_OK);
    // The caller owns the returned text, an array released with delete[].
    std::unique_ptr<char[]> text(psz);
    // The lines go out in blocks of 1000, so the count is rounded up: 1092267 becomes 1093000
    // lines, or 104928000 bytes.
    EXPECT_EQ(std::char_traits<char>::length(psz), ((nLines + 999) / 1000) * 1000 * strLine.size());
}

TEST(Hostile, TheEnumerationWalksAHundredMebibyteListing)
{
    if (kUnderWine)
        GTEST_SKIP() << "a 32-bit process holds the listing, not three copies of it";
    const std::string strLine = "-rw-r--r-- 1 ftp ftp 1 Jan 1 2020 " + std::string(60, 'n') + "\r\n";
    std::string strBlock;
    for (int i = 0; i < 1000; ++i)
        strBlock += strLine;
    // A block is 96000 bytes; 104857600 / 96000 is 1092, and one more makes 1093 blocks, so
    // 1093000 entries are expected.
    const int nBlocks = static_cast<int>((100u << 20) / strBlock.size()) + 1;
    std::vector<CFakeFtpServer::Step> script{Send(kGreeting)};
    for (auto& step : ListingSteps([&](CFakeSession& s) {
             for (int i = 0; i < nBlocks; ++i)
                 s.DataSend(strBlock);
         }))
        script.push_back(step);
    CFakeFtpServer srv(script);
    CRef<IFtpClientEx> client = PassiveClient(srv);
    FtpFileAttributes a{};
    int nStatus = 9, nEntries = 0;
    HRESULT hr = client->FFirstFile(nullptr, &a, &nStatus);
    while (hr == S_OK && nStatus == 0) {
        ++nEntries;
        SysFreeString(a.bstrFileName);
        // The name was freed above, so the pointer is cleared before the struct is used again.
        a.bstrFileName = nullptr;
        hr = client->FNextFile(&a, &nStatus);
    }
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(nStatus, 1);
    EXPECT_EQ(nEntries, nBlocks * 1000);
}

TEST(Hostile, NamesWithControlCharactersOrOfAnyLengthComeWhole)
{
    // 65536 characters, one more than a 16-bit length can hold.
    const std::string strLong(64 * 1024, 'L');
    // An escape sequence, control bytes, a tab and DEL. All are below 0x80, so widening them one
    // by one below gives the same text as decoding them.
    const std::string strControl = "esc\x1b[2Jbell\x01\x02\ttab\x7f";
    const std::string strListing = "-rw-r--r-- 1 a b 1 Jan 1 2020 " + strControl + "\r\n" +
                                   "-rw-r--r-- 1 a b 1 Jan 1 2020 " + strLong + "\r\n";
    std::vector<CFakeFtpServer::Step> script{Send(kGreeting)};
    for (auto& step : ListingSteps([&](CFakeSession& s) { s.DataSend(strListing); }))
        script.push_back(step);
    CFakeFtpServer srv(script);
    CRef<IFtpClientEx> client = PassiveClient(srv);
    FtpFileAttributes a{};
    int nStatus = 9;
    ASSERT_EQ(client->FFirstFile(nullptr, &a, &nStatus), S_OK);
    EXPECT_EQ(BstrText(a.bstrFileName), std::u16string(strControl.begin(), strControl.end()));
    SysFreeString(a.bstrFileName);
    ASSERT_EQ(client->FNextFile(&a, &nStatus), S_OK);
    EXPECT_EQ(BstrText(a.bstrFileName), std::u16string(strLong.begin(), strLong.end()));
    SysFreeString(a.bstrFileName);
}

// A directory name that holds a line end (an unquoted PWD reply keeps its
// CR LF) is refused when a host hands it back: it never ends a command line early.
TEST(Hostile, ReplyTextCannotSmuggleACommand)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("PWD", "257 /dir\r\nDELE victim\r\n")});
    {
        CRef<IFtpClientEx> client = ConnectedClient(srv);
        BSTR bstrDir = nullptr;
        int nRes = 0;
        ASSERT_EQ(client->GetWorkingDirectory(&bstrDir, &nRes), S_OK);
        CBstr dir(bstrDir);
        // Makes sure the name really carries the line end; otherwise the refusals below would
        // prove nothing.
        EXPECT_NE(BstrText(dir.Get()).find(u"\r\nDELE"), std::u16string::npos);
        EXPECT_EQ(client->SetWorkingDirectory(dir.Get(), &nRes), E_INVALIDARG);
        EXPECT_EQ(nRes, 0);
        EXPECT_EQ(client->DeleteFile(dir.Get(), &nRes), E_INVALIDARG);
        EXPECT_EQ(client->RenameFile(dir.Get(), MakeBstr("x").Get(), &nRes), E_INVALIDARG);
    }
    // PWD alone was received, so the three refused calls stopped before anything was sent. The
    // inner block has released the client by now.
    EXPECT_EQ(srv.Finish(), std::vector<std::string>{"PWD"});
}

}  // namespace
