// What an engine object tells its observer and its log file, the time-out
// and the last reply's text, against the fake server.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "EngineTestUtil.h"
#include "RealServerTest.h"

using namespace fake;
using Lines = std::vector<std::string>;
using Steps = std::vector<CFakeFtpServer::Step>;

namespace {

const std::string kGreeting = "220 ready\r\n";

// The 8 s cap lies between the 1 s the time-out tests set and the default of 10 s. An engine that
// ignored SetTimeout would sit here for the full 8 s and fail the upper bound in BoundsEveryWait,
// while the test run itself still ends.
CFakeFtpServer::Step Silence() { return Do([](CFakeSession& s) { s.PauseWhileOpen(8000); }); }

// One OnProgress call plus the moment it arrived. qwAtMs comes from the monotonic clock, so the
// difference of two entries is a true interval even if the system time is changed during a test.
struct SProgress {
    std::uint64_t qwDone, qwTotal;
    std::uint32_t dwPercent;
    std::uint64_t qwAtMs;
};

// Records every call: commands as "> line", replies as "< code|text", notes as "* text".
class CRecorder : public IFtpObserver {
public:
    void OnCommandSent(const char* pszLine) override { Add(std::string("> ") + pszLine); }
    void OnReplyReceived(int nCode, const char* pszText, std::size_t nText) override
    {
        // The text comes with a length, but it must also be terminated right after it, so that an
        // observer may use it as a plain C string.
        EXPECT_EQ(pszText[nText], '\0');
        Add("< " + std::to_string(nCode) + "|" + std::string(pszText, nText));
    }
    bool OnProgress(std::uint64_t qwDone, std::uint64_t qwTotal, std::uint32_t dwPercent) override
    {
        // The lock stays held while m_fnCancel runs. A cancel function must therefore not call
        // Dialogue() or Progress() on the same recorder: std::mutex is not recursive, and the
        // thread would block on itself.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progress.push_back({qwDone, qwTotal, dwPercent, plat::MonotonicMs()});
        // The event is stored before the question is asked, so the first call passes 1, not 0.
        // With no function set the left side is false, the transfer goes on, and the empty
        // std::function is not called.
        return m_fnCancel && m_fnCancel(m_progress.size());
    }
    void OnNote(const char* pszLine) override { Add(std::string("* ") + pszLine); }

    // Returns a copy made under the lock, so a test can look at it while a transfer on another
    // thread keeps adding lines. Progress() does the same for the same reason.
    Lines Dialogue()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::vector<SProgress> Progress()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_progress;
    }
    // Given the count of progress calls so far; true cancels.
    std::function<bool(std::size_t)> m_fnCancel;

private:
    void Add(std::string str)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(str));
    }
    // Guards m_lines and m_progress. m_fnCancel is not covered on the writing side: set it before
    // the recorder is handed to a running transfer.
    std::mutex m_mutex;
    Lines m_lines;
    std::vector<SProgress> m_progress;
};

// Drops the lines that start with the given mark. Applied twice, for '>' and '<', it leaves just
// the notes. An empty line would be kept, since s[0] of an empty std::string is '\0'.
Lines Without(const Lines& lines, char cMark)
{
    Lines out;
    for (const std::string& s : lines)
        if (s[0] != cMark)
            out.push_back(s);
    return out;
}

// The rules every progress sequence of a whole transfer keeps.
void ExpectProgressRules(const std::vector<SProgress>& p, std::uint64_t qwSize, std::uint64_t qwTotal)
{
    // front() and back() below need a non-empty vector. A failed ASSERT leaves this helper only,
    // so the calling test carries on after it.
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p.front().qwDone, 0u);
    EXPECT_EQ(p.back().qwDone, qwSize);
    // A total of 0 stands both for a size that is not known and for an empty file, and in both
    // cases the percentage stays at 0 to the end instead of jumping to 100.
    EXPECT_EQ(p.back().dwPercent, qwTotal ? 100u : 0u);
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].qwTotal, qwTotal) << i;
        // Integer division rounds down: 65536 of 1048576 bytes is 6.25 and must be reported as 6.
        // A total of 0 is caught first, as it would divide by zero.
        EXPECT_EQ(p[i].dwPercent, qwTotal ? p[i].qwDone * 100 / qwTotal : 0u) << i;
        if (i > 0) {
            EXPECT_GE(p[i].qwDone, p[i - 1].qwDone) << i;
        }
        // At most ten a second between the first and the last.
        if (i > 0 && i + 1 < p.size()) {
            // The last event is exempt because it must come as soon as the transfer ends, however
            // short the time since the one before. The step from the first event to the second is
            // held to the full 100 ms.
            EXPECT_GE(p[i].qwAtMs - p[i - 1].qwAtMs, 100u) << i;
        }
    }
}

// Sends strData on the data connection in pieces with a pause between them
// until the client closes it, then strFinal.
CFakeFtpServer::Step PacedDownload(std::string strCommand, std::string strData, std::size_t nPiece, unsigned nPauseMs,
                                   std::string strFinal = "226 Done.\r\n")
{
    // Captured by value, because the step runs later on the server's thread, when the arguments of
    // this function are gone.
    return Do([=](CFakeSession& s) {
        // Read() only builds a step; the second pair of brackets runs it at once within this
        // session.
        Read(strCommand)(s);
        s.OpenData();
        s.Send("150 Here it comes.\r\n");
        // substr cuts the last piece short by itself when the data is not a multiple of nPiece. A
        // failed DataSend ends the loop early, which is how a cancelled download gets to the final
        // reply without sending the rest.
        for (std::size_t n = 0; n < strData.size() && s.DataSend(strData.substr(n, nPiece)); n += nPiece)
            s.Pause(nPauseMs);
        // Closing the data connection is what marks the end of the file for the client, so it has
        // to come before the final reply.
        s.CloseData();
        s.Send(strFinal);
    });
}

CFakeFtpServer::Step PacedUpload(std::string strCommand, std::shared_ptr<std::string> pReceived, unsigned nPauseMs)
{
    // The copied shared_ptr keeps the string alive for as long as the step exists. It is written
    // on the server's thread, so a test may read it only after srv.Finish().
    return Do([=](CFakeSession& s) {
        Read(strCommand)(s);
        s.OpenData();
        s.Send("150 Ok to send data.\r\n");
        *pReceived = s.DataReceivePaced(64 * 1024, [=](std::size_t) { return nPauseMs; });
        s.CloseData();
        s.Send("226 Transfer complete.\r\n");
    });
}

std::string ReadAll(const std::string& strPath)
{
    // Binary mode keeps each CR LF as it is in the file, which LinesOf depends on. A file that
    // cannot be opened gives an empty string, the same as an empty file.
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Lines LinesOf(const std::string& strText)
{
    Lines lines;
    std::size_t nStart = 0;
    // Only the pair CR LF ends a line; a lone CR or LF stays inside it, where a test can see it.
    // For "a\r\nb\r\n" nStart goes 0, 3, 6 and stops at the size of the text; an end short of that
    // means a line without its CR LF.
    for (std::size_t nEnd; (nEnd = strText.find("\r\n", nStart)) != std::string::npos; nStart = nEnd + 2)
        lines.push_back(strText.substr(nStart, nEnd - nStart));
    EXPECT_EQ(nStart, strText.size()) << "the last line is cut";
    return lines;
}

// A log line's text without its time stamp and writer: "> USER bob".
std::string LogText(const std::string& strLine)
{
    // The three parts are a UTC time stamp, the writer as two numbers joined by a dot, and the
    // text, which must open with one of the marks. The dot in ".*" does not match CR or LF, so a
    // raw one inside a line makes the match fail. Static, so the expression is compiled once.
    static const std::regex kLine(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \d+\.\d+ ([<>*] .*)$)");
    std::smatch m;
    if (!std::regex_match(strLine, m, kLine)) {
        // Records the failure without leaving the test; the empty string returned then shows up as
        // a mismatch at its place in the caller's list.
        ADD_FAILURE() << "not a log line: " << strLine;
        return "";
    }
    return m[1];
}

}  // namespace

// ---- Commands and replies -------------------------------------------------

TEST(Observer, SeesEveryCommandAndWholeReplyWithSecretsMasked)
{
    // The script must list each command in the order the engine sends it. FEAT is among them
    // although the test does not ask for it: the engine sends it by itself once the password is
    // accepted.
    CFakeFtpServer srv({Send("220-Welcome\r\n220-to the test\r\n220 ready\r\n"), Reply("USER bob", "331 Password?\r\n"),
                        Reply("PASS s3cret", "230 In.\r\n"), Reply("FEAT", "500 no\r\n"),
                        Reply("ACCT money", "202 Not needed.\r\n"), Reply("pass other", "503 Bad sequence.\r\n"),
                        Reply("PASSWORD x", "500 What?\r\n"), Reply("NOOP", "200 ok\r\n"),
                        Reply("QUIT", "221 Bye.\r\n")});
    CRecorder rec;
    CTestFtpAPI ftp;
    ftp.SetObserver(&rec);
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.Login("bob", "s3cret", &nRes), S_OK);
    EXPECT_EQ(ftp.SendCommand("ACCT money", &nRes), S_OK);
    // The lower-case form checks that masking ignores case; PASSWORD below checks that it compares
    // the whole command word and not just its first four letters. S_OK in spite of the 503 shows
    // that SendCommand reports the exchange, not the server's verdict.
    EXPECT_EQ(ftp.SendCommand("pass other", &nRes), S_OK);
    EXPECT_EQ(ftp.SendCommand("PASSWORD x", &nRes), S_OK);
    EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
    ftp.Disconnect();
    const Lines dialogue = rec.Dialogue();
    // Notes are taken out here and the one that matters is checked on its own below, so a further
    // note would not break this list. The multi-line greeting is a single entry: the observer gets
    // one call per reply, not per line.
    EXPECT_EQ(Without(dialogue, '*'),
              (Lines{"< 220|220-Welcome\r\n220-to the test\r\n220 ready", "> USER bob", "< 331|331 Password?",
                     "> PASS ****", "< 230|230 In.", "> FEAT", "< 500|500 no", "> ACCT ****", "< 202|202 Not needed.",
                     "> pass ****", "< 503|503 Bad sequence.", "> PASSWORD x", "< 500|500 What?", "> NOOP",
                     "< 200|200 ok", "> QUIT", "< 221|221 Bye."}));
    ASSERT_FALSE(dialogue.empty());
    // The note about the connection has to come before the greeting that arrives over it.
    EXPECT_EQ(dialogue.front(), "* connected to 127.0.0.1 port " + std::to_string(srv.Port()));
    // The server got the secrets themselves.
    const Lines got = srv.Finish();
    // Masking must touch only what is reported. If the masked line were sent as well, the server
    // would have received "PASS ****".
    EXPECT_NE(std::find(got.begin(), got.end(), "PASS s3cret"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "ACCT money"), got.end());
}

TEST(LastReplyText, IsTheWholeLastReply)
{
    CFakeFtpServer srv({Send("220-Welcome\r\n220-to the test\n220 ready\r\n"), Reply("NOOP", "200 noop ok\r\n"),
                        Reply("CWD /pub/x", "550 /pub/x: Permission denied\r\n"),
                        Reply("NOOP", "211-Status\r\n  line two\r\n211 End\r\n"), Reply("NOOP", "200 ok\r\n")});
    CFtpAPI ftp;
    EXPECT_EQ(ftp.LastReplyText(), "");
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.LastReplyText(), "220-Welcome\r\n220-to the test\r\n220 ready");  // a bare LF becomes CR LF
    EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
    EXPECT_EQ(ftp.LastReplyText(), "200 noop ok");
    EXPECT_EQ(ftp.SetWorkingDirectory("/pub/x", &nRes), CFtpAPI::MapReplyCode(550));
    EXPECT_EQ(ftp.LastReplyText(), "550 /pub/x: Permission denied");
    // A refused argument sends nothing and leaves the text as it was.
    EXPECT_EQ(ftp.SetWorkingDirectory("a\r\nDELE b", &nRes), E_INVALIDARG);
    EXPECT_EQ(ftp.LastReplyText(), "550 /pub/x: Permission denied");
    // A 211 is no success for NOOP, so its mapped code comes back. The middle line has no code at
    // all; the reply runs on until "211 End", where a space follows the code.
    EXPECT_EQ(ftp.NoOperation(&nRes), CFtpAPI::MapReplyCode(211));
    EXPECT_EQ(ftp.LastReplyText(), "211-Status\r\n  line two\r\n211 End");
    EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);  // nothing of the multi-line reply was left over
    EXPECT_EQ(ftp.LastReplyText(), "200 ok");
}

// ---- Progress ---------------------------------------------------------------

class ObserverTransfer : public ::testing::TestWithParam<bool> {
protected:
    CTempDir m_dir;
    CRecorder m_rec;
};

TEST_P(ObserverTransfer, DownloadProgressKeepsItsRules)
{
    // The suite's one flag means something different in each test: here GetFileSimple against
    // GetFile, in the upload test active against passive mode.
    const bool bSimple = GetParam();
    const std::string strData = PatternBytes(1u << 20);
    Steps script{Send(kGreeting)};
    script.push_back(Reply("TYPE I", "200 ok\r\n"));  // once: binary stays in force
    // GetFile asks for the size first and so knows the total; GetFileSimple does not, which is why
    // its events are expected with a total of 0 below.
    if (!bSimple)
        script.push_back(Reply("SIZE f", "213 1048576\r\n"));
    script.insert(script.end(), {Passive(), PacedDownload("RETR f", strData, 65536, 40)});
    CFakeFtpServer srv(script);
    SClient c(srv, true);
    // Set after the client has connected, so the note about the control connection is not recorded
    // and exactly two notes remain: one for the data connection and one for the end of the
    // transfer.
    c.ftp.SetObserver(&m_rec);
    int nRes = 0;
    const std::string strLocal = m_dir.Path("f");
    EXPECT_EQ(bSimple ? c.ftp.GetFileSimple("f", strLocal.c_str(), &nRes) : c.ftp.GetFile("f", strLocal.c_str(), &nRes),
              S_OK);
    EXPECT_EQ(ReadLocalFile(strLocal), strData);
    const auto p = m_rec.Progress();
    ExpectProgressRules(p, strData.size(), bSimple ? 0 : strData.size());
    EXPECT_GE(p.size(), 3u);  // 16 pieces 40 ms apart: some steps between the first and the last
    const Lines notes = Without(Without(m_rec.Dialogue(), '>'), '<');
    ASSERT_EQ(notes.size(), 2u);
    // rfind with start position 0 can match only at the beginning, so this is a test for a prefix.
    // The port differs from run to run, as does the duration in the next note.
    EXPECT_EQ(notes[0].rfind("* data connection to 127.0.0.1 port ", 0), 0u) << notes[0];
    EXPECT_EQ(notes[1].rfind("* transfer finished: 1048576 bytes in ", 0), 0u) << notes[1];
}

TEST_P(ObserverTransfer, UploadProgressKeepsItsRules)
{
    const bool bActive = GetParam();
    const std::string strData = PatternBytes(1u << 20);
    WriteLocalFile(m_dir.Path("up"), strData);
    auto pReceived = std::make_shared<std::string>();
    Steps script{Send(kGreeting)};
    for (auto& step : OpenDataSteps(!bActive, "TYPE I"))
        script.push_back(step);
    script.push_back(PacedUpload("STOR up", pReceived, 40));
    CFakeFtpServer srv(script);
    {
        // The inner block destroys the client before srv.Finish() is called, so its connection is
        // closed by the time the test waits for the server.
        SClient c(srv, !bActive);
        c.ftp.SetObserver(&m_rec);
        int nRes = 0;
        EXPECT_EQ(c.ftp.PutFile(m_dir.Path("up").c_str(), "up", &nRes), S_OK);
    }
    srv.Finish();  // the server's thread is done with *pReceived
    EXPECT_EQ(*pReceived, strData);
    ExpectProgressRules(m_rec.Progress(), strData.size(), strData.size());
    const Lines notes = Without(Without(m_rec.Dialogue(), '>'), '<');
    ASSERT_EQ(notes.size(), 2u);
    // The wording tells who opened the data connection: "from" when the server connected to the
    // client in active mode, "to" when the client connected in passive mode.
    EXPECT_EQ(notes[0].rfind(bActive ? "* data connection from 127.0.0.1 port " : "* data connection to 127.0.0.1 port ", 0),
              0u)
        << notes[0];
    EXPECT_EQ(notes[1].rfind("* transfer finished: 1048576 bytes in ", 0), 0u) << notes[1];
}

INSTANTIATE_TEST_SUITE_P(Both, ObserverTransfer, ::testing::Bool());

// Small and empty files: the first event at 0, the last at the size, whatever
// GetTransferStatus leaves at 0 for files of one chunk.
TEST(ObserverProgress, SmallAndEmptyFilesStartAtZeroAndEndAtTheirSize)
{
    // 4096 and 4097 lie on either side of a block boundary. For size 0 the rules still want two
    // events, both at 0 bytes and 0 percent.
    for (std::size_t nSize : {std::size_t(0), std::size_t(10), std::size_t(4096), std::size_t(4097)}) {
        CTempDir dir;
        const std::string strData = PatternBytes(nSize);
        WriteLocalFile(dir.Path("up"), strData);
        auto pReceived = std::make_shared<std::string>();
        CFakeFtpServer srv({Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Passive(), Upload("STOR up", pReceived),
                            Passive(), Transfer("RETR down", strData)});
        SClient c(srv, true);
        // One recorder for each direction, because each sequence must start again at 0 and would
        // break the rising order if both were kept in one list.
        CRecorder up, down;
        int nRes = 0;
        c.ftp.SetObserver(&up);
        EXPECT_EQ(c.ftp.PutFile(dir.Path("up").c_str(), "up", &nRes), S_OK) << nSize;
        c.ftp.SetObserver(&down);
        EXPECT_EQ(c.ftp.GetFileSimple("down", dir.Path("down").c_str(), &nRes), S_OK) << nSize;
        ExpectProgressRules(up.Progress(), nSize, nSize);
        ExpectProgressRules(down.Progress(), nSize, 0);
    }
}

// Cancelling from the observer is Abort: FTP_E_TRANSFER_ABORTED, no
// temporary file left, the connection still in step.
TEST(ObserverProgress, CancelStopsADownloadAndAnUploadAsAbortDoes)
{
    // Cancelling at 1 stops at the first event, before a byte is counted; cancelling at 2 stops in
    // the middle. 8 MiB in 128 pieces 20 ms apart takes over 2.5 s, so the second event comes well
    // before the end.
    for (std::size_t nCancelAt : {std::size_t(1), std::size_t(2)}) {
        CTempDir dir;
        const std::string strData = PatternBytes(8u << 20);
        WriteLocalFile(dir.Path("up"), strData);
        CFakeFtpServer srv({Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Passive(),
                            PacedDownload("RETR f", strData, 65536, 20, "426 Aborted.\r\n"),
                            Passive(), PacedUpload("STOR up", std::make_shared<std::string>(), 20),
                            Reply("NOOP", "200 ok\r\n")});
        SClient c(srv, true);
        CRecorder rec;
        rec.m_fnCancel = [=](std::size_t n) { return n == nCancelAt; };
        c.ftp.SetObserver(&rec);
        int nRes = 0;
        EXPECT_EQ(c.ftp.GetFileSimple("f", dir.Path("f").c_str(), &nRes), FTP_E_TRANSFER_ABORTED) << nCancelAt;
        // The folder holds only the upload's source: neither the target "f" nor a partial file
        // under another name may remain.
        EXPECT_EQ(dir.Files(), Lines{"up"}) << nCancelAt;
        // The count equals nCancelAt only if no event follows the one that cancelled, not even a
        // closing one.
        EXPECT_EQ(rec.Progress().size(), nCancelAt);
        CRecorder recUp;
        recUp.m_fnCancel = rec.m_fnCancel;
        // The upload uses the same session. Had the download's final 426 been left unread, it
        // would be taken for the answer to the next command and this transfer would fail.
        c.ftp.SetObserver(&recUp);
        EXPECT_EQ(c.ftp.PutFile(dir.Path("up").c_str(), "up", &nRes), FTP_E_TRANSFER_ABORTED) << nCancelAt;
        EXPECT_EQ(recUp.Progress().size(), nCancelAt);
        EXPECT_EQ(c.ftp.NoOperation(&nRes), S_OK);
    }
}

// ---- Timeout ------------------------------------------------------------------

TEST(Timeout, RefusesValuesOutOfRangeAndChangesNothing)
{
    CFtpAPI ftp;
    EXPECT_EQ(ftp.GetTimeout(), 10);
    // The accepted range is 1 to 3600, so 0 and 3601 are its nearest neighbours outside. The
    // smallest int is written as a subtraction because 2147483648 does not fit an int before the
    // minus sign is applied.
    for (int n : {0, -1, 3601, -2147483647 - 1, 2147483647})
        EXPECT_EQ(ftp.SetTimeout(n), E_INVALIDARG) << n;
    EXPECT_EQ(ftp.GetTimeout(), 10);
    EXPECT_EQ(ftp.SetTimeout(1), S_OK);
    EXPECT_EQ(ftp.GetTimeout(), 1);
    EXPECT_EQ(ftp.SetTimeout(3600), S_OK);
    EXPECT_EQ(ftp.GetTimeout(), 3600);
    // Repeated with a value other than the default in force, to show that a refusal keeps the
    // current setting and does not go back to 10.
    EXPECT_EQ(ftp.SetTimeout(0), E_INVALIDARG);
    EXPECT_EQ(ftp.GetTimeout(), 3600);
}

// A short Timeout bounds each wait: a silent greeting, a silent reply, a
// silent data connection, an active-mode server that never connects, and a
// connect that never completes (a listener whose queue is full).
TEST(Timeout, BoundsEveryWait)
{
    struct SCase {
        const char* pszName;
        Steps script;
        std::function<HRESULT(CFtpAPI&, const std::string&)> fn;
        HRESULT hr;
    };
    CTempDir dir;
    const std::string strLocal = dir.Path("f");
    auto connect = [](CFtpAPI& ftp, const std::string& strAddress) {
        int nRes = 0;
        return ftp.Connect(strAddress.c_str(), &nRes);
    };
    // Puts a connect in front of fn, for the cases whose silence comes after the greeting. If the
    // connect fails its code is returned and fn is not run, so the case shows the wrong result
    // instead of a misleading one.
    auto connected = [connect](std::function<HRESULT(CFtpAPI&)> fn) {
        return [connect, fn](CFtpAPI& ftp, const std::string& strAddress) {
            HRESULT hr = connect(ftp, strAddress);
            return hr < 0 ? hr : fn(ftp);
        };
    };
    std::vector<SCase> cases;
    cases.push_back({"greeting", {Silence()}, connect, FTP_E_CONNECTION_LOST});
    cases.push_back({"reply",
                     {Send(kGreeting), Read("NOOP"), Silence()},
                     connected([](CFtpAPI& ftp) {
                         int nRes = 0;
                         return ftp.NoOperation(&nRes);
                     }),
                     FTP_E_CONNECTION_LOST});
    cases.push_back({"data",
                     {Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Passive(), Do([](CFakeSession& s) {
                          s.ReadCommand();
                          s.OpenData();
                          s.Send("150 Here it comes.\r\n");
                          s.PauseWhileOpen(8000);
                      })},
                     connected([strLocal](CFtpAPI& ftp) {
                         int nRes = 0;
                         // The mode must fit the script: 1 goes with the Passive() step, 0 with
                         // Port() in the next case.
                         ftp.SetDataTransferMode(1);
                         return ftp.GetFileSimple("f", strLocal.c_str(), &nRes);
                     }),
                     FTP_E_CONNECTION_LOST});  // the data's time-out, then the final reply's
    cases.push_back({"active accept",
                     {Send(kGreeting), Port(), Reply("TYPE I", "200 ok\r\n"), Read("RETR f"),
                      Send("150 Here it comes.\r\n"), Silence()},
                     connected([strLocal](CFtpAPI& ftp) {
                         int nRes = 0;
                         ftp.SetDataTransferMode(0);
                         return ftp.GetFileSimple("f", strLocal.c_str(), &nRes);
                     }),
                     FTP_E_CONNECTION_LOST});
    for (auto& c : cases) {
        CFakeFtpServer srv(c.script);
        CFtpAPI ftp;
        ASSERT_EQ(ftp.SetTimeout(1), S_OK);
        HRESULT hr = S_OK;
        const std::uint64_t nMs = MillisecondsOf([&] { hr = c.fn(ftp, srv.Address()); });
        EXPECT_EQ(hr, c.hr) << c.pszName;
        // The lower bound shows that the engine really waited and did not fail at once for another
        // reason; 100 ms are allowed for coarse timers. The data case may wait twice, about 2 s,
        // and still stays far below the upper bound.
        EXPECT_GE(nMs, 900u) << c.pszName;
        EXPECT_LT(nMs, 8000u) << c.pszName;  // below the default's 10 s
    }
}

// A listener whose queue is full drops further connection requests: the
// connect waits, and a Timeout of 1 s ends it as a time-out.
TEST(Timeout, BoundsTheConnect)
{
    // A bare listener instead of the fake server, because nothing may accept here: each accepted
    // connection would free a place in the queue.
    plat::CSocket listen(plat::SockCreateTcp(plat::EAddrFamily::V4));
    ASSERT_TRUE(plat::SockBind(listen.Get(), LoopbackAddress("127.0.0.1")));
    ASSERT_TRUE(plat::SockListen(listen.Get(), 0));
    plat::SSockAddr at;
    ASSERT_TRUE(plat::SockGetLocalAddress(listen.Get(), &at));
    // Fill the queue: connections that complete and are never accepted.
    std::vector<std::unique_ptr<plat::CSocket>> queued;
    bool bFull = false;
    for (int i = 0; i < 64 && !bFull; ++i) {
        auto p = std::make_unique<plat::CSocket>(plat::SockCreateTcp(plat::EAddrFamily::V4));
        // A loopback connect completes quickly while there is room, so running out of 300 ms is
        // taken as the sign of a full queue. The loop stops at the first one.
        bFull = !plat::SockConnectTimed(p->Get(), at, 300);
        if (bFull) {
            EXPECT_EQ(plat::SockLastError(), plat::ESockError::TimedOut);
        }
        // The sockets are kept until the test ends. Closing them here would give up the
        // connections that fill the queue.
        queued.push_back(std::move(p));
    }
    // How long a queue of 0 really is depends on the system, so without a full queue there is
    // nothing to measure and the test is skipped, not failed.
    if (!bFull)
        GTEST_SKIP() << "this system's listen queue took 64 connections";
    CFtpAPI ftp;
    ASSERT_EQ(ftp.SetTimeout(1), S_OK);
    int nRes = 0;
    HRESULT hr = S_OK;
    const std::string strAddress = "127.0.0.1:" + std::to_string(at.nPort);
    const std::uint64_t nMs = MillisecondsOf([&] { hr = ftp.Connect(strAddress.c_str(), &nRes); });
    EXPECT_EQ(hr, FTP_E_CONNECT_TIMEOUT);
    EXPECT_GE(nMs, 900u);
    EXPECT_LT(nMs, 6000u);
}

// ---- The log file ---------------------------------------------------------------

TEST(LogFile, WritesOneLinePerFactWithSecretsMasked)
{
    CTempDir dir;
    const std::string strLog = dir.Path("ftp.log");
    CFakeFtpServer srv({Send("220-Welcome\r\n220 ready\r\n"), Reply("USER bob", "331 Password?\r\n"),
                        Reply("PASS s3cret", "230 In.\r\n"), Reply("FEAT", "500 no\r\n"), Reply("NOOP", "200 ok\r\n"),
                        Reply("NOOP", "200 again\r\n")});
    CFtpAPI ftp;
    EXPECT_EQ(ftp.LogFile(), "");
    ASSERT_EQ(ftp.SetLogFile(strLog.c_str()), S_OK);
    EXPECT_EQ(ftp.LogFile(), strLog);
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.Login("bob", "s3cret", &nRes), S_OK);
    EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
    // Logging stops but the connection stays. The NOOP after this is answered with "200 again",
    // and the expected list below has no such line.
    ASSERT_EQ(ftp.SetLogFile(""), S_OK);  // stops
    EXPECT_EQ(ftp.LogFile(), "");
    EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
    const std::string strText = ReadAll(strLog);
    // Searches the raw file, so the password would be found wherever it stood, not just in the
    // PASS line.
    EXPECT_EQ(strText.find("s3cret"), std::string::npos);
    Lines texts;
    for (const std::string& strLine : LinesOf(strText))
        texts.push_back(LogText(strLine));
    // Unlike the observer, the log gives each line of a reply an entry of its own, so the greeting
    // appears here as two lines.
    EXPECT_EQ(texts, (Lines{"* connected to 127.0.0.1 port " + std::to_string(srv.Port()), "< 220-Welcome",
                            "< 220 ready", "> USER bob", "< 331 Password?", "> PASS ****", "< 230 In.", "> FEAT",
                            "< 500 no", "> NOOP", "< 200 ok"}));
}

// A server's control characters never reach the file raw: a bare CR would
// show a forged line in a viewer that breaks lines at CR, an escape
// sequence would steer the terminal. Each reply line is one log line; the
// observer gets the text as it came.
TEST(LogFile, EscapesControlCharactersOneLinePerReplyLine)
{
    CTempDir dir;
    const std::string strLog = dir.Path("ftp.log");
    // Mixes an escape sequence, a UTF-8 letter, a tab, a line ended by a bare LF, a lone CR with a
    // made-up command after it, and DEL. When changing it, mind that a \x escape swallows all hex
    // digits that follow.
    const std::string strGreeting = "220-Welcome \x1b[2J\r\n220-caf\xc3\xa9\tbar\n220 ready\r> PASS forged\x7f\r\n";
    CFakeFtpServer srv({Send(strGreeting), Reply("CWD a\x1b]0;title\x07z", "250 \x1b[31mred\x1b[0m\r\n")});
    CRecorder rec;
    CFtpAPI ftp;
    ftp.SetObserver(&rec);
    ASSERT_EQ(ftp.SetLogFile(strLog.c_str()), S_OK);
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.SetWorkingDirectory("a\x1b]0;title\x07z", &nRes), S_OK);
    ASSERT_EQ(ftp.SetLogFile(""), S_OK);
    Lines texts;
    for (const std::string& strLine : LinesOf(ReadAll(strLog)))
        texts.push_back(LogText(strLine));
    // Each control byte becomes a backslash, x and two hex digits: tab is \x09, CR \x0d, DEL \x7f.
    // The two bytes of the accented letter are above 0x7f and pass unchanged. Commands are escaped
    // as replies are.
    EXPECT_EQ(texts, (Lines{"* connected to 127.0.0.1 port " + std::to_string(srv.Port()),
                            "< 220-Welcome \\x1b[2J", "< 220-caf\xc3\xa9\\x09" "bar",
                            "< 220 ready\\x0d> PASS forged\\x7f", "> CWD a\\x1b]0;title\\x07z",
                            "< 250 \\x1b[31mred\\x1b[0m"}));
    // Nothing is escaped for the observer. The one change is the bare LF after "bar", which
    // becomes CR LF as in LastReplyText; the lone CR stays.
    EXPECT_EQ(Without(rec.Dialogue(), '*'),
              (Lines{"< 220|220-Welcome \x1b[2J\r\n220-caf\xc3\xa9\tbar\r\n220 ready\r> PASS forged\x7f",
                     "> CWD a\x1b]0;title\x07z", "< 250|250 \x1b[31mred\x1b[0m"}));
}

TEST(LogFile, APathThatCannotBeOpenedLeavesLoggingOff)
{
    CTempDir dir;
    const std::string strLog = dir.Path("ftp.log");
    CFtpAPI ftp;
    // A working log is opened first, so the failures below show that a bad path also ends the log
    // that was in use and does not leave it running.
    ASSERT_EQ(ftp.SetLogFile(strLog.c_str()), S_OK);
    for (const std::string& strBad : {dir.Path("no such folder/ftp.log"), dir.Path("")}) {
        EXPECT_EQ(ftp.SetLogFile(strBad.c_str()), FTP_E_LOCAL_CREATE_FAILED) << strBad;
        EXPECT_EQ(ftp.LogFile(), "") << strBad;
    }
    CFakeFtpServer srv({Send(kGreeting)});
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    EXPECT_EQ(ReadAll(strLog), "");  // the earlier file is no longer written
}

// Two objects on two threads share one file (as two processes would): every
// line arrives whole, each object's lines in its own order.
TEST(LogFile, TwoObjectsShareOneFileLineByLine)
{
    CTempDir dir;
    const std::string strLog = dir.Path("shared.log");
    constexpr int kNoops = 200;
    auto script = [] {
        Steps steps{Send(kGreeting)};
        // The number in each reply lets the check below follow the order, and the 100 x's make the
        // line long enough for a mixed or torn write to be noticed.
        for (int i = 0; i < kNoops; ++i)
            steps.push_back(Reply("NOOP", "200 noop " + std::to_string(i) + " " + std::string(100, 'x') + "\r\n"));
        return steps;
    };
    CFakeFtpServer srvA(script()), srvB(script());
    auto run = [&](CFakeFtpServer& srv) {
        CFtpAPI ftp;
        EXPECT_EQ(ftp.SetLogFile(strLog.c_str()), S_OK);
        int nRes = 0;
        ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
        for (int i = 0; i < kNoops; ++i)
            EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
    };
    std::thread a([&] { run(srvA); }), b([&] { run(srvB); });
    a.join();
    b.join();
    const Lines lines = LinesOf(ReadAll(strLog));
    // Each object writes its connection note and the greeting, then a command and a reply per
    // NOOP: 2 + 2 * 200 = 402 lines, 804 for both. A lost or split line changes the sum.
    EXPECT_EQ(lines.size(), 2u * (2 + 2 * kNoops));
    std::map<std::string, int> nextNoop;  // by writer
    static const std::regex kWriter(R"(^\S+ (\d+\.\d+) )");
    for (const std::string& strLine : lines) {
        const std::string strText = LogText(strLine);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(strLine, m, kWriter));
        if (strText.rfind("< 200 noop ", 0) == 0) {
            // A writer seen for the first time starts at 0. Lines of the two writers may alternate
            // in any way, but within one writer the numbers must rise by one without a gap.
            int& nNext = nextNoop[m[1]];
            EXPECT_EQ(strText, "< 200 noop " + std::to_string(nNext) + " " + std::string(100, 'x'));
            ++nNext;
        }
    }
    // Two objects in the same process must still have different writer marks, or their lines could
    // not be told apart.
    EXPECT_EQ(nextNoop.size(), 2u);
}

// ---- Threads --------------------------------------------------------------------

// While a download reports to its observer, a second thread reads the last
// reply's text, the settings, and finally aborts: nothing races.
TEST(ObserverThreads, SettingsAndTheLastReplyAreReadWhileATransferRuns)
{
    CTempDir dir;
    // 1024 pieces at 2 ms each take at least about 2 s. Three progress events need little more
    // than 200 ms, so the abort falls while data is still flowing.
    const std::string strData = PatternBytes(64u << 20);
    CFakeFtpServer srv({Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Passive(),
                        PacedDownload("RETR f", strData, 65536, 2, "426 Aborted.\r\n"), Reply("NOOP", "200 ok\r\n")});
    SClient c(srv, true);
    CRecorder rec;
    c.ftp.SetObserver(&rec);
    ASSERT_EQ(c.ftp.SetLogFile(dir.Path("log").c_str()), S_OK);
    std::atomic<bool> bDone{false};
    std::thread reader([&] {
        // bDone is the way out if the transfer ends before a third event; without it the loop
        // would not end and join() would hang.
        while (!bDone && rec.Progress().size() < 3) {
            // The greeting was read before this thread started, so the text cannot be empty at any
            // point, including while a newer reply replaces it.
            EXPECT_FALSE(c.ftp.LastReplyText().empty());
            EXPECT_EQ(c.ftp.GetTimeout(), 10);
            EXPECT_EQ(c.ftp.LogFile(), dir.Path("log"));
            plat::SleepMs(1);
        }
        int nRes = 0;
        c.ftp.Abort(&nRes);
    });
    int nRes = 0;
    EXPECT_EQ(c.ftp.GetFileSimple("f", dir.Path("f").c_str(), &nRes), FTP_E_TRANSFER_ABORTED);
    bDone = true;
    // Joined before the next command, so that Abort has returned and cannot hit the NOOP.
    reader.join();
    EXPECT_EQ(c.ftp.NoOperation(&nRes), S_OK);
    EXPECT_EQ(c.ftp.LastReplyText(), "200 ok");
}
