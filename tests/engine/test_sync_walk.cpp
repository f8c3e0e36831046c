// Folder mirroring against listings no real server here sends: names that
// leave the folder, lines no format reads, and a server that takes "LIST -a"
// for a name. The fake server answers a mirror's commands from a table of
// folders and files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "EngineTestUtil.h"
#include "RealServerTest.h"
#include "sync/FtpSyncRunner.h"

namespace {

using namespace ftpsync;

struct SFakeTree {
    std::map<std::string, std::string> folders;  // path -> LIST text
    std::map<std::string, std::string> files;    // path -> bytes
    bool bDashA = true;                          // "LIST -a" is taken (else "-a" is read as a name)
};

// Answers one session's commands until QUIT.
void Serve(CFakeSession& s, const SFakeTree& tree)
{
    s.Send("220 fake ready\r\n");
    for (;;) {
        const std::string strLine = s.ReadCommand(15000);
        if (strLine.empty())
            return;
        const std::size_t nBlank = strLine.find(' ');
        const std::string strWord = strLine.substr(0, nBlank);
        std::string strArg = nBlank == std::string::npos ? "" : strLine.substr(nBlank + 1);
        auto data = [&](const std::string& strBytes) {
            s.Send("150 here it comes\r\n");
            if (s.AcceptPassive())
                s.DataSend(strBytes);
            s.CloseData();
            s.Send("226 done\r\n");
        };
        if (strWord == "USER") {
            s.Send("331 password\r\n");
        } else if (strWord == "PASS") {
            s.Send("230 in\r\n");
        } else if (strWord == "FEAT") {
            s.Send("211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n");
        } else if (strWord == "TYPE") {
            s.Send("200 type\r\n");
        } else if (strWord == "PASV") {
            s.Send(s.OpenPassive());
        } else if (strWord == "PWD") {
            s.Send("257 \"/\"\r\n");
        } else if (strWord == "CWD") {
            s.Send(strArg == "/" || tree.folders.count(strArg) ? "250 ok\r\n" : "550 no such folder\r\n");
        } else if (strWord == "LIST") {
            if (tree.bDashA && strArg.rfind("-a", 0) == 0)
                strArg = strArg.size() > 3 ? strArg.substr(3) : "";
            const auto it = tree.folders.find(strArg);
            data(it == tree.folders.end() ? std::string() : it->second);  // nothing, as vsftpd answers
        } else if (strWord == "SIZE") {
            const auto it = tree.files.find(strArg);
            s.Send(it == tree.files.end() ? "550 no\r\n" : "213 " + std::to_string(it->second.size()) + "\r\n");
        } else if (strWord == "RETR") {
            const auto it = tree.files.find(strArg);
            if (it == tree.files.end())
                s.Send("550 no\r\n");
            else
                data(it->second);
        } else if (strWord == "MDTM") {
            s.Send("213 20200101000000\r\n");
        } else if (strWord == "QUIT") {
            s.Send("221 bye\r\n");
            return;
        } else {
            s.Send("502 not here\r\n");
        }
    }
}

constexpr char kDot[] = "drwxr-xr-x 2 u g 4096 Jan 01  2020 .\r\n";

std::map<std::string, std::string> LocalTree(const std::string& strRoot)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> map;
    for (auto it = fs::recursive_directory_iterator(fs::u8path(strRoot)); it != fs::recursive_directory_iterator(); ++it)
        map[fs::relative(it->path(), fs::u8path(strRoot)).generic_u8string()] =
            it->is_directory() ? "d" : ReadLocalFile(it->path().u8string());
    return map;
}

HRESULT Download(const SFakeTree& tree, const std::string& strLocal, unsigned uFlags, SSyncJob* pJob)
{
    CFakeFtpServer server({[&tree](CFakeSession& s) { Serve(s, tree); }});
    CFtpAPI ftp;
    ftp.SetDataTransferMode(1);
    int nRes = 0;
    EXPECT_EQ(ftp.Connect(server.Address().c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.Login("u", "p", &nRes), S_OK);
    pJob->strLocal = strLocal;
    pJob->strRemote = "top";
    pJob->options.uFlags = uFlags;
    CSyncRunner runner(ftp, nullptr);
    const HRESULT hr = runner.Run(pJob, &nRes);
    ftp.Disconnect();
    server.Finish();
    EXPECT_EQ(server.Failure(), "");
    return hr;
}

std::string ReasonsOf(const SSyncJob& job)
{
    static const char* const apszReason[] = {"missing", "size", "newer", "checksum", "all", "extra", "excluded", "link",
                                             "unsafe", "unreadable", "listing", "collision", "clash", "exact", "hash"};
    std::string str;
    for (const SSyncItem& item : job.plan.vItems)
        str += (str.empty() ? "" : ", ") + (item.strPath.empty() ? std::string(".") : item.strPath) + " " +
               apszReason[static_cast<int>(item.eReason)];
    return str;
}

// Names a listing line may carry whole: a path up, an absolute path, a
// name with a slash in it. None is written, and none of them holds the run's
// deletes; the line no format reads does.
TEST(SyncWalk, WritesNoNameThatLeavesTheFolderAndHoldsDeletesAfterAnUnreadableLine)
{
    CTempDir dir;
    SFakeTree tree;
    tree.folders["top"] = std::string(kDot) +
                          "drwxr-xr-x 2 u g 4096 Jan 01  2020 ..\r\n"
                          "-rw-r--r-- 1 u g 3 Jan 01  2020 ../escape\r\n"
                          "-rw-r--r-- 1 u g 3 Jan 01  2020 /tmp/absolute\r\n"
                          "-rw-r--r-- 1 u g 3 Jan 01  2020 in/side\r\n"
                          "-rw-r--r-- 1 u g 2 Jan 01  2020 ok\r\n";
    tree.files["top/ok"] = "ok";
    for (const char* psz : {"top/../escape", "top//tmp/absolute", "top/in/side"})
        tree.files[psz] = "bad";
    WriteLocalFile(dir.Path("extra"), "keep");
    SSyncJob job;
    EXPECT_EQ(Download(tree, dir.Path("down"), kSyncDeleteExtras, &job), FTP_E_SYNC_INCOMPLETE);
    EXPECT_EQ(ReasonsOf(job), "../escape unsafe, /tmp/absolute unsafe, in/side unsafe, ok missing");
    EXPECT_EQ(LocalTree(dir.Path("down")), (std::map<std::string, std::string>{{"ok", "ok"}}));
    EXPECT_FALSE(LocalPathExists(dir.Path("escape")));

    // A line no format reads: the folder is reported, and nothing is deleted.
    tree.folders["top"] += "this is no listing line\r\n";
    WriteLocalFile(dir.Path("down/extra"), "keep");
    EXPECT_EQ(Download(tree, dir.Path("down"), kSyncDeleteExtras, &job), FTP_E_SYNC_INCOMPLETE);
    EXPECT_EQ(job.remoteReport.nUnreadableLines, 1u);
    EXPECT_EQ(job.plan.eDeletesHeld, EDeletesHeld::Failure);
    EXPECT_TRUE(LocalPathExists(dir.Path("down/extra")));
}

// A server that reads "-a" as a name lists nothing for it: plain LIST then
// tells the folder's entries, and the walk keeps to plain LIST. A folder
// whose listing shows no "." where every other does was not listed.
TEST(SyncWalk, TellsWhetherTheServerTakesListOptions)
{
    const struct {
        bool bDashA;
        const char* pszSubListing;  // the listing of top/sub
        HRESULT hr;
        const char* pszReasons;
    } cases[] = {
        {true, "dot", S_OK, "sub missing, sub/f missing"},
        {false, "plain", S_OK, "sub missing, sub/f missing"},
        {true, "no dot", FTP_E_SYNC_INCOMPLETE, "sub missing, sub listing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszSubListing);
        CTempDir dir;
        SFakeTree tree;
        tree.bDashA = c.bDashA;
        const std::string strDot = c.bDashA ? kDot : "";
        const std::string strSub = "-rw-r--r-- 1 u g 1 Jan 01  2020 f\r\n";
        tree.folders["top"] = strDot + "drwxr-xr-x 2 u g 4096 Jan 01  2020 sub\r\n";
        tree.folders["top/sub"] = std::string(c.pszSubListing) == "no dot" ? strSub : strDot + strSub;
        tree.files["top/sub/f"] = "f";
        SSyncJob job;
        EXPECT_EQ(Download(tree, dir.Path("down"), 0, &job), c.hr);
        EXPECT_EQ(ReasonsOf(job), c.pszReasons);
    }
}

}  // namespace
