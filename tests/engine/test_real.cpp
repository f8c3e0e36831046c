// The engine against real servers: pyftpdlib, vsftpd and Pure-FTPd, active and passive.
#include <memory>
#include <sstream>

#include "EngineTestUtil.h"
#include "RealServerTest.h"

namespace {

// Each test starts with m_ftp logged in to the server of its parameter, in the transfer mode of
// its parameter, and can look at the server's files directly through LocalPath.
class RealEngine : public RealServerTest {
protected:
    void SetUp() override
    {
        // Has to run first, because m_server is read in the lines below.
        RealServerTest::SetUp();
        m_ftp.SetDataTransferMode(Passive() ? 1 : 0);
        int nRes = 0;
        ASSERT_EQ(m_ftp.Connect(m_server.strAddress.c_str(), &nRes), S_OK);
        ASSERT_EQ(nRes, 220);
        ASSERT_EQ(m_ftp.Login(m_server.strUser.c_str(), m_server.strPassword.c_str(), &nRes), S_OK);
        ASSERT_EQ(nRes, 230);
    }
    // GoogleTest calls this after a failed SetUp as well, so Disconnect may meet an engine that
    // never connected.
    void TearDown() override { m_ftp.Disconnect(); }

    // The listing of a path, or the failure code as text.
    std::string List(const char* pszPath)
    {
        char* psz = nullptr;
        int nRes = 0;
        HRESULT hr = m_ftp.GetFileList(pszPath, &psz, &nRes);
        // Owns the buffer before the result is looked at, so neither return leaks it.
        std::unique_ptr<char[]> text(psz);
        if (hr != S_OK)
            return "failed " + std::to_string(hr) + " " + std::to_string(nRes);
        EXPECT_EQ(nRes, 226);
        return psz;
    }

    CTestFtpAPI m_ftp;
};

// IsUtf8 belongs to the session, not the engine: it is true after the login, falls back at
// Disconnect, and is still false after a new Connect because nobody has logged in yet.
TEST_P(RealEngine, KeepsTheConnectionAndDisconnects)
{
    int nRes = 0;
    EXPECT_TRUE(m_ftp.IsUtf8());  // every server announces UTF8
    EXPECT_EQ(m_ftp.NoOperation(&nRes), S_OK);
    EXPECT_EQ(nRes, 200);
    EXPECT_EQ(m_ftp.Connect(m_server.strAddress.c_str(), &nRes), FTP_E_ALREADY_CONNECTED);
    EXPECT_EQ(m_ftp.Disconnect(), S_OK);
    EXPECT_EQ(m_ftp.IsConnected(), E_FAIL);
    EXPECT_FALSE(m_ftp.IsUtf8());
    ASSERT_EQ(m_ftp.Connect(m_server.strAddress.c_str(), &nRes), S_OK);  // again, on the same engine
    EXPECT_FALSE(m_ftp.IsUtf8());
}

// Uses an engine of its own, since m_ftp is logged in already. The refused login leaves the
// control connection open, so user and password can be sent again on it, one by one. The UTF-8
// flag must be set on this path too, not only through Login.
TEST_P(RealEngine, RefusesAWrongPassword)
{
    CFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(m_server.strAddress.c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.Login(m_server.strUser.c_str(), "wrong password", &nRes), FTP_E_NOT_LOGGED_IN);
    EXPECT_EQ(nRes, 530);
    EXPECT_EQ(ftp.SetUserName(m_server.strUser.c_str(), &nRes), FTP_S_PASSWORD_REQUIRED);
    EXPECT_EQ(ftp.SetPassword(m_server.strPassword.c_str(), &nRes), S_OK);  // step by step
    EXPECT_EQ(nRes, 230);
    EXPECT_TRUE(ftp.IsUtf8());
}

// Checks each change on both sides, by the engine's result and by the server's files on disk, and
// repeats most steps to see the refusal when the object is already there or gone.
TEST_P(RealEngine, ManagesFoldersAndFiles)
{
    const std::string strDir = UniqueName("dir");
    int nRes = 0;
    ASSERT_EQ(m_ftp.CreateDirectory(strDir.c_str(), &nRes), S_OK);
    EXPECT_EQ(nRes, 257);
    EXPECT_EQ(m_ftp.CreateDirectory(strDir.c_str(), &nRes), FTP_E_DIRECTORY_NOT_CREATED);
    ASSERT_EQ(m_ftp.SetWorkingDirectory(strDir.c_str(), &nRes), S_OK);
    char* psz = nullptr;
    ASSERT_EQ(m_ftp.GetWorkingDirectory(&psz, &nRes), S_OK);
    EXPECT_STREQ(psz, ("/" + strDir).c_str());
    delete[] psz;

    // Put straight into the server's folder, so the rename does not depend on an upload.
    WriteLocalFile(LocalPath(strDir + "/old.txt"), "contents");
    // Both names are relative and so rest on the working folder set above.
    EXPECT_EQ(m_ftp.RenameFile("old.txt", "new.txt", &nRes), S_OK);
    EXPECT_EQ(nRes, 250);
    EXPECT_EQ(ReadLocalFile(LocalPath(strDir + "/new.txt")), "contents");
    EXPECT_EQ(m_ftp.RenameFile("old.txt", "other.txt", &nRes), FTP_E_FILE_NOT_FOUND);
    EXPECT_EQ(m_ftp.DeleteFile("new.txt", &nRes), S_OK);
    EXPECT_FALSE(LocalPathExists(LocalPath(strDir + "/new.txt")));
    EXPECT_EQ(m_ftp.DeleteFile("new.txt", &nRes), FTP_E_FILE_NOT_FOUND);
    EXPECT_EQ(m_ftp.SetWorkingDirectory("no-such-folder", &nRes), FTP_E_FILE_NOT_FOUND);

    // The folder's name is relative to the root and the failed change above left the session
    // inside the folder, so it has to step out before removing it.
    ASSERT_EQ(m_ftp.SetWorkingDirectory("/", &nRes), S_OK);
    EXPECT_EQ(m_ftp.RemoveDirectory(strDir.c_str(), &nRes), S_OK);
    EXPECT_FALSE(LocalPathExists(LocalPath(strDir)));
    EXPECT_EQ(m_ftp.RemoveDirectory(strDir.c_str(), &nRes), FTP_E_FILE_NOT_FOUND);
    // An answered NOOP shows that commands and replies are still in step after the refusals.
    EXPECT_EQ(m_ftp.NoOperation(&nRes), S_OK);
}

TEST_P(RealEngine, ListsFoldersAndAnswersTheQueries)
{
    // A failed listing would come back as text beginning with "failed", so an empty string means
    // success with nothing listed.
    EXPECT_EQ(List("empty"), "");
    std::string strKnown = List("known");
    for (const char* pszName : {"alpha.txt", "beta.bin", "gamma with spaces.txt", "sub"})
        EXPECT_NE(strKnown.find(pszName), std::string::npos) << pszName << " in\n" << strKnown;

    int nRes = 0;
    EXPECT_EQ(m_ftp.IfFileExist("known/alpha.txt", &nRes), S_OK);
    EXPECT_EQ(m_ftp.IfFileExist("known/no-such-file", &nRes), FTP_E_FILE_NOT_FOUND);
    EXPECT_EQ(m_ftp.IfFileExist("empty", &nRes), FTP_E_FILE_NOT_FOUND);  // nothing listed
    std::uint32_t dwSize = 0;
    EXPECT_EQ(m_ftp.GetFileSize("known/alpha.txt", &dwSize, &nRes), S_OK);
    EXPECT_EQ(dwSize, 1234u);
    // rfind with position 0 matches only at the start, so every server name beginning with
    // "pureftpd" takes this branch.
    if (ServerName().rfind("pureftpd", 0) == 0) {
        // Pure-FTPd reads LIST's argument as names apart at each blank (a
        // blank of a name needs a backslash there): the name lists nothing.
        EXPECT_EQ(m_ftp.GetFileSize("known/gamma with spaces.txt", &dwSize, &nRes), E_INVALIDARG);
    } else {
        EXPECT_EQ(m_ftp.GetFileSize("known/gamma with spaces.txt", &dwSize, &nRes), S_OK);
        EXPECT_EQ(dwSize, 10000u);
    }
    // An empty file is found and has size 0, which must not be confused with a file that is
    // missing.
    EXPECT_EQ(m_ftp.GetFileSize("known/beta.bin", &dwSize, &nRes), S_OK);
    EXPECT_EQ(dwSize, 0u);
    // The 7 shows that a failed query leaves the caller's variable alone.
    dwSize = 7;
    EXPECT_EQ(m_ftp.GetFileSize("known/no-such-file", &dwSize, &nRes), E_INVALIDARG);
    EXPECT_EQ(dwSize, 7u);
    EXPECT_EQ(m_ftp.IsConnected(), S_OK);
}

TEST_P(RealEngine, ListsAHundredThousandEntries)
{
    std::istringstream lines(List("big"));
    std::string strLine;
    int nEntries = 0;
    // Counts the lines with a blank followed by "f0", at most once per line. The failure text of
    // List has no such part, so a failed listing counts 0.
    while (std::getline(lines, strLine))
        if (strLine.find(" f0") != std::string::npos)
            ++nEntries;
    EXPECT_EQ(nEntries, 100000);
}

// Uploads a file, checks the server's copy, downloads it again and compares.
void RoundTrip(CFtpAPI& ftp, const RealServerTest& test, const std::string& strRemote, const std::string& strLocalDir,
               std::uint64_t nSize)
{
    const std::string strSource = strLocalDir + "/source", strBack = strLocalDir + "/back";
    // The size also serves as the seed, so files of different sizes get different contents.
    WritePatternFile(strSource, nSize, static_cast<unsigned>(nSize));
    const auto digest = FileDigest(strSource);
    int nRes = 0;
    ASSERT_EQ(ftp.PutFile(strSource.c_str(), strRemote.c_str(), &nRes), S_OK) << nSize;
    EXPECT_EQ(nRes, 226);
    std::uint32_t dwPercent = 0, dwBytes = 0;
    ftp.GetTransferStatus(&dwPercent, &dwBytes);
    // An upload of at most 4096 bytes leaves the byte count at 0, while a download counts its
    // bytes at any size but shows 0 percent up to that limit. So 4096 gives 0 bytes up, then 4096
    // bytes and 0 percent down; 4097 gives 4097 both ways and 100 percent.
    EXPECT_EQ(dwBytes, nSize > 4096 ? nSize : 0u);
    ASSERT_EQ(ftp.GetFile(strRemote.c_str(), strBack.c_str(), &nRes), S_OK) << nSize;
    EXPECT_EQ(nRes, 226);
    ftp.GetTransferStatus(&dwPercent, &dwBytes);
    EXPECT_EQ(dwBytes, static_cast<std::uint32_t>(nSize));
    EXPECT_EQ(dwPercent, nSize > 4096 ? 100u : 0u) << nSize;
    EXPECT_EQ(FileDigest(strBack), digest) << nSize;
    EXPECT_EQ(ftp.DeleteFile(strRemote.c_str(), &nRes), S_OK);
}

// The sizes lie on both sides of the 4096 limit, with the empty file and 5 MiB at the ends. All go
// over one session, so a transfer that left it out of step would spoil the next.
TEST_P(RealEngine, MovesFilesBothWaysByteForByte)
{
    CTempDir dir;
    for (std::uint64_t nSize : {0u, 1u, 4096u, 4097u, 10000u, 5u << 20})
        RoundTrip(m_ftp, *this, UniqueName("rt") + "-" + std::to_string(nSize), dir.Path(""), nSize);
}

TEST_P(RealEngine, MovesALargeFileBothWays)
{
    if (kUnderWine && !LongRuns())
        GTEST_SKIP() << "large files under Wine run with tools/test --long";
    CTempDir dir;
    // 256 MiB is 268435456 bytes, which still fits the 32-bit counters that RoundTrip compares.
    RoundTrip(m_ftp, *this, UniqueName("large"), dir.Path(""), 256u << 20);
}

// The target exists beforehand with contents of its own. A refused download must neither empty it
// nor leave a second file beside it.
TEST_P(RealEngine, ReportsMissingFilesAndKeepsTheLocalFile)
{
    CTempDir dir;
    const std::string strTarget = dir.Path("target");
    WriteLocalFile(strTarget, "precious");
    int nRes = 0;
    EXPECT_EQ(m_ftp.GetFileSimple("known/no-such-file", strTarget.c_str(), &nRes), FTP_E_FILE_NOT_FOUND);
    EXPECT_EQ(nRes, 550);
    EXPECT_EQ(ReadLocalFile(strTarget), "precious");
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"target"});
    // A missing local source fails on this side; the NOOP after it shows the session still works.
    EXPECT_EQ(m_ftp.PutFile(dir.Path("missing").c_str(), "x", &nRes), FTP_E_LOCAL_OPEN_FAILED);
    EXPECT_EQ(m_ftp.NoOperation(&nRes), S_OK);
}

TEST_P(RealEngine, AsksTheSizeInBinaryTypeWhateverTypeWasSet)
{
    // Line ends that ASCII type would count differently, after a listing left the type at ASCII.
    std::string strText;
    // The text is 8890 bytes long with 1000 line ends. Counted with two characters per line end it
    // would be 9890, so a size asked in the wrong type shows.
    for (int i = 0; i < 1000; ++i)
        strText += "line " + std::to_string(i) + "\n";
    const std::string strDir = UniqueName("size");
    WriteLocalFile(LocalPath(strDir + ".txt"), strText);
    EXPECT_NE(List((strDir + ".txt").c_str()).find(strDir), std::string::npos);
    std::uint64_t dwSize = 7;
    EXPECT_TRUE(m_ftp.AskSize((strDir + ".txt").c_str(), &dwSize));
    EXPECT_EQ(dwSize, strText.size());
    dwSize = 7;
    EXPECT_FALSE(m_ftp.AskSize("known/no-such-file", &dwSize));
    EXPECT_EQ(dwSize, 7u);
    int nRes = 0;
    EXPECT_EQ(m_ftp.NoOperation(&nRes), S_OK);  // a refused SIZE leaves the session as it was
    CTempDir dir;
    EXPECT_EQ(m_ftp.GetFile((strDir + ".txt").c_str(), dir.Path("back").c_str(), &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    std::uint32_t dwPercent = 0, dwBytes = 0;
    m_ftp.GetTransferStatus(&dwPercent, &dwBytes);
    // The file is longer than 4096 bytes, so the percentage is filled in here.
    EXPECT_EQ(dwPercent, 100u);
    EXPECT_EQ(ReadLocalFile(dir.Path("back")), strText);
}

FTP_REAL_SERVER_SUITE(RealEngine);
FTP_REAL_IPV6_SERVER_SUITE(RealEngine);

}  // namespace
