// The operations that return at once against the real servers (pyftpdlib
// and vsftpd, plain and TLS, active and passive): each start moves the same
// bytes as its blocking twin would, reports through Completed and the
// results, and leaves the connection ready for the next command.
#include "EventSinkTestUtil.h"
#include "EngineTestUtil.h"
#include "RealServerTest.h"

namespace {

class RealAsync : public RealServerTest {
protected:
    void SetUp() override
    {
        RealServerTest::SetUp();
        CRef<IFtpClientEx> client = NewClient();
        ASSERT_TRUE(client);
        ASSERT_EQ(client->QueryInterface(IID_IFtpClient3, m_client.ReceiveVoid()), S_OK);
        ASSERT_EQ(m_client->put_Passive(Passive() ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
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

    CComApartment m_apartment;  // first made, last gone
    CRef<IFtpClient3> m_client;
    CRef<CEventSink> m_sink;
    std::vector<CBstr> m_strings;
};

// Each start in turn: a whole upload, a resumed upload from half of it, a
// whole download and a resumed download from a quarter; the bytes agree and
// each ends with its own Completed.
TEST_P(RealAsync, EachStartMovesTheBytesItsTwinWould)
{
    const std::uint64_t nSize = 6u << 20;
    const std::string strDir = UniqueName("async");
    CTempDir local;
    WritePatternFile(local.Path("source.bin"), nSize);
    const std::string strSource = ReadLocalFile(local.Path("source.bin"));
    int nRes = 0;
    ASSERT_EQ(m_client->CreateDirectory(Bstr(strDir), &nRes), S_OK);
    // The half on the server is the server's own, so that it may append to it.
    WriteLocalFile(local.Path("half.bin"), strSource.substr(0, nSize / 2));
    ASSERT_EQ(m_client->PutFile(Bstr(local.Path("half.bin")), Bstr(strDir + "/half.bin"), &nRes), S_OK);
    WriteLocalFile(local.Path("quarter.bin"), strSource.substr(0, nSize / 4));

    using Method = HRESULT (STDMETHODCALLTYPE IFtpClient3::*)(BSTR, BSTR, int*);
    struct SCase {
        const char* pszOperation;
        Method start;
        bool bUpload;
        std::string strRemote, strLocal;
    };
    const SCase cases[] = {
        {"PutFile", &IFtpClient3::StartPutFile, true, strDir + "/whole.bin", local.Path("source.bin")},
        {"ResumePutFile", &IFtpClient3::StartResumePutFile, true, strDir + "/half.bin", local.Path("source.bin")},
        {"GetFile", &IFtpClient3::StartGetFile, false, strDir + "/whole.bin", local.Path("down.bin")},
        {"ResumeFile", &IFtpClient3::StartResumeFile, false, strDir + "/whole.bin", local.Path("quarter.bin")},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszOperation);
        const std::size_t nCompletedBefore = m_sink->EventsOf(6).size();
        BSTR remote = Bstr(c.strRemote), localName = Bstr(c.strLocal);
        nRes = 77;
        ASSERT_EQ(c.bUpload ? (m_client.Get()->*c.start)(localName, remote, &nRes)
                            : (m_client.Get()->*c.start)(remote, localName, &nRes),
                  S_OK);
        EXPECT_EQ(nRes, 0);
        VARIANT_BOOL bDone = VARIANT_FALSE;
        ASSERT_EQ(m_client->Wait(60000, &bDone), S_OK);
        ASSERT_EQ(bDone, VARIANT_TRUE);
        LONG hr = -1, nReply = 0;
        EXPECT_EQ(m_client->get_AsyncResult(&hr), S_OK);
        EXPECT_EQ(m_client->get_AsyncReplyCode(&nReply), S_OK);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(nReply, 226);
        const std::vector<SEvent> completed = m_sink->EventsOf(6);
        ASSERT_EQ(completed.size(), nCompletedBefore + 1);
        EXPECT_EQ(completed.back().strText, c.pszOperation);
        EXPECT_EQ(completed.back().nResult, S_OK);
        EXPECT_EQ(completed.back().nCode, 226);
        const std::string strTarget = c.bUpload ? LocalPath(c.strRemote) : c.strLocal;
        EXPECT_EQ(FileDigest(strTarget), FileDigest(local.Path("source.bin")));
    }
    EXPECT_EQ(m_client->NoOperation(&nRes), S_OK);  // ready for the next command
    EXPECT_EQ(nRes, 200);
}

FTP_REAL_SERVER_SUITE(RealAsync);

}  // namespace
