// The platform's TLS client against real TLS peers on loopback
// (tests/servers/tlsservers.py): OpenSSL natively, Schannel under Wine.
// The peers' certificates come from a test CA of the run: natively trusted
// through SSL_CERT_FILE, under Wine through the test prefix's root store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestUtil.h"
#include "FakeTls.h"
#include "platform/Platform.h"
#include "platform/Tls.h"

using plat::CTlsClient;
using plat::ETlsError;

namespace {

// What the engine gives every TLS step.
constexpr int kTimeoutMs = 10000;

const std::map<std::string, std::string>& Peers()
{
    static const std::map<std::string, std::string> values = [] {
        std::map<std::string, std::string> m;
        std::ifstream in(FTPTEST_TLS_SERVERS);
        std::string strLine;
        while (std::getline(in, strLine)) {
            std::size_t n = strLine.find('=');
            if (n != std::string::npos)
                m[strLine.substr(0, n)] = strLine.substr(n + 1);
        }
        return m;
    }();
    return values;
}

// A path from tls.env as this process names it (under Wine with the drive
// that the file's own path starts with).
std::string LocalPath(const std::string& strUnixPath)
{
    std::string strFile = FTPTEST_TLS_SERVERS;
    return strUnixPath.empty() ? strUnixPath : strFile.substr(0, strFile.find('/')) + strUnixPath;
}

std::string Peer(const std::string& strKey)
{
    auto it = Peers().find(strKey);
    return it == Peers().end() ? std::string() : it->second;
}

std::vector<std::uint8_t> PinOf(const std::string& strKey)
{
    std::string strHex = Peer(strKey);
    std::vector<std::uint8_t> ab;
    for (std::size_t i = 0; i + 1 < strHex.size(); i += 2)
        ab.push_back(static_cast<std::uint8_t>(std::stoi(strHex.substr(i, 2), nullptr, 16)));
    return ab;
}

std::string Name(ETlsError e)
{
    switch (e) {
    case ETlsError::None: return "None";
    case ETlsError::Failed: return "Failed";
    case ETlsError::Untrusted: return "Untrusted";
    case ETlsError::TimedOut: return "TimedOut";
    case ETlsError::Closed: return "Closed";
    }
    return "?";
}

// A TCP connection to one kind of peer with a TLS client over it.
struct SConnection {
    plat::CSocket sock;
    CTlsClient tls;

    bool Connect(const std::string& strKind)
    {
        // HOST:PORT, the host an IPv4 or IPv6 address.
        std::string strAddress = Peer("TLS_" + strKind);
        std::size_t n = strAddress.rfind(':');
        plat::SSockAddr addr;
        if (n == std::string::npos ||
            !plat::ParseNumericAddress(strAddress.substr(0, n).c_str(),
                                       static_cast<std::uint16_t>(std::stoi(strAddress.substr(n + 1))), &addr))
            return false;
        sock.Reset(plat::SockCreateTcp(addr.eFamily));
        return sock.IsValid() && plat::SockConnect(sock.Get(), addr);
    }

    ETlsError Open(const std::string& strKind, const char* pszHost = "localhost",
                   const std::uint8_t* pabPin = nullptr, const CTlsClient* pResume = nullptr,
                   plat::ETlsSession eSession = plat::ETlsSession::Newest)
    {
        if (!Connect(strKind))
            return ETlsError::Closed;
        return tls.Handshake(sock.Get(), pszHost, pabPin, pResume, kTimeoutMs, eSession);
    }

    bool SendAll(const std::string& str)
    {
        std::size_t nDone = 0;
        while (nDone < str.size()) {
            int r = tls.Send(str.data() + nDone, static_cast<int>(str.size() - nDone), kTimeoutMs);
            if (r <= 0)
                return false;
            nDone += static_cast<std::size_t>(r);
        }
        return true;
    }

    // Exactly n bytes, taken at most nChunk at a time.
    bool RecvExactly(std::size_t n, std::string* pstr, int nChunk = 65536)
    {
        std::vector<char> vb(static_cast<std::size_t>(nChunk));
        pstr->clear();
        while (pstr->size() < n) {
            int nWant = static_cast<int>(std::min<std::size_t>(vb.size(), n - pstr->size()));
            int r = tls.Recv(vb.data(), nWant, kTimeoutMs);
            if (r <= 0)
                return false;
            pstr->append(vb.data(), static_cast<std::size_t>(r));
        }
        return true;
    }

    std::string Info()
    {
        std::string strLine;
        char c = 0;
        if (!SendAll("I"))
            return "no answer";
        while (tls.Recv(&c, 1, kTimeoutMs) == 1 && c != '\n')
            strLine += c;
        return strLine;
    }
};

std::string Request(char cOp, std::uint32_t n)
{
    std::string str(1, cOp);
    for (int nShift = 24; nShift >= 0; nShift -= 8)
        str += static_cast<char>((n >> nShift) & 0xFF);
    return str;
}

std::string Token()
{
    std::string str(8, '\0');
    EXPECT_TRUE(plat::FillRandom(&str[0], str.size()));
    return str;
}

class TlsClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TrustTestCa(LocalPath(Peer("TLS_CA"))); }
    void SetUp() override
    {
        if (!plat::TlsAvailable())
            GTEST_SKIP() << "this build has no TLS backend";
        ASSERT_FALSE(Peer("TLS_GOOD").empty()) << "no TLS peers (" << FTPTEST_TLS_SERVERS << ")";
    }
};

// ---- Handshake and data ---------------------------------------------------

struct SProtocolCase {
    const char* pszKind;
    const char* pszVersion;  // what the server says it spoke
};

void PrintTo(const SProtocolCase& tc, std::ostream* pos) { *pos << tc.pszKind; }

class TlsProtocol : public TlsClient, public ::testing::WithParamInterface<SProtocolCase> {
protected:
    // Wine's Schannel (8.0, over GnuTLS) never offers TLS 1.3, whatever the
    // credentials ask for: there the TLS 1.3 cases are skipped (not passed)
    // until a TLS 1.3-only server takes its hello. Natively they run.
    void OpenOrSkip(SConnection& c, const CTlsClient* pResume = nullptr)
    {
        ETlsError e = c.Open(GetParam().pszKind, "localhost", nullptr, pResume);
        if (kUnderWine && e == ETlsError::Failed && std::string(GetParam().pszVersion) == "TLSv1.3")
            GTEST_SKIP() << "this TLS client offers no TLS 1.3";
        ASSERT_EQ(Name(e), "None");
    }
};

// Bytes both ways, in record-sized steps so that neither side's buffers fill
// while the other waits; taken back in small and large pieces.
TEST_P(TlsProtocol, EchoesBytesBothWays)
{
    SConnection c;
    OpenOrSkip(c);
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_EQ(c.Info(), std::string("reused=0 version=") + GetParam().pszVersion);
    struct {
        std::size_t cb;
        int nRecvChunk;
    } cases[] = {{0, 4096}, {1, 4096}, {16385, 4096}, {16385, 1}, {1u << 20, 65536}, {100000, 1000}};
    for (const auto& tc : cases) {
        std::string strData = PatternBytes(tc.cb, static_cast<unsigned>(tc.cb + 7));
        ASSERT_TRUE(c.SendAll(Request('E', static_cast<std::uint32_t>(tc.cb)))) << tc.cb;
        std::string strBack;
        for (std::size_t nDone = 0; nDone < tc.cb; nDone += 65536) {
            std::string strPart = strData.substr(nDone, 65536);
            ASSERT_TRUE(c.SendAll(strPart)) << tc.cb;
            std::string strEcho;
            ASSERT_TRUE(c.RecvExactly(strPart.size(), &strEcho, tc.nRecvChunk)) << tc.cb;
            strBack += strEcho;
        }
        EXPECT_TRUE(strBack == strData) << tc.cb << " bytes with " << tc.nRecvChunk << "-byte receives";
    }
}

// What a record left after a short receive waits decrypted: the next
// receive takes it without the socket showing anything.
TEST_P(TlsProtocol, KeepsTheRestOfARecordForTheNextReceive)
{
    SConnection c;
    OpenOrSkip(c);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(c.SendAll(Request('E', 100) + std::string(100, 'x')));
    std::string strFirst;
    ASSERT_TRUE(c.RecvExactly(1, &strFirst));
    std::string strRest;
    while (strRest.size() < 99 && c.tls.HasBufferedData()) {
        char ab[200];
        int r = c.tls.Recv(ab, sizeof ab, 0);
        ASSERT_GT(r, 0);
        strRest.append(ab, static_cast<std::size_t>(r));
    }
    if (strRest.size() < 99) {
        std::string strMore;
        ASSERT_TRUE(c.RecvExactly(99 - strRest.size(), &strMore));
        strRest += strMore;
    }
    EXPECT_EQ(strFirst + strRest, std::string(100, 'x'));
    EXPECT_FALSE(c.tls.HasBufferedData());
}

// A second connection given the first one's client resumes its session, as
// an FTP data connection must for servers that insist on it.
TEST_P(TlsProtocol, SecondConnectionResumesTheSession)
{
    SConnection control;
    OpenOrSkip(control);
    if (IsSkipped() || HasFatalFailure())
        return;
    // The exchange also lets a TLS 1.3 session ticket arrive and be read.
    EXPECT_EQ(control.Info(), std::string("reused=0 version=") + GetParam().pszVersion);
    // Data connections end as FTP's do: an upload with our close_notify, a
    // download with the server's.
    for (int i = 0; i < 4; ++i) {
        SConnection data;
        ASSERT_EQ(Name(data.Open(GetParam().pszKind, "localhost", nullptr, &control.tls)), "None");
        std::string strInfo = data.Info();
        // Wine's Schannel (8.0) keeps no session cache: every handshake is a
        // full one. Skipped there, not passed, until it resumes one.
        if (kUnderWine && i == 0 && strInfo.rfind("reused=0 ", 0) == 0)
            GTEST_SKIP() << "Wine's Schannel resumes no TLS session";
        EXPECT_EQ(strInfo, std::string("reused=1 version=") + GetParam().pszVersion) << "data connection " << i;
        if (i % 2 == 0) {
            EXPECT_TRUE(data.tls.Shutdown(kTimeoutMs));
        } else {
            char c;
            ASSERT_TRUE(data.SendAll("X"));
            EXPECT_EQ(data.tls.Recv(&c, 1, kTimeoutMs), 0);
        }
    }
}

// Asked for, a data connection offers the control connection's own session
// (under TLS 1.3 its first ticket, which the newest-first order never
// offers while later ones come), and the server resumes it, as often as asked.
TEST_P(TlsProtocol, OffersTheControlSessionWhenAsked)
{
    if (!plat::TlsChoosesSessions())
        GTEST_SKIP() << "this backend chooses no session";
    SConnection control;
    OpenOrSkip(control);
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_EQ(control.Info(), std::string("reused=0 version=") + GetParam().pszVersion);
    const bool bTls13 = std::string(GetParam().pszVersion) == "TLSv1.3";
    const struct {
        plat::ETlsSession eSession;
        bool bControlSession;
    } steps[] = {{plat::ETlsSession::Newest, !bTls13},
                 {plat::ETlsSession::Control, true},
                 {plat::ETlsSession::Control, true}};
    for (const auto& step : steps) {
        SConnection data;
        ASSERT_EQ(Name(data.Open(GetParam().pszKind, "localhost", nullptr, &control.tls, step.eSession)), "None");
        EXPECT_EQ(data.Info(), std::string("reused=1 version=") + GetParam().pszVersion);
        const plat::STlsResumption r = data.tls.Resumption();
        EXPECT_TRUE(r.bOffered);
        EXPECT_EQ(r.bControlSession, step.bControlSession);
        EXPECT_TRUE(r.bResumed);
        EXPECT_TRUE(data.tls.Shutdown(kTimeoutMs));
    }
    // Nothing offered, nothing told: a control connection's own handshake.
    const plat::STlsResumption r = control.tls.Resumption();
    EXPECT_FALSE(r.bOffered || r.bControlSession || r.bResumed);
}

// Data connections that end before the server's ticket comes (an upload
// closed at once) bring no new session; the ones after them still resume
// one, however many came before.
TEST_P(TlsProtocol, ResumesAfterConnectionsThatBroughtNoTicket)
{
    SConnection control;
    OpenOrSkip(control);
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_EQ(control.Info(), std::string("reused=0 version=") + GetParam().pszVersion);
    for (int i = 0; i < 6; ++i) {
        SConnection data;
        ASSERT_EQ(Name(data.Open(GetParam().pszKind, "localhost", nullptr, &control.tls)), "None") << i;
        EXPECT_TRUE(data.tls.Shutdown(kTimeoutMs)) << i;
    }
    SConnection data;
    ASSERT_EQ(Name(data.Open(GetParam().pszKind, "localhost", nullptr, &control.tls)), "None");
    const std::string strInfo = data.Info();
    if (kUnderWine && strInfo.rfind("reused=0 ", 0) == 0)
        GTEST_SKIP() << "Wine's Schannel resumes no TLS session";
    EXPECT_EQ(strInfo, std::string("reused=1 version=") + GetParam().pszVersion);
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsProtocol,
                         ::testing::Values(SProtocolCase{"GOOD12", "TLSv1.2"}, SProtocolCase{"GOOD12ID", "TLSv1.2"},
                                           SProtocolCase{"GOOD13", "TLSv1.3"}),
                         [](const ::testing::TestParamInfo<SProtocolCase>& info) {
                             return std::string(info.param.pszKind);
                         });

// ---- Certificates ---------------------------------------------------------

struct SCertCase {
    const char* pszKind;
    const char* pszHost;
    const char* pszPinKey;  // null: checked through the system's roots
    ETlsError eExpected;
    const char* pszSubject;  // what the server's certificate names
    // Why a refused certificate is refused, and what the reason's detail holds.
    plat::ECertProblem eProblem = plat::ECertProblem::None;
    const char* pszDetail = "";
};

void PrintTo(const SCertCase& tc, std::ostream* pos)
{
    *pos << tc.pszKind << " as " << tc.pszHost << " pinned by " << (tc.pszPinKey ? tc.pszPinKey : "none");
}

class TlsCertificate : public TlsClient, public ::testing::WithParamInterface<SCertCase> {};

TEST_P(TlsCertificate, IsJudged)
{
    const SCertCase& tc = GetParam();
    std::vector<std::uint8_t> abPin = tc.pszPinKey ? PinOf(tc.pszPinKey) : std::vector<std::uint8_t>();
    if (tc.pszPinKey) {
        ASSERT_EQ(abPin.size(), std::size_t(plat::kTlsPinSize));
    }
    SConnection c;
    EXPECT_EQ(Name(c.Open(tc.pszKind, tc.pszHost, tc.pszPinKey ? abPin.data() : nullptr)), Name(tc.eExpected));
    // The certificate is known also when it was refused, for the user to pin.
    std::uint8_t abSha[plat::kTlsPinSize] = {};
    std::string strSubject;
    ASSERT_TRUE(c.tls.PeerCertificate(abSha, strSubject));
    EXPECT_NE(strSubject.find(tc.pszSubject), std::string::npos) << strSubject;
    if (std::string(tc.pszKind) == "SELFSIGNED") {
        EXPECT_TRUE(std::vector<std::uint8_t>(abSha, abSha + sizeof abSha) == PinOf("TLS_SELF_PIN"));
    }
    if (tc.eExpected == ETlsError::None) {
        EXPECT_EQ(c.Info().substr(0, 9), "reused=0 ");
    }
    const plat::SCertRefusal refusal = c.tls.CertificateRefusal();
    EXPECT_EQ(static_cast<int>(refusal.eProblem), static_cast<int>(tc.eProblem));
    EXPECT_EQ(refusal.strDetail, tc.pszDetail);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsCertificate,
    ::testing::Values(SCertCase{"GOOD", "localhost", nullptr, ETlsError::None, "localhost"},
                      SCertCase{"GOOD", "127.0.0.1", nullptr, ETlsError::None, "localhost"},
                      SCertCase{"GOOD", "127.0.0.2", nullptr, ETlsError::Untrusted, "localhost",
                                plat::ECertProblem::NameMismatch, "localhost, 127.0.0.1"},
                      SCertCase{"GOOD6", "::1", nullptr, ETlsError::None, "localhost"},
                      SCertCase{"GOOD6", "localhost", nullptr, ETlsError::None, "localhost"},
                      SCertCase{"GOOD", "::1", nullptr, ETlsError::Untrusted, "localhost",
                                plat::ECertProblem::NameMismatch, "localhost, 127.0.0.1"},
                      SCertCase{"CHAINED", "localhost", nullptr, ETlsError::None, "localhost"},
                      SCertCase{"ASKCERT", "localhost", nullptr, ETlsError::None, "localhost"},
                      SCertCase{"OTHERNAME", "localhost", nullptr, ETlsError::Untrusted, "other.invalid",
                                plat::ECertProblem::NameMismatch, "other.invalid"},
                      SCertCase{"EXPIRED", "localhost", nullptr, ETlsError::Untrusted, "localhost",
                                plat::ECertProblem::Expired, "2020-02-01 00:00 UTC"},
                      SCertCase{"SELFSIGNED", "localhost", nullptr, ETlsError::Untrusted, "localhost",
                                plat::ECertProblem::SelfSigned},
                      SCertCase{"SELFSIGNED", "localhost", "TLS_SELF_PIN", ETlsError::None, "localhost"},
                      SCertCase{"SELFSIGNED", "127.0.0.2", "TLS_SELF_PIN", ETlsError::None, "localhost"},
                      SCertCase{"SELFSIGNED", "localhost", "TLS_GOOD_PIN", ETlsError::Untrusted, "localhost",
                                plat::ECertProblem::PinMismatch},
                      SCertCase{"GOOD", "localhost", "TLS_SELF_PIN", ETlsError::Untrusted, "localhost",
                                plat::ECertProblem::PinMismatch},
                      SCertCase{"EXPIRED", "other.invalid", "TLS_GOOD_PIN", ETlsError::Untrusted, "localhost",
                                plat::ECertProblem::PinMismatch}),
    [](const ::testing::TestParamInfo<SCertCase>& info) {
        std::string str = std::string(info.param.pszKind) + "_" + info.param.pszHost + "_" +
                          (info.param.pszPinKey ? info.param.pszPinKey : "roots");
        for (char& c : str)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return str + "_" + std::to_string(info.index);
    });

// A trust file's certificates are authorities besides the system's: the
// self-signed peer's own certificate makes it trusted, by name; nothing else
// about the check changes, and a file that cannot be read fails the handshake.
TEST_F(TlsClient, TrustsTheAuthoritiesOfATrustFile)
{
    const std::string strCa = LocalPath(Peer("TLS_CA"));
    const std::string strSelf = strCa.substr(0, strCa.rfind('/') + 1) + "self.pem";
    {
        SConnection c;
        c.tls.SetTrustFile(strSelf);
        EXPECT_EQ(Name(c.Open("SELFSIGNED", "localhost")), "None");
        EXPECT_EQ(c.Info().substr(0, 9), "reused=0 ");
    }
    {
        SConnection c;
        c.tls.SetTrustFile(strSelf);
        EXPECT_EQ(Name(c.Open("SELFSIGNED", "127.0.0.2")), "Untrusted");
        EXPECT_EQ(static_cast<int>(c.tls.CertificateRefusal().eProblem),
                  static_cast<int>(plat::ECertProblem::NameMismatch));
    }
    {
        SConnection c;  // the system's authorities still count
        c.tls.SetTrustFile(strSelf);
        EXPECT_EQ(Name(c.Open("GOOD", "localhost")), "None");
    }
    {
        SConnection c;
        c.tls.SetTrustFile(strCa.substr(0, strCa.rfind('/') + 1) + "no-such.pem");
        EXPECT_EQ(Name(c.Open("GOOD", "localhost")), "Failed");
        EXPECT_NE(c.tls.FailureText().find("no-such.pem"), std::string::npos) << c.tls.FailureText();
    }
}

// A peer that answers in plain text: what it sent, for the words of the failure.
TEST_F(TlsClient, KeepsThePlainTextAPeerSentInstead)
{
    SConnection c;
    EXPECT_EQ(Name(c.Open("PLAIN")), "Failed");
    EXPECT_EQ(c.tls.PlainTextReceived(), "220 This server speaks no TLS.");
    SConnection good;
    EXPECT_EQ(Name(good.Open("SELFSIGNED")), "Untrusted");
    EXPECT_EQ(good.tls.PlainTextReceived(), "");
}

// A data connection whose server shows another certificate than the
// control connection's is refused, however good that certificate is.
TEST_F(TlsClient, DataConnectionMustShowTheControlConnectionsCertificate)
{
    std::vector<std::uint8_t> abPin = PinOf("TLS_SELF_PIN");
    SConnection control;
    ASSERT_EQ(Name(control.Open("SELFSIGNED", "localhost", abPin.data())), "None");
    SConnection data;
    EXPECT_EQ(Name(data.Open("GOOD", "localhost", nullptr, &control.tls)), "Untrusted");
    EXPECT_EQ(static_cast<int>(data.tls.CertificateRefusal().eProblem),
              static_cast<int>(plat::ECertProblem::NotControl));
}

// ---- Closing --------------------------------------------------------------

// Shutdown sends close_notify; without it the server sees only the TCP close.
TEST_F(TlsClient, ServerSeesCloseNotifyOnlyAfterShutdown)
{
    for (bool bShutdown : {true, false}) {
        std::string strToken = Token();
        {
            SConnection c;
            ASSERT_EQ(Name(c.Open("GOOD")), "None");
            ASSERT_TRUE(c.SendAll("S" + strToken + "some last bytes"));
            if (bShutdown) {
                EXPECT_TRUE(c.tls.Shutdown(kTimeoutMs));
            }
        }
        SConnection q;
        ASSERT_EQ(Name(q.Open("GOOD")), "None");
        ASSERT_TRUE(q.SendAll("Q" + strToken));
        std::string strHow;
        ASSERT_TRUE(q.RecvExactly(1, &strHow));
        EXPECT_EQ(strHow, bShutdown ? "C" : "R") << (bShutdown ? "after Shutdown" : "without Shutdown");
    }
}

// The server's close_notify ends the data (0); a TCP close without it is
// no clean end (-1, Closed).
TEST_F(TlsClient, TellsTheServersCloseNotifyFromATcpClose)
{
    struct {
        const char* pszOp;
        int nResult;
        ETlsError eLast;
    } cases[] = {{"X", 0, ETlsError::None}, {"T", -1, ETlsError::Closed}};
    for (const auto& tc : cases) {
        SConnection c;
        ASSERT_EQ(Name(c.Open("GOOD")), "None");
        ASSERT_TRUE(c.SendAll(tc.pszOp));
        char ab[16];
        int r = c.tls.Recv(ab, sizeof ab, kTimeoutMs);
        EXPECT_EQ(r, tc.nResult) << tc.pszOp;
        if (r < 0) {
            EXPECT_EQ(Name(c.tls.LastError()), Name(tc.eLast)) << tc.pszOp;
        }
        EXPECT_LE(c.tls.Recv(ab, sizeof ab, kTimeoutMs), 0) << tc.pszOp;
    }
}

// A record no key made, or longer than any record may be, fails the receive
// at once: nothing waits for bytes that would make it whole.
TEST_F(TlsClient, RefusesABrokenRecord)
{
    for (const char* pszKind : {"L", "M"}) {
        SConnection c;
        ASSERT_EQ(Name(c.Open("GOOD")), "None");
        ASSERT_TRUE(c.SendAll(std::string("B") + pszKind));
        char ab[256];
        int r = 0;
        std::uint64_t nMs = MillisecondsOf([&] { r = c.tls.Recv(ab, sizeof ab, kTimeoutMs); });
        EXPECT_EQ(r, -1) << pszKind;
        EXPECT_EQ(Name(c.tls.LastError()), "Failed") << pszKind;
        EXPECT_LT(nMs, std::uint64_t(kTimeoutMs / 2)) << pszKind;
        EXPECT_EQ(c.tls.Recv(ab, sizeof ab, 0), -1) << pszKind;
    }
}

// A renegotiation could show another certificate than the one checked: the
// native client refuses it, and the server gives up. (The Schannel backend
// keeps the certificate instead: test_schannel_script.cpp.)
TEST_F(TlsClient, RefusesARenegotiation)
{
    if (!CFakeTls::Available())
        GTEST_SKIP() << "the fake server speaks TLS natively only";
    plat::CSocket listener(plat::SockCreateTcp(plat::EAddrFamily::V4));
    plat::SSockAddr addr = LoopbackAddress("127.0.0.1");
    ASSERT_TRUE(plat::SockBind(listener.Get(), addr) && plat::SockListen(listener.Get(), 1) &&
                plat::SockGetLocalAddress(listener.Get(), &addr));
    int nServerRecv = 0;
    bool bRenegotiate = false;
    std::thread server([&] {
        plat::CSocket s(plat::SockAccept(listener.Get(), nullptr));
        std::unique_ptr<CFakeTls> pTls = CFakeTls::Accept(s.Get(), kTimeoutMs, true);  // TLS 1.3 has none
        if (!pTls)
            return;
        bRenegotiate = pTls->Renegotiate();
        pTls->Send("x", 1);
        char ab[16];
        nServerRecv = pTls->Recv(ab, sizeof ab);  // the client's answer to the hello request
    });
    // "SHA256:" and the digest in hex.
    const std::string strHex = CFakeTls::Pin().substr(7);
    std::vector<std::uint8_t> abPin;
    for (std::size_t i = 0; i + 1 < strHex.size(); i += 2)
        abPin.push_back(static_cast<std::uint8_t>(std::stoi(strHex.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(abPin.size(), std::size_t(plat::kTlsPinSize)) << CFakeTls::Pin();
    abPin.resize(plat::kTlsPinSize);
    plat::CSocket sock(plat::SockCreateTcp(plat::EAddrFamily::V4));
    CTlsClient tls;
    // Whatever fails, the socket closes and the server's thread ends.
    [&] {
        ASSERT_TRUE(plat::SockConnect(sock.Get(), addr));
        ASSERT_EQ(Name(tls.Handshake(sock.Get(), "localhost", abPin.data(), nullptr, kTimeoutMs)), "None");
        char ab[16];
        EXPECT_EQ(tls.Recv(ab, sizeof ab, kTimeoutMs), 1);
        // Refused: the server ends the connection (renegotiated, it would wait for more).
        EXPECT_EQ(tls.Recv(ab, sizeof ab, kTimeoutMs), -1);
        EXPECT_EQ(Name(tls.LastError()), "Failed");
    }();
    sock.Reset(FTP_INVALID_SOCKET);
    server.join();
    EXPECT_TRUE(bRenegotiate);
    EXPECT_EQ(nServerRecv, -1);
}

// ---- Peers that give no TLS ---------------------------------------------

struct SFaultCase {
    const char* pszKind;
    ETlsError eExpected;
};

void PrintTo(const SFaultCase& tc, std::ostream* pos) { *pos << tc.pszKind; }

class TlsFault : public TlsClient, public ::testing::WithParamInterface<SFaultCase> {};

// Each ends the handshake without a hang: at once when the peer does
// something, at the time-out when it does nothing.
TEST_P(TlsFault, EndsTheHandshake)
{
    SConnection c;
    ETlsError e = ETlsError::None;
    std::uint64_t nMs = MillisecondsOf([&] { e = c.Open(GetParam().pszKind); });
    EXPECT_EQ(Name(e), Name(GetParam().eExpected));
    if (GetParam().eExpected == ETlsError::TimedOut) {
        EXPECT_GE(nMs, std::uint64_t(kTimeoutMs - 500));
        EXPECT_LT(nMs, std::uint64_t(kTimeoutMs + 5000));
    } else {
        EXPECT_LT(nMs, std::uint64_t(kTimeoutMs / 2));
    }
    char c1;
    EXPECT_EQ(c.tls.Send("x", 1, 0), -1);
    EXPECT_EQ(c.tls.Recv(&c1, 1, 0), -1);
}

INSTANTIATE_TEST_SUITE_P(Peers, TlsFault,
                         ::testing::Values(SFaultCase{"CLOSER", ETlsError::Failed},
                                           SFaultCase{"PLAIN", ETlsError::Failed},
                                           SFaultCase{"OLD", ETlsError::Failed},
                                           SFaultCase{"SILENT", ETlsError::TimedOut}),
                         [](const ::testing::TestParamInfo<SFaultCase>& info) {
                             return std::string(info.param.pszKind);
                         });

}  // namespace
