// Uploads and downloads against the fake server: bytes, progress figures,
// failures, and what a failed download leaves on the local disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>

#include "EngineTestUtil.h"
#include "RealServerTest.h"

using namespace fake;
using Lines = std::vector<std::string>;
using Steps = std::vector<CFakeFtpServer::Step>;

namespace {

const std::string kGreeting = "220 ready\r\n";

// A listing of one file whose size field reads strSizeToken.
std::string ListingOf(const std::string& strName, const std::string& strSizeToken)
{
    return "-rw-r--r--    1 ftp      ftp    " + strSizeToken + " Mar 15 10:30 " + strName + "\r\n";
}

// The session a test expects, step by step. TYPE goes out only when the
// type changes, as the engine sends it; steps added with Then leave the type
// as the script believes it.
struct SScript {
    Steps steps{Send(kGreeting)};
    bool bPassive;
    std::string strType;  // the type in force, "" when none has been set
    explicit SScript(bool bPassive_) : bPassive(bPassive_) {}
    SScript& Then(Steps more)
    {
        steps.insert(steps.end(), more.begin(), more.end());
        return *this;
    }
    // The TYPE command for pszType when it is not in force already, else null.
    const char* TypeChange(const char* pszType)
    {
        if (strType == pszType)
            return nullptr;
        strType = pszType;
        return pszType;
    }
    SScript& Open(const char* pszType) { return Then(OpenDataSteps(bPassive, TypeChange(pszType))); }
    // A download's size query by SIZE, in binary type.
    SScript& SizeReply(const std::string& strName, const std::string& strReply)
    {
        if (const char* pszType = TypeChange("TYPE I"))
            Then({Reply(pszType, "200 Type set.\r\n")});
        return Then({Reply("SIZE " + strName, strReply)});
    }
    // The two listings of a download's size query, where SIZE gave no size.
    SScript& SizeQuery(const std::string& strName, const std::string& strListing)
    {
        for (int i = 0; i < 2; ++i)
            Open("TYPE A N").Then({Transfer("LIST " + strName, strListing)});
        return *this;
    }
    SScript& Download(const std::string& strName, const std::string& strData, std::string strPreliminary = "150 Opening.\r\n",
                      std::string strFinal = "226 Done.\r\n")
    {
        return Open("TYPE I").Then({Transfer("RETR " + strName, strData, strPreliminary, strFinal)});
    }
    SScript& UploadTo(const std::string& strName, std::shared_ptr<std::string> pReceived,
                      std::string strPreliminary = "150 Ok.\r\n")
    {
        return Open("TYPE I").Then({Upload("STOR " + strName, pReceived, strPreliminary)});
    }
};

class Transfers : public ::testing::TestWithParam<bool> {
protected:
    bool Passive() const { return GetParam(); }
    CTempDir m_dir;
};

TEST_P(Transfers, DownloadsEveryByteAndCountsThem)
{
    for (std::size_t nSize : {0u, 1u, 4096u, 4097u, 10000u, 300000u}) {
        const std::string strData = PatternBytes(nSize, static_cast<unsigned>(nSize));
        CFakeFtpServer srv(SScript(Passive()).Download("f.bin", strData).steps);
        SClient c(srv, Passive());
        int nRes = 0;
        EXPECT_EQ(c.ftp.GetFileSimple("f.bin", m_dir.Path("f.bin").c_str(), &nRes), S_OK) << nSize;
        EXPECT_EQ(nRes, 226);
        EXPECT_TRUE(ReadLocalFile(m_dir.Path("f.bin")) == strData) << nSize;
        EXPECT_EQ(c.Status(), std::make_pair(0u, static_cast<std::uint32_t>(nSize)));  // no size, no percentage
        EXPECT_EQ(m_dir.Files(), Lines{"f.bin"});  // no temporary file left behind
    }
}

TEST_P(Transfers, UploadsEveryByteAndCountsOnlyAbove4096)
{
    for (std::size_t nSize : {0u, 1u, 4096u, 4097u, 10000u, 300000u}) {
        const std::string strData = PatternBytes(nSize, 7);
        WriteLocalFile(m_dir.Path("up.bin"), strData);
        auto pReceived = std::make_shared<std::string>();
        CFakeFtpServer srv(SScript(Passive()).UploadTo("up.bin", pReceived).steps);
        {
            SClient c(srv, Passive());
            int nRes = 0;
            EXPECT_EQ(c.ftp.PutFile(m_dir.Path("up.bin").c_str(), "up.bin", &nRes), S_OK) << nSize;
            EXPECT_EQ(nRes, 226);
            const std::uint32_t dwExpected = nSize > 4096 ? static_cast<std::uint32_t>(nSize) : 0;
            EXPECT_EQ(c.Status(), std::make_pair(dwExpected ? 100u : 0u, dwExpected));
        }
        srv.Finish();
        EXPECT_TRUE(*pReceived == strData) << nSize;
    }
}

TEST_P(Transfers, TakesThePercentageFromTheSizeReply)
{
    const std::string strData = PatternBytes(10000);
    // Fewer bytes than the size said fail the download, after the 226.
    const struct {
        const char* pszReply;
        std::uint32_t dwPercent;
        HRESULT hr;
    } cases[] = {{"213 10000\r\n", 100, S_OK},
                 {"213 5000\r\n", 200, S_OK},
                 {"213 20000\r\n", 50, FTP_E_TRANSFER_INCOMPLETE},
                 {"213 4096\r\n", 0, S_OK}};
    for (const auto& t : cases) {
        CFakeFtpServer srv(SScript(Passive()).SizeReply("f", t.pszReply).Download("f", strData).steps);
        WriteLocalFile(m_dir.Path("f"), "precious");
        {
            SClient c(srv, Passive());
            int nRes = 0;
            EXPECT_EQ(c.ftp.GetFile("f", m_dir.Path("f").c_str(), &nRes), t.hr) << t.pszReply;
            EXPECT_TRUE(ReadLocalFile(m_dir.Path("f")) == (t.hr == S_OK ? strData : "precious")) << t.pszReply;
            EXPECT_EQ(m_dir.Files(), Lines{"f"}) << t.pszReply;
            EXPECT_EQ(nRes, 226);  // the size query's codes do not reach the caller
            EXPECT_EQ(c.Status(), std::make_pair(t.dwPercent, 10000u)) << t.pszReply;
        }
        const Lines sent = srv.Finish();
        // SIZE in binary type first, then the download as ever, and no listing.
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(Lines(sent.begin(), sent.begin() + 2), (Lines{"TYPE I", "SIZE f"}));
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& str) { return str.rfind("LIST", 0) == 0; }), 0);
        EXPECT_EQ(sent.back(), "RETR f");
    }
}

TEST_P(Transfers, FallsBackToTheListedSizeWhenSizeGivesNone)
{
    const std::string strData = PatternBytes(10000);
    const struct {
        const char* pszCase;
        Steps sizeSteps;  // what the server makes of TYPE I and SIZE
        const char* pszToken;
        std::uint32_t dwPercent;
        HRESULT hr;  // fewer bytes than the listed size fail the download
    } cases[] = {
        {"SIZE unknown", {Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "500 Unknown command.\r\n")}, "5000", 200, S_OK},
        {"SIZE refused", {Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "550 Not a plain file.\r\n")}, "10000", 100,
         S_OK},
        {"no number", {Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "213 unknown\r\n")}, "20000", 50,
         FTP_E_TRANSFER_INCOMPLETE},
        {"a sign", {Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "213 -10000\r\n")}, "10000", 100, S_OK},
        {"binary refused: no SIZE", {Reply("TYPE I", "504 No.\r\n")}, "10000", 100, S_OK},
    };
    for (const auto& t : cases) {
        CFakeFtpServer srv(
            SScript(Passive()).Then(t.sizeSteps).SizeQuery("f", ListingOf("f", t.pszToken)).Download("f", strData).steps);
        SClient c(srv, Passive());
        int nRes = 0;
        EXPECT_EQ(c.ftp.GetFile("f", m_dir.Path("f").c_str(), &nRes), t.hr) << t.pszCase;
        EXPECT_EQ(nRes, 226) << t.pszCase;
        EXPECT_EQ(c.Status(), std::make_pair(t.dwPercent, 10000u)) << t.pszCase;
    }
    // When neither gives a size the percentage stays 0 and the download goes on.
    CFakeFtpServer srv(SScript(Passive())
                           .SizeReply("f", "550 No.\r\n")
                           .Open("TYPE A N")
                           .Then({Reply("LIST f", "550 No such file.\r\n")})
                           .Download("f", strData)
                           .steps);
    SClient c(srv, Passive());
    int nRes = 0;
    EXPECT_EQ(c.ftp.GetFile("f", m_dir.Path("f").c_str(), &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    EXPECT_EQ(c.Status(), std::make_pair(0u, 10000u));
}

// "150 ... (N bytes)", as vsftpd announces a download.
std::string Announcing(const std::string& strName, std::size_t nSize)
{
    return "150 Opening BINARY mode data connection for " + strName + " (" + std::to_string(nSize) + " bytes).\r\n";
}

// Once a 150 has announced the size, GetFile takes each download's size from
// its 150 and asks no SIZE (and binary stays in force: no TYPE); a 150
// without one gives no percentage, as a failed size query does.
TEST_P(Transfers, TakesTheSizeFromThe150OnceOneHasShownIt)
{
    const std::string strData = PatternBytes(10000);
    const struct {
        const char* pszCase;
        std::string strPreliminary;
        std::uint32_t dwPercent;
    } later[] = {
        {"the same size", Announcing("f", 10000), 100},
        {"another size", Announcing("f", 5000), 200},  // the 150's own figure, not the first SIZE's
        {"none", "150 Opening.\r\n", 0},
        {"announced again", Announcing("f", 8000), 125},
    };
    SScript script(Passive());
    script.SizeReply("f", "213 10000\r\n").Download("f", strData, Announcing("f", 10000));
    for (const auto& t : later)
        script.Download("f", strData, t.strPreliminary);
    CFakeFtpServer srv(script.steps);
    {
        SClient c(srv, Passive());
        int nRes = 0;
        EXPECT_EQ(c.ftp.GetFile("f", m_dir.Path("f").c_str(), &nRes), S_OK);
        EXPECT_EQ(c.Status(), std::make_pair(100u, 10000u));
        for (const auto& t : later) {
            EXPECT_EQ(c.ftp.GetFile("f", m_dir.Path("f").c_str(), &nRes), S_OK) << t.pszCase;
            EXPECT_EQ(nRes, 226) << t.pszCase;
            EXPECT_EQ(c.Status(), std::make_pair(t.dwPercent, 10000u)) << t.pszCase;
            EXPECT_TRUE(ReadLocalFile(m_dir.Path("f")) == strData) << t.pszCase;
        }
    }
    const Lines sent = srv.Finish();
    const char* pszOpen = Passive() ? "PASV" : "PORT";
    Lines expected{"TYPE I", "SIZE f"};
    for (std::size_t i = 0; i < 1 + sizeof later / sizeof later[0]; ++i)
        expected.insert(expected.end(), {pszOpen, "RETR f"});
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].substr(0, expected[i].size()), expected[i]) << i;
    EXPECT_EQ(srv.Failure(), "");
}

// What a download's data socket has of a receive queue as its data starts
// (before its first receive, so before the system's own sizing has grown
// anything): the socket is found by the port its note names.
class CQueueWatcher : public IFtpObserver {
public:
    struct SQueue {
        int nBuffer, nWindowClamp;
    };
    std::vector<SQueue> queues;

    void OnCommandSent(const char*) override {}
    void OnReplyReceived(int, const char*, std::size_t) override {}
    void OnNote(const char* pszLine) override
    {
        const char* pszPort = std::strrchr(pszLine, ' ');
        if (std::strncmp(pszLine, "data connection ", 16) == 0 && pszPort)
            m_nPeerPort = static_cast<std::uint16_t>(std::atoi(pszPort + 1));
    }
    bool OnProgress(std::uint64_t qwDone, std::uint64_t, std::uint32_t) override
    {
        if (qwDone == 0) {
            const FTPSOCKET s = SocketConnectedToPort(m_nPeerPort);
            EXPECT_NE(s, FTP_INVALID_SOCKET) << m_nPeerPort;
            queues.push_back({ReadSocketReceiveBuffer(s), ReadReceiveWindowClamp(s)});
        }
        return false;
    }

private:
    std::uint16_t m_nPeerPort = 0;
};

// The receive queue of a connection nobody sized: what the system gives.
int FreshReceiveQueue()
{
    plat::CSocket listen(plat::SockCreateTcp(plat::EAddrFamily::V4)), a(plat::SockCreateTcp(plat::EAddrFamily::V4));
    plat::SSockAddr bound;
    if (!plat::SockBind(listen.Get(), LoopbackAddress("127.0.0.1")) || !plat::SockListen(listen.Get(), 1) ||
        !plat::SockGetLocalAddress(listen.Get(), &bound) || !plat::SockConnect(a.Get(), bound))
        return -1;
    plat::CSocket b(plat::SockAccept(listen.Get(), nullptr));
    return ReadSocketReceiveBuffer(a.Get());
}

// A receive queue fixed once data has arrived on its connection ends the
// system's own sizing and holds the window at the system's first one (over
// a 50 ms round trip 100 downloads of 1 MiB each took 1.8 times as long).
// So a download's queue is fixed only before its data connection exists,
// from a size SIZE gave, and never from the size its 150 announces, which
// comes with the data; there the socket keeps the system's own queue.
TEST_P(Transfers, FixesTheReceiveQueueOnlyBeforeTheDataConnectionExists)
{
    const std::size_t nSize = 1u << 20;
    const std::string strData = PatternBytes(nSize);
    SScript script(Passive());
    script.SizeReply("f", "213 " + std::to_string(nSize) + "\r\n").Download("f", strData, Announcing("f", nSize));
    script.Download("f", strData, Announcing("f", nSize));  // no SIZE: the size comes with the 150
    CFakeFtpServer srv(script.steps);
    CQueueWatcher watcher;
    {
        SClient c(srv, Passive());
        c.ftp.SetObserver(&watcher);
        int nRes = 0;
        EXPECT_EQ(c.ftp.GetFile("f", m_dir.Path("f").c_str(), &nRes), S_OK);
        EXPECT_EQ(c.ftp.GetFile("f", m_dir.Path("f").c_str(), &nRes), S_OK);
        EXPECT_TRUE(ReadLocalFile(m_dir.Path("f")) == strData);
        c.ftp.SetObserver(nullptr);
    }
    srv.Finish();
    EXPECT_EQ(srv.Failure(), "");
    ASSERT_EQ(watcher.queues.size(), 2u);
    const int nFresh = FreshReceiveQueue();
    ASSERT_GT(nFresh, 0);
    EXPECT_EQ(watcher.queues[1].nBuffer, nFresh) << "the size the 150 announced fixed the queue";
    // From SIZE the queue holds the file, where the system gives that whole
    // (else it keeps its own), and the window may cover it from the start.
    plat::CSocket probe(plat::SockCreateTcp(plat::EAddrFamily::V4));
    if (plat::SockReserveReceiveBuffer(probe.Get(), CFtpChannel::ReceiveRoomFor(nSize))) {
        EXPECT_GE(watcher.queues[0].nBuffer, static_cast<int>(nSize));
        if (watcher.queues[0].nWindowClamp >= 0) {
            EXPECT_GE(watcher.queues[0].nWindowClamp, static_cast<int>(nSize / 2));
        }
    } else {
        EXPECT_EQ(watcher.queues[0].nBuffer, nFresh);
    }
}

// The 150's size is the size the download learned: fewer bytes than it
// announced fail the download, as fewer than SIZE gave do.
TEST_P(Transfers, FewerBytesThanThe150AnnouncedFailTheDownload)
{
    const std::string strData = PatternBytes(10000);
    SScript script(Passive());
    script.SizeReply("f", "213 10000\r\n").Download("f", strData, Announcing("f", 10000));
    script.Download("f", strData, Announcing("f", 10001));
    CFakeFtpServer srv(script.steps);
    {
        SClient c(srv, Passive());
        int nRes = 0;
        EXPECT_EQ(c.ftp.GetFile("f", m_dir.Path("f").c_str(), &nRes), S_OK);
        WriteLocalFile(m_dir.Path("f"), "precious");
        EXPECT_EQ(c.ftp.GetFile("f", m_dir.Path("f").c_str(), &nRes), FTP_E_TRANSFER_INCOMPLETE);
        EXPECT_EQ(nRes, 226);
        EXPECT_EQ(ReadLocalFile(m_dir.Path("f")), "precious");
    }
    srv.Finish();
    EXPECT_EQ(srv.Failure(), "");
}

// A server whose 150s never carry the size keeps SIZE on every GetFile, and
// GetFileSimple neither asks one nor takes the 150's for a percentage.
TEST_P(Transfers, KeepsSizeWhereThe150SaysNone)
{
    const std::string strData = PatternBytes(10000);
    SScript script(Passive());
    script.SizeReply("f", "213 10000\r\n").Download("f", strData).SizeReply("f", "213 5000\r\n").Download("f", strData);
    script.Download("g", strData, Announcing("g", 10000)).Download("f", strData);  // GetFileSimple, then GetFile
    CFakeFtpServer srv(script.steps);
    {
        SClient c(srv, Passive());
        int nRes = 0;
        EXPECT_EQ(c.ftp.GetFile("f", m_dir.Path("f").c_str(), &nRes), S_OK);
        EXPECT_EQ(c.Status(), std::make_pair(100u, 10000u));
        EXPECT_EQ(c.ftp.GetFile("f", m_dir.Path("f").c_str(), &nRes), S_OK);
        EXPECT_EQ(c.Status(), std::make_pair(200u, 10000u));
        EXPECT_EQ(c.ftp.GetFileSimple("g", m_dir.Path("g").c_str(), &nRes), S_OK);
        EXPECT_EQ(c.Status(), std::make_pair(0u, 10000u));
        // The 150 to GetFileSimple's RETR showed the size: GetFile asks no SIZE now.
        EXPECT_EQ(c.ftp.GetFile("f", m_dir.Path("f").c_str(), &nRes), S_OK);
        EXPECT_EQ(c.Status(), std::make_pair(0u, 10000u));
    }
    srv.Finish();
    EXPECT_EQ(srv.Failure(), "");
}

// TYPE goes out only when the type changes; the type in force is forgotten
// on a new connection, after a 421, after USER, and whenever a TYPE reply was
// not 200. The listing's TYPE A N / TYPE A fallback keeps its order.
TEST(TransferChecks, SendsTypeOnlyWhenTheTypeInForceChanges)
{
    CTempDir dir;
    const std::string strLocal = dir.Path("f");
    const auto get = [&](CFtpAPI& ftp) {
        int nRes = 0;
        EXPECT_EQ(ftp.GetFileSimple("f", strLocal.c_str(), &nRes), S_OK);
    };
    const auto list = [](CFtpAPI& ftp, HRESULT hr) {
        int nRes = 0;
        char* psz = nullptr;
        EXPECT_EQ(ftp.GetFileList("", &psz, &nRes), hr);
        delete[] psz;
    };
    const auto noop = [](CFtpAPI& ftp, HRESULT hr) {
        int nRes = 0;
        EXPECT_EQ(ftp.NoOperation(&nRes), hr);
    };
    const Steps retr = {Passive(), Transfer("RETR f", "x")};
    const Steps listing = {Passive(), Transfer("LIST ", "")};
    const auto with = [](Steps before, const Steps& after) {
        before.insert(before.end(), after.begin(), after.end());
        return before;
    };
    const struct {
        const char* pszCase;
        std::vector<Steps> parts;
        std::function<void(CFtpAPI&)> run;
        Lines sent;
    } cases[] = {
        {"binary twice",
         {{Reply("TYPE I", "200 ok\r\n")}, retr, retr},
         [&](CFtpAPI& f) { get(f); get(f); },
         {"TYPE I", "PASV", "RETR f", "PASV", "RETR f"}},
        {"binary, ASCII, binary",
         {{Reply("TYPE I", "200 ok\r\n")}, retr, {Reply("TYPE A N", "200 ok\r\n")}, listing, listing,
          {Reply("TYPE I", "200 ok\r\n")}, retr},
         [&](CFtpAPI& f) { get(f); list(f, S_OK); list(f, S_OK); get(f); },
         {"TYPE I", "PASV", "RETR f", "TYPE A N", "PASV", "LIST ", "PASV", "LIST ", "TYPE I", "PASV", "RETR f"}},
        {"the short form of ASCII is remembered too",
         {{Reply("TYPE A N", "504 No.\r\n"), Reply("TYPE A", "200 ok\r\n")}, listing, listing},
         [&](CFtpAPI& f) { list(f, S_OK); list(f, S_OK); },
         {"TYPE A N", "TYPE A", "PASV", "LIST ", "PASV", "LIST "}},
        {"a refused TYPE forgets the type in force",
         {{Reply("TYPE I", "200 ok\r\n")}, retr, {Reply("TYPE A N", "500 No.\r\n"), Reply("TYPE I", "200 ok\r\n")},
          retr},
         [&](CFtpAPI& f) { get(f); list(f, FTP_E_CONNECTION_LOST); },
         {"TYPE I", "PASV", "RETR f", "TYPE A N"}},
        {"a 421 forgets it",
         {{Reply("TYPE I", "200 ok\r\n")}, retr, {Reply("NOOP", "421 Busy, try later.\r\n")},
          {Reply("TYPE I", "200 ok\r\n")}, retr},
         [&](CFtpAPI& f) { get(f); noop(f, FTP_E_SERVICE_NOT_AVAILABLE); get(f); },
         {"TYPE I", "PASV", "RETR f", "NOOP", "TYPE I", "PASV", "RETR f"}},
        {"USER forgets it",
         {{Reply("TYPE I", "200 ok\r\n")}, retr, {Reply("USER u", "230 In.\r\n"), Reply("FEAT", "502 No.\r\n")},
          {Reply("TYPE I", "200 ok\r\n")}, retr},
         [&](CFtpAPI& f) {
             get(f);
             int nRes = 0;
             EXPECT_EQ(f.Login("u", "p", &nRes), S_OK);
             get(f);
         },
         {"TYPE I", "PASV", "RETR f", "USER u", "FEAT", "TYPE I", "PASV", "RETR f"}},
    };
    for (const auto& t : cases) {
        Steps script{Send(kGreeting)};
        for (const Steps& part : t.parts)
            script = with(script, part);
        CFakeFtpServer srv(script);
        {
            SClient c(srv, true);
            t.run(c.ftp);
        }
        EXPECT_EQ(srv.Finish(), t.sent) << t.pszCase;
    }
    // A new connection starts without a type in force.
    CFakeFtpServer srv({Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Passive(), Transfer("RETR f", "x"),
                        Reply("QUIT", "221 Bye.\r\n"), Do([](CFakeSession& s) { s.CloseControl(); s.AcceptControl(); }),
                        Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Passive(), Transfer("RETR f", "x")});
    {
        SClient c(srv, true);
        get(c.ftp);
        EXPECT_EQ(c.ftp.Disconnect(), S_OK);
        int nRes = 0;
        ASSERT_EQ(c.ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
        get(c.ftp);
    }
    EXPECT_EQ(srv.Finish(), (Lines{"TYPE I", "PASV", "RETR f", "QUIT", "TYPE I", "PASV", "RETR f"}));
}

TEST_P(Transfers, AcceptsA125Preliminary)
{
    auto pReceived = std::make_shared<std::string>();
    WriteLocalFile(m_dir.Path("up"), "up data");
    CFakeFtpServer srv(SScript(Passive())
                           .Download("f", "down data", "125 Already open.\r\n")
                           .UploadTo("up", pReceived, "125 Already open.\r\n")
                           .steps);
    {
        SClient c(srv, Passive());
        int nRes = 0;
        EXPECT_EQ(c.ftp.GetFileSimple("f", m_dir.Path("f").c_str(), &nRes), S_OK);
        EXPECT_EQ(nRes, 226);
        EXPECT_EQ(c.ftp.PutFile(m_dir.Path("up").c_str(), "up", &nRes), S_OK);
        EXPECT_EQ(nRes, 226);
    }
    srv.Finish();
    EXPECT_EQ(*pReceived, "up data");
    EXPECT_EQ(ReadLocalFile(m_dir.Path("f")), "down data");
}

// A server that stops reading: the send fails once the socket has taken
// nothing for 10 seconds, the final reply is still read, and the truncated
// upload is no success. The server reads again after 11 seconds: an upload
// still sending by then would go through whole.
TEST_P(Transfers, AnUploadToAServerThatStopsReadingFailsAfter10Seconds)
{
    const std::string strData = PatternBytes(64u << 20, 3);  // far beyond what the socket buffers hold
    WriteLocalFile(m_dir.Path("up"), strData);
    auto pReceived = std::make_shared<std::string>();
    CFakeFtpServer srv(SScript(Passive())
                           .Open("TYPE I")
                           .Then({Do([pReceived](CFakeSession& s) {
                                      s.ReadCommand();
                                      s.OpenData();
                                      s.Send("150 Ok.\r\n");
                                      s.Pause(11000);
                                      *pReceived = s.DataReceiveAll();
                                      s.CloseData();
                                      s.Send("226 Done.\r\n");
                                  }),
                                  Reply("NOOP", "200 ok\r\n")})
                           .steps);
    {
        SClient c(srv, Passive());
        int nRes = 0;
        const std::uint64_t qwStart = plat::MonotonicMs();
        EXPECT_EQ(c.ftp.PutFile(m_dir.Path("up").c_str(), "up", &nRes), E_FAIL);
        EXPECT_GE(plat::MonotonicMs() - qwStart, 10000u);
        EXPECT_EQ(nRes, 226);
        EXPECT_EQ(c.ftp.NoOperation(&nRes), S_OK);
    }
    srv.Finish();
    EXPECT_LT(pReceived->size(), strData.size());
    EXPECT_TRUE(strData.compare(0, pReceived->size(), *pReceived) == 0);
}

struct SDownloadFailure {
    const char* pszName;
    Steps steps;  // after the data connection's open steps
    HRESULT hr;
    int nRes;
};

// Whatever goes wrong, a download leaves a file the user had as it was, and
// leaves no file where there was none.
void ExpectDownloadFailureKeepsTheDisk(bool bPassive, const SDownloadFailure& t, bool bExisting)
{
    CTempDir dir;
    const std::string strTarget = dir.Path("target");
    if (bExisting)
        WriteLocalFile(strTarget, "precious");
    CFakeFtpServer srv(SScript(bPassive).Open("TYPE I").Then(t.steps).steps);
    SClient c(srv, bPassive);
    int nRes = 0;
    EXPECT_EQ(c.ftp.GetFileSimple("f", strTarget.c_str(), &nRes), t.hr) << t.pszName;
    EXPECT_EQ(nRes, t.nRes) << t.pszName;
    EXPECT_EQ(dir.Files(), bExisting ? Lines{"target"} : Lines{}) << t.pszName;
    if (bExisting) {
        EXPECT_EQ(ReadLocalFile(strTarget), "precious") << t.pszName;
    }
}

TEST_P(Transfers, AFailedDownloadKeepsTheLocalFileAsItWas)
{
    const std::string strData = PatternBytes(50000);
    const SDownloadFailure cases[] = {
        {"550", {Reply("RETR f", "550 No such file.\r\n")}, FTP_E_FILE_NOT_FOUND, 550},
        {"202", {Reply("RETR f", "202 Nothing to do.\r\n")}, FTP_S_COMMAND_SUPERFLUOUS, 202},
        {"final 451", {fake::Transfer("RETR f", strData, "150 Opening.\r\n", "451 Local error.\r\n")},
         FTP_E_ACTION_ABORTED, 451},
        {"control closed", {fake::Transfer("RETR f", strData, "150 Opening.\r\n", ""), Close()}, FTP_E_CONNECTION_LOST,
         150},
    };
    for (bool bExisting : {true, false})
        for (const auto& t : cases)
            ExpectDownloadFailureKeepsTheDisk(Passive(), t, bExisting);
}

TEST_P(Transfers, ADownloadThatTimesOutKeepsTheLocalFileAsItWas)
{
    const std::string strData = PatternBytes(50000);
    const SDownloadFailure cases[] = {
        {"no final reply", {fake::Transfer("RETR f", strData, "150 Opening.\r\n", ""), Pause(12000)},
         FTP_E_CONNECTION_LOST, 150},
        {"silent data", {Do([&](CFakeSession& s) {
             s.ReadCommand();
             s.OpenData();
             s.Send("150 Opening.\r\n");
             s.DataSend(strData);
             s.Pause(11000);
             s.Send("226 Done.\r\n");
         })},
         E_FAIL, 226},
    };
    for (const auto& t : cases)
        ExpectDownloadFailureKeepsTheDisk(Passive(), t, true);
}

TEST_P(Transfers, ASuccessfulDownloadReplacesTheLocalFile)
{
    WriteLocalFile(m_dir.Path("target"), "old contents that are longer than the new");
    CFakeFtpServer srv(SScript(Passive()).Download("f", "new").steps);
    SClient c(srv, Passive());
    int nRes = 0;
    EXPECT_EQ(c.ftp.GetFileSimple("f", m_dir.Path("target").c_str(), &nRes), S_OK);
    EXPECT_EQ(ReadLocalFile(m_dir.Path("target")), "new");
    EXPECT_EQ(m_dir.Files(), Lines{"target"});
}

// Local names are platform path text: UTF-8 for every character, in a
// folder and a file beyond any ANSI code page, so that under Wine the wide
// file calls are what opens, creates, replaces and removes them.
TEST_P(Transfers, NamesLocalFilesBeyondTheAnsiCodePage)
{
    const std::string strFolder = m_dir.Path("\xce\xb1\xce\xb2\xce\xb3-\xe6\x97\xa5\xe6\x9c\xac");  // αβγ-日本
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(strFolder)));
    const std::string strFile = strFolder + "/\xd0\xb6-\xf0\x9f\x98\x80.bin";  // ж-😀.bin
    const std::string strData = PatternBytes(20000);
    WriteLocalFile(strFile, strData);
    auto pReceived = std::make_shared<std::string>();
    const std::string strNew = PatternBytes(7000, 5);
    CFakeFtpServer srv(SScript(Passive())
                           .UploadTo("f", pReceived)
                           .Download("f", strNew)
                           .Download("f", strNew, "150 Opening.\r\n", "451 Local error.\r\n")
                           .steps);
    SClient c(srv, Passive());
    int nRes = 0;
    EXPECT_EQ(c.ftp.PutFile(strFile.c_str(), "f", &nRes), S_OK);
    EXPECT_EQ(*pReceived, strData);
    // Replaced through the temporary file beside it, which goes.
    EXPECT_EQ(c.ftp.GetFileSimple("f", strFile.c_str(), &nRes), S_OK);
    EXPECT_EQ(ReadLocalFile(strFile), strNew);
    // A failed download removes its temporary file and keeps the target.
    EXPECT_EQ(c.ftp.GetFileSimple("f", strFile.c_str(), &nRes), FTP_E_ACTION_ABORTED);
    EXPECT_EQ(ReadLocalFile(strFile), strNew);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(strFolder)))
        names.push_back(entry.path().filename().u8string());
    EXPECT_EQ(names, Lines{"\xd0\xb6-\xf0\x9f\x98\x80.bin"});
}

// A 522 after a plain data connection refuses nothing TLS could mend: the
// operation fails with it once, and the next command is the host's own.
TEST_P(Transfers, APlainRefusalIsNeverRetried)
{
    const std::string kRefusal = "522 SSL connection failed: session reuse required\r\n";
    WriteLocalFile(m_dir.Path("up"), "data");
    auto pReceived = std::make_shared<std::string>();
    const struct {
        const char* pszName;
        const char* pszType;
        CFakeFtpServer::Step transfer;
        std::function<HRESULT(CFtpAPI&, int*)> run;
    } cases[] = {
        {"download", "TYPE I", Transfer("RETR f", "", "150 Opening.\r\n", kRefusal),
         [&](CFtpAPI& f, int* p) { return f.GetFileSimple("f", m_dir.Path("down").c_str(), p); }},
        {"upload", "TYPE I", Upload("STOR up", pReceived, "150 Ok.\r\n", kRefusal),
         [&](CFtpAPI& f, int* p) { return f.PutFile(m_dir.Path("up").c_str(), "up", p); }},
        {"listing", "TYPE A N", Transfer("LIST ", "", "150 Listing.\r\n", kRefusal),
         [](CFtpAPI& f, int* p) {
             char* psz = nullptr;
             const HRESULT hr = f.GetFileList("", &psz, p);
             delete[] psz;
             return hr;
         }},
    };
    for (const auto& c : cases) {
        SScript script(Passive());
        CFakeFtpServer srv(script.Open(c.pszType).Then({c.transfer, Reply("NOOP", "200 Fine.\r\n")}).steps);
        {
            SClient client(srv, Passive());
            int nRes = 0;
            EXPECT_EQ(c.run(client.ftp, &nRes), CFtpAPI::MapReplyCode(522)) << c.pszName;
            EXPECT_EQ(nRes, 522) << c.pszName;
            EXPECT_EQ(client.ftp.NoOperation(&nRes), S_OK) << c.pszName;
        }
        srv.Finish();
        EXPECT_EQ(srv.Failure(), "") << c.pszName;
    }
    EXPECT_EQ(m_dir.Files(), Lines{"up"});
}

INSTANTIATE_TEST_SUITE_P(Modes, Transfers, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST(TransferChecks, RefuseBadNamesBeforeAnythingIsSent)
{
    CTempDir dir;
    WriteLocalFile(dir.Path("l"), "x");
    const std::string strLocal = dir.Path("l"), strLong(293, 'r');
    CFakeFtpServer srv({Send(kGreeting)});
    {
        SClient c(srv, true);
        for (const char* pszRemote : {"", "a\r\nDELE b", "a\n", strLong.c_str()}) {
            int nRes = -5;
            EXPECT_EQ(c.ftp.PutFile(strLocal.c_str(), pszRemote, &nRes), E_INVALIDARG) << pszRemote;
            EXPECT_EQ(nRes, 0);
            EXPECT_EQ(c.ftp.GetFile(pszRemote, strLocal.c_str(), &nRes), E_INVALIDARG) << pszRemote;
            EXPECT_EQ(c.ftp.GetFileSimple(pszRemote, strLocal.c_str(), &nRes), E_INVALIDARG) << pszRemote;
        }
        int nRes = -5;
        EXPECT_EQ(c.ftp.PutFile("", "r", &nRes), E_INVALIDARG);
        EXPECT_EQ(c.ftp.GetFileSimple("r", "", &nRes), E_INVALIDARG);
        // A missing local file is found before anything goes to the server.
        EXPECT_EQ(c.ftp.PutFile(dir.Path("missing").c_str(), "r", &nRes), FTP_E_LOCAL_OPEN_FAILED);
        EXPECT_EQ(nRes, 0);
        EXPECT_EQ(c.ftp.GetFileSimple("r", dir.Path("no/such/folder").c_str(), &nRes), FTP_E_LOCAL_CREATE_FAILED);
        EXPECT_EQ(c.ftp.IsConnected(), S_OK);
    }
    EXPECT_EQ(srv.Finish(), Lines{});
    CFtpAPI unconnected;
    int nRes = -5;
    EXPECT_EQ(unconnected.GetFile("r", strLocal.c_str(), &nRes), FTP_E_NOT_CONNECTED);
    EXPECT_EQ(unconnected.PutFile(strLocal.c_str(), "r", &nRes), FTP_E_NOT_CONNECTED);
    EXPECT_EQ(nRes, 0);
    std::uint32_t a = 0;
    EXPECT_EQ(unconnected.GetTransferStatus(nullptr, &a), E_POINTER);
    EXPECT_EQ(unconnected.GetTransferStatus(&a, nullptr), E_POINTER);
}

TEST(TransferChecks, ASizeQueryRunsBeforeTheLocalFileIsCreated)
{
    CTempDir dir;
    CFakeFtpServer srv(SScript(true).SizeReply("f", "550 No.\r\n").SizeQuery("f", ListingOf("f", "5")).steps);
    {
        SClient c(srv, true);
        int nRes = 0;
        EXPECT_EQ(c.ftp.GetFile("f", dir.Path("no/such/folder").c_str(), &nRes), FTP_E_LOCAL_CREATE_FAILED);
        EXPECT_EQ(nRes, 0);
    }
    EXPECT_EQ(srv.Finish(),
              (Lines{"TYPE I", "SIZE f", "TYPE A N", "PASV", "LIST f", "PASV", "LIST f"}));
}

TEST(TransferChecks, AnUploadThatCannotReadItsFileNeverSucceeds)
{
    // A folder opens but cannot be read on POSIX, and does not open on Windows.
    CTempDir dir;
    auto pReceived = std::make_shared<std::string>();
    CFakeFtpServer srv(SScript(true).UploadTo("r", pReceived).steps);
    SClient c(srv, true);
    int nRes = 0;
    HRESULT hr = c.ftp.PutFile(dir.Path().c_str(), "r", &nRes);
    EXPECT_TRUE(hr == E_FAIL || hr == FTP_E_LOCAL_OPEN_FAILED) << hr;
}

TEST(TransferChecks, AFullDiskFailsTheDownloadAndLeavesNoFile)
{
    const std::string strDisk = FTPTEST_SMALL_DISK;
    if (!LocalPathExists(strDisk + "/.mounted"))
        GTEST_SKIP() << "no small disk could be mounted here";
    for (bool bExisting : {false, true}) {
        const std::string strTarget = strDisk + "/target";
        if (bExisting)
            WriteLocalFile(strTarget, "precious");
        CFakeFtpServer srv(SScript(true).Download("f", PatternBytes(1024 * 1024)).steps);
        SClient c(srv, true);
        int nRes = 0;
        EXPECT_EQ(c.ftp.GetFileSimple("f", strTarget.c_str(), &nRes), FTP_E_DISK_FULL);
        EXPECT_EQ(nRes, 150);
        EXPECT_EQ(LocalPathExists(strTarget), bExisting);
        if (bExisting) {
            EXPECT_EQ(ReadLocalFile(strTarget), "precious");
            plat::DeleteLocalFile(strTarget.c_str());
        }
        std::size_t nFiles = 0;
        for (const auto& entry : std::filesystem::directory_iterator(strDisk))
            nFiles += entry.path().filename() != ".mounted";
        EXPECT_EQ(nFiles, 0u);
    }
}

namespace fs = std::filesystem;

// What a download may not replace is refused before any command goes out,
// and left as it was: a folder; a file its owner may not write (root
// included: Windows refuses a read-only file to everyone); a link that
// leads nowhere. ResumeFile refuses them as it refuses a file it cannot open.
TEST(DownloadTargets, RefusesWhatItMayNotReplaceBeforeAnythingIsSent)
{
    const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const struct {
        const char* pszName;
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> untouched;
    } cases[] = {
        {"folder", [](const fs::path& p) { fs::create_directory(p); },
         [](const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }},
        {"read-only file",
         [&](const fs::path& p) {
             WriteLocalFile(p.u8string(), "precious");
             fs::permissions(p, readOnly);
         },
         [&](const fs::path& p) {
             return ReadLocalFile(p.u8string()) == "precious" && fs::status(p).permissions() == readOnly;
         }},
        {"link to nothing", [](const fs::path& p) { fs::create_symlink("nowhere", p); },
         [](const fs::path& p) { return fs::is_symlink(p) && !fs::exists(p); }},
    };
    const struct {
        const char* pszName;
        HRESULT (CFtpAPI::*pfn)(const char*, const char*, int*);
        HRESULT hr;
    } calls[] = {
        {"GetFile", &CFtpAPI::GetFile, FTP_E_LOCAL_CREATE_FAILED},
        {"GetFileSimple", &CFtpAPI::GetFileSimple, FTP_E_LOCAL_CREATE_FAILED},
        {"ResumeFile", &CFtpAPI::ResumeFile, FTP_E_LOCAL_OPEN_FAILED},
    };
    for (const auto& t : cases) {
        if (kUnderWine && std::string(t.pszName) == "link to nothing")
            continue;  // Wine shows no links as such
        CTempDir dir;
        const fs::path target = fs::u8path(dir.Path("target"));
        t.make(target);
        CFakeFtpServer srv({Send(kGreeting)});
        {
            SClient c(srv, true);
            for (const auto& call : calls) {
                int nRes = -5;
                const std::string strCase = std::string(t.pszName) + ", " + call.pszName;
                EXPECT_EQ((c.ftp.*call.pfn)("f", target.u8string().c_str(), &nRes), call.hr) << strCase;
                EXPECT_EQ(nRes, 0) << strCase;
            }
        }
        EXPECT_EQ(srv.Finish(), Lines{}) << t.pszName;
        EXPECT_TRUE(t.untouched(target)) << t.pszName;
        EXPECT_EQ(dir.Files(), Lines{"target"}) << t.pszName;
        std::error_code ec;
        fs::permissions(target, fs::perms::owner_write, fs::perm_options::add, ec);  // so that it can go
    }
}

enum class EWrittenTarget { NullDevice, FullDevice, Fifo, FifoWhoseReaderGoes, Link };

// A device or a FIFO is written where it is, never replaced, and keeps its
// own time: a null device takes the file, a full one fails it as a full disk
// does, a FIFO's reader gets every byte, and a FIFO whose reader goes fails
// the download (no SIGPIPE ends the process). Through a link, the file it
// leads to is replaced (through a temporary file beside it, which goes) and
// takes the server's time; the link stays.
TEST(DownloadTargets, WritesADeviceOrAFifoWhereItIsAndReplacesALinksFile)
{
    const std::string strData = PatternBytes(300000);  // more than a FIFO holds unread
    const struct {
        const char* pszName;
        EWrittenTarget eTarget;
        HRESULT hr;
    } cases[] = {
        {"null device", EWrittenTarget::NullDevice, S_OK},
        {"full device", EWrittenTarget::FullDevice, FTP_E_DISK_FULL},
        {"FIFO", EWrittenTarget::Fifo, S_OK},
        {"FIFO whose reader goes", EWrittenTarget::FifoWhoseReaderGoes, FTP_E_LOCAL_WRITE_FAILED},
        {"link", EWrittenTarget::Link, S_OK},
    };
    const Lines kDownload{"TYPE I", "SIZE f", "PASV", "RETR f"};
    for (const auto& t : cases) {
        CTempDir dir;
        std::string strTarget;
        std::unique_ptr<CFifoReader> pFifo;
        switch (t.eTarget) {
        case EWrittenTarget::NullDevice:
        case EWrittenTarget::FullDevice:
            strTarget = LocalDevice(dir.Path("device"), t.eTarget == EWrittenTarget::FullDevice);
            break;
        case EWrittenTarget::Fifo:
        case EWrittenTarget::FifoWhoseReaderGoes:
            pFifo = std::make_unique<CFifoReader>(dir.Path("fifo"));
            if (pFifo->IsValid())
                strTarget = dir.Path("fifo");
            break;
        case EWrittenTarget::Link:
            if (kUnderWine)
                break;  // Wine shows no links as such
            fs::create_directory(fs::u8path(dir.Path("real")));
            WriteLocalFile(dir.Path("real/file"), "old contents");
            fs::create_symlink("real/file", fs::u8path(dir.Path("link")));
            strTarget = dir.Path("link");
            break;
        }
        if (strTarget.empty())
            continue;  // none of these here
        SScript script(true);
        script.SizeReply("f", "213 300000\r\n").Download("f", strData);
        if (t.eTarget == EWrittenTarget::Link)
            script.Then({Reply("MDTM f", "213 20200229123456\r\n")});
        CFakeFtpServer srv(script.steps);
        std::future<std::string> read;
        if (pFifo)
            read = std::async(std::launch::async, [&] {
                if (t.eTarget == EWrittenTarget::Fifo)
                    return pFifo->Read(strData.size());
                std::string strGot = pFifo->Read(1000);
                pFifo->Close();
                return strGot;
            });
        {
            SClient c(srv, true);
            c.ftp.SetPreserveTime(true);
            int nRes = 0;
            EXPECT_EQ(c.ftp.GetFile("f", strTarget.c_str(), &nRes), t.hr) << t.pszName;
        }
        const Lines commands = srv.Finish();
        switch (t.eTarget) {
        case EWrittenTarget::NullDevice:
        case EWrittenTarget::FullDevice:
            EXPECT_TRUE(kUnderWine || fs::is_character_file(fs::u8path(strTarget))) << t.pszName;
            EXPECT_EQ(commands, kDownload) << t.pszName;  // no MDTM: the device keeps its time
            break;
        case EWrittenTarget::Fifo:
        case EWrittenTarget::FifoWhoseReaderGoes:
            EXPECT_TRUE(fs::is_fifo(fs::u8path(strTarget))) << t.pszName;
            EXPECT_TRUE(read.get() == (t.eTarget == EWrittenTarget::Fifo ? strData : strData.substr(0, 1000)))
                << t.pszName;
            EXPECT_EQ(commands, kDownload) << t.pszName;
            break;
        case EWrittenTarget::Link: {
            EXPECT_TRUE(fs::is_symlink(fs::u8path(strTarget)));
            EXPECT_TRUE(ReadLocalFile(dir.Path("real/file")) == strData);
            std::int64_t llMs = 0;
            EXPECT_TRUE(plat::GetLocalFileTime(dir.Path("real/file").c_str(), &llMs));
            EXPECT_EQ(llMs, 1582979696000);
            EXPECT_EQ(commands, (Lines{"TYPE I", "SIZE f", "PASV", "RETR f", "MDTM f"}));
            EXPECT_EQ(dir.Files(), (Lines{"link", "real"}));
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(fs::u8path(dir.Path("real"))))
                names.push_back(entry.path().filename().u8string());
            EXPECT_EQ(names, Lines{"file"});
            break;
        }
        }
        EXPECT_EQ(srv.Failure(), "") << t.pszName;
    }
}

// ResumeFile finds nothing to go on from in a device or a FIFO: the whole
// file goes there, as GetFile sends it.
TEST(DownloadTargets, AResumedDownloadToAFifoTakesTheWholeFile)
{
    CTempDir dir;
    CFifoReader fifo(dir.Path("fifo"));
    if (!fifo.IsValid())
        GTEST_SKIP() << "no FIFOs here";
    const std::string strData = PatternBytes(100000);
    CFakeFtpServer srv(SScript(true).SizeReply("f", "213 100000\r\n").Download("f", strData).steps);
    std::future<std::string> read = std::async(std::launch::async, [&] { return fifo.Read(strData.size()); });
    {
        SClient c(srv, true);
        int nRes = 0;
        EXPECT_EQ(c.ftp.ResumeFile("f", dir.Path("fifo").c_str(), &nRes), S_OK);
        EXPECT_EQ(nRes, 226);
    }
    EXPECT_TRUE(read.get() == strData);
    EXPECT_EQ(srv.Finish(), (Lines{"TYPE I", "SIZE f", "PASV", "RETR f"}));
    EXPECT_TRUE(fs::is_fifo(fs::u8path(dir.Path("fifo"))));
}

TEST(TransferChecks, AnAbortWithNothingRunningDoesNotStopTheNextTransfer)
{
    CTempDir dir;
    CFakeFtpServer srv(SScript(true).Download("f", PatternBytes(20000)).steps);
    SClient c(srv, true);
    int nRes = 1234;
    EXPECT_EQ(c.ftp.Abort(&nRes), S_OK);
    EXPECT_EQ(nRes, 1234);
    EXPECT_EQ(c.ftp.GetFileSimple("f", dir.Path("f").c_str(), &nRes), S_OK);
}

}  // namespace
