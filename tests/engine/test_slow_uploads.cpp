// Uploads to a server that reads slowly: the socket takes the whole file
// long before the server has read it, and the upload is over only when the
// server has. Plain and over TLS (where the fake server speaks it), passive
// and active.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "EngineTestUtil.h"
#include "RealServerTest.h"
#include "RealServers.h"
#include "platform/Tls.h"

using namespace fake;

namespace {

constexpr std::size_t kPiece = 16384;
constexpr unsigned kPieceMs = 250;  // 64 KiB/s
// What the fake server's socket holds unread, at most: the client's figures
// may run this far ahead of what the server has received.
constexpr int kServerBuffer = 32768;
constexpr std::uint32_t kServerSocketSlack = 256u << 10;

struct SMode {
    bool bPassive;
    bool bTls;
};

std::string ModeName(const SMode& m) { return std::string(m.bPassive ? "Passive" : "Active") + (m.bTls ? "Tls" : ""); }

// The server's side of one upload, the session's other steps around it.
std::vector<CFakeFtpServer::Step> Session(const SMode& m, CFakeFtpServer::Step upload)
{
    std::vector<CFakeFtpServer::Step> steps{Send("220 ready\r\n")};
    if (m.bTls) {
        steps.insert(steps.end(), {Reply("AUTH TLS", "234 Go ahead.\r\n"), Do([](CFakeSession& s) {
                                       if (!s.StartControlTls())
                                           s.Fail("no TLS");
                                   }),
                                   Reply("PBSZ 0", "200 PBSZ=0\r\n"), Reply("PROT P", "200 Protection set.\r\n"),
                                   Do([](CFakeSession& s) { s.ProtectData(); })});
    }
    for (auto& step : OpenDataSteps(m.bPassive, "TYPE I"))
        steps.push_back(step);
    steps.push_back(std::move(upload));
    steps.push_back(Reply("NOOP", "200 ok\r\n"));
    steps.push_back(Reply("QUIT", "221 Bye.\r\n"));
    return steps;
}

// The STOR, the data connection (and its handshake), and the 150.
bool TakeUpload(CFakeSession& s)
{
    s.ReadCommand();
    s.LimitDataReceiveBuffer(kServerBuffer);
    if (!s.OpenData())
        return false;
    s.Send("150 Ok.\r\n");
    return !s.DataProtected() || s.AcceptDataTls();
}

class SlowServer : public ::testing::TestWithParam<SMode> {
protected:
    void SetUp() override
    {
        if (GetParam().bTls && (!plat::TlsAvailable() || !CFakeTls::Available()))
            GTEST_SKIP() << "the fake server speaks TLS natively only";
    }
    // Connects (over TLS when the mode says so) to the fake server.
    void Connect(CFtpAPI& ftp, CFakeFtpServer& srv)
    {
        ftp.SetDataTransferMode(GetParam().bPassive ? 1 : 0);
        const std::string strHost =
            GetParam().bTls ? "ftpes://" + srv.Address() + "?fingerprint=" + CFakeTls::Pin() : srv.Address();
        int nRes = 0;
        ASSERT_EQ(ftp.Connect(strHost.c_str(), &nRes), S_OK);
    }
    CTempDir m_dir;
};

// At 64 KiB/s a 1 MiB upload takes 16 seconds, most of them after the last
// send: it goes through whole. Where the system tells what the server has
// taken (natively), the figures follow the server, not the socket.
TEST_P(SlowServer, UploadsWholeAtTheServersPace)
{
    std::vector<std::size_t> sizes{1u << 20};
    if (LongRuns())
        sizes.push_back(4u << 20);
    for (std::size_t nSize : sizes) {
        const std::string strData = PatternBytes(nSize, 11);
        WriteLocalFile(m_dir.Path("up"), strData);
        auto pReceived = std::make_shared<std::string>();
        auto pnServerHas = std::make_shared<std::atomic<std::size_t>>(0);
        CFakeFtpServer srv(Session(GetParam(), Do([=](CFakeSession& s) {
            if (!TakeUpload(s))
                return s.Fail("no data connection");
            *pReceived = s.DataReceivePaced(kPiece, [pnServerHas](std::size_t n) {
                *pnServerHas = n;
                return kPieceMs;
            });
            s.CloseData();
            s.Send("226 Done.\r\n");
        })));
        CFtpAPI ftp;
        Connect(ftp, srv);
        std::atomic<bool> bDone{false};
        std::uint32_t dwMostAhead = 0, dwSamples = 0;
        std::thread watcher([&] {
            while (!bDone) {
                const std::size_t nServerHas = *pnServerHas;
                std::uint32_t dwPercent = 0, dwBytes = 0;
                ftp.GetTransferStatus(&dwPercent, &dwBytes);
                if (dwBytes > 0 && dwBytes < nSize) {
                    ++dwSamples;
                    if (dwBytes > nServerHas && dwBytes - nServerHas > dwMostAhead)
                        dwMostAhead = static_cast<std::uint32_t>(dwBytes - nServerHas);
                }
                plat::SleepMs(100);
            }
        });
        int nRes = 0;
        EXPECT_EQ(ftp.PutFile(m_dir.Path("up").c_str(), "up", &nRes), S_OK) << nSize;
        bDone = true;
        watcher.join();
        EXPECT_EQ(nRes, 226);
        std::uint32_t dwPercent = 0, dwBytes = 0;
        ftp.GetTransferStatus(&dwPercent, &dwBytes);
        EXPECT_EQ(dwPercent, 100u);
        EXPECT_EQ(dwBytes, nSize);
        if (!kUnderWine) {
            EXPECT_GT(dwSamples, 0u) << "the figures stood at 0 or 100 % all along";
            EXPECT_LE(dwMostAhead, kServerSocketSlack) << nSize;
        }
        EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
        ftp.Disconnect();
        srv.Finish();
        EXPECT_EQ(srv.Failure(), "");
        EXPECT_EQ(pReceived->size(), strData.size());
        EXPECT_TRUE(*pReceived == strData) << nSize;
    }
}

// A server that reads half the file and then nothing for 11 seconds: the
// upload fails after 10 seconds without progress, the data connection is
// cut, and the final reply is still read. The server reads again after 11
// seconds: an upload still waiting by then would go through whole.
TEST_P(SlowServer, AServerThatStopsReadingHalfWayFailsTheUploadAfter10Seconds)
{
    const std::string strData = PatternBytes(1u << 20, 12);
    WriteLocalFile(m_dir.Path("up"), strData);
    auto pReceived = std::make_shared<std::string>();
    CFakeFtpServer srv(Session(GetParam(), Do([=](CFakeSession& s) {
        if (!TakeUpload(s))
            return s.Fail("no data connection");
        bool bPaused = false;
        *pReceived = s.DataReceivePaced(kPiece, [&bPaused](std::size_t n) {
            if (bPaused || n < (512u << 10))
                return 0u;
            bPaused = true;
            return 11000u;
        });
        s.CloseData();
        s.Send("226 Done.\r\n");
    })));
    CFtpAPI ftp;
    Connect(ftp, srv);
    int nRes = 0;
    const std::uint64_t nMs = MillisecondsOf([&] { EXPECT_EQ(ftp.PutFile(m_dir.Path("up").c_str(), "up", &nRes), E_FAIL); });
    EXPECT_GE(nMs, 10000u);
    EXPECT_LE(nMs, 14000u);
    EXPECT_EQ(nRes, 226);
    EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
    ftp.Disconnect();
    srv.Finish();
    EXPECT_LT(pReceived->size(), strData.size());
    EXPECT_TRUE(strData.compare(0, pReceived->size(), *pReceived) == 0);
}

// An abort while the upload waits for the slow server's reading ends it
// at once: the data connection is cut, so the server's final reply comes
// without the rest of the file.
TEST_P(SlowServer, AnAbortWhileTheServerReadsTheRestEndsTheUpload)
{
    const std::string strData = PatternBytes(1u << 20, 13);
    WriteLocalFile(m_dir.Path("up"), strData);
    CFakeFtpServer srv(Session(GetParam(), Do([=](CFakeSession& s) {
        if (!TakeUpload(s))
            return s.Fail("no data connection");
        s.DataReceivePaced(kPiece, [](std::size_t) { return kPieceMs; });
        s.CloseData();
        s.Send("426 Connection closed; transfer aborted.\r\n");
    })));
    CFtpAPI ftp;
    Connect(ftp, srv);
    std::uint64_t qwAbortAt = 0;
    std::thread aborter([&] {
        plat::SleepMs(3000);  // the socket has taken the file long before
        qwAbortAt = plat::MonotonicMs();
        int nUnused = 0;
        EXPECT_EQ(ftp.Abort(&nUnused), S_OK);
    });
    int nRes = 0;
    EXPECT_EQ(ftp.PutFile(m_dir.Path("up").c_str(), "up", &nRes), FTP_E_TRANSFER_ABORTED);
    const std::uint64_t qwEnd = plat::MonotonicMs();
    aborter.join();
    EXPECT_LE(qwEnd - qwAbortAt, 2000u);
    EXPECT_EQ(nRes, 150);
    EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
    ftp.Disconnect();
    srv.Finish();
    EXPECT_EQ(srv.Failure(), "");
}

// At 100 KiB/s the socket is full within a moment and then takes bytes as
// the server's window opens: the figures move with it, in whole chunks.
// (Over loopback, whose segments are 64 KiB, the window opens in steps of
// about 64 KiB, some 0.6 s apart at this rate; the figures cannot move
// more often than the socket takes bytes.)
TEST_P(SlowServer, TheFiguresMoveWhileTheSocketIsFull)
{
    const std::string strData = PatternBytes(8u << 20, 14);
    WriteLocalFile(m_dir.Path("up"), strData);
    std::atomic<bool> bFast{false};
    CFakeFtpServer srv(Session(GetParam(), Do([&bFast](CFakeSession& s) {
        if (!TakeUpload(s))
            return s.Fail("no data connection");
        s.DataReceivePaced(10240, [&bFast](std::size_t) { return bFast ? 0u : 100u; });
        s.CloseData();
        s.Send("226 Done.\r\n");
    })));
    CFtpAPI ftp;
    Connect(ftp, srv);
    std::vector<std::uint32_t> seen;
    std::thread watcher([&] {
        std::uint32_t dwPercent = 0, dwBytes = 0;
        const std::uint64_t qwGiveUp = plat::MonotonicMs() + 20000;
        while (dwBytes == 0 && plat::MonotonicMs() < qwGiveUp) {
            ftp.GetTransferStatus(&dwPercent, &dwBytes);
            plat::SleepMs(5);
        }
        plat::SleepMs(1000);  // the socket is full by now
        for (const std::uint64_t qwEnd = plat::MonotonicMs() + 3000; plat::MonotonicMs() < qwEnd;) {
            ftp.GetTransferStatus(&dwPercent, &dwBytes);
            if (seen.empty() || seen.back() != dwBytes)
                seen.push_back(dwBytes);
            plat::SleepMs(10);
        }
        bFast = true;
    });
    int nRes = 0;
    EXPECT_EQ(ftp.PutFile(m_dir.Path("up").c_str(), "up", &nRes), S_OK);
    watcher.join();
    EXPECT_GE(seen.size(), 3u) << "the figures stood still while the server read";
    for (std::uint32_t dw : seen)
        EXPECT_EQ(dw % 4096, 0u) << dw;
    ftp.NoOperation(&nRes);
    ftp.Disconnect();
    srv.Finish();
}

// At 100 KiB/s, with the socket full, an abort ends the upload at once: the
// sending stops within one wait for room (50 ms), and the data connection
// is reset, so the server answers at once too (here once it has read what
// its own small buffer holds). Only where the data connection is reset:
// natively and plain; otherwise it ends in order and the server answers
// once it has read what the socket held.
TEST_P(SlowServer, AnAbortWhileTheSocketIsFullEndsTheUploadAtOnce)
{
    if (GetParam().bTls || kUnderWine)
        GTEST_SKIP() << "the data connection ends in order here";
    const std::string strData = PatternBytes(8u << 20, 15);
    WriteLocalFile(m_dir.Path("up"), strData);
    CFakeFtpServer srv(Session(GetParam(), Do([](CFakeSession& s) {
        if (!TakeUpload(s))
            return s.Fail("no data connection");
        s.DataReceivePaced(10240, [](std::size_t) { return 100u; }, 3000);
        s.CloseData();
        s.Send("426 Connection closed; transfer aborted.\r\n");
    })));
    CFtpAPI ftp;
    Connect(ftp, srv);
    std::uint64_t qwAbortAt = 0;
    std::thread aborter([&] {
        plat::SleepMs(1500);  // the socket is full by now
        qwAbortAt = plat::MonotonicMs();
        int nUnused = 0;
        ftp.Abort(&nUnused);
    });
    int nRes = 0;
    EXPECT_EQ(ftp.PutFile(m_dir.Path("up").c_str(), "up", &nRes), FTP_E_TRANSFER_ABORTED);
    const std::uint64_t qwEnd = plat::MonotonicMs();
    aborter.join();
    std::printf("abort to return: %u ms\n", static_cast<unsigned>(qwEnd - qwAbortAt));
    EXPECT_LE(qwEnd - qwAbortAt, 3000u);
    EXPECT_EQ(nRes, 150);
    EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
    ftp.Disconnect();
    srv.Finish();
}

// The same against a real server: vsftpd over TLS at 64 KiB/s takes a 1 MiB
// upload whole, natively and under Wine (its Schannel), in both modes.
class SlowRealServer : public ::testing::TestWithParam<bool> {};

TEST_P(SlowRealServer, TakesAnUploadOverTlsWhole)
{
    if (!plat::TlsAvailable())
        GTEST_SKIP() << "this build's TLS backend is not available";
    SRealServer server;
    ASSERT_TRUE(FindRealServer("vsftpd-tls-slow", &server)) << "the test run started no vsftpd-tls-slow";
    CTempDir dir;
    const std::string strRemote = std::string("slow-tls-") + (GetParam() ? "passive" : "active");
    WritePatternFile(dir.Path("up"), 1u << 20, 16);
    CFtpAPI ftp;
    ftp.SetDataTransferMode(GetParam() ? 1 : 0);
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(server.strAddress.c_str(), &nRes), S_OK);
    ASSERT_EQ(ftp.Login(server.strUser.c_str(), server.strPassword.c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.PutFile(dir.Path("up").c_str(), strRemote.c_str(), &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    EXPECT_EQ(FileDigest(server.strRoot + "/" + strRemote), FileDigest(dir.Path("up")));
    std::uint32_t dwPercent = 0, dwBytes = 0;
    ftp.GetTransferStatus(&dwPercent, &dwBytes);
    EXPECT_EQ(dwPercent, 100u);
    EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
    ftp.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Modes, SlowRealServer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

INSTANTIATE_TEST_SUITE_P(Modes, SlowServer,
                         ::testing::Values(SMode{true, false}, SMode{false, false}, SMode{true, true}, SMode{false, true}),
                         [](const auto& info) { return ModeName(info.param); });

}  // namespace
