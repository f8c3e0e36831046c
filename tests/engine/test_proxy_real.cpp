// The engine through real proxies (Dante for SOCKS5 and SOCKS4, tinyproxy
// for HTTP CONNECT) to FTP servers that take no connection that did not come
// through one of them: plain, explicit and implicit TLS.
#include <memory>
#include <mutex>
#include <tuple>

#include "EngineTestUtil.h"
#include "FakeProxy.h"
#include "RealServerTest.h"
#include "platform/Tls.h"

namespace {

// The proxies' URLs in servers.env, by the name of their key.
const std::vector<std::string> kProxies = {"DANTE_URL", "DANTE4_URL", "DANTE_AUTH_URL", "TINYPROXY_URL", "TINYPROXY_AUTH_URL"};

// The two TLS servers join the list only where the platform has TLS. With it, each ThroughAProxy
// test runs for 5 proxies times 3 servers, 15 times; without it, 5 times.
std::vector<std::string> ProxiedServerNames()
{
    std::vector<std::string> names = {"proxied"};
    if (plat::TlsAvailable())
        names.insert(names.end(), {"proxied-tls", "proxied-tls-implicit"});
    return names;
}

// A missing value is recorded with EXPECT, since ASSERT cannot be used in a function that returns
// a value. The caller then goes on with an empty URL, but the test has failed by that point and
// names the key.
std::string ProxyUrl(const char* pszKey)
{
    const std::string strUrl = RealServerValue(pszKey);
    EXPECT_FALSE(strUrl.empty()) << "the test run started no proxy for " << pszKey;
    return strUrl;
}

// Everything an engine tells its observer, as one text.
class CTranscript : public IFtpObserver {
public:
    void OnCommandSent(const char* pszLine) override { Add(pszLine); }
    // The text is taken by its length, so it need not end in a null character.
    void OnReplyReceived(int, const char* pszText, std::size_t nText) override { Add(std::string(pszText, nText)); }
    // Progress adds nothing to the text, which therefore holds only commands, replies and notes.
    bool OnProgress(std::uint64_t, std::uint64_t, std::uint32_t) override { return false; }
    void OnNote(const char* pszLine) override { Add(pszLine); }
    // Hands out a copy made under the lock, so the caller can search it while more lines arrive.
    std::string Text()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_str;
    }

private:
    // Each entry ends in a line break, so even an empty command or note leaves a trace. An empty
    // Text() thus proves that nothing was sent, received or noted.
    void Add(const std::string& str)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_str += str + "\n";
    }
    std::mutex m_mutex;
    std::string m_str;
};

// (proxy key, server)
class ThroughAProxy : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {
protected:
    // Brings m_ftp to a logged-in passive session through the proxy of the test's parameter. The
    // proxy has to be set before Connect, because a setting only counts from the next connect on.
    // A fatal failure here makes GoogleTest skip the test body.
    void SetUp() override
    {
        if (!FindRealServer(std::get<1>(GetParam()), &m_server))
            FAIL() << "the test run started no " << std::get<1>(GetParam());
        m_ftp.SetDataTransferMode(1);
        ASSERT_EQ(m_ftp.SetProxy(ProxyUrl(std::get<0>(GetParam()).c_str()).c_str()), S_OK);
        int nRes = 0;
        ASSERT_EQ(m_ftp.Connect(m_server.strAddress.c_str(), &nRes), S_OK) << m_ftp.LastReplyText();
        ASSERT_EQ(nRes, 220);
        ASSERT_EQ(m_ftp.Login(m_server.strUser.c_str(), m_server.strPassword.c_str(), &nRes), S_OK);
    }
    // The name of a parameterised test has a slash before its parameter, which a server would take
    // for a folder. Every character that is not a letter or digit becomes a dash, so
    // "up-ListsUploadsAndDownloads/DANTE_URL_" turns into
    // "up-ListsUploadsAndDownloads-DANTE-URL-". Proxy and server are part of the name, which keeps
    // the runs from sharing a remote file.
    std::string UniqueName(const std::string& strStem) const
    {
        std::string str = strStem + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The cast matters: std::isalnum is undefined for a negative char.
        for (char& c : str)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '-';
        return str;
    }
    // Takes the listing method as a member pointer, so one helper serves both GetFileList and
    // GetMachineList and frees the buffer for both.
    std::string List(HRESULT (CFtpAPI::*pList)(const char*, char**, int*), const char* pszPath)
    {
        char* psz = nullptr;
        int nRes = 0;
        const HRESULT hr = (m_ftp.*pList)(pszPath, &psz, &nRes);
        // Owns the buffer from here on, whatever the result. It is freed only after the returned
        // string has been built from it.
        std::unique_ptr<char[]> text(psz);
        EXPECT_EQ(hr, S_OK);
        // After a failure psz may still be null, and a std::string must not be built from a null
        // pointer.
        return hr == S_OK ? psz : "";
    }

    SRealServer m_server;
    CFtpAPI m_ftp;
};

// Moves a file both ways and compares it at each stop, after checking that both kinds of listing
// name the same four entries.
TEST_P(ThroughAProxy, ListsUploadsAndDownloads)
{
    const std::string strKnown = List(&CFtpAPI::GetFileList, "known");
    const std::string strMachine = List(&CFtpAPI::GetMachineList, "known");
    for (const char* pszName : {"alpha.txt", "beta.bin", "gamma with spaces.txt", "sub"}) {
        EXPECT_NE(strKnown.find(pszName), std::string::npos) << pszName << " in\n" << strKnown;
        EXPECT_NE(strMachine.find(pszName), std::string::npos) << pszName << " in\n" << strMachine;
    }
    CTempDir dir;
    const std::string strSource = dir.Path("source"), strBack = dir.Path("back");
    const std::string strRemote = UniqueName("up");
    WritePatternFile(strSource, 300000, 7);
    int nRes = 0;
    ASSERT_EQ(m_ftp.PutFile(strSource.c_str(), strRemote.c_str(), &nRes), S_OK);
    // Reads the server's copy straight from its root folder on disk. Comparing only the downloaded
    // file would miss an upload error that the download happens to undo.
    EXPECT_EQ(FileDigest(m_server.strRoot + "/" + strRemote), FileDigest(strSource));
    ASSERT_EQ(m_ftp.GetFile(strRemote.c_str(), strBack.c_str(), &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    EXPECT_EQ(FileDigest(strBack), FileDigest(strSource));
    std::uint64_t qwSize = 0;
    EXPECT_EQ(m_ftp.GetFileSize64(strRemote.c_str(), &qwSize, &nRes), S_OK);
    EXPECT_EQ(qwSize, 300000u);
    // Takes the file off the server again, so the runs through the other proxies find its folder
    // as it was.
    EXPECT_EQ(m_ftp.DeleteFile(strRemote.c_str(), &nRes), S_OK);
}

// SetUp has logged in passively, and the observer is attached only afterwards, so the transcript
// holds just what the eight operations cause. Each must be refused before a command leaves the
// engine.
TEST_P(ThroughAProxy, RefusesActiveModeWithNothingSent)
{
    CTranscript transcript;
    m_ftp.SetObserver(&transcript);
    m_ftp.SetDataTransferMode(0);
    CTempDir dir;
    // The uploads get a source file that exists, so the transfer mode is the only reason left to
    // refuse them.
    WriteLocalFile(dir.Path("f"), "x");
    char* psz = nullptr;
    int nRes = 7;
    const struct {
        const char* pszWhat;
        std::function<HRESULT()> run;
    } ops[] = {
        {"GetFileList", [&] { return m_ftp.GetFileList("known", &psz, &nRes); }},
        {"GetMachineList", [&] { return m_ftp.GetMachineList("known", &psz, &nRes); }},
        {"IfFileExist", [&] { return m_ftp.IfFileExist("known", &nRes); }},
        {"GetFile", [&] { return m_ftp.GetFile("known/alpha.txt", dir.Path("g").c_str(), &nRes); }},
        {"GetFileSimple", [&] { return m_ftp.GetFileSimple("known/alpha.txt", dir.Path("g").c_str(), &nRes); }},
        {"ResumeFile", [&] { return m_ftp.ResumeFile("known/alpha.txt", dir.Path("g").c_str(), &nRes); }},
        {"PutFile", [&] { return m_ftp.PutFile(dir.Path("f").c_str(), "f", &nRes); }},
        {"ResumePutFile", [&] { return m_ftp.ResumePutFile(dir.Path("f").c_str(), "f", &nRes); }},
    };
    for (const auto& op : ops) {
        // Set to 7 before each operation, so that the 0 found afterwards was written by that
        // operation and not left from the one before.
        nRes = 7;
        EXPECT_EQ(op.run(), FTP_E_NOT_SUPPORTED) << op.pszWhat;
        EXPECT_EQ(nRes, 0) << op.pszWhat;
    }
    EXPECT_EQ(transcript.Text(), "");
    // Only the upload source is there: the refused downloads made no "g" and left no temporary
    // file.
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"f"});
    // Back in passive mode the same session lists again, so the refusals did it no harm. This
    // comes after the transcript check because the listing adds lines of its own.
    m_ftp.SetDataTransferMode(1);
    EXPECT_NE(List(&CFtpAPI::GetFileList, "known").find("alpha.txt"), std::string::npos);
    // The transcript is a local variable and m_ftp a member of the fixture, which outlives it.
    // Without this call the engine would keep a pointer to a destroyed observer.
    m_ftp.SetObserver(nullptr);
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so anything else,
// such as the dashes of "proxied-tls", becomes an underscore.
std::string ProxyParamName(const ::testing::TestParamInfo<std::tuple<std::string, std::string>>& info)
{
    std::string str = std::get<0>(info.param) + "_" + ServerTestName(std::get<1>(info.param));
    for (char& c : str)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return str;
}

INSTANTIATE_TEST_SUITE_P(Proxies, ThroughAProxy,
                         ::testing::Combine(::testing::ValuesIn(kProxies), ::testing::ValuesIn(ProxiedServerNames())),
                         ProxyParamName);

// Only finds the plain server. The tests make their own engines, because each needs a different
// proxy setting or none.
class ProxyReal : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!FindRealServer("proxied", &m_server))
            FAIL() << "the test run started no proxied server";
    }
    SRealServer m_server;
};

// Gives the other tests their meaning: a direct connection is greeted with 421 instead of 220, so
// a Connect that succeeds elsewhere must have come through a proxy.
TEST_F(ProxyReal, TurnsAwayAConnectionThatWentRoundTheProxy)
{
    CFtpAPI ftp;
    int nRes = 0;
    EXPECT_EQ(ftp.Connect(m_server.strAddress.c_str(), &nRes), FTP_E_CONNECTION_LOST);
    EXPECT_EQ(nRes, 421);
}

// Runs four failing logins at a proxy, two with bad credentials and two with none. The reason must
// reach both LastReplyText and the log, while the password shows up nowhere.
TEST_F(ProxyReal, ReportsAWrongProxyPasswordWithTheProxysReason)
{
    const struct {
        const char* pszKey;
        const char* pszReason;
    } cases[] = {
        {"DANTE_AUTH_BAD_URL", "the SOCKS5 proxy refused the user and password"},
        {"TINYPROXY_AUTH_BAD_URL", "the HTTP proxy refused the connection: HTTP/1.0 401 Unauthorized"},
        // No credentials where the proxy asks for them.
        {"DANTE_AUTH_NOUSER", "the SOCKS5 proxy wants authentication, and the proxy URL gives no user"},
        {"TINYPROXY_AUTH_NOUSER", "the HTTP proxy wants a user and password: HTTP/1.0 407 Proxy Authentication Required"},
    };
    for (const auto& c : cases) {
        std::string strUrl;
        const std::string strKey = c.pszKey;
        // The two _NOUSER keys are not looked up themselves: "DANTE_AUTH_NOUSER" leads to the
        // value of "DANTE_AUTH_URL", from which the credentials are then cut.
        if (strKey.find("_NOUSER") != std::string::npos) {
            // The same proxy without its user and password.
            strUrl = ProxyUrl((strKey.substr(0, strKey.find("_NOUSER")) + "_URL").c_str());
            strUrl.erase(strUrl.find("//") + 2, strUrl.find('@') - strUrl.find("//") - 1);
        } else {
            strUrl = ProxyUrl(c.pszKey);
        }
        CFtpAPI ftp;
        CTempDir dir;
        CTranscript transcript;
        // Observer and log are in place before the URL is set, so the search for the password also
        // covers what SetProxy itself might report.
        ftp.SetObserver(&transcript);
        ASSERT_EQ(ftp.SetLogFile(dir.Path("log").c_str()), S_OK);
        ASSERT_EQ(ftp.SetProxy(strUrl.c_str()), S_OK);
        int nRes = 7;
        EXPECT_EQ(ftp.Connect(m_server.strAddress.c_str(), &nRes), FTP_E_PROXY_FAILED) << c.pszKey;
        // No FTP server has answered yet, so the reply code is 0; the proxy's own status, such as
        // 407, appears only in the reason.
        EXPECT_EQ(nRes, 0);
        EXPECT_EQ(ftp.IsConnected(), E_FAIL);
        EXPECT_EQ(ftp.LastReplyText(), c.pszReason) << c.pszKey;
        ftp.SetLogFile("");
        const std::string strLog = ReadLocalFile(dir.Path("log"));
        EXPECT_NE(strLog.find(c.pszReason), std::string::npos) << strLog;
        // The password of the URL, right or wrong, nowhere.
        const std::string strPassword = RealServerValue(strKey.substr(0, strKey.find("_", strKey.find("AUTH"))) +
                                                        "_PASSWORD");
        // The key is cut at the first underscore after "AUTH": "DANTE_AUTH_BAD_URL" gives
        // "DANTE_AUTH_PASSWORD". An empty password would be found at position 0 of every text, and
        // the search below would fail for the wrong reason.
        ASSERT_FALSE(strPassword.empty());
        for (const std::string& strText : {strLog, transcript.Text(), ftp.LastReplyText()})
            EXPECT_EQ(strText.find(strPassword), std::string::npos) << strText;
        ftp.SetObserver(nullptr);
    }
}

// Follows a whole session, from setting the proxy to disconnecting, and then searches everything
// it reported.
TEST_F(ProxyReal, NamesTheProxyInTheLogAndNeverItsPassword)
{
    const std::string strUrl = ProxyUrl("DANTE_AUTH_URL");
    const std::string strPassword = RealServerValue("DANTE_AUTH_PASSWORD");
    ASSERT_FALSE(strPassword.empty());
    CFtpAPI ftp;
    CTempDir dir;
    CTranscript transcript;
    ftp.SetObserver(&transcript);
    ASSERT_EQ(ftp.SetLogFile(dir.Path("log").c_str()), S_OK);
    ASSERT_EQ(ftp.SetProxy(strUrl.c_str()), S_OK);
    ftp.SetDataTransferMode(1);
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(m_server.strAddress.c_str(), &nRes), S_OK);
    ASSERT_EQ(ftp.Login(m_server.strUser.c_str(), m_server.strPassword.c_str(), &nRes), S_OK);
    char* psz = nullptr;
    ASSERT_EQ(ftp.GetFileList("known", &psz, &nRes), S_OK);
    delete[] psz;
    ftp.Disconnect();
    ftp.SetLogFile("");
    const std::string strLog = ReadLocalFile(dir.Path("log"));
    // The form expected in the log, without credentials. The port is what follows the last colon,
    // since earlier ones stand after the scheme and inside the credentials.
    const std::string strProxy = "socks5://127.0.0.1:" + strUrl.substr(strUrl.rfind(':') + 1);
    EXPECT_NE(strLog.find("connected to proxy " + strProxy + " at 127.0.0.1 port"), std::string::npos) << strLog;
    EXPECT_NE(strLog.find("through the proxy to 127.0.0.1 port " + m_server.strHostPort.substr(10)), std::string::npos)
        << strLog;
    for (const std::string& strText : {strLog, transcript.Text(), ftp.LastReplyText()}) {
        EXPECT_EQ(strText.find(strPassword), std::string::npos) << strText;
        // Looks for the user with a colon behind it, the way a URL writes it before the password.
        // The bare user name is not searched for.
        EXPECT_EQ(strText.find(RealServerValue("DANTE_AUTH_USER") + ":"), std::string::npos) << strText;
    }
    EXPECT_EQ(ftp.Proxy(), strUrl);  // the setting is the host's own text
    ftp.SetObserver(nullptr);
}

// A session keeps the proxy it was connected through; SetProxy only decides about the next
// Connect.
TEST_F(ProxyReal, TakesANewSettingAtTheNextConnect)
{
    CFtpAPI ftp;
    ftp.SetDataTransferMode(1);
    ASSERT_EQ(ftp.SetProxy(ProxyUrl("TINYPROXY_URL").c_str()), S_OK);
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(m_server.strAddress.c_str(), &nRes), S_OK);
    ASSERT_EQ(ftp.Login(m_server.strUser.c_str(), m_server.strPassword.c_str(), &nRes), S_OK);
    // A URL that cannot be read changes nothing; "" takes effect later.
    EXPECT_EQ(ftp.SetProxy("socks5://"), E_INVALIDARG);
    // The rejected URL must not have replaced the one in force.
    EXPECT_EQ(ftp.Proxy(), ProxyUrl("TINYPROXY_URL"));
    ASSERT_EQ(ftp.SetProxy(""), S_OK);
    EXPECT_EQ(ftp.Proxy(), "");
    char* psz = nullptr;
    ASSERT_EQ(ftp.GetFileList("known", &psz, &nRes), S_OK);  // still through the proxy
    delete[] psz;
    // The session has to end first, as Connect is refused while one is open.
    ftp.Disconnect();
    EXPECT_EQ(ftp.Connect(m_server.strAddress.c_str(), &nRes), FTP_E_CONNECTION_LOST);  // direct now
    EXPECT_EQ(nRes, 421);
}

TEST_F(ProxyReal, HandsTheServersNameToTheProxy)
{
    // Named, the server is looked up by the proxy; its certificate is checked against that name.
    for (const char* pszServer : {"proxied", "proxied-tls"}) {
        // FindRealServer overwrites the server found in SetUp. A missing one is reported without
        // ending the test, so the other is still tried.
        if (!FindRealServer(pszServer, &m_server)) {
            ADD_FAILURE() << "the test run started no " << pszServer;
            continue;
        }
        if (std::string(pszServer) == "proxied-tls" && !plat::TlsAvailable())
            continue;
        for (const char* pszKey : {"DANTE_URL", "TINYPROXY_URL"}) {
            CFtpAPI ftp;
            ftp.SetDataTransferMode(1);
            ASSERT_EQ(ftp.SetProxy(ProxyUrl(pszKey).c_str()), S_OK);
            std::string strHost = m_server.strAddress;
            // Swaps only the nine characters of the address; whatever stands before and after
            // them, such as the port, stays.
            strHost.replace(strHost.find("127.0.0.1"), 9, "localhost");
            int nRes = 0;
            ASSERT_EQ(ftp.Connect(strHost.c_str(), &nRes), S_OK) << pszKey << " " << strHost << ": "
                                                                 << ftp.LastReplyText();
            ASSERT_EQ(ftp.Login(m_server.strUser.c_str(), m_server.strPassword.c_str(), &nRes), S_OK);
            char* psz = nullptr;
            // Connect and Login prove only the control connection, the listing also the data
            // connection.
            ASSERT_EQ(ftp.GetFileList("known", &psz, &nRes), S_OK) << pszKey << " " << strHost;
            delete[] psz;
        }
    }
}

}  // namespace
