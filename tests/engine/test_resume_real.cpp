// Resume, sizes, file times and MLSD against the real servers, plain and
// TLS, active and passive: pyftpdlib and Pure-FTPd have MLSD, MDTM, MFMT and
// REST for RETR and STOR; vsftpd has no MLSD and no MFMT, so its calls take
// the fallbacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <memory>
#include <thread>

#include "EngineTestUtil.h"
#include "FtpParse.h"
#include "RealServerTest.h"

namespace {

class RealResume : public RealServerTest {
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
    // The servers that announce MLSD and MFMT.
    bool HasMlsdAndMfmt() const
    {
        return ServerName().rfind("pyftpdlib", 0) == 0 || ServerName().rfind("pureftpd", 0) == 0;
    }

    CFtpAPI m_ftp;
    CTempDir m_dir;
};

TEST_P(RealResume, ContinuesADownloadAndAnUploadFromEveryCut)
{
    const std::string strData = PatternBytes(20000, 41);
    const std::string strName = UniqueName("resume");
    WriteLocalFile(LocalPath(strName), strData);
    for (std::size_t nCut : {std::size_t(0), std::size_t(1), std::size_t(4095), std::size_t(4096), strData.size() - 1}) {
        SCOPED_TRACE(nCut);
        int nRes = 0;
        const std::string strLocal = m_dir.Path("down");
        WriteLocalFile(strLocal, strData.substr(0, nCut));
        EXPECT_EQ(m_ftp.ResumeFile(strName.c_str(), strLocal.c_str(), &nRes), S_OK);
        EXPECT_EQ(nRes, 226);
        EXPECT_TRUE(ReadLocalFile(strLocal) == strData);
        std::uint64_t qwDone = 0, qwTotal = 0;
        std::uint32_t dwPercent = 0;
        m_ftp.GetTransferStatus64(&qwDone, &qwTotal, &dwPercent);
        EXPECT_EQ(qwDone, strData.size());
        EXPECT_EQ(qwTotal, strData.size());
        EXPECT_EQ(dwPercent, 100u);

        // The broken upload, by the server's own user (vsftpd's cannot replace the tests' files).
        const std::string strUp = strName + ".up";
        WriteLocalFile(m_dir.Path("part"), strData.substr(0, nCut));
        EXPECT_EQ(m_ftp.PutFile(m_dir.Path("part").c_str(), strUp.c_str(), &nRes), S_OK);
        EXPECT_EQ(m_ftp.ResumePutFile(LocalPath(strName).c_str(), strUp.c_str(), &nRes), S_OK);
        EXPECT_EQ(nRes, 226);
        EXPECT_TRUE(ReadLocalFile(LocalPath(strUp)) == strData);
    }
    int nRes = 0;
    // Equal sizes: nothing moves; the local file larger: refused and untouched.
    EXPECT_EQ(m_ftp.ResumeFile(strName.c_str(), m_dir.Path("down").c_str(), &nRes), S_OK);
    WriteLocalFile(m_dir.Path("down"), strData + "more");
    EXPECT_EQ(m_ftp.ResumeFile(strName.c_str(), m_dir.Path("down").c_str(), &nRes), FTP_E_RESUME_REFUSED);
    EXPECT_EQ(nRes, 0);
    EXPECT_TRUE(ReadLocalFile(m_dir.Path("down")) == strData + "more");
    EXPECT_EQ(m_ftp.NoOperation(&nRes), S_OK);
}

// Stops the transfer under way on ftp once about 40 % of nSize has moved, as a
// dropped link would, from a second thread.
class CAbortAtFortyPercent {
public:
    CAbortAtFortyPercent(CFtpAPI& ftp, std::uint64_t nSize)
        : m_thread([&ftp, nSize, this] {
              while (!m_bStop) {
                  std::uint64_t qwDone = 0, qwTotal = 0;
                  std::uint32_t dwPercent = 0;
                  ftp.GetTransferStatus64(&qwDone, &qwTotal, &dwPercent);
                  if (qwTotal == nSize && qwDone >= nSize * 2 / 5 && qwDone < nSize) {
                      int nRes = 0;
                      ftp.Abort(&nRes);
                      return;
                  }
              }
          })
    {
    }
    ~CAbortAtFortyPercent()
    {
        m_bStop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

TEST_P(RealResume, ContinuesTransfersStoppedPartWayByAbort)
{
    // Large enough that the second thread sees the transfer under way.
    const std::size_t nSize = 64u << 20;
    const std::string strData = PatternBytes(nSize, 7);
    const std::string strName = UniqueName("aborted");
    WriteLocalFile(LocalPath(strName), strData);
    const std::string strLocal = m_dir.Path("down");
    int nRes = 0;
    // No local file: the first attempt makes it and keeps what arrived.
    HRESULT hr = S_OK;
    for (int nTry = 0; nTry < 3 && hr == S_OK; ++nTry) {
        std::filesystem::remove(strLocal);
        CAbortAtFortyPercent aborter(m_ftp, nSize);
        hr = m_ftp.ResumeFile(strName.c_str(), strLocal.c_str(), &nRes);
    }
    ASSERT_EQ(hr, FTP_E_TRANSFER_ABORTED) << "the download always ended before the abort";
    const std::uint64_t qwKept = std::filesystem::file_size(strLocal);
    EXPECT_GT(qwKept, 0u);
    EXPECT_LT(qwKept, nSize);
    EXPECT_EQ(m_ftp.ResumeFile(strName.c_str(), strLocal.c_str(), &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    EXPECT_TRUE(ReadLocalFile(strLocal) == strData);

    const std::string strUp = strName + ".up";
    hr = S_OK;
    for (int nTry = 0; nTry < 3 && hr == S_OK; ++nTry) {
        CAbortAtFortyPercent aborter(m_ftp, nSize);
        hr = m_ftp.PutFile(LocalPath(strName).c_str(), strUp.c_str(), &nRes);
    }
    ASSERT_EQ(hr, FTP_E_TRANSFER_ABORTED) << "the upload always ended before the abort";
    EXPECT_LT(std::filesystem::file_size(LocalPath(strUp)), nSize);
    EXPECT_EQ(m_ftp.ResumePutFile(LocalPath(strName).c_str(), strUp.c_str(), &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    EXPECT_TRUE(ReadLocalFile(LocalPath(strUp)) == strData);
}

TEST_P(RealResume, ReadsAndSetsFileTimesWhereTheServerCan)
{
    const std::string strName = UniqueName("times");
    // Uploaded, so that the file is the own of the account the server acts
    // as (Pure-FTPd's sets times on its own files only).
    WriteLocalFile(m_dir.Path("dated"), "dated");
    int nRes = 0;
    ASSERT_EQ(m_ftp.PutFile(m_dir.Path("dated").c_str(), strName.c_str(), &nRes), S_OK);
    const std::int64_t llWhen = 1582979696000LL;  // 2020-02-29 12:34:56 UTC
    std::int64_t llMs = 0;
    EXPECT_EQ(m_ftp.GetFileTime(strName.c_str(), &llMs, &nRes), S_OK);
    EXPECT_EQ(nRes, 213);
    std::int64_t llLocal = 0;
    ASSERT_TRUE(plat::GetLocalFileTime(LocalPath(strName).c_str(), &llLocal));
    EXPECT_EQ(llMs / 1000, llLocal / 1000);
    EXPECT_LT(m_ftp.GetFileTime((strName + ".missing").c_str(), &llMs, &nRes), 0);
    EXPECT_EQ(nRes, 550);

    const HRESULT hr = m_ftp.SetFileTime(strName.c_str(), llWhen, &nRes);
    if (HasMlsdAndMfmt()) {
        EXPECT_EQ(hr, S_OK);  // MFMT
        ASSERT_TRUE(plat::GetLocalFileTime(LocalPath(strName).c_str(), &llLocal));
        EXPECT_EQ(llLocal, llWhen);
    } else {
        EXPECT_EQ(hr, FTP_E_NOT_SUPPORTED);  // no MFMT, no SITE UTIME
        EXPECT_EQ(ReadLocalFile(LocalPath(strName)), "dated");
    }
    // PreserveTime: the download takes the server's time either way.
    m_ftp.SetPreserveTime(true);
    EXPECT_EQ(m_ftp.GetFile(strName.c_str(), m_dir.Path("t").c_str(), &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    std::int64_t llServer = 0;
    EXPECT_EQ(m_ftp.GetFileTime(strName.c_str(), &llServer, &nRes), S_OK);
    ASSERT_TRUE(plat::GetLocalFileTime(m_dir.Path("t").c_str(), &llLocal));
    EXPECT_EQ(llLocal, llServer);
    EXPECT_EQ(m_ftp.PutFile(m_dir.Path("t").c_str(), (strName + ".up").c_str(), &nRes), S_OK);  // never fails for it
    EXPECT_EQ(nRes, 226);
}

TEST_P(RealResume, GivesSizesBySizeAndListsByMlsdWhereFeatSaysSo)
{
    int nRes = 0;
    std::uint64_t qwSize = 0;
    EXPECT_EQ(m_ftp.GetFileSize64("known/gamma with spaces.txt", &qwSize, &nRes), S_OK);
    EXPECT_EQ(nRes, 213);
    EXPECT_EQ(qwSize, 10000u);
    EXPECT_EQ(m_ftp.GetFileSize64("known/no-such-file", &qwSize, &nRes), FTP_E_FILE_NOT_FOUND);
    EXPECT_EQ(m_ftp.HasMachineListings(), HasMlsdAndMfmt());
    if (!HasMlsdAndMfmt())
        return;
    char* psz = nullptr;
    ASSERT_EQ(m_ftp.GetMachineList("known", &psz, &nRes), S_OK);
    std::unique_ptr<char[]> text(psz);
    EXPECT_EQ(nRes, 226);
    const std::string strText(psz);
    EXPECT_NE(strText.find("; gamma with spaces.txt\r\n"), std::string::npos) << strText;
    EXPECT_NE(strText.find("type=dir;"), std::string::npos) << strText;
}

FTP_REAL_SERVER_SUITE(RealResume);

// A sparse 5 GiB file there and back against vsftpd, with the sizes, the
// figures and the percentage past 4 GiB.
TEST(RealLargeFile, MovesA5GiBFileBothWaysWith64BitFigures)
{
    if (kUnderWine && !LongRuns())
        GTEST_SKIP() << "5 GiB under Wine run with tools/test --long";
    SRealServer server;
    ASSERT_TRUE(FindRealServer("vsftpd", &server));
    constexpr std::uint64_t k5GiB = 5ull << 30;
    const std::string strName = "large5g-" + std::to_string(plat::MonotonicMs());
    const std::string strRemote = server.strRoot + "/" + strName;
    {
        std::ofstream out(strRemote, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(k5GiB - 5));
        out.write("tail!", 5);  // a hole of 5 GiB and a tail
    }
    CTempDir dir;
    const std::string strLocal = dir.Path("large");
    CFtpAPI ftp;
    int nRes = 0;
    ftp.SetDataTransferMode(1);
    ASSERT_EQ(ftp.Connect(server.strAddress.c_str(), &nRes), S_OK);
    ASSERT_EQ(ftp.Login(server.strUser.c_str(), server.strPassword.c_str(), &nRes), S_OK);
    std::uint64_t qwSize = 0, qwDone = 0, qwTotal = 0;
    std::uint32_t dwPercent = 0, dwBytes32 = 0;
    EXPECT_EQ(ftp.GetFileSize64(strName.c_str(), &qwSize, &nRes), S_OK);
    EXPECT_EQ(qwSize, k5GiB);
    EXPECT_EQ(ftp.GetFile(strName.c_str(), strLocal.c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.GetTransferStatus64(&qwDone, &qwTotal, &dwPercent), S_OK);
    EXPECT_EQ(qwDone, k5GiB);
    EXPECT_EQ(qwTotal, k5GiB);
    EXPECT_EQ(dwPercent, 100u);
    EXPECT_EQ(ftp.GetTransferStatus(&dwPercent, &dwBytes32), S_OK);
    EXPECT_EQ(dwBytes32, 0xFFFFFFFFu);  // saturated, not wrapped
    EXPECT_EQ(dwPercent, 100u);
    EXPECT_EQ(std::filesystem::file_size(strLocal), k5GiB);
    std::filesystem::remove(strRemote);
    EXPECT_EQ(ftp.PutFile(strLocal.c_str(), strName.c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.GetTransferStatus64(&qwDone, &qwTotal, &dwPercent), S_OK);
    EXPECT_EQ(qwDone, k5GiB);
    EXPECT_EQ(dwPercent, 100u);
    EXPECT_EQ(std::filesystem::file_size(strRemote), k5GiB);
    {
        std::ifstream in(strRemote, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(k5GiB - 5));
        char ac[6] = {};
        in.read(ac, 5);
        EXPECT_STREQ(ac, "tail!");
    }
    std::filesystem::remove(strRemote);
    ftp.Disconnect();
}

}  // namespace
