// The events against the real servers (pyftpdlib, vsftpd and Pure-FTPd, plain and TLS,
// active and passive): the Progress of an upload and a download, the
// dialogue as sent and received, and Cancel from a handler.
#include "EventSinkTestUtil.h"
#include "EngineTestUtil.h"
#include "RealServerTest.h"

#include <algorithm>

namespace {

class RealEvents : public RealServerTest {
protected:
    void SetUp() override
    {
        RealServerTest::SetUp();
        m_client = NewClient();
        ASSERT_TRUE(m_client);
        ASSERT_EQ(m_client->QueryInterface(IID_IFtpClient2, m_client2.ReceiveVoid()), S_OK);
        ASSERT_EQ(m_client2->put_Passive(Passive() ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        m_sink = CEventSink::Create();
        ASSERT_NE(AdviseSink(m_client.Get(), m_sink.Get()), 0u);
        int nRes = 0;
        ASSERT_EQ(m_client->Connect(Bstr(m_server.strAddress), &nRes), S_OK);
        ASSERT_EQ(m_client->Login(Bstr(m_server.strUser), Bstr(m_server.strPassword), &nRes), S_OK);
    }
    void TearDown() override
    {
        if (m_client) {
            EXPECT_EQ(m_client->Disconnect(), S_OK);
        }
    }
    BSTR Bstr(const std::string& str)
    {
        m_strings.push_back(MakeBstr(FromUtf8(str)));
        return m_strings.back().Get();
    }
    // The last ReplyReceived is the reply the call returned, and LastReplyText holds it.
    void ExpectLastReplyIs(int nRes)
    {
        const std::vector<SEvent> replies = m_sink->EventsOf(3);
        ASSERT_FALSE(replies.empty());
        EXPECT_EQ(replies.back().nCode, nRes);
        BSTR bstr = nullptr;
        EXPECT_EQ(m_client2->get_LastReplyText(&bstr), S_OK);
        CBstr text(bstr);
        EXPECT_EQ(Utf8(BstrText(text.Get())), replies.back().strText);
    }

    CComApartment m_apartment;  // first made, last gone
    CRef<IFtpClientEx> m_client;
    CRef<IFtpClient2> m_client2;
    CRef<CEventSink> m_sink;
    std::vector<CBstr> m_strings;
};

TEST_P(RealEvents, AnUploadAndADownloadReportTheirProgressAndDialogue)
{
    const std::uint64_t nSize = 24u << 20;
    const std::string strDir = UniqueName("events");
    CTempDir local;
    WritePatternFile(local.Path("in.bin"), nSize);
    int nRes = 0;
    ASSERT_EQ(m_client->CreateDirectory(Bstr(strDir), &nRes), S_OK);
    const std::string strRemote = strDir + "/data.bin";

    const std::size_t nBefore = m_sink->Events().size();
    ASSERT_EQ(m_client->PutFile(Bstr(local.Path("in.bin")), Bstr(strRemote), &nRes), S_OK);
    ExpectLastReplyIs(nRes);
    std::vector<SEvent> all = m_sink->Events();
    std::vector<SEvent> progress;
    std::vector<std::string> commands;
    for (std::size_t i = nBefore; i < all.size(); ++i) {
        if (all[i].dispid == 1)
            progress.push_back(all[i]);
        if (all[i].dispid == 2)
            commands.push_back(all[i].strText);
    }
    ExpectProgressOfTransfer(progress, nSize, static_cast<double>(nSize));
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "STOR " + strRemote);
    EXPECT_EQ(FileDigest(LocalPath(strRemote)), FileDigest(local.Path("in.bin")));

    const std::size_t nAfterUpload = m_sink->Events().size();
    ASSERT_EQ(m_client->GetFile(Bstr(strRemote), Bstr(local.Path("out.bin")), &nRes), S_OK);
    ExpectLastReplyIs(nRes);
    all = m_sink->Events();
    progress.clear();
    commands.clear();
    for (std::size_t i = nAfterUpload; i < all.size(); ++i) {
        if (all[i].dispid == 1)
            progress.push_back(all[i]);
        if (all[i].dispid == 2)
            commands.push_back(all[i].strText);
    }
    ExpectProgressOfTransfer(progress, nSize, static_cast<double>(nSize));
    EXPECT_EQ(commands.back(), "RETR " + strRemote);
    EXPECT_EQ(FileDigest(local.Path("out.bin")), FileDigest(local.Path("in.bin")));

    // The greeting first; the login's commands, the password masked.
    all = m_sink->Events();
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[0].dispid, 3);
    const std::vector<std::string> sent = m_sink->Commands();
    const auto itUser = std::find(sent.begin(), sent.end(), "USER " + m_server.strUser);
    ASSERT_NE(itUser, sent.end());
    ASSERT_NE(itUser + 1, sent.end());
    EXPECT_EQ(*(itUser + 1), "PASS ****");
    for (const SEvent& e : all) {
        EXPECT_TRUE(e.bWellFormed) << e.dispid << " " << e.strText;
        EXPECT_EQ(e.strText.find(m_server.strPassword), std::string::npos);
        EXPECT_EQ(e.thread, std::this_thread::get_id());
    }
}

TEST_P(RealEvents, CancelFromAHandlerStopsALargeDownloadAndAnUpload)
{
    const std::uint64_t nSize = 256u << 20;
    const std::string strDir = UniqueName("eventscancel");
    CTempDir local;
    int nRes = 0;
    ASSERT_EQ(m_client->CreateDirectory(Bstr(strDir), &nRes), S_OK);
    WritePatternFile(LocalPath(strDir + "/big.bin"), nSize);
    WritePatternFile(local.Path("up.bin"), nSize);
    m_sink->SetHandler([](const SEvent& e, VARIANT_BOOL* pbCancel) {
        if (e.dispid == 1 && e.dDone > 0)
            *pbCancel = VARIANT_TRUE;
    });
    EXPECT_EQ(m_client->GetFile(Bstr(strDir + "/big.bin"), Bstr(local.Path("down.bin")), &nRes),
              FTP_E_TRANSFER_ABORTED);
    EXPECT_FALSE(LocalPathExists(local.Path("down.bin")));
    // Pure-FTPd takes the whole upload over loopback within one progress
    // interval (about 80 ms): no report comes before its end to cancel from.
    const bool bUploadTooFast = ServerName() == "pureftpd";
    if (!bUploadTooFast) {
        EXPECT_EQ(m_client->PutFile(Bstr(local.Path("up.bin")), Bstr(strDir + "/up.bin"), &nRes),
                  FTP_E_TRANSFER_ABORTED);
    }
    m_sink->SetHandler(nullptr);
    EXPECT_EQ(m_client->NoOperation(&nRes), S_OK);  // the connection is still in step
    EXPECT_EQ(nRes, 200);
    if (bUploadTooFast)
        GTEST_SKIP() << "the upload half: Pure-FTPd takes 256 MiB within one progress interval";
}

FTP_REAL_SERVER_SUITE(RealEvents);

}  // namespace
