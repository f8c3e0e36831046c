// Hashes against the real servers: neither vsftpd nor pyftpdlib knows HASH
// or the X commands, so every algorithm is FTP_E_NOT_SUPPORTED, nothing is
// asked twice, and the connection goes on; ProFTPD with mod_digest gives
// every value by HASH.
#include "EngineTestUtil.h"
#include "RealServerTest.h"

namespace {

class RealHash : public RealServerTest {
protected:
    void SetUp() override
    {
        RealServerTest::SetUp();
        m_ftp.SetDataTransferMode(Passive() ? 1 : 0);
        int nRes = 0;
        ASSERT_EQ(m_ftp.Connect(m_server.strAddress.c_str(), &nRes), S_OK);
        ASSERT_EQ(m_ftp.Login(m_server.strUser.c_str(), m_server.strPassword.c_str(), &nRes), S_OK);
    }
    void TearDown() override { m_ftp.Disconnect(); }

    CFtpAPI m_ftp;
};

TEST_P(RealHash, ServerWithoutHashCommandsIsNotSupported)
{
    const char* pszName = "known/gamma with spaces.txt";
    std::string strHex = "untouched";
    int nRes = 0;
    EXPECT_EQ(m_ftp.GetFileHash(pszName, "", &strHex, &nRes), FTP_E_NOT_SUPPORTED);
    EXPECT_GE(nRes, 500);  // the last refusal
    for (const char* pszAlgorithm : {"", "SHA-256", "SHA-1", "MD5", "CRC32"}) {
        EXPECT_EQ(m_ftp.GetFileHash(pszName, pszAlgorithm, &strHex, &nRes), FTP_E_NOT_SUPPORTED) << pszAlgorithm;
        EXPECT_EQ(nRes, 0) << pszAlgorithm;  // nothing sent again
    }
    EXPECT_EQ(strHex, "untouched");
    EXPECT_EQ(m_ftp.NoOperation(&nRes), S_OK);
    // The same file hashed locally, where the server keeps it.
    EXPECT_EQ(CFtpAPI::HashLocalFile(LocalPath(pszName).c_str(), "SHA-256", &strHex), S_OK);
    EXPECT_EQ(strHex, "0cd0bf930677960951dda8588edcb6b293c0c3b26ef3ba72cddff4ddfc6822c7");
    EXPECT_EQ(CFtpAPI::HashLocalFile(LocalPath(pszName).c_str(), "CRC32", &strHex), S_OK);
    EXPECT_EQ(strHex, "a5bb3071");
}

FTP_REAL_SERVER_SUITE(RealHash);

TEST(ProftpdHash, HashGivesTheValueOfEveryAlgorithm)
{
    SRealServer server;
    if (!FindRealServer("proftpd", &server))
        GTEST_SKIP() << "ProFTPD is not unpacked (tools/setup)";
    CFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(server.strAddress.c_str(), &nRes), S_OK);
    ASSERT_EQ(ftp.Login(server.strUser.c_str(), server.strPassword.c_str(), &nRes), S_OK);
    const char* pszName = "known/gamma with spaces.txt";
    const struct {
        const char* pszAlgorithm;
        const char* pszHex;
    } cases[] = {
        {"SHA-256", "0cd0bf930677960951dda8588edcb6b293c0c3b26ef3ba72cddff4ddfc6822c7"},
        {"SHA-1", "29522e73f5c67d3fff39d936ae0bb542db8b05b5"},
        {"MD5", "bbf1c77538f97ceeb1e03126edaa3594"},
        {"CRC32", "a5bb3071"},
        {"SHA-1", "29522e73f5c67d3fff39d936ae0bb542db8b05b5"},  // back to the one in force at first
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszAlgorithm);
        std::string strHex, strLocal, strUsed;
        EXPECT_EQ(ftp.GetFileHash(pszName, t.pszAlgorithm, &strHex, &nRes, &strUsed), S_OK);
        EXPECT_EQ(nRes, 213);
        EXPECT_EQ(strHex, t.pszHex);
        EXPECT_EQ(strUsed, t.pszAlgorithm);
        EXPECT_NE(ftp.LastReplyText().find(std::string("213 ") + t.pszAlgorithm + " 0-10000 "), std::string::npos)
            << ftp.LastReplyText();
        EXPECT_EQ(CFtpAPI::HashLocalFile((server.strRoot + "/" + pszName).c_str(), t.pszAlgorithm, &strLocal), S_OK);
        EXPECT_EQ(strLocal, t.pszHex);
    }
    // The server offers SHA-512 too, which is not among ours.
    std::string strHex, strUsed;
    EXPECT_EQ(ftp.GetFileHash(pszName, "", &strHex, &nRes, &strUsed), S_OK);
    EXPECT_EQ(strUsed, "SHA-256");
    EXPECT_EQ(strHex, cases[0].pszHex);
    EXPECT_EQ(ftp.GetFileHash("known/not there", "MD5", &strHex, &nRes), FTP_E_FILE_NOT_FOUND);
    EXPECT_EQ(nRes, 550);
    EXPECT_EQ(ftp.GetFileHash("known/beta.bin", "MD5", &strHex, &nRes), S_OK);  // empty
    EXPECT_EQ(strHex, "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
