// Resumed transfers against the fake server: a download or upload cut at a
// chosen byte and continued to a byte-exact file, and every refusal with
// the local file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "EngineTestUtil.h"
#include "RealServerTest.h"

using namespace fake;
using Lines = std::vector<std::string>;
using Steps = std::vector<CFakeFtpServer::Step>;

namespace {

const std::string kGreeting = "220 ready\r\n";
const std::string kAborted = "426 Connection closed; transfer aborted.\r\n";
constexpr std::size_t kSize = 10000;

// TYPE goes out only when the type in force changes, as the engine sends it.
struct SScript {
    // Every script begins with the greeting, because the server speaks first.
    Steps steps{Send(kGreeting)};
    bool bPassive;
    std::string strType;  // the type in force, "" when none has been set
    explicit SScript(bool bPassive_) : bPassive(bPassive_) {}
    // Returns the script itself, so that steps can be chained in the order the engine is expected
    // to send its commands.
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
    // Adds the steps that open a data connection in the script's mode, with a TYPE in front only
    // when TypeChange returns one.
    SScript& Open(const char* pszType) { return Then(OpenDataSteps(bPassive, TypeChange(pszType))); }
    SScript& Size(const std::string& strReply)
    {
        // SIZE is asked in binary type, so the type change, if one is due, comes before it.
        if (const char* pszType = TypeChange("TYPE I"))
            Then({Reply(pszType, "200 ok\r\n")});
        return Then({Reply("SIZE f", strReply)});
    }
    SScript& Data() { return Open("TYPE I"); }
    SScript& Rest(std::size_t n, const std::string& strReply = "350 Restarting.\r\n")
    {
        return Then({Reply("REST " + std::to_string(n), strReply)});
    }
    SScript& Retr(const std::string& strData, const std::string& strFinal = "226 Done.\r\n")
    {
        return Then({Transfer("RETR f", strData, "150 Opening.\r\n", strFinal)});
    }
    // The string is shared between the server's step and the test, which reads it once the
    // transfer is over.
    SScript& Receive(const std::string& strCommand, std::shared_ptr<std::string> pReceived)
    {
        return Then({Upload(strCommand, pReceived)});
    }
};

// The parameter chooses passive or active mode. All local files live in m_dir under the name "f",
// so a list of just "f" proves that no temporary file was left.
class Resume : public ::testing::TestWithParam<bool> {
protected:
    bool Passive() const { return GetParam(); }
    std::string Local() const { return m_dir.Path("f"); }
    // Returns bytes done, total bytes and percent, in that order.
    std::tuple<std::uint64_t, std::uint64_t, std::uint32_t> Status64(CFtpAPI& ftp)
    {
        std::uint64_t qwDone = 0, qwTotal = 0;
        std::uint32_t dwPercent = 0;
        EXPECT_EQ(ftp.GetTransferStatus64(&qwDone, &qwTotal, &dwPercent), S_OK);
        return {qwDone, qwTotal, dwPercent};
    }
    CTempDir m_dir;
};

// Whatever the first attempt starts from, no local file or an empty one,
// what it got before the break is kept, and the next attempt goes on from it.
TEST_P(Resume, ADownloadCutAtAnyByteIsContinuedToTheWholeFile)
{
    const std::string strData = PatternBytes(kSize, 21);
    for (bool bMissing : {true, false})
    for (std::size_t nCut : {std::size_t(0), std::size_t(1), std::size_t(4095), std::size_t(4096), kSize - 1}) {
        SCOPED_TRACE(std::string(bMissing ? "no local file, cut at " : "an empty local file, cut at ") +
                     std::to_string(nCut));
        // Clears away what the previous round left, as all ten rounds use the same path.
        plat::DeleteLocalFile(Local().c_str());
        if (!bMissing)
            WriteLocalFile(Local(), "");
        // The first attempt breaks after nCut bytes; the second continues from there.
        SScript script(Passive());
        script.Size("213 10000\r\n").Data().Retr(strData.substr(0, nCut), kAborted).Size("213 10000\r\n").Data();
        // With nothing received there is nothing to skip, so the engine sends no REST at all.
        if (nCut > 0)
            script.Rest(nCut);
        script.Retr(strData.substr(nCut));
        CFakeFtpServer srv(script.steps);
        {
            SClient c(srv, Passive());
            int nRes = 0;
            EXPECT_EQ(c.ftp.ResumeFile("f", Local().c_str(), &nRes), FTP_E_TRANSFER_ABORTED);
            // What arrived stays; a file made for it goes again while it is empty.
            EXPECT_EQ(m_dir.Files(), bMissing && nCut == 0 ? Lines{} : Lines{"f"});
            // Compared inside EXPECT_TRUE, so a failure does not print thousands of binary bytes.
            EXPECT_TRUE(ReadLocalFile(Local()) == strData.substr(0, nCut));
            EXPECT_EQ(c.ftp.ResumeFile("f", Local().c_str(), &nRes), S_OK);
            EXPECT_EQ(nRes, 226);
            EXPECT_TRUE(ReadLocalFile(Local()) == strData);
            EXPECT_EQ(Status64(c.ftp), std::make_tuple(std::uint64_t(kSize), std::uint64_t(kSize), 100u));
        }
        // The client is gone by now, its block having ended, so the list holds all commands of the
        // session.
        const Lines sent = srv.Finish();
        EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& s) { return s.rfind("REST", 0) == 0; }),
                  nCut > 0 ? 1 : 0);
        EXPECT_EQ(m_dir.Files(), Lines{"f"});
    }
}

TEST_P(Resume, ADownloadCountsItsProgressOnFromTheLocalSize)
{
    const std::string strData = PatternBytes(kSize, 22);
    WriteLocalFile(Local(), strData.substr(0, 6000));
    // The server checks the figures while the rest is on its way.
    std::tuple<std::uint64_t, std::uint64_t, std::uint32_t> during;
    // The server needs its script before the client can be made, so the step reaches the engine
    // through this pointer, which is filled in before ResumeFile starts the transfer.
    CFtpAPI* pFtp = nullptr;
    SScript script(Passive());
    script.Size("213 10000\r\n").Data().Rest(6000).Then({Do([&](CFakeSession& s) {
        s.ReadCommand();
        s.OpenData();
        s.Send("150 Opening.\r\n");
        // The pause gives the engine time to get the transfer under way. No byte of the rest has
        // been sent yet, so the figures show only the starting point: 6000 of 10000, 60 percent.
        s.Pause(200);
        if (pFtp)
            during = Status64(*pFtp);
        s.DataSend(strData.substr(6000));
        s.CloseData();
        s.Send("226 Done.\r\n");
    })});
    CFakeFtpServer srv(script.steps);
    SClient c(srv, Passive());
    pFtp = &c.ftp;
    int nRes = 0;
    EXPECT_EQ(c.ftp.ResumeFile("f", Local().c_str(), &nRes), S_OK);
    EXPECT_EQ(during, std::make_tuple(std::uint64_t(6000), std::uint64_t(kSize), 60u));
    EXPECT_EQ(c.Status(), std::make_pair(100u, 10000u));
    EXPECT_TRUE(ReadLocalFile(Local()) == strData);
}

// Each case adds its own steps to the script and names the result and reply code. The code is 0
// where the engine decides by comparing sizes, and the server's own where REST is refused.
TEST_P(Resume, ADownloadIsRefusedOrSkippedWithTheLocalFileUntouched)
{
    const struct {
        const char* pszCase;
        std::size_t nLocal;
        std::function<void(SScript&)> fnScript;
        HRESULT hr;
        int nRes;
    } cases[] = {
        {"REST refused", 100, [](SScript& s) { s.Size("213 10000\r\n").Data().Rest(100, "502 No restarts.\r\n"); },
         FTP_E_RESUME_REFUSED, 502},
        {"REST 500", 100, [](SScript& s) { s.Size("213 10000\r\n").Data().Rest(100, "500 Unknown.\r\n"); },
         FTP_E_RESUME_REFUSED, 500},
        {"local larger", 10001, [](SScript& s) { s.Size("213 10000\r\n"); }, FTP_E_RESUME_REFUSED, 0},
        {"equal", 10000, [](SScript& s) { s.Size("213 10000\r\n"); }, S_OK, 0},
        {"no remote file", 100,
         [](SScript& s) {
             // After a refused SIZE the engine looks for the file with LIST, which needs the ASCII
             // type and a data connection. Only when that fails too does it report the file as
             // missing.
             s.Size("550 No such file.\r\n").Open("TYPE A N").Then({Reply("LIST f", "550 No such file.\r\n")});
         },
         FTP_E_FILE_NOT_FOUND, 0},
    };
    // One byte longer than the remote file, for the case in which the local file is the larger
    // one.
    const std::string strData = PatternBytes(kSize + 1, 23);
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszCase);
        const std::string strBefore = strData.substr(0, t.nLocal);
        WriteLocalFile(Local(), strBefore);
        SScript script(Passive());
        t.fnScript(script);
        CFakeFtpServer srv(script.steps);
        {
            SClient c(srv, Passive());
            int nRes = 0;
            EXPECT_EQ(c.ftp.ResumeFile("f", Local().c_str(), &nRes), t.hr);
            EXPECT_EQ(nRes, t.nRes);
            EXPECT_TRUE(ReadLocalFile(Local()) == strBefore);
            int nNoop = 0;
            (void)nNoop;
        }
        const Lines sent = srv.Finish();
        EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
        // No case gets as far as RETR, so the server never starts sending data that would have to
        // be thrown away.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "RETR f"), 0);
        EXPECT_EQ(m_dir.Files(), Lines{"f"});
    }
}

// A server that answers 350 and then sends the file from byte 0 shows it
// by sending more than the size less the restart point: the download stops
// there and the local file is cut back to what it was.
TEST_P(Resume, ADownloadFromAServerThatIgnoresRestIsRefused)
{
    // The local file has 6000 bytes, so 4000 are due. In the first case 10000 arrive at once. In
    // the second, the first 4000 look right and are written, and only the bytes after the pause
    // give the server away, so the engine has to take back what it wrote.
    const std::string strData = PatternBytes(kSize, 28);
    const struct {
        const char* pszCase;
        std::size_t nFirst;  // sent before a pause: within the rest's length, so written first
        const char* pszFinal;
    } cases[] = {
        {"the whole file at once", kSize, "226 Done.\r\n"},
        {"the first 4000 bytes, then the rest", 4000, "426 Broken pipe.\r\n"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszCase);
        WriteLocalFile(Local(), strData.substr(0, 6000));
        SScript script(Passive());
        script.Size("213 10000\r\n").Data().Rest(6000).Then({Do([&](CFakeSession& s) {
            s.ReadCommand();
            s.OpenData();
            s.Send("150 Opening.\r\n");
            s.DataSend(strData.substr(0, t.nFirst));
            if (t.nFirst < kSize) {
                // Keeps the two parts from arriving together, which would make this case the same
                // as the first.
                s.Pause(300);
                s.DataSend(strData.substr(t.nFirst));
            }
            s.CloseData();
            s.Send(t.pszFinal);
        })});
        CFakeFtpServer srv(script.steps);
        {
            SClient c(srv, Passive());
            int nRes = 0;
            EXPECT_EQ(c.ftp.ResumeFile("f", Local().c_str(), &nRes), FTP_E_RESUME_REFUSED);
            // The code is that of the opening reply; the server's final reply, 226 or 426, is not
            // what gets reported.
            EXPECT_EQ(nRes, 150);
            EXPECT_TRUE(ReadLocalFile(Local()) == strData.substr(0, 6000));
            // The progress also returns to the starting point, 6000 bytes and 60 percent, matching
            // the file that was cut back.
            EXPECT_EQ(Status64(c.ftp), std::make_tuple(std::uint64_t(6000), std::uint64_t(kSize), 60u));
            EXPECT_EQ(c.ftp.IsConnected(), S_OK);
        }
        EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
    }
}

TEST_P(Resume, ADownloadWithoutALocalFileStartsAtByteZero)
{
    const std::string strData = PatternBytes(kSize, 24);
    {
        SScript script(Passive());
        // No REST is in the script: a download from byte 0 is an ordinary one.
        script.Size("213 10000\r\n").Data().Retr(strData);
        CFakeFtpServer srv(script.steps);
        {
            SClient c(srv, Passive());
            int nRes = 0;
            EXPECT_EQ(c.ftp.ResumeFile("f", Local().c_str(), &nRes), S_OK);
            EXPECT_TRUE(ReadLocalFile(Local()) == strData);
        }
        EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
    }
    // No remote file either: the empty file made for the download goes again.
    plat::DeleteLocalFile(Local().c_str());
    SScript script(Passive());
    script.Size("550 No such file.\r\n").Open("TYPE A N").Then({Reply("LIST f", "550 No such file.\r\n")});
    CFakeFtpServer srv(script.steps);
    {
        SClient c(srv, Passive());
        int nRes = 0;
        EXPECT_EQ(c.ftp.ResumeFile("f", Local().c_str(), &nRes), FTP_E_FILE_NOT_FOUND);
    }
    EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
    EXPECT_EQ(m_dir.Files(), Lines{});
}

// With the size known already (a listing gave it), no SIZE goes out: a cut
// download goes on from its bytes, measured by that size, and equal sizes
// move nothing.
TEST_P(Resume, ADownloadOfAKnownSizeAsksNoSize)
{
    const std::string strData = PatternBytes(kSize, 25);
    WriteLocalFile(Local(), strData.substr(0, 3000));
    SScript script(Passive());
    script.Data().Rest(3000).Retr(strData.substr(3000));
    CFakeFtpServer srv(script.steps);
    {
        SClient c(srv, Passive());
        int nRes = 0;
        EXPECT_EQ(c.ftp.ResumeFileOfSize("f", Local().c_str(), kSize, &nRes), S_OK);
        EXPECT_EQ(nRes, 226);
        EXPECT_TRUE(ReadLocalFile(Local()) == strData);
        EXPECT_EQ(Status64(c.ftp), std::make_tuple(std::uint64_t(kSize), std::uint64_t(kSize), 100u));
        // The local file now has all 10000 bytes, equal to the size passed in, so the call
        // succeeds without a command; the script has no step left to answer one. The code 0 shows
        // that no reply was involved.
        EXPECT_EQ(c.ftp.ResumeFileOfSize("f", Local().c_str(), kSize, &nRes), S_OK);
        EXPECT_EQ(nRes, 0);
    }
    const Lines sent = srv.Finish();
    EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& s) { return s.rfind("SIZE", 0) == 0; }), 0);
}

// The engine asks how much the server has, restarts there and sends the rest with STOR. With 4095
// bytes there, it sends REST 4095 and then 5905 bytes.
TEST_P(Resume, AnUploadSendsTheBytesFromTheRemoteSizeOn)
{
    const std::string strData = PatternBytes(kSize, 25);
    WriteLocalFile(Local(), strData);
    for (std::size_t nThere : {std::size_t(1), std::size_t(4095), std::size_t(4096), kSize - 1}) {
        SCOPED_TRACE(nThere);
        auto pReceived = std::make_shared<std::string>();
        SScript script(Passive());
        script.Size("213 " + std::to_string(nThere) + "\r\n")
            .Data()
            .Rest(nThere)
            .Receive("STOR f", pReceived)
            .Size("213 10000\r\n");
        CFakeFtpServer srv(script.steps);
        {
            SClient c(srv, Passive());
            int nRes = 0;
            EXPECT_EQ(c.ftp.ResumePutFile(Local().c_str(), "f", &nRes), S_OK);
            EXPECT_EQ(nRes, 226);
            // The bytes that were on the server beforehand count as done, so the figures reach the
            // full 10000 however little was sent.
            EXPECT_EQ(Status64(c.ftp), std::make_tuple(std::uint64_t(kSize), std::uint64_t(kSize), 100u));
        }
        EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
        EXPECT_TRUE(*pReceived == strData.substr(nThere));
    }
}

// APPE needs no restart point, as the server adds to the end of its file. The second Data in the
// script stands for a data connection set up afresh after the refused REST; TYPE is not sent
// again.
TEST_P(Resume, AnUploadAppendsWhereRestIsRefused)
{
    const std::string strData = PatternBytes(kSize, 26);
    WriteLocalFile(Local(), strData);
    auto pReceived = std::make_shared<std::string>();
    SScript script(Passive());
    script.Size("213 4000\r\n")
        .Data()
        .Rest(4000, "502 REST not implemented.\r\n")
        .Data()
        .Receive("APPE f", pReceived)
        .Size("213 10000\r\n");
    CFakeFtpServer srv(script.steps);
    {
        SClient c(srv, Passive());
        int nRes = 0;
        EXPECT_EQ(c.ftp.ResumePutFile(Local().c_str(), "f", &nRes), S_OK);
        EXPECT_EQ(nRes, 226);
    }
    EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
    EXPECT_TRUE(*pReceived == strData.substr(4000));
}

// The 226 of a resumed upload is no proof: SIZE after it must give the
// local size, wherever the server answers SIZE.
TEST_P(Resume, AResumedUploadIsCheckedBySizeAfterwards)
{
    const std::string strData = PatternBytes(kSize, 29);
    WriteLocalFile(Local(), strData);
    // In the first case only the 6000 new bytes are stored, short of 10000. In the second the file
    // had grown from 4000 to 4500 before the append, and 4500 + 6000 = 10500. Both end in an error
    // despite the 226, while a refused SIZE leaves the 226 standing.
    const struct {
        const char* pszCase;
        const char* pszRest;     // the reply to REST 4000
        const char* pszSizeAfter;
        HRESULT hr;
    } cases[] = {
        {"350, and only the bytes sent stored", "350 Restarting.\r\n", "213 6000\r\n", FTP_E_TRANSFER_INCOMPLETE},
        {"APPE onto a file that grew meanwhile", "502 No restarts.\r\n", "213 10500\r\n", FTP_E_TRANSFER_INCOMPLETE},
        {"the whole file", "350 Restarting.\r\n", "213 10000\r\n", S_OK},
        {"SIZE no longer answered", "350 Restarting.\r\n", "550 Busy.\r\n", S_OK},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszCase);
        // A reply beginning with 3 accepts the restart, so STOR follows; any other leads to a new
        // data connection and APPE.
        const bool bAppend = t.pszRest[0] != '3';
        auto pReceived = std::make_shared<std::string>();
        SScript script(Passive());
        script.Size("213 4000\r\n").Data().Rest(4000, t.pszRest);
        if (bAppend)
            script.Data();
        script.Receive(bAppend ? "APPE f" : "STOR f", pReceived).Size(t.pszSizeAfter);
        CFakeFtpServer srv(script.steps);
        {
            SClient c(srv, Passive());
            int nRes = 0;
            EXPECT_EQ(c.ftp.ResumePutFile(Local().c_str(), "f", &nRes), t.hr);
            EXPECT_EQ(nRes, 226);  // the upload's final reply, not SIZE's
        }
        const Lines sent = srv.Finish();
        EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
        // The engine sends the same 6000 bytes in all four cases; what differs is only what the
        // server says it stored.
        EXPECT_TRUE(*pReceived == strData.substr(4000));
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "SIZE f"), 2);  // one before, one after
        EXPECT_EQ(sent.back(), "SIZE f");
    }
}

TEST_P(Resume, AnUploadIsRefusedSkippedOrMadeWhole)
{
    const std::string strData = PatternBytes(kSize, 27);
    WriteLocalFile(Local(), strData);
    {
        SScript script(Passive());
        // One byte more than the local file has, so there is no rest to send and the engine
        // refuses.
        script.Size("213 10001\r\n");
        CFakeFtpServer srv(script.steps);
        SClient c(srv, Passive());
        int nRes = 0;
        EXPECT_EQ(c.ftp.ResumePutFile(Local().c_str(), "f", &nRes), FTP_E_RESUME_REFUSED);
        EXPECT_EQ(nRes, 0);
    }
    {
        SScript script(Passive());
        script.Size("213 10000\r\n");
        CFakeFtpServer srv(script.steps);
        {
            SClient c(srv, Passive());
            int nRes = 0;
            EXPECT_EQ(c.ftp.ResumePutFile(Local().c_str(), "f", &nRes), S_OK);
        }
        // Equal sizes end the matter after the first SIZE: no data connection is opened and no
        // check follows.
        EXPECT_EQ(srv.Finish(), (Lines{"TYPE I", "SIZE f"}));
    }
    {
        auto pReceived = std::make_shared<std::string>();
        SScript script(Passive());
        // SIZE is refused and the listing is empty, so the file counts as absent and goes up
        // whole. There is no REST before the STOR and no SIZE after it, as nothing was resumed.
        script.Size("550 No such file.\r\n")
            .Open("TYPE A N")
            .Then({Transfer("LIST f", "")})
            .Data()
            .Receive("STOR f", pReceived);
        CFakeFtpServer srv(script.steps);
        {
            SClient c(srv, Passive());
            int nRes = 0;
            EXPECT_EQ(c.ftp.ResumePutFile(Local().c_str(), "f", &nRes), S_OK);
        }
        EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
        EXPECT_TRUE(*pReceived == strData);
    }
    CFtpAPI idle;
    int nRes = 0;
    // The line break in the name would start a second command, "DELE b". The engine is not
    // connected, yet the answer is E_INVALIDARG, so arguments are checked before the connection;
    // the valid call further down gets FTP_E_NOT_CONNECTED.
    EXPECT_EQ(idle.ResumePutFile(Local().c_str(), "a\r\nDELE b", &nRes), E_INVALIDARG);
    EXPECT_EQ(idle.ResumeFile("f", "", &nRes), E_INVALIDARG);
    EXPECT_EQ(idle.ResumeFile("f", Local().c_str(), &nRes), FTP_E_NOT_CONNECTED);
}

// Runs every Resume test twice, false for active and true for passive mode.
INSTANTIATE_TEST_SUITE_P(Modes, Resume, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Passive" : "Active"; });

}  // namespace
