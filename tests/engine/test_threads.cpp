// Several threads on one engine. These suites also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "EngineTestUtil.h"
#include "RealServerTest.h"

using namespace fake;
using Lines = std::vector<std::string>;

namespace {

using Steps = std::vector<CFakeFtpServer::Step>;

const std::string kGreeting = "220 ready\r\n";

TEST(Connect, OnAConnectedEngineReturnsAtOnceWhileAnotherThreadHoldsIt)
{
    CFakeFtpServer srv({Send(kGreeting), Read("NOOP"), Pause(2000), Send("200 ok\r\n")});
    CTestFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    std::atomic<bool> bNoopDone{false};
    std::thread worker([&] {
        int n = 0;
        EXPECT_EQ(ftp.NoOperation(&n), S_OK);
        bNoopDone = true;
    });
    plat::SleepMs(300);
    int nCaller = 1234;
    EXPECT_EQ(ftp.Connect(srv.Address().c_str(), &nCaller), FTP_E_ALREADY_CONNECTED);
    EXPECT_FALSE(bNoopDone);
    EXPECT_EQ(nCaller, 1234);
    worker.join();
    EXPECT_EQ(ftp.IsConnected(), S_OK);
}

// Reads the progress figures from a second thread while the test's own
// thread runs a transfer, as a host's progress display does.
class CProgressWatcher {
public:
    explicit CProgressWatcher(CFtpAPI& ftp) : m_ftp(ftp), m_thread([this] { Run(); }) {}
    ~CProgressWatcher() { Stop(); }
    void Stop()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    struct SSample {
        std::uint32_t dwPercent, dwBytes;
    };
    std::vector<SSample> m_samples;

private:
    void Run()
    {
        while (!m_bStop) {
            SSample s{0, 0};
            EXPECT_EQ(m_ftp.GetTransferStatus(&s.dwPercent, &s.dwBytes), S_OK);
            m_samples.push_back(s);
            plat::SleepMs(1);
        }
    }
    CFtpAPI& m_ftp;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// Both figures come from the same moment: the percentage always matches the bytes.
void ExpectConsistentProgress(const std::vector<CProgressWatcher::SSample>& samples, std::uint32_t dwSize)
{
    std::uint32_t dwLast = 0;
    std::size_t nMidway = 0;
    for (const auto& s : samples) {
        EXPECT_GE(s.dwBytes, dwLast);
        dwLast = s.dwBytes;
        EXPECT_EQ(s.dwPercent, static_cast<std::uint32_t>(std::uint64_t(s.dwBytes) * 100 / dwSize));
        if (s.dwBytes > 0 && s.dwBytes < dwSize)
            ++nMidway;
    }
    EXPECT_GT(nMidway, 0u) << "no figure seen while the transfer ran";
}

// Sends data slowly until the client closes the data connection.
void StreamUntilClosed(CFakeSession& s, std::size_t nMax)
{
    const std::string strPiece = PatternBytes(16384);
    for (std::size_t n = 0; n < nMax && s.DataSend(strPiece); n += strPiece.size())
        s.Pause(5);
    s.CloseData();
}

TEST(Progress, IsReadFromASecondThreadDuringADownload)
{
    const std::size_t nSize = 2 * 1024 * 1024;
    Steps script{Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "213 " + std::to_string(nSize) + "\r\n")};
    script.push_back(Passive());  // binary is in force since SIZE
    script.push_back(Do([&](CFakeSession& s) {
        s.ReadCommand();
        s.OpenData();
        s.Send("150 Opening.\r\n");
        StreamUntilClosed(s, nSize);
        s.Send("226 Done.\r\n");
    }));
    CFakeFtpServer srv(script);
    CFtpAPI ftp;
    int nRes = 0;
    ftp.SetDataTransferMode(1);
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    CTempDir dir;
    CProgressWatcher watcher(ftp);
    EXPECT_EQ(ftp.GetFile("f", dir.Path("f").c_str(), &nRes), S_OK);
    watcher.Stop();
    ExpectConsistentProgress(watcher.m_samples, nSize);
    std::uint32_t dwPercent = 0, dwBytes = 0;
    ftp.GetTransferStatus(&dwPercent, &dwBytes);
    EXPECT_EQ(dwPercent, 100u);
    EXPECT_EQ(dwBytes, nSize);
}

// An upload counts whole chunks as the socket takes them: every figure before
// the last is a multiple of 4096 and the figures move all through the
// transfer, not in a few large steps; the last figures are exact.
TEST(Progress, IsReadFromASecondThreadDuringAnUpload)
{
    const std::size_t nSize = (8u << 20) + 1000;  // beyond what the socket buffers hold, and no whole chunk at the end
    CTempDir dir;
    WriteLocalFile(dir.Path("up"), PatternBytes(nSize));
    auto pReceived = std::make_shared<std::string>();
    CFakeFtpServer srv({Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Passive(), Do([&](CFakeSession& s) {
                            s.ReadCommand();
                            s.OpenData();
                            s.Send("150 Ok.\r\n");
                            *pReceived = s.DataReceiveAll(30000, 1);
                            s.CloseData();
                            s.Send("226 Done.\r\n");
                        })});
    CFtpAPI ftp;
    int nRes = 0;
    ftp.SetDataTransferMode(1);
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    CProgressWatcher watcher(ftp);
    EXPECT_EQ(ftp.PutFile(dir.Path("up").c_str(), "up", &nRes), S_OK);
    watcher.Stop();
    ExpectConsistentProgress(watcher.m_samples, nSize);
    std::set<std::uint32_t> midway;
    for (const auto& sample : watcher.m_samples) {
        if (sample.dwBytes < nSize) {
            EXPECT_EQ(sample.dwBytes % CFtpAPI::kChunkSize, 0u) << sample.dwBytes;
            midway.insert(sample.dwBytes);
        }
    }
    EXPECT_GE(midway.size(), 8u);
    std::uint32_t dwPercent = 0, dwBytes = 0;
    ftp.GetTransferStatus(&dwPercent, &dwBytes);
    EXPECT_EQ(dwPercent, 100u);
    EXPECT_EQ(dwBytes, nSize);
    EXPECT_EQ(pReceived->size(), nSize);
}

// Calls Abort from a second thread once the transfer has moved some bytes.
class CAborter {
public:
    explicit CAborter(CFtpAPI& ftp, bool bWaitForBytes = true)
        : m_thread([&ftp, bWaitForBytes, this] {
              std::uint32_t dwPercent = 0, dwBytes = 0;
              while (bWaitForBytes && dwBytes == 0 && !m_bStop) {
                  ftp.GetTransferStatus(&dwPercent, &dwBytes);
                  plat::SleepMs(1);
              }
              if (!bWaitForBytes)
                  plat::SleepMs(300);
              int nRes = 4321;
              EXPECT_EQ(ftp.Abort(&nRes), S_OK);
              EXPECT_EQ(nRes, 4321);
          })
    {
    }
    ~CAborter()
    {
        m_bStop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// One passive data connection on which the server streams slowly (or, for
// an upload, reads slowly) until the client closes it, then sends strFinal;
// a NOOP after it is answered. With bIpv6 the server is on ::1 and opens it by EPSV.
std::vector<CFakeFtpServer::Step> SlowTransfer(const char* pszType, bool bUpload, std::size_t nMax,
                                               const std::string& strFinal, bool bIpv6 = false)
{
    return {Send(kGreeting), Reply(pszType, "200 ok\r\n"), bIpv6 ? ExtendedPassive() : Passive(),
            Do([=](CFakeSession& s) {
                s.ReadCommand();
                s.OpenData();
                s.Send("150 Here it comes.\r\n");
                if (bUpload) {
                    s.DataReceiveAll(30000, 2);
                    s.CloseData();
                } else {
                    StreamUntilClosed(s, nMax);
                }
                s.Send(strFinal);
            }),
            Reply("NOOP", "200 ok\r\n")};
}

TEST(Abort, StopsADownloadAndKeepsTheLocalFileAndTheConnection)
{
    CTempDir dir;
    WriteLocalFile(dir.Path("target"), "precious");
    CFakeFtpServer srv(SlowTransfer("TYPE I", false, 512u << 20, "426 Connection closed; transfer aborted.\r\n"));
    SClient c(srv, true);
    int nRes = 0;
    {
        CAborter aborter(c.ftp);
        EXPECT_EQ(c.ftp.GetFileSimple("f", dir.Path("target").c_str(), &nRes), FTP_E_TRANSFER_ABORTED);
    }
    EXPECT_EQ(nRes, 150);
    EXPECT_EQ(dir.Files(), Lines{"target"});
    EXPECT_EQ(ReadLocalFile(dir.Path("target")), "precious");
    EXPECT_EQ(c.ftp.NoOperation(&nRes), S_OK);  // the final reply was read: the connection is in step
}

TEST(Abort, StopsADownloadOverIpv6)
{
    CTempDir dir;
    CFakeFtpServer srv(SlowTransfer("TYPE I", false, 512u << 20, "426 Connection closed; transfer aborted.\r\n", true),
                       "::1");
    SClient c(srv, true);
    int nRes = 0;
    {
        CAborter aborter(c.ftp);
        EXPECT_EQ(c.ftp.GetFileSimple("f", dir.Path("target").c_str(), &nRes), FTP_E_TRANSFER_ABORTED);
    }
    EXPECT_EQ(nRes, 150);
    EXPECT_EQ(dir.Files(), Lines{});
    EXPECT_EQ(c.ftp.NoOperation(&nRes), S_OK);
}

TEST(Abort, StopsAnUpload)
{
    CTempDir dir;
    WriteLocalFile(dir.Path("up"), PatternBytes(64u << 20));
    CFakeFtpServer srv(SlowTransfer("TYPE I", true, 0, "226 Done.\r\n"));
    SClient c(srv, true);
    int nRes = 0;
    {
        CAborter aborter(c.ftp);
        EXPECT_EQ(c.ftp.PutFile(dir.Path("up").c_str(), "up", &nRes), FTP_E_TRANSFER_ABORTED);
    }
    EXPECT_EQ(nRes, 150);
    EXPECT_EQ(c.ftp.NoOperation(&nRes), S_OK);
}

// An abort while the server reads at 100 KiB/s stops the sending at once,
// however long the socket would take to make room: the figures stop within a
// second of the call, at most one send past the figure at the abort, and the
// server gets no more than was sent by then. (The server takes the rest of
// what the socket holds only later, so that the final reply can come.)
TEST(Abort, EndsTheSendingPromptlyWhileTheServerReadsSlowly)
{
    const std::size_t nSize = 64u << 20;
    const std::uint32_t dwOneSend = 256u << 10;
    CTempDir dir;
    WriteLocalFile(dir.Path("up"), PatternBytes(nSize));
    std::atomic<bool> bDrain{false};
    std::atomic<std::size_t> nServerReceived{0};
    CFakeFtpServer srv({Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Passive(), Do([&](CFakeSession& s) {
                            s.ReadCommand();
                            s.OpenData();
                            s.Send("150 Ok.\r\n");
                            s.DataReceivePaced(10240, [&](std::size_t n) {
                                nServerReceived = n;
                                return bDrain ? 0u : 100u;  // 10 KiB every 100 ms until told
                            });
                            s.CloseData();
                            s.Send("226 Done.\r\n");
                        }),
                        Reply("NOOP", "200 ok\r\n")});
    SClient c(srv, true);
    std::uint32_t dwAtAbort = 0, dwSoonAfter = 0, dwLater = 0;
    std::thread aborter([&] {
        std::uint32_t dwPercent = 0, dwBytes = 0;
        const std::uint64_t qwGiveUp = plat::MonotonicMs() + 20000;
        while (dwBytes == 0 && plat::MonotonicMs() < qwGiveUp) {
            c.ftp.GetTransferStatus(&dwPercent, &dwBytes);
            plat::SleepMs(1);
        }
        plat::SleepMs(1000);  // the socket is full: the sending waits for room
        c.ftp.GetTransferStatus(&dwPercent, &dwAtAbort);
        int nUnused = 0;
        EXPECT_EQ(c.ftp.Abort(&nUnused), S_OK);
        plat::SleepMs(1000);
        c.ftp.GetTransferStatus(&dwPercent, &dwSoonAfter);
        plat::SleepMs(2000);
        c.ftp.GetTransferStatus(&dwPercent, &dwLater);
        bDrain = true;
    });
    int nRes = 0;
    EXPECT_EQ(c.ftp.PutFile(dir.Path("up").c_str(), "up", &nRes), FTP_E_TRANSFER_ABORTED);
    aborter.join();
    EXPECT_EQ(nRes, 150);
    EXPECT_GT(dwAtAbort, 0u);
    EXPECT_EQ(dwSoonAfter, dwLater);
    EXPECT_LE(dwSoonAfter - dwAtAbort, dwOneSend);
    std::uint32_t dwPercent = 0, dwFinal = 0;
    c.ftp.GetTransferStatus(&dwPercent, &dwFinal);
    EXPECT_EQ(dwFinal, dwLater);
    // Everything counted was sent; beyond it at most the rest of the send under way.
    EXPECT_GE(nServerReceived.load(), dwFinal);
    EXPECT_LE(nServerReceived.load(), dwFinal + dwOneSend);
    EXPECT_EQ(c.ftp.NoOperation(&nRes), S_OK);
}

TEST(Abort, StopsAListingWithoutHandingOutText)
{
    CFakeFtpServer srv(SlowTransfer("TYPE A N", false, 512u << 20, "226 Done.\r\n"));
    SClient c(srv, true);
    int nRes = 0;
    char* psz = reinterpret_cast<char*>(1);
    {
        CAborter aborter(c.ftp, false);
        EXPECT_EQ(c.ftp.GetFileList("", &psz, &nRes), FTP_E_TRANSFER_ABORTED);
    }
    EXPECT_EQ(psz, nullptr);
    EXPECT_EQ(nRes, 150);
    EXPECT_EQ(c.ftp.NoOperation(&nRes), S_OK);
}

TEST(Connect, FromASecondThreadDuringATransferReturnsAtOnce)
{
    CTempDir dir;
    std::atomic<bool> bTransferDone{false};
    CFakeFtpServer srv(SlowTransfer("TYPE I", false, 8u << 20, "226 Done.\r\n"));
    SClient c(srv, true);
    std::thread other([&] {
        std::uint32_t dwPercent = 0, dwBytes = 0;
        while (dwBytes == 0)
            c.ftp.GetTransferStatus(&dwPercent, &dwBytes);
        int nOther = 77;
        EXPECT_EQ(c.ftp.Connect(srv.Address().c_str(), &nOther), FTP_E_ALREADY_CONNECTED);
        EXPECT_EQ(nOther, 77);
        EXPECT_FALSE(bTransferDone);  // it did not wait for the transfer
    });
    int nRes = 0;
    EXPECT_EQ(c.ftp.GetFileSimple("f", dir.Path("f").c_str(), &nRes), S_OK);
    bTransferDone = true;
    other.join();
}

// An event handler in another apartment runs while the transfer holds the
// engine: the certificate it may read must not wait for that.
TEST(Certificate, IsReadFromASecondThreadDuringATransferAtOnce)
{
    CTempDir dir;
    std::atomic<bool> bTransferDone{false};
    CFakeFtpServer srv(SlowTransfer("TYPE I", false, 8u << 20, "226 Done.\r\n"));
    SClient c(srv, true);
    std::thread other([&] {
        std::uint32_t dwPercent = 0, dwBytes = 0;
        while (dwBytes == 0)
            c.ftp.GetTransferStatus(&dwPercent, &dwBytes);
        std::uint8_t ab[plat::kTlsPinSize];
        std::string strSubject;
        EXPECT_FALSE(c.ftp.ServerCertificate(ab, strSubject));  // a plain connection shows none
        EXPECT_FALSE(bTransferDone);  // it did not wait for the transfer
    });
    int nRes = 0;
    EXPECT_EQ(c.ftp.GetFileSimple("f", dir.Path("f").c_str(), &nRes), S_OK);
    bTransferDone = true;
    other.join();
}

}  // namespace

namespace {

// GetFile's size query while the server takes 2 s to answer SIZE: the
// figures stay readable from a second thread at once, and an Abort from it
// ends GetFile once the reply has come, before anything of the download and,
// where SIZE is refused, before the listings that would have asked instead.
TEST(StatusLock, IsFreeWhileTheServerAnswersSizeAndAnAbortEndsTheDownload)
{
    for (const bool bResume : {false, true})
    for (const char* pszReply : {"213 5\r\n", "550 No size here.\r\n"}) {
        std::atomic<bool> bSizeRead{false};
        CFakeFtpServer srv({Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Do([&](CFakeSession& s) {
                                s.ReadCommand();  // SIZE f
                                bSizeRead = true;
                                s.Pause(2000);
                                s.Send(pszReply);
                            }),
                            Reply("NOOP", "200 ok\r\n")});
        SClient c(srv, true);
        CTempDir dir;
        std::uint64_t qwStatusMs = 0;
        std::pair<std::uint32_t, std::uint32_t> status;
        std::thread watcher([&] {
            while (!bSizeRead)
                plat::SleepMs(1);
            plat::SleepMs(200);  // the engine waits for the reply
            qwStatusMs = MillisecondsOf([&] { status = c.Status(); });
            int nUnused = 0;
            c.ftp.Abort(&nUnused);
        });
        int nRes = 0;
        const std::string strLocal = dir.Path("f");
        EXPECT_EQ(bResume ? c.ftp.ResumeFile("f", strLocal.c_str(), &nRes) : c.ftp.GetFile("f", strLocal.c_str(), &nRes),
                  FTP_E_TRANSFER_ABORTED)
            << pszReply << (bResume ? " ResumeFile" : " GetFile");
        watcher.join();
        ::testing::Test::RecordProperty("status_wait_ms", static_cast<int>(qwStatusMs));
        EXPECT_LT(qwStatusMs, 500u) << pszReply;
        EXPECT_EQ(status, std::make_pair(0u, 0u)) << pszReply;
        EXPECT_EQ(dir.Files(), Lines{}) << pszReply;
        EXPECT_EQ(c.ftp.NoOperation(&nRes), S_OK) << pszReply;
        EXPECT_EQ(srv.Commands(), (Lines{"TYPE I", "SIZE f", "NOOP"})) << pszReply;  // no data connection, no listing
    }
}

// An event handler whose figures are read on another thread (a handler in
// another apartment, reached through a marshalled call) while the engine
// thread waits for it: every command and reply of the size query is told
// with the status lock free, so the read returns at once, not never.
class CMarshallingObserver : public IFtpObserver {
public:
    explicit CMarshallingObserver(CFtpAPI& ftp) : m_ftp(ftp) {}
    ~CMarshallingObserver()
    {
        for (std::thread& t : m_readers)
            t.join();
    }
    void OnCommandSent(const char*) override { ReadStatusElsewhere(); }
    void OnReplyReceived(int, const char*, std::size_t) override { ReadStatusElsewhere(); }
    bool OnProgress(std::uint64_t, std::uint64_t, std::uint32_t) override { return false; }
    void OnNote(const char*) override {}
    std::uint64_t m_qwLongestMs = 0;
    int m_nCalls = 0;

private:
    void ReadStatusElsewhere()
    {
        auto pDone = std::make_shared<std::atomic<bool>>(false);
        const std::uint64_t qwStart = plat::MonotonicMs();
        m_readers.emplace_back([this, pDone] {
            std::uint32_t dwPercent = 0, dwBytes = 0;
            m_ftp.GetTransferStatus(&dwPercent, &dwBytes);
            *pDone = true;
        });
        // A deadlock bounded: the handler gives up after 5 s.
        while (!*pDone && plat::MonotonicMs() - qwStart < 5000)
            plat::SleepMs(1);
        const std::uint64_t qwMs = plat::MonotonicMs() - qwStart;
        m_qwLongestMs = qwMs > m_qwLongestMs ? qwMs : m_qwLongestMs;
        ++m_nCalls;
    }
    CFtpAPI& m_ftp;
    std::vector<std::thread> m_readers;
};

TEST(StatusLock, IsFreeWhileEventsOfTheSizeQueryRun)
{
    Steps script{Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "213 5\r\n"), Passive(),
                 Transfer("RETR f", "12345")};
    CFakeFtpServer srv(script);
    SClient c(srv, true);
    CTempDir dir;
    int nRes = 0;
    {
        CMarshallingObserver observer(c.ftp);
        c.ftp.SetObserver(&observer);
        EXPECT_EQ(c.ftp.GetFile("f", dir.Path("f").c_str(), &nRes), S_OK);
        c.ftp.SetObserver(nullptr);
        EXPECT_GE(observer.m_nCalls, 4);  // TYPE I, its reply, SIZE f, its reply
        ::testing::Test::RecordProperty("handler_status_wait_ms", static_cast<int>(observer.m_qwLongestMs));
        EXPECT_LT(observer.m_qwLongestMs, 1000u);
    }
    EXPECT_EQ(ReadLocalFile(dir.Path("f")), "12345");
}

// Abort from a second thread while a transfer waits for a silent server,
// with a Timeout of a minute: the wait ends within one slice, the abort
// path runs (the data connection closed, the final reply read) and the
// control connection stays in step.
// Over TLS the server is silent in the data connection's handshake, or after it.
enum class ESilentTls { None, InTheHandshake, AfterTheHandshake };

struct SSilentCase {
    const char* pszName;
    bool bPassive;
    bool bListing;
    ESilentTls eTls;
};

// Up to the transfer command: AUTH TLS and protection first where the case is over TLS.
Steps SilentServerStart(const SSilentCase& tc)
{
    Steps script{Send(kGreeting)};
    if (tc.eTls != ESilentTls::None) {
        script.insert(script.end(), {Reply("AUTH TLS", "234 Go ahead.\r\n"), Do([](CFakeSession& s) {
                                         if (!s.StartControlTls())
                                             s.Fail("no TLS");
                                     }),
                                     Reply("PBSZ 0", "200 PBSZ=0\r\n"), Reply("PROT P", "200 Protection set.\r\n"),
                                     Do([](CFakeSession& s) { s.ProtectData(); })});
    }
    for (auto& step : OpenDataSteps(tc.bPassive, tc.bListing ? "TYPE A N" : "TYPE I"))
        script.push_back(step);
    return script;
}

class AbortWhileSilent : public ::testing::TestWithParam<SSilentCase> {};

TEST_P(AbortWhileSilent, EndsTheWaitAtOnce)
{
    const SSilentCase& tc = GetParam();
    if (tc.eTls != ESilentTls::None && !(plat::TlsAvailable() && CFakeTls::Available()))
        GTEST_SKIP() << "the fake server speaks TLS natively only";
    std::atomic<bool> bAnnounced{false};
    Steps script = SilentServerStart(tc);
    script.push_back(Do([&](CFakeSession& s) {
        s.ReadCommand();
        if (tc.bPassive) {
            s.OpenData();
            s.Send("150 Here it comes.\r\n");
            if (tc.eTls == ESilentTls::AfterTheHandshake && !s.AcceptDataTls())
                s.Fail("no TLS on the data connection");
            bAnnounced = true;
            s.DataReceiveAll(90000);  // nothing is sent: until the client closes
            s.Send("426 Transfer aborted.\r\n");
        } else {
            // The server never connects, and says so.
            s.Send("150 Here it comes.\r\n425 Cannot open the data connection.\r\n");
            bAnnounced = true;
        }
    }));
    script.push_back(Reply("NOOP", "200 ok\r\n"));
    CFakeFtpServer srv(script);
    CFtpAPI ftp;
    ftp.SetDataTransferMode(tc.bPassive ? 1 : 0);
    const std::string strHost = tc.eTls == ESilentTls::None
                                    ? srv.Address()
                                    : "ftpes://" + srv.Address() + "?fingerprint=" + CFakeTls::Pin();
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(strHost.c_str(), &nRes), S_OK);
    ASSERT_EQ(ftp.SetTimeout(60), S_OK);
    CTempDir dir;
    std::atomic<std::uint64_t> qwAbortAt{0};
    std::thread aborter([&] {
        while (!bAnnounced)
            plat::SleepMs(1);
        plat::SleepMs(300);  // the engine waits
        qwAbortAt = plat::MonotonicMs();
        int nUnused = 0;
        ftp.Abort(&nUnused);
    });
    char* pszList = nullptr;
    const HRESULT hr = tc.bListing ? ftp.GetFileList("", &pszList, &nRes)
                                   : ftp.GetFileSimple("f", dir.Path("f").c_str(), &nRes);
    const std::uint64_t qwReturnedAt = plat::MonotonicMs();
    aborter.join();
    const std::uint64_t qwLatencyMs = qwReturnedAt - qwAbortAt;
    ::testing::Test::RecordProperty("abort_latency_ms", static_cast<int>(qwLatencyMs));
    EXPECT_EQ(hr, FTP_E_TRANSFER_ABORTED);
    EXPECT_LT(qwLatencyMs, 2000u);
    EXPECT_EQ(nRes, 150);
    EXPECT_EQ(pszList, nullptr);
    EXPECT_EQ(dir.Files(), Lines{});
    EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Waits, AbortWhileSilent,
                         ::testing::Values(SSilentCase{"PassiveDownload", true, false, ESilentTls::None},
                                           SSilentCase{"PassiveListing", true, true, ESilentTls::None},
                                           SSilentCase{"ActiveDownloadAccept", false, false, ESilentTls::None},
                                           SSilentCase{"ActiveListingAccept", false, true, ESilentTls::None},
                                           SSilentCase{"TlsHandshake", true, false, ESilentTls::InTheHandshake},
                                           SSilentCase{"TlsDownload", true, false, ESilentTls::AfterTheHandshake}),
                         [](const ::testing::TestParamInfo<SSilentCase>& info) { return info.param.pszName; });

}  // namespace
