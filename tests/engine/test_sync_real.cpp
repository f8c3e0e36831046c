// Folder mirroring against the real servers, plain and TLS: vsftpd lists by
// LIST only (times to the minute, old files by their date alone), pyftpdlib
// and ProFTPD by MLSD (pyftpdlib's follows links); pyftpdlib and ProFTPD set
// times by MFMT, vsftpd cannot. Each test mirrors a tree of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "EngineTestUtil.h"
#include "RealServerTest.h"
#include "sync/FtpSyncRunner.h"
#include "sync/FtpSyncSessions.h"

namespace {

namespace fs = std::filesystem;
using namespace ftpsync;

constexpr std::int64_t kOldTime = 1600000000;  // 2020: ls shows such a file by its date alone

fs::path U8(const std::string& str) { return fs::u8path(str); }

// What a tree holds: each relative path with "d" for a folder, "l" for a
// link, or the file's size and digest.
std::map<std::string, std::string> TreeOf(const std::string& strRoot)
{
    std::map<std::string, std::string> map;
    const fs::path root = U8(strRoot);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string strPath = fs::relative(it->path(), root).generic_u8string();
        if (it->is_symlink())
            map[strPath] = "l";
        else if (it->is_directory())
            map[strPath] = "d";
        else {
            const auto digest = FileDigest(it->path().string());
            map[strPath] = std::to_string(digest.second) + ":" + std::to_string(digest.first);
        }
    }
    return map;
}

std::int64_t SecondsOf(const std::string& strPath)
{
    std::int64_t llMs = 0;
    EXPECT_TRUE(plat::GetLocalFileTime(strPath.c_str(), &llMs)) << strPath;
    return llMs >= 0 ? llMs / 1000 : -((-llMs + 999) / 1000);
}

void WriteFileAt(const std::string& strPath, const std::string& strBytes, std::int64_t llSeconds)
{
    fs::create_directories(U8(strPath).parent_path());
    WriteLocalFile(strPath, strBytes);
    ASSERT_TRUE(plat::SetLocalFileTime(strPath.c_str(), llSeconds * 1000)) << strPath;
}

// The tree every mirror starts from: three levels, an empty folder, an empty
// file, 200 small files in one folder, names with blanks, UTF-8 and leading
// dots; every file of an old time, a second apart.
void MakeFixture(const std::string& strRoot)
{
    std::int64_t llTime = kOldTime;
    const std::pair<const char*, std::size_t> files[] = {
        {"a/b/c/deep.txt", 3000},
        {"a/b/mid.bin", 70000},
        {"a/top.txt", 10},
        {"zero.txt", 0},
        {"with blank.txt", 5},
        {" leading blank.txt", 6},
        {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac/\xc3\xbc.txt", 7},
        {".hidden", 8},
        {".config/settings.ini", 9},
    };
    for (const auto& f : files) {
        WriteFileAt(strRoot + "/" + f.first, PatternBytes(f.second, static_cast<unsigned>(llTime)), llTime);
        ++llTime;
    }
    for (int i = 0; i < 200; ++i) {
        char acName[32];
        std::snprintf(acName, sizeof acName, "many/f%03d.txt", i);
        WriteFileAt(strRoot + "/" + acName, PatternBytes(100 + i, static_cast<unsigned>(i)), llTime++);
    }
    fs::create_directories(U8(strRoot + "/empty"));
}
constexpr std::size_t kFixtureFiles = 209;
constexpr std::size_t kFixtureFolders = 7;  // a, a/b, a/b/c, the UTF-8 one, .config, many, empty

// Records what a run tells.
class CRecorder : public ISyncObserver {
public:
    struct SDone {
        std::string strPath;
        ESyncAction eAction;
        HRESULT hr;
    };
    std::vector<SDone> vDone;
    std::vector<SSyncProgress> vProgress;
    std::function<void(const SSyncItem&)> onItem;

    void OnSyncItem(const SSyncItem& item, const SItemOutcome& outcome) override
    {
        vDone.push_back({item.strPath, item.eAction, outcome.hr});
        if (onItem)
            onItem(item);
    }
    void OnSyncProgress(const SSyncProgress& progress) override { vProgress.push_back(progress); }
};

// Counts the commands of one word a session sends.
class CCommandCount : public IFtpObserver {
public:
    explicit CCommandCount(const char* pszWord) : m_strWord(pszWord) {}
    void OnCommandSent(const char* pszLine) override { m_nCount += std::string(pszLine).rfind(m_strWord, 0) == 0; }
    void OnReplyReceived(int, const char*, std::size_t) override {}
    bool OnProgress(std::uint64_t, std::uint64_t, std::uint32_t) override { return false; }
    void OnNote(const char*) override {}
    int Count() const { return m_nCount; }

private:
    std::string m_strWord;
    int m_nCount = 0;
};

// The paths of a plan's items with one action, sorted.
std::set<std::string> PathsOf(const SSyncJob& job, ESyncAction eAction)
{
    std::set<std::string> paths;
    for (const SSyncItem& item : job.plan.vItems)
        if (item.eAction == eAction)
            paths.insert(item.strPath);
    return paths;
}

class RealSync : public RealServerTest {
protected:
    void SetUp() override
    {
        RealServerTest::SetUp();
        m_ftp.SetDataTransferMode(Passive() ? 1 : 0);
        m_ftp.SetKeepCredentials(true);  // for the extra sessions
        if (const char* psz = std::getenv("FTPTEST_SYNC_LOG"))
            m_ftp.SetLogFile(psz);
        int nRes = 0;
        ASSERT_EQ(m_ftp.Connect(m_server.strAddress.c_str(), &nRes), S_OK);
        ASSERT_EQ(m_ftp.Login(m_server.strUser.c_str(), m_server.strPassword.c_str(), &nRes), S_OK);
    }
    void TearDown() override { m_ftp.Disconnect(); }
    // The servers whose sessions run as the test account, which a folder's
    // rights can refuse (pyftpdlib's run as root).
    bool ServerHonoursRights() const { return ServerName().rfind("pyftpdlib", 0) != 0; }

    HRESULT Mirror(ESyncDirection eDirection, const std::string& strLocal, const std::string& strRemote, unsigned uFlags,
                   SSyncJob* pJob, ISyncObserver* pObserver = nullptr, int nConnections = 1, int nMaxDeletes = -1)
    {
        *pJob = SSyncJob();
        pJob->strLocal = strLocal;
        pJob->strRemote = strRemote;
        pJob->options.eDirection = eDirection;
        pJob->options.uFlags = uFlags;
        pJob->options.nMaxDeletes = nMaxDeletes;
        pJob->nConnections = nConnections;
        CSyncRunner runner(m_ftp, pObserver);
        int nRes = 0;
        return runner.Run(pJob, &nRes);
    }
    // A remote folder of this test's own, with nothing in it from an earlier run.
    std::string FreshRemote(const std::string& strStem)
    {
        const std::string strRemote = UniqueName(strStem);
        std::error_code ec;
        fs::remove_all(U8(LocalPath(strRemote)), ec);
        fs::remove_all(U8(LocalPath(strRemote + "-up")), ec);
        return strRemote;
    }
    // The fixture up to a fresh remote folder, and back down to "down".
    void MirrorUpAndDown(const std::string& strRemote)
    {
        MakeFixture(m_dir.Path("src"));
        SSyncJob job;
        ASSERT_EQ(Mirror(ESyncDirection::Upload, m_dir.Path("src"), strRemote, 0, &job), S_OK);
        ASSERT_EQ(Mirror(ESyncDirection::Download, m_dir.Path("down"), strRemote, 0, &job), S_OK);
    }

    CTestFtpAPI m_ftp;
    CTempDir m_dir;
};

TEST_P(RealSync, MirrorsATreeUpAndDownByteExactAndASecondRunMovesNothing)
{
    MakeFixture(m_dir.Path("src"));
    const std::string strRemote = FreshRemote("tree");
    SSyncJob job;
    CRecorder up;
    ASSERT_EQ(Mirror(ESyncDirection::Upload, m_dir.Path("src"), strRemote, 0, &job, &up), S_OK);
    EXPECT_TRUE(job.remoteReport.bTopMissing);
    EXPECT_EQ(job.plan.nTransfers, kFixtureFiles);
    EXPECT_EQ(PathsOf(job, ESyncAction::MakeFolder).size(), kFixtureFolders);
    EXPECT_EQ(TreeOf(LocalPath(strRemote)), TreeOf(m_dir.Path("src")));
    ASSERT_FALSE(up.vProgress.empty());
    EXPECT_EQ(up.vProgress.back().qwFilesDone, kFixtureFiles);
    EXPECT_EQ(up.vProgress.back().qwBytesDone, up.vProgress.back().qwBytesTotal);
    EXPECT_EQ(up.vDone.size(), job.plan.vItems.size());
    // Times kept where the server can set them.
    if (!job.bRemoteTimesRefused) {
        EXPECT_EQ(SecondsOf(LocalPath(strRemote + "/a/b/c/deep.txt")), kOldTime);
    }

    // Down again over four sessions: the same bytes, the server's times.
    CRecorder down;
    const std::uint64_t qwStart = plat::MonotonicMs();
    ASSERT_EQ(Mirror(ESyncDirection::Download, m_dir.Path("down"), strRemote, 0, &job, &down, 4), S_OK);
    // At most ten figures a second, and one at each end.
    EXPECT_LE(down.vProgress.size(), 2 + (plat::MonotonicMs() - qwStart) / 100 + 1);
    EXPECT_EQ(down.vProgress.back().qwFilesDone, kFixtureFiles);
    // The extra sessions join as they come (a slow log-in may miss the end).
    EXPECT_GE(job.nSessionsUsed, 2u);
    EXPECT_LE(job.nSessionsUsed, 4u);
    EXPECT_EQ(job.plan.nTransfers, kFixtureFiles);
    EXPECT_EQ(TreeOf(m_dir.Path("down")), TreeOf(m_dir.Path("src")));
    // (A LIST time is the listing's, to the minute: what the next run compares.)
    const bool bExact = job.remoteReport.bMachineListings;
    for (const char* pszFile : {"a/b/c/deep.txt", "many/f123.txt", "zero.txt", ".hidden"}) {
        const std::int64_t llRemote = SecondsOf(LocalPath(strRemote + "/" + pszFile));
        EXPECT_EQ(SecondsOf(m_dir.Path(std::string("down/") + pszFile)), bExact ? llRemote : llRemote - llRemote % 60)
            << pszFile;
    }

    // A second run each way moves nothing, and asks no file's time.
    for (ESyncDirection e : {ESyncDirection::Upload, ESyncDirection::Download}) {
        CCommandCount mdtm("MDTM");
        m_ftp.SetObserver(&mdtm);
        const std::string strLocal = m_dir.Path(e == ESyncDirection::Upload ? "src" : "down");
        EXPECT_EQ(Mirror(e, strLocal, strRemote, 0, &job), S_OK);
        m_ftp.SetObserver(nullptr);
        EXPECT_EQ(job.plan.nTransfers, 0u) << static_cast<int>(e);
        EXPECT_EQ(job.plan.vItems.size(), 0u) << static_cast<int>(e);
        EXPECT_EQ(mdtm.Count(), 0) << static_cast<int>(e);
    }
}

TEST_P(RealSync, TransfersOnlyWhatChanged)
{
    const std::string strRemote = FreshRemote("changed");
    MirrorUpAndDown(strRemote);
    const std::int64_t llLater = static_cast<std::int64_t>(std::time(nullptr)) + 600;
    // Up: one file of the same size made newer, one of another size.
    WriteFileAt(m_dir.Path("src/a/top.txt"), "0123456789", llLater);
    WriteFileAt(m_dir.Path("src/many/f007.txt"), "shorter", kOldTime);
    SSyncJob job;
    ASSERT_EQ(Mirror(ESyncDirection::Upload, m_dir.Path("src"), strRemote, 0, &job), S_OK);
    EXPECT_EQ(PathsOf(job, ESyncAction::Transfer), (std::set<std::string>{"a/top.txt", "many/f007.txt"}));
    EXPECT_EQ(ReadLocalFile(LocalPath(strRemote + "/a/top.txt")), "0123456789");
    // Down: two others, changed on the server, the uploads' two, and no more.
    WriteFileAt(LocalPath(strRemote + "/a/b/c/deep.txt"), PatternBytes(3000, 99), llLater - 300);
    WriteFileAt(LocalPath(strRemote + "/many/f008.txt"), "longer than it was before", kOldTime);
    ASSERT_EQ(Mirror(ESyncDirection::Download, m_dir.Path("down"), strRemote, 0, &job), S_OK);
    std::set<std::string> expected{"a/b/c/deep.txt", "many/f008.txt", "many/f007.txt", "a/top.txt"};
    // Where the server cannot keep an upload's time, a file uploaded within
    // the minute of the last download's copy reads as that copy (a LIST
    // time is to the minute) and is left.
    if (job.plan.vItems.size() == 3 && ServerName().rfind("vsftpd", 0) == 0)
        expected.erase("a/top.txt");
    EXPECT_EQ(PathsOf(job, ESyncAction::Transfer), expected);
    EXPECT_EQ(ReadLocalFile(m_dir.Path("down/a/b/c/deep.txt")), PatternBytes(3000, 99));
    // Size only: a newer file of the same size is left.
    WriteFileAt(m_dir.Path("src/a/top.txt"), "9876543210", llLater + 600);
    ASSERT_EQ(Mirror(ESyncDirection::Upload, m_dir.Path("src"), strRemote, kSyncSizeOnly, &job), S_OK);
    EXPECT_EQ(PathsOf(job, ESyncAction::Transfer), std::set<std::string>{"many/f008.txt"});
    ASSERT_EQ(Mirror(ESyncDirection::Upload, m_dir.Path("src"), strRemote, kSyncAll, &job), S_OK);
    EXPECT_EQ(job.plan.nTransfers, kFixtureFiles);
}

TEST_P(RealSync, DeletesExtrasOnlyWithTheOptionAndWithinTheCap)
{
    const std::string strRemote = FreshRemote("extras");
    MirrorUpAndDown(strRemote);
    int nRes = 0;
    for (ESyncDirection e : {ESyncDirection::Upload, ESyncDirection::Download}) {
        SCOPED_TRACE(static_cast<int>(e));
        const bool bUp = e == ESyncDirection::Upload;
        const std::string strLocal = m_dir.Path(bUp ? "src" : "down");
        // Three extras at the target: a file, and a folder with a file.
        if (bUp) {
            WriteLocalFile(m_dir.Path("extra"), "x");
            ASSERT_EQ(m_ftp.PutFile(m_dir.Path("extra").c_str(), (strRemote + "/extra.txt").c_str(), &nRes), S_OK);
            ASSERT_EQ(m_ftp.CreateDirectory((strRemote + "/old").c_str(), &nRes), S_OK);
            ASSERT_EQ(m_ftp.PutFile(m_dir.Path("extra").c_str(), (strRemote + "/old/gone.txt").c_str(), &nRes), S_OK);
        } else {
            WriteFileAt(strLocal + "/extra.txt", "x", kOldTime);
            WriteFileAt(strLocal + "/old/gone.txt", "x", kOldTime);
        }
        const std::string strTargetRoot = bUp ? LocalPath(strRemote) : strLocal;
        const std::set<std::string> extras{"extra.txt", "old", "old/gone.txt"};
        SSyncJob job;
        EXPECT_EQ(Mirror(e, strLocal, strRemote, 0, &job), S_OK);
        EXPECT_EQ(PathsOf(job, ESyncAction::Skip), (std::set<std::string>{"extra.txt", "old"}));
        EXPECT_EQ(Mirror(e, strLocal, strRemote, kSyncDeleteExtras, &job, nullptr, 1, 2), FTP_E_SYNC_INCOMPLETE);
        EXPECT_EQ(job.plan.eDeletesHeld, EDeletesHeld::Cap);
        for (const std::string& str : extras)
            EXPECT_TRUE(LocalPathExists(strTargetRoot + "/" + str)) << str;
        EXPECT_EQ(Mirror(e, strLocal, strRemote, kSyncDeleteExtras, &job, nullptr, 1, 3), S_OK);
        EXPECT_EQ(PathsOf(job, ESyncAction::Delete), extras);
        for (const std::string& str : extras)
            EXPECT_FALSE(LocalPathExists(strTargetRoot + "/" + str)) << str;
        EXPECT_EQ(TreeOf(strTargetRoot), TreeOf(m_dir.Path("src")));
    }
}

TEST_P(RealSync, AListingRefusedFailsItsFolderOnlyAndDeletesNothing)
{
    if (!ServerHonoursRights())
        GTEST_SKIP() << ServerName() << " runs its sessions as root: no folder's listing can be refused";
    const std::string strRemote = FreshRemote("refused");
    MirrorUpAndDown(strRemote);
    WriteFileAt(m_dir.Path("down/extra.txt"), "x", kOldTime);
    // The folder made unreadable by the server's own user.
    int nRes = 0;
    ASSERT_EQ(m_ftp.SendCommand(("SITE CHMOD 000 " + strRemote + "/a/b").c_str(), &nRes), S_OK);
    ASSERT_EQ(nRes, 200);
    SSyncJob job;
    const HRESULT hr = Mirror(ESyncDirection::Download, m_dir.Path("down"), strRemote, kSyncDeleteExtras, &job);
    m_ftp.SendCommand(("SITE CHMOD 755 " + strRemote + "/a/b").c_str(), &nRes);
    EXPECT_EQ(hr, FTP_E_SYNC_INCOMPLETE);
    EXPECT_EQ(job.plan.eDeletesHeld, EDeletesHeld::Failure);
    EXPECT_EQ(job.remoteReport.nFailedListings, 1u);
    EXPECT_EQ(job.remoteReport.mapFailures.count("a/b"), 1u);
    EXPECT_EQ(PathsOf(job, ESyncAction::Delete), std::set<std::string>());
    // Nothing below the folder, nor the extra, is gone; the rest went on.
    EXPECT_TRUE(LocalPathExists(m_dir.Path("down/extra.txt")));
    EXPECT_TRUE(LocalPathExists(m_dir.Path("down/a/b/c/deep.txt")));
    EXPECT_TRUE(LocalPathExists(m_dir.Path("down/a/b/mid.bin")));
    bool bReported = false;
    for (std::size_t i = 0; i < job.plan.vItems.size(); ++i)
        if (job.plan.vItems[i].strPath == "a/b" && job.plan.vItems[i].eReason == ESyncReason::ListingFailed)
            bReported = job.vOutcomes[i].hr < 0;
    EXPECT_TRUE(bReported);
}

// Names a Linux server may have and a download must not write (made there
// by uploads): they are reported and nothing lands outside the local folder.
TEST_P(RealSync, HostileNamesStayInside)
{
    const std::string strRemote = FreshRemote("hostile");
    const std::string strRoot = LocalPath(strRemote);
    const char* const apszHostile[] = {"..\\..\\escape.txt", "C:\\escape.txt", "a:b.txt", "CON", "nul.txt", "dot.",
                                       "x|y"};
    WriteLocalFile(m_dir.Path("bad"), "bad");
    WriteLocalFile(m_dir.Path("good"), "good");
    int nRes = 0;
    ASSERT_EQ(m_ftp.CreateDirectory(strRemote.c_str(), &nRes), S_OK);
    // The names the server takes (Pure-FTPd refuses some) are the ones it lists.
    std::set<std::string> expected;
    for (const char* psz : apszHostile)
        if (m_ftp.PutFile(m_dir.Path("bad").c_str(), (strRemote + "/" + psz).c_str(), &nRes) == S_OK)
            expected.insert(psz);
    EXPECT_GE(expected.size(), 4u);
    ASSERT_EQ(m_ftp.PutFile(m_dir.Path("good").c_str(), (strRemote + "/ok.txt").c_str(), &nRes), S_OK);
    if (m_ftp.CreateDirectory((strRemote + "/sub\\dir").c_str(), &nRes) == S_OK) {
        ASSERT_EQ(m_ftp.PutFile(m_dir.Path("bad").c_str(), (strRemote + "/sub\\dir/inner.txt").c_str(), &nRes), S_OK);
        expected.insert("sub\\dir");
    }
    SSyncJob job;
    EXPECT_EQ(Mirror(ESyncDirection::Download, m_dir.Path("in/down"), strRemote, kSyncDeleteExtras, &job),
              FTP_E_SYNC_INCOMPLETE);
    std::set<std::string> unsafe;
    for (const SSyncItem& item : job.plan.vItems)
        if (item.eReason == ESyncReason::UnsafeName)
            unsafe.insert(item.strPath);
    EXPECT_EQ(unsafe, expected);
    EXPECT_EQ(TreeOf(m_dir.Path("in")), (std::map<std::string, std::string>{
                                            {"down", "d"}, {"down/ok.txt", TreeOf(strRoot)["ok.txt"]}}));
    EXPECT_FALSE(LocalPathExists(m_dir.Path("escape.txt")));
}

TEST_P(RealSync, ALinkToItsOwnParentEnds)
{
    if (kUnderWine)
        GTEST_SKIP() << "the links are made natively: Wine makes none on the server's side";
    const std::string strRemote = FreshRemote("loop");
    const std::string strRoot = LocalPath(strRemote);
    WriteFileAt(strRoot + "/in/f.txt", "file", kOldTime);
    fs::create_directory_symlink("..", U8(strRoot + "/in/up"));
    fs::create_directory_symlink(".", U8(strRoot + "/in/self"));
    SSyncJob job;
    EXPECT_EQ(Mirror(ESyncDirection::Download, m_dir.Path("down"), strRemote, 0, &job), S_OK);
    EXPECT_EQ(TreeOf(m_dir.Path("down")), (std::map<std::string, std::string>{
                                              {"in", "d"}, {"in/f.txt", TreeOf(strRoot)["in/f.txt"]}}));
    std::set<std::string> links;
    for (const SSyncItem& item : job.plan.vItems)
        if (item.eReason == ESyncReason::Link)
            links.insert(item.strPath);
    EXPECT_EQ(links, (std::set<std::string>{"in/self", "in/up"}));
    // The same of a local link on the way up: not followed, not sent.
    fs::create_directory_symlink("..", U8(m_dir.Path("down/in/up")));
    EXPECT_EQ(Mirror(ESyncDirection::Upload, m_dir.Path("down"), strRemote + "-up", 0, &job), S_OK);
    EXPECT_EQ(PathsOf(job, ESyncAction::Transfer), std::set<std::string>{"in/f.txt"});
    EXPECT_FALSE(LocalPathExists(LocalPath(strRemote + "-up/in/up")));
}

TEST_P(RealSync, GoesOnWithADownloadThatWasCutWhereItIsOfTheSameFile)
{
    const std::string strRemote = FreshRemote("partial");
    const std::string strData = PatternBytes(300000, 5);
    WriteFileAt(LocalPath(strRemote + "/big.bin"), strData, kOldTime);
    fs::create_directories(U8(m_dir.Path("down")));
    const std::string strPartial = m_dir.Path("down/.big.bin.ftp-part");
    SSyncJob job;
    job.strLocal = m_dir.Path("down");
    job.strRemote = strRemote;
    CSyncRunner runner(m_ftp, nullptr);
    int nRes = 0;
    ASSERT_EQ(runner.Compare(&job, &nRes), S_OK);
    ASSERT_EQ(job.plan.vItems.size(), 1u);
    // What a cut download left, with the mark of this file: the next run
    // goes on after its bytes (here other bytes, to show that it did).
    const std::string strKept(100000, 'k');
    WriteFileAt(strPartial, strKept, job.plan.vItems[0].llSourceTime);
    ASSERT_EQ(runner.Apply(&job, &nRes), S_OK);
    EXPECT_TRUE(ReadLocalFile(m_dir.Path("down/big.bin")) == strKept + strData.substr(strKept.size()));
    EXPECT_FALSE(LocalPathExists(strPartial));
    // Another file's (another mark): started afresh.
    fs::remove(U8(m_dir.Path("down/big.bin")));
    WriteFileAt(strPartial, strKept, job.plan.vItems[0].llSourceTime - 3600);
    EXPECT_EQ(Mirror(ESyncDirection::Download, m_dir.Path("down"), strRemote, 0, &job), S_OK);
    EXPECT_TRUE(ReadLocalFile(m_dir.Path("down/big.bin")) == strData);
    EXPECT_FALSE(LocalPathExists(strPartial));
}

TEST_P(RealSync, UploadsUnderATemporaryNameAndRenames)
{
    const std::string strRemote = FreshRemote("temp");
    WriteFileAt(m_dir.Path("src/one.txt"), "one", kOldTime);
    CCommandCount rnto("RNTO");
    m_ftp.SetObserver(&rnto);
    SSyncJob job;
    EXPECT_EQ(Mirror(ESyncDirection::Upload, m_dir.Path("src"), strRemote, kSyncTempNames, &job), S_OK);
    m_ftp.SetObserver(nullptr);
    EXPECT_EQ(rnto.Count(), 1);
    EXPECT_EQ(TreeOf(LocalPath(strRemote)), TreeOf(m_dir.Path("src")));
}

TEST_P(RealSync, CancelLetsTheRunningFileEndAndStartsNothingMore)
{
    const std::string strRemote = FreshRemote("cancel");
    MakeFixture(m_dir.Path("src"));
    {
        SSyncJob up;
        ASSERT_EQ(Mirror(ESyncDirection::Upload, m_dir.Path("src"), strRemote, 0, &up), S_OK);
    }
    WriteFileAt(m_dir.Path("down/extra.txt"), "x", kOldTime);
    SSyncJob job;
    job.strLocal = m_dir.Path("down");
    job.strRemote = strRemote;
    job.options.eDirection = ESyncDirection::Download;
    job.options.uFlags = kSyncDeleteExtras;
    CRecorder recorder;
    CSyncRunner runner(m_ftp, &recorder);
    recorder.onItem = [&runner](const SSyncItem& item) {
        if (item.eAction == ESyncAction::Transfer)
            runner.Cancel();
    };
    int nRes = 0;
    EXPECT_EQ(runner.Run(&job, &nRes), FTP_E_SYNC_INCOMPLETE);
    std::size_t nDone = 0, nAborted = 0;
    for (std::size_t i = 0; i < job.plan.vItems.size(); ++i) {
        if (job.plan.vItems[i].eAction != ESyncAction::Transfer)
            continue;
        nDone += job.vOutcomes[i].hr == S_OK;
        nAborted += job.vOutcomes[i].hr == FTP_E_TRANSFER_ABORTED;
    }
    EXPECT_EQ(nDone, 1u);
    EXPECT_EQ(nAborted, kFixtureFiles - 1);
    EXPECT_TRUE(LocalPathExists(m_dir.Path("down/extra.txt")));  // no delete after a cancel
}

// A server that takes two sessions from one address (the third gets 421):
// the sessions of a run asked for four are the two it gets, and a run there
// goes on with those it has.
TEST(RealSyncSessions, GoesOnWithFewerSessionsWhereTheServerTakesNoMore)
{
    SRealServer server;
    ASSERT_TRUE(FindRealServer("vsftpd-limited", &server)) << "the test run started no vsftpd-limited";
    CTempDir dir;
    const std::string strRemote = "limited-" + std::to_string(plat::MonotonicMs());
    for (int i = 0; i < 30; ++i)
        WriteFileAt(server.strRoot + "/" + strRemote + "/f" + std::to_string(i), PatternBytes(5000 + i, i), kOldTime);
    int nRes = 0;
    {
        CFtpAPI ftp;
        ftp.SetDataTransferMode(1);
        ftp.SetKeepCredentials(true);
        ASSERT_EQ(ftp.Connect(server.strAddress.c_str(), &nRes), S_OK);
        ASSERT_EQ(ftp.Login(server.strUser.c_str(), server.strPassword.c_str(), &nRes), S_OK);
        {
            // The sessions themselves: every phase runs on the two there are.
            CSyncSessions sessions(ftp);
            sessions.Open(3, strRemote);
            std::vector<std::size_t> vRan;
            std::mutex mutex;
            sessions.RunPhase(
                [&](CFtpAPI& session, std::size_t nSession) {
                    if (nSession == 0) {
                        const std::uint64_t qwDeadline = plat::MonotonicMs() + 10000;
                        while ((sessions.Connected() < 2 || sessions.Refused() < 2) && plat::MonotonicMs() < qwDeadline)
                            plat::SleepMs(20);
                    }
                    int nNoop = 0;
                    EXPECT_EQ(session.NoOperation(&nNoop), S_OK);
                    std::lock_guard<std::mutex> lock(mutex);
                    vRan.push_back(nSession);
                },
                nullptr);
            EXPECT_EQ(sessions.Connected(), 2u);
            EXPECT_EQ(sessions.Refused(), 2u);
            EXPECT_EQ(vRan.size(), 2u);
        }
        SSyncJob job;
        job.strLocal = dir.Path("down");
        job.strRemote = strRemote;
        job.nConnections = 4;
        {
            CSyncRunner runner(ftp, nullptr);
            EXPECT_EQ(runner.Run(&job, &nRes), S_OK);
        }
        EXPECT_GE(job.nSessionsUsed, 1u);
        EXPECT_LE(job.nSessionsUsed, 2u);
        EXPECT_EQ(TreeOf(dir.Path("down")), TreeOf(server.strRoot + "/" + strRemote));
    }
    // Without the log-in kept, the one session does it all.
    CFtpAPI plain;
    ASSERT_EQ(plain.Connect(server.strAddress.c_str(), &nRes), S_OK);
    ASSERT_EQ(plain.Login(server.strUser.c_str(), server.strPassword.c_str(), &nRes), S_OK);
    plain.SetDataTransferMode(1);
    SSyncJob job;
    job.strLocal = dir.Path("again");
    job.strRemote = strRemote;
    job.nConnections = 4;
    {
        CSyncRunner runner(plain, nullptr);
        EXPECT_EQ(runner.Run(&job, &nRes), S_OK);
    }
    EXPECT_EQ(job.nSessionsUsed, 1u);
    EXPECT_EQ(TreeOf(dir.Path("again")), TreeOf(server.strRoot + "/" + strRemote));
    std::error_code ec;
    fs::remove_all(U8(server.strRoot + "/" + strRemote), ec);
}

// A sparse file past 4 GiB in a tree, down and up, by LIST (vsftpd: the
// size read from a listing line): sizes whole, bytes in place, and no
// second move.
TEST(RealSyncLarge, MirrorsAFilePast4GiBBothWays)
{
    if (kUnderWine && !LongRuns())
        GTEST_SKIP() << "5 GiB under Wine run with tools/test --long";
    constexpr std::uint64_t k5GiB = 5ull << 30;
    for (const char* pszServer : {"vsftpd"}) {
        SCOPED_TRACE(pszServer);
        SRealServer server;
        ASSERT_TRUE(FindRealServer(pszServer, &server));
        const std::string strRemote = "sync5g-" + std::to_string(plat::MonotonicMs());
        const std::string strRoot = server.strRoot + "/" + strRemote;
        WriteFileAt(strRoot + "/deep/small.txt", "small", kOldTime);
        {
            std::ofstream out(U8(strRoot + "/deep/large.bin"), std::ios::binary);
            out.seekp(static_cast<std::streamoff>(k5GiB - 5));
            out.write("tail!", 5);  // a hole of 5 GiB and a tail
        }
        CFtpAPI ftp;
        ftp.SetDataTransferMode(1);
        int nRes = 0;
        ASSERT_EQ(ftp.Connect(server.strAddress.c_str(), &nRes), S_OK);
        ASSERT_EQ(ftp.Login(server.strUser.c_str(), server.strPassword.c_str(), &nRes), S_OK);
        CTempDir dir;
        for (ESyncDirection e : {ESyncDirection::Download, ESyncDirection::Upload}) {
            const bool bUp = e == ESyncDirection::Upload;
            for (int nRun = 0; nRun < 2; ++nRun) {
                SSyncJob job;
                job.strLocal = dir.Path("tree");
                job.strRemote = bUp ? strRemote + "-up" : strRemote;
                job.options.eDirection = e;
                CSyncRunner runner(ftp, nullptr);
                ASSERT_EQ(runner.Run(&job, &nRes), S_OK);
                EXPECT_EQ(job.plan.nTransfers, nRun == 0 ? 2u : 0u) << bUp << nRun;
                if (nRun == 0) {
                    EXPECT_EQ(job.plan.qwBytes, k5GiB + 5);
                }
            }
            const std::string strCopy = bUp ? server.strRoot + "/" + strRemote + "-up/deep/large.bin"
                                            : dir.Path("tree/deep/large.bin");
            EXPECT_EQ(fs::file_size(U8(strCopy)), k5GiB);
            std::ifstream in(U8(strCopy), std::ios::binary);
            in.seekg(static_cast<std::streamoff>(k5GiB - 5));
            char ac[6] = {};
            in.read(ac, 5);
            EXPECT_STREQ(ac, "tail!");
        }
        std::error_code ec;
        fs::remove_all(U8(strRoot), ec);
        fs::remove_all(U8(strRoot + "-up"), ec);
    }
}

std::vector<std::string> SyncServerNames()
{
    std::vector<std::string> names = RealServerNames();
    SRealServer proftpd;
    if (FindRealServer("proftpd", &proftpd))
        names.push_back("proftpd");
    return names;
}

INSTANTIATE_TEST_SUITE_P(Servers, RealSync, ::testing::Combine(::testing::ValuesIn(SyncServerNames()), ::testing::Values(true)),
                         RealServerParamName);

}  // namespace
