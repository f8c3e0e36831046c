// IFtpClient3's checksums against the real servers: verified transfers
// everywhere (by size where the server gives no hash, and then no hash at
// all), and ProFTPD's every algorithm equal to the local file's.
#include <gtest/gtest.h>

#include <string>

#include "ComTestUtil.h"
#include "EngineTestUtil.h"
#include "RealServerTest.h"

namespace {

CRef<IFtpClient3> Client3(IFtpClientEx* p)
{
    CRef<IFtpClient3> client;
    EXPECT_EQ(p->QueryInterface(IID_IFtpClient3, client.ReceiveVoid()), S_OK);
    return client;
}

// The (ASCII) text a call gave, freeing it; "(null)" for none.
std::string TakeText(BSTR bstr)
{
    CBstr owned(bstr);
    if (!bstr)
        return "(null)";
    const std::u16string text = BstrText(owned.Get());
    return std::string(text.begin(), text.end());
}

// The real servers through the interface: verified transfers (by size
// where the server gives no hash), and each algorithm where it does.
class RealClient3Hash : public RealServerTest {
protected:
    void SetUp() override
    {
        RealServerTest::SetUp();
        Start(m_server);
    }
    void Start(const SRealServer& server)
    {
        m_ex = NewClient();
        ASSERT_TRUE(m_ex);
        m_c = Client3(m_ex.Get());
        ASSERT_EQ(m_ex->SetDataTransferMode(Passive() ? 1 : 0), S_OK);
        ASSERT_EQ(m_c->put_VerifyTransfers(VARIANT_TRUE), S_OK);
        int nRes = 0;
        ASSERT_EQ(m_ex->Connect(MakeBstr(server.strAddress).Get(), &nRes), S_OK);
        ASSERT_EQ(m_ex->Login(MakeBstr(server.strUser).Get(), MakeBstr(server.strPassword).Get(), &nRes), S_OK);
    }
    void TearDown() override
    {
        if (m_ex) {
            EXPECT_EQ(m_ex->Disconnect(), S_OK);
        }
    }
    // A verified upload and download of a fresh file; its local copy's hash.
    void UpAndDown(const std::string& strRemote)
    {
        const std::string strData = PatternBytes(200000, 72);
        WriteLocalFile(m_dir.Path("up"), strData);
        int nRes = 0;
        EXPECT_EQ(m_ex->PutFile(MakeBstr(m_dir.Path("up")).Get(), MakeBstr(strRemote).Get(), &nRes), S_OK);
        EXPECT_EQ(nRes, 226);
        EXPECT_EQ(m_ex->GetFile(MakeBstr(strRemote).Get(), MakeBstr(m_dir.Path("down")).Get(), &nRes), S_OK);
        EXPECT_EQ(nRes, 226);
        EXPECT_TRUE(ReadLocalFile(m_dir.Path("down")) == strData);
    }

    CRef<IFtpClientEx> m_ex;
    CRef<IFtpClient3> m_c;
    CTempDir m_dir;
};

TEST_P(RealClient3Hash, VerifiesBySizeAndGivesNoHash)
{
    UpAndDown(UniqueName("hash"));
    BSTR bstrHex = nullptr;
    int nRes = 0;
    EXPECT_EQ(m_c->GetFileHash(MakeBstr(UniqueName("hash")).Get(), nullptr, &bstrHex, &nRes), FTP_E_NOT_SUPPORTED);
    EXPECT_EQ(nRes, 0);  // refused during the first verification, not asked again
    EXPECT_EQ(bstrHex, nullptr);
}

FTP_REAL_SERVER_SUITE(RealClient3Hash);

class ProftpdClient3Hash : public RealClient3Hash {
protected:
    void SetUp() override
    {
        SRealServer server;
        if (!FindRealServer("proftpd", &server))
            GTEST_SKIP() << "ProFTPD is not unpacked (tools/setup)";
        RealClient3Hash::SetUp();
    }
};

TEST_P(ProftpdClient3Hash, GivesEveryAlgorithmAndVerifiesByHash)
{
    const std::string strName = UniqueName("hash");
    UpAndDown(strName);
    for (const char* pszAlgorithm : {"SHA-256", "SHA-1", "MD5", "CRC32", ""}) {
        SCOPED_TRACE(pszAlgorithm);
        BSTR bstrServer = nullptr, bstrLocal = nullptr;
        int nRes = 0;
        EXPECT_EQ(m_c->GetFileHash(MakeBstr(strName).Get(), MakeBstr(pszAlgorithm).Get(), &bstrServer, &nRes), S_OK);
        EXPECT_EQ(nRes, 213);
        EXPECT_EQ(m_c->HashLocalFile(MakeBstr(m_dir.Path("down")).Get(), MakeBstr(pszAlgorithm).Get(), &bstrLocal),
                  S_OK);
        const std::string strServer = TakeText(bstrServer);
        EXPECT_EQ(strServer, TakeText(bstrLocal));
        EXPECT_EQ(strServer.size(), *pszAlgorithm == 'S' && pszAlgorithm[4] == '1' ? 40u
                                    : *pszAlgorithm == 'M'                          ? 32u
                                    : *pszAlgorithm == 'C'                          ? 8u
                                                                                    : 64u);
    }
    // The upload was verified by HASH: the last reply a HASH of SHA-256.
    BSTR bstrText = nullptr;
    CRef<IFtpClient2> c2;
    ASSERT_EQ(m_ex->QueryInterface(IID_IFtpClient2, c2.ReceiveVoid()), S_OK);
    int nRes = 0;
    EXPECT_EQ(m_ex->PutFile(MakeBstr(m_dir.Path("up")).Get(), MakeBstr(strName).Get(), &nRes), S_OK);
    ASSERT_EQ(c2->get_LastReplyText(&bstrText), S_OK);
    EXPECT_NE(TakeText(bstrText).find("213 SHA-256 0-200000 "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modes, ProftpdClient3Hash, ::testing::Combine(::testing::Values("proftpd"), ::testing::Bool()),
                         RealServerParamName);

}  // namespace
