// Calls that reach the engine: the argument order handed over, the result
// passed back unchanged, the data-transfer mode and Abort.
#include "ComTestUtil.h"
#include "EngineTestUtil.h"

using namespace fake;
using Lines = std::vector<std::string>;

namespace {

// The server's record at the end proves the argument order: with the two strings of Login swapped
// it would read USER secret, PASS bob.
TEST(ClientCalls, PassTheirArgumentsInParameterOrderAndTheEngineResultBack)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("USER bob", "331 Password please.\r\n"),
                        Reply("PASS secret", "230 Welcome.\r\n"), Reply("FEAT", "502 No features.\r\n"),
                        Reply("USER amy", "331 Password please.\r\n"),
                        Reply("PASS pw", "530 No.\r\n"), Reply("NOOP", "421 Going down.\r\n"),
                        Reply("QUIT", "221 Bye.\r\n")});
    {
        CRef<IFtpClientEx> client = NewClient();
        EXPECT_EQ(client->IsConnected(), E_FAIL);
        // Not a possible reply code, so the 220 below must come from the greeting.
        int nRes = -5;
        ASSERT_EQ(client->Connect(MakeBstr(srv.Address()).Get(), &nRes), S_OK);
        EXPECT_EQ(nRes, 220);
        EXPECT_EQ(client->IsConnected(), S_OK);
        // An accepted login is followed by FEAT, which is why the script has it after the 230. The
        // later PASS, refused with 530, is followed directly by NOOP.
        EXPECT_EQ(client->Login(MakeBstr("bob").Get(), MakeBstr("secret").Get(), &nRes), S_OK);
        EXPECT_EQ(nRes, 230);
        // A 331 is reported with a code of its own instead of S_OK, so the caller knows that the
        // login is not complete yet.
        EXPECT_EQ(client->SetUserName(MakeBstr("amy").Get(), &nRes), FTP_S_PASSWORD_REQUIRED);
        // The expected value comes from the engine's own mapping, so the test states that the
        // result is passed through, whatever HRESULT the engine gives a 530.
        EXPECT_EQ(client->SetPassword(MakeBstr("pw").Get(), &nRes), CFtpAPI::MapReplyCode(530));
        EXPECT_EQ(nRes, 530);
        EXPECT_EQ(client->NoOperation(&nRes), CFtpAPI::MapReplyCode(421));
        EXPECT_EQ(nRes, 421);
        // Disconnect still sends QUIT after the 421, as the recorded commands show.
        EXPECT_EQ(client->Disconnect(), S_OK);
        EXPECT_EQ(client->IsConnected(), E_FAIL);
    }
    EXPECT_EQ(srv.Finish(), (Lines{"USER bob", "PASS secret", "FEAT", "USER amy", "PASS pw", "NOOP", "QUIT"}));
}

// The upload takes the local name first, both downloads the remote name first.
TEST(ClientCalls, TransfersPassTheirNamesInParameterOrder)
{
    CTempDir dir;
    const std::string strLocal = dir.Path("transfer.bin");
    const std::string strData = "some file contents";
    CFakeFtpServer srv({Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Passive(),
                        Do([&](CFakeSession& s) {
                            // A mismatch is recorded with Fail and comes out through srv.Failure()
                            // at the end of the test.
                            if (s.ReadCommand() != "RETR remote.bin")
                                s.Fail("expected RETR remote.bin");
                            s.OpenData();
                            s.Send("150 Here it comes.\r\n");
                            s.DataSend(strData);
                            // In FTP's stream mode the end of the data connection is the end of
                            // the file, so it is closed before the 226.
                            s.CloseData();
                            s.Send("226 Done.\r\n");
                        }),
                        Passive(),  // binary is in force already
                        Do([&](CFakeSession& s) {
                            if (s.ReadCommand() != "STOR copy.bin")
                                s.Fail("expected STOR copy.bin");
                            s.OpenData();
                            s.Send("150 Go ahead.\r\n");
                            // The upload sends the file that the download wrote, so a match proves
                            // the contents in both directions.
                            if (s.DataReceiveAll() != strData)
                                s.Fail("the upload is not the file");
                            s.Send("226 Stored.\r\n");
                        })});
    {
        CRef<IFtpClientEx> client = ConnectedClient(srv);
        ASSERT_EQ(client->SetDataTransferMode(1), S_OK);
        int nRes = 0;
        // Has to run before PutFile, which reads the local file made here.
        EXPECT_EQ(client->GetFileSimple(MakeBstr("remote.bin").Get(), MakeBstr(strLocal).Get(), &nRes), S_OK);
        EXPECT_EQ(nRes, 226);
        EXPECT_EQ(client->PutFile(MakeBstr(strLocal).Get(), MakeBstr("copy.bin").Get(), &nRes), S_OK);
        EXPECT_EQ(nRes, 226);
    }
    srv.Finish();
    EXPECT_EQ(srv.Failure(), "");
}

TEST(ClientCalls, SetDataTransferModeSelectsPassiveForEveryNonZeroValue)
{
    // The values 2 and -1 would fail if the mode were compared with 1 instead of with zero.
    const struct {
        LONG usePassiveMode;
        bool bPassive;
    } cases[] = {{0, false}, {1, true}, {2, true}, {-1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usePassiveMode);
        std::vector<CFakeFtpServer::Step> script{Send(kGreeting)};
        // The order of the commands depends on the mode: passive sends TYPE before asking for the
        // data connection, active sends PORT first and TYPE after it.
        if (c.bPassive)
            script.insert(script.end(), {Reply("TYPE A N", "200 ok\r\n"), Passive()});
        else
            script.insert(script.end(), {Port(), Reply("TYPE A N", "200 ok\r\n")});
        script.push_back(Transfer("LIST ", "x\r\n"));
        CFakeFtpServer srv(script);
        {
            CRef<IFtpClientEx> client = ConnectedClient(srv);
            EXPECT_EQ(client->SetDataTransferMode(c.usePassiveMode), S_OK);
            BSTR bstrList = nullptr;
            int nRes = 0;
            // The null folder is allowed and gives the command LIST with nothing after the space,
            // as scripted above.
            EXPECT_EQ(client->GetFileList(nullptr, &bstrList, &nRes), S_OK);
            EXPECT_EQ(BstrText(bstrList), u"x\r\n");
            // A BSTR returned through an out-parameter belongs to the caller.
            SysFreeString(bstrList);
        }
        srv.Finish();
        EXPECT_EQ(srv.Failure(), "");
    }
}

TEST(ClientCalls, AbortLeavesPnResAloneAndSendsNothing)
{
    CFakeFtpServer srv({Send(kGreeting)});
    {
        CRef<IFtpClientEx> client = ConnectedClient(srv);
        // A preset value that must survive: Abort reports success only through its HRESULT.
        int nRes = 4321;
        EXPECT_EQ(client->Abort(&nRes), S_OK);
        EXPECT_EQ(nRes, 4321);
    }
    EXPECT_EQ(srv.Finish(), Lines());
}

TEST(ClientCalls, GetTransferStatusReportsZeroBeforeAnyTransfer)
{
    CRef<IFtpClientEx> client = NewClient();
    // Preset to 5, so that the zeros must have been written by the call. No server is needed,
    // since the client never connects.
    unsigned int dwPercent = 5, dwBytes = 5;
    EXPECT_EQ(client->GetTransferStatus(&dwPercent, &dwBytes), S_OK);
    EXPECT_EQ(dwPercent, 0u);
    EXPECT_EQ(dwBytes, 0u);
}

}  // namespace
