// TLS: the certificate checks, the refusals and the faults, against the fake
// server (everything up to the handshake) and real TLS servers (everything
// after it). The ordinary sessions over TLS run in the real-server suites.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>

#include "EngineTestUtil.h"
#include "FtpFailure.h"
#include "RealServerTest.h"
#include "platform/Tls.h"

using namespace fake;
using Lines = std::vector<std::string>;

namespace {

#define FTP_SKIP_WITHOUT_TLS()                                              \
    do {                                                                    \
        if (!plat::TlsAvailable())                                          \
            GTEST_SKIP() << "this build's TLS backend is not available"; \
    } while (false)

// What a server recorded after the plain commands: the client's TLS
// handshake (a record of type 22, version 3.x), never a command line.
void ExpectOnlyTlsAfter(const Lines& lines, std::size_t nPlain)
{
    ASSERT_GE(lines.size(), nPlain);
    std::string strRest;
    for (std::size_t i = nPlain; i < lines.size(); ++i)
        strRest += lines[i] + "\n";
    if (!strRest.empty()) {
        EXPECT_EQ(strRest.substr(0, 2), std::string("\x16\x03", 2));
    }
}

SRealServer Server(const std::string& strName)
{
    SRealServer server;
    EXPECT_TRUE(FindRealServer(strName, &server)) << "the test run started no " << strName;
    return server;
}

// The note of a data connection tried once more with the control connection's session.
const char kRetryNote[] = "once more with the control connection's session";

std::string Pin(const char* pszCertificate) { return RealServerValue(std::string("TLS_PIN_") + pszCertificate); }

// ---- Before the handshake: the fake server ---------------------------------

struct SAuthCase {
    const char* pszName;
    std::vector<CFakeFtpServer::Step> script;
    HRESULT hr;
    int nRes;
    bool bWaits;  // sits out the ten-second wait
};

class AuthTls : public ::testing::TestWithParam<SAuthCase> {};

// Whatever the server does with AUTH TLS, nothing but AUTH TLS goes out in
// the clear, the connection is closed, and the result says why.
TEST_P(AuthTls, NeverFallsBackToPlainText)
{
    FTP_SKIP_WITHOUT_TLS();
    const SAuthCase& c = GetParam();
    std::vector<CFakeFtpServer::Step> script = {Send("220 ready\r\n")};
    script.insert(script.end(), c.script.begin(), c.script.end());
    CFakeFtpServer srv(script);
    CFtpAPI ftp;
    int nRes = -5;
    const std::string strUrl = "ftpes://" + srv.Address();
    const std::uint64_t nMs = MillisecondsOf([&] { EXPECT_EQ(ftp.Connect(strUrl.c_str(), &nRes), c.hr); });
    EXPECT_EQ(nRes, c.nRes);
    EXPECT_EQ(ftp.IsConnected(), E_FAIL);
    EXPECT_EQ(ftp.Login("user", "secret", &nRes), FTP_E_NOT_CONNECTED);
    const Lines lines = srv.Finish();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "AUTH TLS");
    ExpectOnlyTlsAfter(lines, 1);
    if (c.bWaits)
        EXPECT_GE(nMs + 1000, 10000u);
    else
        EXPECT_LT(nMs, 9000u);
}

const SAuthCase kAuthCases[] = {
    {"Refused500", {Reply("AUTH TLS", "500 Unknown command.\r\n")}, FTP_E_TLS_REFUSED, 500, false},
    {"Refused502", {Reply("AUTH TLS", "502 Not implemented.\r\n")}, FTP_E_TLS_REFUSED, 502, false},
    {"Refused530", {Reply("AUTH TLS", "530 Please login with USER and PASS.\r\n")}, FTP_E_TLS_REFUSED, 530, false},
    {"Refused431", {Reply("AUTH TLS", "431 Not now.\r\n")}, FTP_E_TLS_REFUSED, 431, false},
    {"ClosedAt234", {Reply("AUTH TLS", "234 Go ahead.\r\n"), Close()}, FTP_E_TLS_FAILED, 234, false},
    {"PlainTextAfter234",
     {Reply("AUTH TLS", "234 Go ahead.\r\n"), Pause(200), Send("200 This is no TLS at all.\r\n"), Pause(2000)},
     FTP_E_TLS_FAILED, 234, false},
    {"SilenceAfter234",
     {Reply("AUTH TLS", "234 Go ahead.\r\n"), Do([](CFakeSession& s) { s.PauseWhileOpen(15000); })},
     FTP_E_TLS_FAILED, 234, true},
    {"ClosedInsteadOfTheReply", {Read("AUTH TLS"), Close()}, FTP_E_CONNECTION_LOST, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Fake, AuthTls, ::testing::ValuesIn(kAuthCases),
                         [](const ::testing::TestParamInfo<SAuthCase>& info) { return info.param.pszName; });

// Implicit TLS to a server that greets in plain text: no handshake, no greeting taken.
TEST(ImplicitTls, FailsAgainstAPlainGreeting)
{
    FTP_SKIP_WITHOUT_TLS();
    CFakeFtpServer srv({Send("220 plain ready\r\n"), Pause(2000)});
    CFtpAPI ftp;
    int nRes = -5;
    EXPECT_EQ(ftp.Connect(("ftps://" + srv.Address()).c_str(), &nRes), FTP_E_TLS_FAILED);
    EXPECT_EQ(nRes, 0);
    EXPECT_EQ(ftp.IsConnected(), E_FAIL);
    ExpectOnlyTlsAfter(srv.Finish(), 0);
}

// ---- After the handshake: the fake server over TLS (natively) ---------------

// The protection refused: the operation fails with the server's code, no data
// connection is opened, and the session goes on.
TEST(ProtP, RefusedKeepsTheSessionAndOpensNoDataConnection)
{
    FTP_SKIP_WITHOUT_TLS();
    if (!CFakeTls::Available())
        GTEST_SKIP() << "the fake server speaks TLS natively only";
    CFakeFtpServer srv({Send("220 ready\r\n"), Reply("AUTH TLS", "234 Go ahead.\r\n"),
                        Do([](CFakeSession& s) {
                            if (!s.StartControlTls())
                                s.Fail("no TLS");
                        }),
                        Reply("PBSZ 0", "200 PBSZ=0\r\n"), Reply("PROT P", "534 Not for you.\r\n"),
                        Reply("NOOP", "200 Fine.\r\n"), Reply("QUIT", "221 Bye.\r\n")});
    CFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(("ftpes://" + srv.Address() + "?fingerprint=" + CFakeTls::Pin()).c_str(), &nRes), S_OK);
    EXPECT_EQ(nRes, 220);
    char* psz = nullptr;
    EXPECT_EQ(ftp.GetFileList("", &psz, &nRes), FTP_E_TLS_REFUSED);
    EXPECT_EQ(nRes, 534);
    EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
    EXPECT_EQ(ftp.Disconnect(), S_OK);
    EXPECT_EQ(srv.Finish(), (Lines{"AUTH TLS", "PBSZ 0", "PROT P", "NOOP", "QUIT"}));
    EXPECT_EQ(srv.Failure(), "");
}

// Over TLS the bytes arrive as they were sent, and the upload ends with a
// close_notify before the socket closes (servers take an upload without one
// for a truncated one).
TEST(UploadOverTls, EndsWithCloseNotify)
{
    FTP_SKIP_WITHOUT_TLS();
    if (!CFakeTls::Available())
        GTEST_SKIP() << "the fake server speaks TLS natively only";
    const std::string strData = PatternBytes(100000, 5);
    auto pReceived = std::make_shared<std::string>();
    auto pbCloseNotify = std::make_shared<bool>(false);
    CFakeFtpServer srv({Send("220 ready\r\n"), Reply("AUTH TLS", "234 Go ahead.\r\n"),
                        Do([](CFakeSession& s) {
                            if (!s.StartControlTls())
                                s.Fail("no TLS");
                        }),
                        Reply("PBSZ 0", "200 PBSZ=0\r\n"), Reply("PROT P", "200 Protection set.\r\n"),
                        Do([](CFakeSession& s) { s.ProtectData(); }), Reply("TYPE I", "200 Binary.\r\n"), Passive(),
                        Upload("STOR up", pReceived),
                        Do([pbCloseNotify](CFakeSession& s) { *pbCloseNotify = s.DataEndedWithCloseNotify(); }),
                        Reply("QUIT", "221 Bye.\r\n")});
    CTempDir dir;
    WriteLocalFile(dir.Path("up"), strData);
    CFtpAPI ftp;
    ftp.SetDataTransferMode(1);
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(("ftpes://" + srv.Address() + "?fingerprint=" + CFakeTls::Pin()).c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.PutFile(dir.Path("up").c_str(), "up", &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    ftp.Disconnect();
    srv.Finish();
    EXPECT_EQ(srv.Failure(), "");
    EXPECT_TRUE(*pReceived == strData);
    EXPECT_TRUE(*pbCloseNotify);
}

// ---- Real servers: the certificate checks -----------------------------------

struct SCertCase {
    const char* pszName;
    const char* pszServer;
    const char* pszHost;  // what the URL names, instead of 127.0.0.1
    const char* pszPin;   // the certificate whose fingerprint the URL pins, or null
    HRESULT hr;
    int nRes;
    // How a refusal is worded: the description's start, "{NAME}" standing
    // for the fingerprint TLS_PIN_NAME; null for an accepted certificate.
    const char* pszWhy;
    bool bPrivateCa = false;  // the URL's cafile option names the private authority
};

// The words with each "{NAME}" replaced by that certificate's fingerprint.
std::string WithPins(std::string str)
{
    for (std::size_t n = str.find('{'); n != std::string::npos; n = str.find('{', n + 1)) {
        const std::size_t nEnd = str.find('}', n);
        const std::string strPin = Pin(str.substr(n + 1, nEnd - n - 1).c_str());
        str.replace(n, nEnd + 1 - n, strPin);
    }
    return str;
}

class Certificates : public ::testing::TestWithParam<SCertCase> {};

TEST_P(Certificates, AreCheckedBeforeAnythingIsSent)
{
    FTP_SKIP_WITHOUT_TLS();
    const SCertCase& c = GetParam();
    const SRealServer server = Server(c.pszServer);
    std::string strHostPort = server.strHostPort;
    if (c.pszHost)
        strHostPort = c.pszHost + strHostPort.substr(strHostPort.find(':'));
    const bool bImplicit = server.strAddress.rfind("ftps://", 0) == 0;
    std::string strUrl = (bImplicit ? "ftps://" : "ftpes://") + strHostPort;
    if (c.pszPin)
        strUrl += "?fingerprint=" + Pin(c.pszPin);
    if (c.bPrivateCa)
        strUrl += std::string(c.pszPin ? "&" : "?") + "cafile=" + RealServerFile("TLS_PRIVATE_CA");
    CFtpAPI ftp;
    int nRes = -5;
    {
        const CFtpFailureFrame frame;
        ASSERT_EQ(ftp.Connect(strUrl.c_str(), &nRes), c.hr);
        if (c.pszWhy) {
            const std::string strWhy = WithPins(c.pszWhy), strGot = frame.Describe(c.hr);
            EXPECT_EQ(strGot.substr(0, strWhy.size()), strWhy) << strGot;
        }
    }
    EXPECT_EQ(nRes, c.nRes);
    if (c.hr != S_OK) {
        EXPECT_EQ(ftp.IsConnected(), E_FAIL);
        return;
    }
    // Accepted: the data connections present the same certificate.
    ASSERT_EQ(ftp.Login(server.strUser.c_str(), server.strPassword.c_str(), &nRes), S_OK);
    char* psz = nullptr;
    ASSERT_EQ(ftp.GetFileList("known", &psz, &nRes), S_OK);
    std::unique_ptr<char[]> list(psz);
    EXPECT_NE(std::string(psz).find("alpha.txt"), std::string::npos);
    EXPECT_EQ(ftp.Disconnect(), S_OK);
}

const char kSelfSigned[] = "the server's certificate is not issued by a trusted authority: it is self-signed";

const SCertCase kCertCases[] = {
    {"TrustedThroughTheTestCa", "pyftpdlib-tls", nullptr, nullptr, S_OK, 220, nullptr},
    {"TrustedByName", "pyftpdlib-tls", "localhost", nullptr, S_OK, 220, nullptr},
    {"PinnedTrusted", "pyftpdlib-tls", nullptr, "GOOD", S_OK, 220, nullptr},
    {"NameMismatch", "pyftpdlib-tls-mismatch", nullptr, nullptr, FTP_E_CERTIFICATE_NOT_TRUSTED, 234,
     "the server's certificate is issued for other names (mismatch.invalid), not 127.0.0.1"},
    {"NameMismatchByName", "pyftpdlib-tls-mismatch", "localhost", nullptr, FTP_E_CERTIFICATE_NOT_TRUSTED, 234,
     "the server's certificate is issued for other names (mismatch.invalid), not localhost"},
    {"NameMismatchPinned", "pyftpdlib-tls-mismatch", nullptr, "MISMATCH", S_OK, 220, nullptr},
    {"Expired", "pyftpdlib-tls-expired", nullptr, nullptr, FTP_E_CERTIFICATE_NOT_TRUSTED, 234,
     "the server's certificate expired on 20"},
    {"SelfSigned", "pyftpdlib-tls-selfsigned", nullptr, nullptr, FTP_E_CERTIFICATE_NOT_TRUSTED, 234, kSelfSigned},
    {"SelfSignedPinned", "pyftpdlib-tls-selfsigned", nullptr, "SELFSIGNED", S_OK, 220, nullptr},
    {"SelfSignedWrongPin", "pyftpdlib-tls-selfsigned", nullptr, "GOOD", FTP_E_CERTIFICATE_NOT_TRUSTED, 234,
     "the server's certificate {SELFSIGNED} does not match the pinned certificate {GOOD}"},
    {"ImplicitWrongPin", "vsftpd-tls-implicit-noreuse", nullptr, "SELFSIGNED", FTP_E_CERTIFICATE_NOT_TRUSTED, 0,
     "the server's certificate {GOOD} does not match the pinned certificate {SELFSIGNED}"},
    {"ImplicitPinned", "vsftpd-tls-implicit-noreuse", nullptr, "GOOD", S_OK, 220, nullptr},
    {"PrivateAuthority", "pyftpdlib-tls-private", nullptr, nullptr, FTP_E_CERTIFICATE_NOT_TRUSTED, 234,
     "the server's certificate is not issued by a trusted authority: its issuer CN=FtpClient private test CA is "
     "unknown"},
    {"PrivateAuthorityTrustedByCafile", "pyftpdlib-tls-private", nullptr, nullptr, S_OK, 220, nullptr, true},
    {"PrivateAuthorityTrustedByName", "pyftpdlib-tls-private", "localhost", nullptr, S_OK, 220, nullptr, true},
    // The trust file adds authorities: the system's still count, and a pin still decides alone.
    {"TestCaWithCafile", "pyftpdlib-tls", nullptr, nullptr, S_OK, 220, nullptr, true},
    {"SelfSignedWithCafile", "pyftpdlib-tls-selfsigned", nullptr, nullptr, FTP_E_CERTIFICATE_NOT_TRUSTED, 234,
     kSelfSigned, true},
    {"WrongPinWithCafile", "pyftpdlib-tls-private", nullptr, "GOOD", FTP_E_CERTIFICATE_NOT_TRUSTED, 234,
     "the server's certificate {PRIVATE} does not match the pinned certificate {GOOD}", true},
};

INSTANTIATE_TEST_SUITE_P(Real, Certificates, ::testing::ValuesIn(kCertCases),
                         [](const ::testing::TestParamInfo<SCertCase>& info) { return info.param.pszName; });

// A refused certificate is logged with its fingerprint, in the form that pins it.
TEST(CertificateLog, NamesTheRefusedCertificate)
{
    FTP_SKIP_WITHOUT_TLS();
    const SRealServer server = Server("pyftpdlib-tls-selfsigned");
    CTempDir dir;
    CFtpAPI ftp;
    ASSERT_EQ(ftp.SetLogFile(dir.Path("log").c_str()), S_OK);
    int nRes = 0;
    EXPECT_EQ(ftp.Connect(("ftpes://" + server.strHostPort).c_str(), &nRes), FTP_E_CERTIFICATE_NOT_TRUSTED);
    ASSERT_EQ(ftp.SetLogFile(""), S_OK);
    EXPECT_NE(ReadLocalFile(dir.Path("log")).find(" * control connection: certificate refused, " + Pin("SELFSIGNED") +
                                                  "\r\n"),
              std::string::npos)
        << ReadLocalFile(dir.Path("log"));
}

// A trust file that cannot be opened fails the connection before it is made.
TEST(TrustFile, ThatCannotBeOpenedFailsTheConnection)
{
    FTP_SKIP_WITHOUT_TLS();
    const SRealServer server = Server("pyftpdlib-tls-private");
    CTempDir dir;
    CFtpAPI ftp;
    int nRes = -5;
    const CFtpFailureFrame frame;
    const std::string strMissing = dir.Path("missing.pem");
    EXPECT_EQ(ftp.Connect(("ftpes://" + server.strHostPort + "?cafile=" + strMissing).c_str(), &nRes),
              FTP_E_LOCAL_OPEN_FAILED);
    EXPECT_EQ(nRes, 0);
    const std::string strWant = "cannot open the trusted certificates " + strMissing + ": ";
    EXPECT_EQ(frame.Describe(FTP_E_LOCAL_OPEN_FAILED).substr(0, strWant.size()), strWant);
    // A file that holds no certificate fails the handshake.
    WriteLocalFile(dir.Path("empty.pem"), "no certificate here\n");
    EXPECT_EQ(ftp.Connect(("ftpes://" + server.strHostPort + "?cafile=" + dir.Path("empty.pem")).c_str(), &nRes),
              FTP_E_TLS_FAILED);
    EXPECT_EQ(ftp.IsConnected(), E_FAIL);
    EXPECT_EQ(ftp.SetTrustedCertificates(strMissing.c_str()), FTP_E_LOCAL_OPEN_FAILED);
    EXPECT_EQ(ftp.TrustedCertificates(), "");
}

// The object's trust file serves every later connection, and the URL's option wins over it.
TEST(TrustFile, OfTheObjectServesItsConnections)
{
    FTP_SKIP_WITHOUT_TLS();
    const SRealServer server = Server("pyftpdlib-tls-private");
    const std::string strCa = RealServerFile("TLS_PRIVATE_CA");
    CTempDir dir;
    WriteLocalFile(dir.Path("other.pem"), ReadLocalFile(TestCaFile()));
    CFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.SetTrustedCertificates(strCa.c_str()), S_OK);
    EXPECT_EQ(ftp.TrustedCertificates(), strCa);
    ASSERT_EQ(ftp.Connect(("ftpes://" + server.strHostPort).c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.Disconnect(), S_OK);
    EXPECT_EQ(ftp.Connect(("ftpes://" + server.strHostPort + "?cafile=" + dir.Path("other.pem")).c_str(), &nRes),
              FTP_E_CERTIFICATE_NOT_TRUSTED);
    ASSERT_EQ(ftp.SetTrustedCertificates(""), S_OK);
    EXPECT_EQ(ftp.Connect(("ftpes://" + server.strHostPort).c_str(), &nRes), FTP_E_CERTIFICATE_NOT_TRUSTED);
}

// ---- Real servers: refusals and faults after the handshake ------------------

class TlsServer : public ::testing::TestWithParam<bool> {
protected:
    // Connected and logged in to a TLS server, in the mode of the parameter.
    void Open(const char* pszServer)
    {
        m_server = Server(pszServer);
        m_ftp.SetDataTransferMode(GetParam() ? 1 : 0);
        int nRes = 0;
        ASSERT_EQ(m_ftp.Connect(m_server.strAddress.c_str(), &nRes), S_OK);
        ASSERT_EQ(m_ftp.Login(m_server.strUser.c_str(), m_server.strPassword.c_str(), &nRes), S_OK);
    }
    void ExpectStillInStep()
    {
        int nRes = 0;
        EXPECT_EQ(m_ftp.NoOperation(&nRes), S_OK);
        EXPECT_EQ(nRes, 200);
    }

    SRealServer m_server;
    CTestFtpAPI m_ftp;
};

// The log names each handshake: its protocol and, for the control
// connection and each data connection, the certificate's fingerprint.
TEST_P(TlsServer, LogsEachHandshakeWithItsCertificate)
{
    FTP_SKIP_WITHOUT_TLS();
    CTempDir dir;
    ASSERT_EQ(m_ftp.SetLogFile(dir.Path("log").c_str()), S_OK);
    Open("pyftpdlib-tls");
    int nRes = 0;
    EXPECT_EQ(m_ftp.GetFileSimple("known/alpha.txt", dir.Path("down").c_str(), &nRes), S_OK);
    ASSERT_EQ(m_ftp.SetLogFile(""), S_OK);
    // In the form the fingerprint option takes, so that it can be copied into a URL.
    const std::string strFingerprint = Pin("GOOD");
    ASSERT_EQ(strFingerprint.rfind("SHA256:", 0), 0u);
    const std::string strLog = ReadLocalFile(dir.Path("log"));
    for (const char* pszWhich : {"control", "data"}) {
        const std::string strNote = std::string(" * ") + pszWhich + " connection: TLS 1.";
        const std::size_t nAt = strLog.find(strNote);
        ASSERT_NE(nAt, std::string::npos) << pszWhich << "\n" << strLog;
        const std::size_t nEnd = strLog.find("\r\n", nAt);
        EXPECT_EQ(strLog.substr(nAt, nEnd - nAt).substr(strNote.size() + 1), ", certificate " + strFingerprint);
    }
    EXPECT_LT(strLog.find(" * control connection: "), strLog.find("> USER "));  // before anything is sent
    EXPECT_EQ(strLog.find(m_server.strPassword), std::string::npos);
}

// Data never goes in the clear: PROT P refused fails the operation, not the session.
TEST_P(TlsServer, RefusedProtectionFailsEveryDataOperation)
{
    FTP_SKIP_WITHOUT_TLS();
    Open("pyftpdlib-tls-prot-refused");
    CTempDir dir;
    WriteLocalFile(dir.Path("up"), "data");
    char* psz = nullptr;
    int nRes = 0;
    EXPECT_EQ(m_ftp.GetFileList("known", &psz, &nRes), FTP_E_TLS_REFUSED);
    EXPECT_EQ(nRes, 536);
    EXPECT_EQ(psz, nullptr);
    EXPECT_EQ(m_ftp.PutFile(dir.Path("up").c_str(), "up", &nRes), FTP_E_TLS_REFUSED);
    EXPECT_EQ(nRes, 536);
    EXPECT_EQ(m_ftp.GetFileSimple("known/alpha.txt", dir.Path("down").c_str(), &nRes), FTP_E_TLS_REFUSED);
    EXPECT_EQ(dir.Files(), Lines{"up"});
    ExpectStillInStep();
}

// A data connection that closes as its handshake begins: the operation fails,
// the local file is untouched, the session goes on.
TEST_P(TlsServer, DataConnectionClosedInTheHandshake)
{
    FTP_SKIP_WITHOUT_TLS();
    Open("pyftpdlib-tls-data-drop");
    CTempDir dir;
    WriteLocalFile(dir.Path("target"), "precious");
    char* psz = nullptr;
    int nRes = 0;
    EXPECT_EQ(m_ftp.GetFileList("known", &psz, &nRes), FTP_E_TLS_FAILED);
    EXPECT_EQ(psz, nullptr);
    EXPECT_EQ(m_ftp.GetFileSimple("known/alpha.txt", dir.Path("target").c_str(), &nRes), FTP_E_TLS_FAILED);
    EXPECT_EQ(ReadLocalFile(dir.Path("target")), "precious");
    EXPECT_EQ(dir.Files(), Lines{"target"});
    EXPECT_EQ(m_ftp.PutFile(dir.Path("target").c_str(), "dropped", &nRes), FTP_E_TLS_FAILED);
    ExpectStillInStep();
}

// A data connection cut after its handshake without close_notify, as anyone
// on the way could cut it: at once, after a whole record, and inside a
// record. The server reports 226 all the same; each operation fails after
// reading that reply, the local file keeps its bytes, the session goes on.
// Ended with close_notify, the same operations succeed.
TEST_P(TlsServer, DataConnectionCutWithoutCloseNotifyFails)
{
    FTP_SKIP_WITHOUT_TLS();
    Open("pyftpdlib-tls-data-cut");
    CTempDir dir;
    const std::string strTarget = dir.Path("target");
    WriteLocalFile(strTarget, "precious");
    const struct {
        const char* pszName;
        std::function<HRESULT(CFtpAPI&, int*)> run;
        bool bDownload = false;
    } ops[] = {
        {"GetFile", [&](CFtpAPI& f, int* p) { return f.GetFile("known/alpha.txt", strTarget.c_str(), p); }, true},
        {"GetFileSimple", [&](CFtpAPI& f, int* p) { return f.GetFileSimple("known/alpha.txt", strTarget.c_str(), p); },
         true},
        {"GetFileList",
         [](CFtpAPI& f, int* p) {
             char* psz = nullptr;
             const HRESULT hr = f.GetFileList("known", &psz, p);
             EXPECT_EQ(psz != nullptr, hr == S_OK);
             delete[] psz;
             return hr;
         }},
        {"IfFileExist", [](CFtpAPI& f, int* p) { return f.IfFileExist("known/alpha.txt", p); }},
        {"GetFileSize",
         [](CFtpAPI& f, int* p) {
             std::uint32_t dwSize = 7;
             const HRESULT hr = f.GetFileSize("known/alpha.txt", &dwSize, p);
             EXPECT_EQ(dwSize, hr == S_OK ? 1234u : 7u);
             return hr;
         }},
    };
    const char* const apszCuts[] = {"SITE CUT 0", "SITE CUT 20", "SITE CUT 20 IN"};
    int nRes = 0;
    for (const auto& op : ops) {
        WriteLocalFile(strTarget, "precious");
        for (const char* pszCut : apszCuts) {
            ASSERT_EQ(m_ftp.SendCommand(pszCut, &nRes), S_OK);
            nRes = -5;
            EXPECT_EQ(op.run(m_ftp, &nRes), FTP_E_TRANSFER_INCOMPLETE) << op.pszName << ", " << pszCut;
            EXPECT_EQ(nRes, 226) << op.pszName << ", " << pszCut;
            EXPECT_TRUE(ReadLocalFile(strTarget) == "precious") << op.pszName << ", " << pszCut;
            EXPECT_EQ(dir.Files(), Lines{"target"}) << op.pszName << ", " << pszCut;
            ExpectStillInStep();
        }
        EXPECT_EQ(op.run(m_ftp, &nRes), S_OK) << op.pszName;
        EXPECT_EQ(nRes, 226) << op.pszName;
        if (op.bDownload) {
            EXPECT_EQ(ReadLocalFile(strTarget).size(), 1234u) << op.pszName;
        }
    }
}

// Abort from a second thread once bytes have moved, in both directions.
TEST_P(TlsServer, AbortsADownloadAndAnUploadFromAnotherThread)
{
    FTP_SKIP_WITHOUT_TLS();
    Open(VsftpdTlsName(false).c_str());
    CTempDir dir;
    const std::string strRemote = "tls-abort-" + std::string(GetParam() ? "passive" : "active");
    WritePatternFile(dir.Path("big"), 64u << 20);
    int nRes = 0;
    // Each transfer is aborted once it has moved a byte. On a loaded machine a
    // download may still end before the aborting thread runs: that whole
    // file is a valid outcome, and the download is tried again.
    const auto transfer = [&](bool bUpload) {
        std::atomic<bool> bStop{false};
        std::thread aborter([&] {
            std::uint32_t dwPercent = 0, dwBytes = 0;
            while (dwBytes == 0 && !bStop) {
                m_ftp.GetTransferStatus(&dwPercent, &dwBytes);
                plat::SleepMs(1);
            }
            int nAbortRes = 0;
            m_ftp.Abort(&nAbortRes);
        });
        const HRESULT hr = bUpload ? m_ftp.PutFile(dir.Path("big").c_str(), strRemote.c_str(), &nRes)
                                   : m_ftp.GetFile(strRemote.c_str(), dir.Path("back").c_str(), &nRes);
        bStop = true;
        aborter.join();
        return hr;
    };
    HRESULT hr = transfer(true);
    // The server's copy may be whole when the abort came late: then the
    // download below has a full file to abort.
    EXPECT_TRUE(hr == FTP_E_TRANSFER_ABORTED || hr == S_OK) << std::hex << hr;
    if (hr == FTP_E_TRANSFER_ABORTED) {
        ExpectStillInStep();
        ASSERT_EQ(m_ftp.PutFile(dir.Path("big").c_str(), strRemote.c_str(), &nRes), S_OK);
    }
    ExpectStillInStep();
    for (int nAttempt = 0; nAttempt < 5; ++nAttempt) {
        hr = transfer(false);
        ExpectStillInStep();
        if (hr != S_OK)
            break;
        EXPECT_TRUE(LocalPathExists(dir.Path("back")));
        EXPECT_TRUE(plat::DeleteLocalFile(dir.Path("back").c_str()));
    }
    EXPECT_EQ(hr, FTP_E_TRANSFER_ABORTED);
    EXPECT_FALSE(LocalPathExists(dir.Path("back")));
    EXPECT_EQ(m_ftp.DeleteFile(strRemote.c_str(), &nRes), S_OK);
}

// Many data connections in one session with a server that insists on
// session reuse: each resumes a session, whatever the one before it was (an
// upload that may end before the server's ticket comes, a download, a
// listing). Under TLS 1.3 each ticket is offered once while fresh ones come.
TEST_P(TlsServer, ResumesTheSessionOnEveryDataConnection)
{
    FTP_SKIP_WITHOUT_TLS();
    CTempDir dir;
    ASSERT_EQ(m_ftp.SetLogFile(dir.Path("log").c_str()), S_OK);
    Open(VsftpdTlsName(false).c_str());
    const std::string strRemote = "tls-many-" + std::string(GetParam() ? "passive" : "active");
    WriteLocalFile(dir.Path("up"), "0123456789");
    int nRes = 0;
    for (int i = 0; i < 21; ++i) {
        HRESULT hr = E_FAIL;
        char* psz = nullptr;
        switch (i % 3) {
        case 0: hr = m_ftp.PutFile(dir.Path("up").c_str(), strRemote.c_str(), &nRes); break;
        case 1: hr = m_ftp.GetFile(strRemote.c_str(), dir.Path("down").c_str(), &nRes); break;
        default: hr = m_ftp.GetFileList("known", &psz, &nRes); break;
        }
        delete[] psz;
        ASSERT_EQ(hr, S_OK) << "data connection " << i;
        EXPECT_EQ(nRes, 226) << "data connection " << i;
    }
    EXPECT_EQ(ReadLocalFile(dir.Path("down")), "0123456789");
    EXPECT_EQ(m_ftp.DeleteFile(strRemote.c_str(), &nRes), S_OK);
    ASSERT_EQ(m_ftp.SetLogFile(""), S_OK);
    EXPECT_EQ(ReadLocalFile(dir.Path("log")).find(kRetryNote), std::string::npos);  // never refused
}

INSTANTIATE_TEST_SUITE_P(Modes, TlsServer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "passive" : "active"; });

// ---- A data connection refused for its TLS session ---------------------------

// The servers' SITE REFUSE refuses data connections as vsftpd does where it
// insists on session reuse (522 after the handshake), but keeps the session.
struct SRefusalCase {
    const char* pszName;
    const char* pszServer;
    Lines setup;          // before each operation
    bool bWarmUp;         // then a listing (the one SITE FRESH lets through)
    bool bSucceeds;       // tried once more, the operation succeeds
    const char* pszSeen;  // what the server saw of the operation's data connections (SITE SESSIONS)
    // Only the first operation: once the later tickets are spent (uploads
    // refused bring none) the control connection's own session is offered.
    bool bFirstOnly = false;
};

void PrintTo(const SRefusalCase& c, std::ostream* pos) { *pos << c.pszName; }

class SessionRefused : public ::testing::TestWithParam<std::tuple<SRefusalCase, bool>> {};

// Refused for the session it offered, a data connection is opened once more
// offering the control connection's own session, with REST again where the
// operation had one: the results are those of an unrefused run. Refused
// again, or refused for the control connection's session itself, the
// operation fails as it always did, after one retry at most.
TEST_P(SessionRefused, IsRetriedOnceWithTheControlSession)
{
    FTP_SKIP_WITHOUT_TLS();
    SRefusalCase c = std::get<0>(GetParam());
    const bool bPassive = std::get<1>(GetParam());
    if (!plat::TlsChoosesSessions()) {
        // Schannel chooses no session (and under Wine resumes none): never a retry.
        if (kUnderWine && std::string(c.pszServer).find("tls13") != std::string::npos)
            GTEST_SKIP() << "Wine's Schannel offers no TLS 1.3";
        c.bSucceeds = false;
        c.pszSeen = "none-refused";
    }
    const SRealServer server = Server(c.pszServer);
    const std::string strStem = std::string("refused-") + c.pszName + (bPassive ? "-passive" : "-active");
    CTempDir dir;
    const std::string strUp = PatternBytes(30000, 11);
    WriteLocalFile(dir.Path("up"), strUp);
    CTestFtpAPI ftp;
    ASSERT_EQ(ftp.SetLogFile(dir.Path("log").c_str()), S_OK);
    ftp.SetDataTransferMode(bPassive ? 1 : 0);
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(server.strAddress.c_str(), &nRes), S_OK);
    ASSERT_EQ(ftp.Login(server.strUser.c_str(), server.strPassword.c_str(), &nRes), S_OK);
    const std::string strRemote = strStem + ".up";
    const struct {
        const char* pszName;
        std::function<HRESULT(int*)> run;
        std::function<void()> check;  // after a success
    } ops[] = {
        {"GetFile", [&](int* p) { return ftp.GetFile("known/alpha.txt", dir.Path("down").c_str(), p); },
         [&] {
             EXPECT_EQ(ReadLocalFile(dir.Path("down")), ReadLocalFile(server.strRoot + "/known/alpha.txt"));
             std::uint64_t qwDone = 0, qwTotal = 0;
             std::uint32_t dwPercent = 0;
             ftp.GetTransferStatus64(&qwDone, &qwTotal, &dwPercent);
             EXPECT_EQ(std::make_pair(qwDone, qwTotal), std::make_pair(std::uint64_t{1234}, std::uint64_t{1234}));
         }},
        {"PutFile", [&](int* p) { return ftp.PutFile(dir.Path("up").c_str(), strRemote.c_str(), p); },
         [&] { EXPECT_TRUE(ReadLocalFile(server.strRoot + "/" + strRemote) == strUp); }},
        {"ResumePutFile",
         [&](int* p) {
             WriteLocalFile(server.strRoot + "/" + strRemote, strUp.substr(0, 10000));
             return ftp.ResumePutFile(dir.Path("up").c_str(), strRemote.c_str(), p);
         },
         [&] { EXPECT_TRUE(ReadLocalFile(server.strRoot + "/" + strRemote) == strUp); }},
        {"GetFileList",
         [&](int* p) {
             char* psz = nullptr;
             const HRESULT hr = ftp.GetFileList("known", &psz, p);
             EXPECT_EQ(psz != nullptr, hr == S_OK);
             if (psz) {
                 EXPECT_NE(std::string(psz).find("alpha.txt"), std::string::npos);
             }
             delete[] psz;
             return hr;
         },
         [] {}},
    };
    const std::size_t nOps = c.bFirstOnly ? 1 : std::size(ops);
    for (std::size_t i = 0; i < nOps; ++i) {
        const auto& op = ops[i];
        for (const std::string& strLine : c.setup)
            ASSERT_EQ(ftp.SendCommand(strLine.c_str(), &nRes), S_OK) << strLine;
        if (c.bWarmUp) {
            char* psz = nullptr;
            EXPECT_EQ(ftp.GetFileList("", &psz, &nRes), S_OK) << op.pszName;
            delete[] psz;
        }
        char* pszSeen = nullptr;
        ASSERT_EQ(ftp.SendCommandGetText("SITE SESSIONS", &pszSeen, &nRes), S_OK);  // forgets what it said
        delete[] pszSeen;
        nRes = -5;
        const HRESULT hr = op.run(&nRes);
        if (c.bSucceeds) {
            EXPECT_EQ(hr, S_OK) << op.pszName;
            EXPECT_EQ(nRes, 226) << op.pszName;
            if (hr == S_OK)
                op.check();
        } else {
            EXPECT_EQ(hr, CFtpAPI::MapReplyCode(522)) << op.pszName;
            EXPECT_EQ(nRes, 522) << op.pszName;
        }
        ASSERT_EQ(ftp.SendCommandGetText("SITE SESSIONS", &pszSeen, &nRes), S_OK);
        std::unique_ptr<char[]> seen(pszSeen);
        // The reply's text after its code.
        EXPECT_EQ(std::string(pszSeen), std::string(" ") + c.pszSeen + "\r\n") << op.pszName;
    }
    int nDeleteRes = 0;
    ftp.DeleteFile(strRemote.c_str(), &nDeleteRes);
    ASSERT_EQ(ftp.SetLogFile(""), S_OK);
    const std::string strLog = ReadLocalFile(dir.Path("log"));
    std::size_t nRetries = 0;
    for (std::size_t nAt = strLog.find(kRetryNote); nAt != std::string::npos; nAt = strLog.find(kRetryNote, nAt + 1))
        ++nRetries;
    // One retry where the server saw two data connections.
    const std::string strSeen = c.pszSeen;
    const std::size_t nSeen = static_cast<std::size_t>(std::count(strSeen.begin(), strSeen.end(), ' ')) + 1;
    EXPECT_EQ(nRetries, nOps * (nSeen - 1)) << strLog;
}

const SRefusalCase kRefusalCases[] = {
    {"Tls13RefusedOnce", "pyftpdlib-tls13-refuse", {"SITE REFUSE 1"}, false, true, "none-refused control"},
    {"Tls13RefusedTwice", "pyftpdlib-tls13-refuse", {"SITE REFUSE 2"}, false, false, "none-refused none-refused"},
    {"Tls13OnlyTheControlSession", "pyftpdlib-tls13-refuse", {"SITE REFUSE CONTROL", "SITE FRESH"}, true, true,
     "none-refused control"},
    // A session the server resumed was not what it refused: no retry.
    {"Tls13ResumedAndRefused", "pyftpdlib-tls13-refuse", {"SITE REFUSE CONTROL"}, false, false, "other-refused", true},
    // The only session there is under TLS 1.2 is the control connection's.
    {"Tls12ControlSessionRefused", "pyftpdlib-tls12-refuse", {"SITE REFUSE 1"}, false, false, "none-refused"},
    {"Tls12OnlyTheControlSession", "pyftpdlib-tls12-refuse", {"SITE REFUSE CONTROL", "SITE FRESH"}, true, true,
     "none-refused control"},
};

INSTANTIATE_TEST_SUITE_P(Real, SessionRefused,
                         ::testing::Combine(::testing::ValuesIn(kRefusalCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<SRefusalCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).pszName) +
                                    (std::get<1>(info.param) ? "_passive" : "_active");
                         });

// ---- The TLS version -----------------------------------------------------------

struct SVersionCase {
    std::string strServer;
    const char* pszNative;  // the version each connection uses natively
    const char* pszWine;    // under Wine (Schannel offers TLS 1.2 only); null: not reached
};

void PrintTo(const SVersionCase& tc, std::ostream* pos) { *pos << tc.strServer; }

class TlsVersion : public ::testing::TestWithParam<SVersionCase> {};

// The newest version both sides offer, on the control connection and on
// each data connection, as the log names it: TLS 1.3 natively wherever the
// server offers it, TLS 1.2 with a server that offers nothing newer.
TEST_P(TlsVersion, IsTheNewestBothOfferOnEveryConnection)
{
    FTP_SKIP_WITHOUT_TLS();
    const char* pszVersion = kUnderWine ? GetParam().pszWine : GetParam().pszNative;
    if (!pszVersion)
        GTEST_SKIP() << "Wine's Schannel offers no TLS 1.3";
    const SRealServer server = Server(GetParam().strServer);
    CTempDir dir;
    WriteLocalFile(dir.Path("up"), "versions");
    const std::string strRemote = "tls-version-" + ServerTestName(server.strName);
    CTestFtpAPI ftp;
    ASSERT_EQ(ftp.SetLogFile(dir.Path("log").c_str()), S_OK);
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(server.strAddress.c_str(), &nRes), S_OK);
    ASSERT_EQ(ftp.Login(server.strUser.c_str(), server.strPassword.c_str(), &nRes), S_OK);
    char* psz = nullptr;
    EXPECT_EQ(ftp.GetFileList("known", &psz, &nRes), S_OK);
    delete[] psz;
    EXPECT_EQ(ftp.PutFile(dir.Path("up").c_str(), strRemote.c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.GetFile(strRemote.c_str(), dir.Path("down").c_str(), &nRes), S_OK);
    EXPECT_EQ(ReadLocalFile(dir.Path("down")), "versions");
    EXPECT_EQ(ftp.DeleteFile(strRemote.c_str(), &nRes), S_OK);
    ASSERT_EQ(ftp.SetLogFile(""), S_OK);
    const std::string strLog = ReadLocalFile(dir.Path("log"));
    for (const auto& which : {std::make_pair("control", 1), std::make_pair("data", 3)}) {
        const std::string strNote = std::string(" * ") + which.first + " connection: ";
        int nNotes = 0;
        for (std::size_t nAt = strLog.find(strNote); nAt != std::string::npos; nAt = strLog.find(strNote, nAt + 1)) {
            EXPECT_EQ(strLog.substr(nAt + strNote.size(), std::strlen(pszVersion) + 1), std::string(pszVersion) + ",")
                << which.first << "\n" << strLog;
            ++nNotes;
        }
        EXPECT_EQ(nNotes, which.second) << which.first << "\n" << strLog;
    }
}

INSTANTIATE_TEST_SUITE_P(Real, TlsVersion,
                         ::testing::Values(SVersionCase{VsftpdTlsName(false), "TLS 1.3", "TLS 1.2"},
                                           SVersionCase{VsftpdTlsName(true), "TLS 1.3", "TLS 1.2"},
                                           SVersionCase{"pyftpdlib-tls", "TLS 1.3", "TLS 1.2"},
                                           SVersionCase{"pyftpdlib-tls12", "TLS 1.2", "TLS 1.2"},
                                           SVersionCase{"pyftpdlib-tls13", "TLS 1.3", nullptr}),
                         [](const ::testing::TestParamInfo<SVersionCase>& info) {
                             return ServerTestName(info.param.strServer);
                         });

// ---- The wrong form for the server ------------------------------------------

class WrongForm : public ::testing::TestWithParam<std::string> {};

// A plain server asked for TLS refuses it, and nothing else is tried; asked
// for implicit TLS, it greets in plain text, which the words tell.
TEST_P(WrongForm, PlainServerGivenExplicitTls)
{
    FTP_SKIP_WITHOUT_TLS();
    const SRealServer server = Server(GetParam());
    CFtpAPI ftp;
    int nRes = 0;
    {
        const CFtpFailureFrame frame;
        EXPECT_EQ(ftp.Connect(("ftpes://" + server.strHostPort).c_str(), &nRes), FTP_E_TLS_REFUSED);
        EXPECT_EQ(frame.Describe(FTP_E_TLS_REFUSED).rfind("the server refused AUTH TLS: 5", 0), 0u)
            << frame.Describe(FTP_E_TLS_REFUSED);
    }
    EXPECT_GE(nRes, 500);
    EXPECT_EQ(ftp.IsConnected(), E_FAIL);
    const CFtpFailureFrame frame;
    EXPECT_EQ(ftp.Connect(("ftps://" + server.strHostPort).c_str(), &nRes), FTP_E_TLS_FAILED);
    EXPECT_EQ(nRes, 0);
    const std::string strWhy = frame.Describe(FTP_E_TLS_FAILED);
    EXPECT_EQ(strWhy.rfind("the server expects explicit TLS: use ftpes:// (it greeted in plain text: 220", 0), 0u)
        << strWhy;
}

INSTANTIATE_TEST_SUITE_P(Real, WrongForm, ::testing::Values("pyftpdlib", "vsftpd"));

// The other way round: an implicit-TLS server sends no greeting before the
// handshake, and the connection that waited for one says what it is.
TEST(WrongFormImplicit, ExplicitUrlToAnImplicitServer)
{
    FTP_SKIP_WITHOUT_TLS();
    const SRealServer server = Server(VsftpdTlsName(true));
    CFtpAPI ftp;
    ASSERT_EQ(ftp.SetTimeout(2), S_OK);  // the wait for the greeting that never comes
    int nRes = 0;
    const CFtpFailureFrame frame;
    EXPECT_EQ(ftp.Connect(("ftpes://" + server.strHostPort).c_str(), &nRes), FTP_E_CONNECTION_LOST);
    EXPECT_EQ(nRes, 0);
    EXPECT_EQ(ftp.IsConnected(), E_FAIL);
    EXPECT_EQ(frame.Describe(FTP_E_CONNECTION_LOST),
              "the server sent no greeting but answers TLS at once: it expects implicit TLS: use ftps://");
}

// A server that insists on TLS, given a plain host string, refuses the login as it always did.
TEST(TlsOnlyServer, RefusesAPlainLogin)
{
    const SRealServer server = Server("vsftpd-tls");
    CFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(server.strHostPort.c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.Login(server.strUser.c_str(), server.strPassword.c_str(), &nRes), FTP_E_NOT_LOGGED_IN);
    EXPECT_EQ(nRes, 530);
}

}  // namespace
