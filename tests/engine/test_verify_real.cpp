// Verified transfers against the real servers. pyftpdlib and vsftpd give
// no hash: each transfer is verified by SIZE, the X commands refused once
// on the connection and never sent again. ProFTPD with mod_digest gives
// SHA-256 by HASH, which every transfer is verified by, also a resumed one,
// whose part there before counts: a local part that differs fails it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "EngineTestUtil.h"
#include "RealServerTest.h"

namespace {

// The commands and notes of an engine.
class CRecorder : public IFtpObserver {
public:
    void OnCommandSent(const char* pszLine) override { m_commands.emplace_back(pszLine); }
    void OnReplyReceived(int, const char*, std::size_t) override {}
    bool OnProgress(std::uint64_t, std::uint64_t, std::uint32_t) override { return false; }
    void OnNote(const char* pszLine) override { m_notes.emplace_back(pszLine); }

    // How many commands begin with pszStart, and notes with pszNote.
    long Commands(const char* pszStart) const { return Count(m_commands, pszStart); }
    long Notes(const char* pszStart) const { return Count(m_notes, pszStart); }

private:
    static long Count(const std::vector<std::string>& lines, const char* pszStart)
    {
        return static_cast<long>(std::count_if(lines.begin(), lines.end(), [&](const std::string& s) {
            return s.rfind(pszStart, 0) == 0;
        }));
    }
    std::vector<std::string> m_commands;
    std::vector<std::string> m_notes;
};

// Each transfer verified: a download, a plain one, an upload, a resumed
// download and a resumed upload (of a part uploaded first, also verified).
// Gives the number of verified transfers.
long RunVerifiedTransfers(CFtpAPI& ftp, const std::string& strRemote, const std::string& strServerPath,
                          const CTempDir& dir)
{
    const std::string strData = PatternBytes(300000, 91);
    WriteLocalFile(strServerPath, strData);
    int nRes = 0;
    const std::string strDown = dir.Path("down"), strUp = strRemote + ".up";
    EXPECT_EQ(ftp.GetFile(strRemote.c_str(), strDown.c_str(), &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    EXPECT_TRUE(ReadLocalFile(strDown) == strData);
    EXPECT_EQ(ftp.GetFileSimple(strRemote.c_str(), strDown.c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.PutFile(strDown.c_str(), strUp.c_str(), &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    WriteLocalFile(strDown, strData.substr(0, 100000));
    EXPECT_EQ(ftp.ResumeFile(strRemote.c_str(), strDown.c_str(), &nRes), S_OK);
    EXPECT_TRUE(ReadLocalFile(strDown) == strData);
    const std::string strPart = dir.Path("part"), strUp2 = strRemote + ".up2";
    WriteLocalFile(strPart, strData.substr(0, 123456));
    EXPECT_EQ(ftp.PutFile(strPart.c_str(), strUp2.c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.ResumePutFile(strDown.c_str(), strUp2.c_str(), &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    return 6;
}

class RealVerify : public RealServerTest {
protected:
    void SetUp() override
    {
        RealServerTest::SetUp();
        m_ftp.SetDataTransferMode(Passive() ? 1 : 0);
        m_ftp.SetObserver(&m_recorder);
        m_ftp.SetVerifyTransfers(true);
        int nRes = 0;
        ASSERT_EQ(m_ftp.Connect(m_server.strAddress.c_str(), &nRes), S_OK);
        ASSERT_EQ(m_ftp.Login(m_server.strUser.c_str(), m_server.strPassword.c_str(), &nRes), S_OK);
    }
    void TearDown() override
    {
        m_ftp.Disconnect();
        m_ftp.SetObserver(nullptr);
    }

    CRecorder m_recorder;
    CFtpAPI m_ftp;
    CTempDir m_dir;
};

TEST_P(RealVerify, EveryTransferIsVerifiedBySize)
{
    const std::string strName = UniqueName("verify");
    const long nTransfers = RunVerifiedTransfers(m_ftp, strName, LocalPath(strName), m_dir);
    EXPECT_EQ(m_recorder.Notes("verified by size: "), nTransfers);
    EXPECT_EQ(m_recorder.Notes("verification failed"), 0);
    // Each X command went out once, for the first transfer.
    for (const char* pszCommand : {"XSHA256 ", "XSHA1 ", "XMD5 ", "XCRC "})
        EXPECT_EQ(m_recorder.Commands(pszCommand), 1) << pszCommand;
    EXPECT_EQ(m_recorder.Commands("HASH "), 0);
    EXPECT_TRUE(ReadLocalFile(LocalPath(strName + ".up")) == ReadLocalFile(LocalPath(strName)));
    EXPECT_TRUE(ReadLocalFile(LocalPath(strName + ".up2")) == ReadLocalFile(LocalPath(strName)));
    std::string strHex;
    int nRes = 0;
    EXPECT_EQ(m_ftp.GetFileHash(strName.c_str(), "", &strHex, &nRes), FTP_E_NOT_SUPPORTED);
    EXPECT_EQ(nRes, 0);
}

FTP_REAL_SERVER_SUITE(RealVerify);

TEST(ProftpdVerify, EveryTransferIsVerifiedByTheServersHash)
{
    SRealServer server;
    if (!FindRealServer("proftpd", &server))
        GTEST_SKIP() << "ProFTPD is not unpacked (tools/setup)";
    for (bool bPassive : {false, true}) {
        SCOPED_TRACE(bPassive ? "passive" : "active");
        CRecorder recorder;
        CFtpAPI ftp;
        CTempDir dir;
        ftp.SetDataTransferMode(bPassive ? 1 : 0);
        ftp.SetObserver(&recorder);
        ftp.SetVerifyTransfers(true);
        int nRes = 0;
        ASSERT_EQ(ftp.Connect(server.strAddress.c_str(), &nRes), S_OK);
        ASSERT_EQ(ftp.Login(server.strUser.c_str(), server.strPassword.c_str(), &nRes), S_OK);
        ftphash::EHashAlg e = ftphash::EHashAlg::Crc32;
        EXPECT_TRUE(ftp.PreferredHashAlgorithm(&e));
        EXPECT_EQ(e, ftphash::EHashAlg::Sha256);
        const std::string strName = std::string("verify-") + (bPassive ? "passive" : "active");
        const std::string strPath = server.strRoot + "/" + strName;
        const long nTransfers = RunVerifiedTransfers(ftp, strName, strPath, dir);
        EXPECT_EQ(recorder.Notes("verified: SHA-256 "), nTransfers);
        EXPECT_EQ(recorder.Notes("verified by size"), 0);
        EXPECT_EQ(recorder.Commands("HASH "), nTransfers);
        EXPECT_EQ(recorder.Commands("X"), 0);

        // A local part that is not the remote file's start fails the
        // resume, which goes back to that part.
        std::string strPart = PatternBytes(300000, 91).substr(0, 50000);
        strPart[1234] = static_cast<char>(strPart[1234] ^ 1);
        WriteLocalFile(dir.Path("wrong"), strPart);
        EXPECT_EQ(ftp.ResumeFile(strName.c_str(), dir.Path("wrong").c_str(), &nRes), FTP_E_VERIFY_FAILED);
        EXPECT_EQ(nRes, 226);
        EXPECT_TRUE(ReadLocalFile(dir.Path("wrong")) == strPart);
        // The same for an upload, whose remote file stays as it is.
        const std::string strUp = strName + ".wrong";
        EXPECT_EQ(ftp.PutFile(dir.Path("wrong").c_str(), strUp.c_str(), &nRes), S_OK);
        EXPECT_EQ(ftp.ResumePutFile(strPath.c_str(), strUp.c_str(), &nRes), FTP_E_VERIFY_FAILED);
        EXPECT_EQ(nRes, 226);
        EXPECT_EQ(std::filesystem::file_size(server.strRoot + "/" + strUp), 300000u);
        EXPECT_EQ(recorder.Notes("verification failed: the server's SHA-256 is "), 2);
        EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
        ftp.Disconnect();
        ftp.SetObserver(nullptr);
    }
}

}  // namespace
