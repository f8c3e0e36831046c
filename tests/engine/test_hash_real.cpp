// Hashes against the real servers: neither vsftpd nor pyftpdlib knows HASH
// or the X commands, so every algorithm is FTP_E_NOT_SUPPORTED, nothing is
// asked twice, and the connection goes on.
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

}  // namespace
