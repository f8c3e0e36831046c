// Error objects: after each failure the calling thread's error object says
// what failed and why in one sentence (the parser's reason, the server's
// reply line, the system's message), with the object's source and the IID
// of the interface that declares the method; after a success there is none.
#include "ComTestUtil.h"
#include "EngineTestUtil.h"

using namespace fake;

namespace {

// What the thread's error object holds; bPresent false when there is none.
struct SErrorObject {
    bool bPresent = false;
    std::string strDescription, strSource;
    GUID guid = {};
};

// Fetching the error object also removes it from the thread, so a second call finds none. Call
// this on the thread that made the failing call, and before another call on the object replaces or
// clears what it left.
SErrorObject TakeErrorObject()
{
    SErrorObject error;
    CRef<IErrorInfo> info;
    // GetErrorInfo answers S_FALSE, which is no failure code, when the thread has no error object;
    // hence the comparison with S_OK and not a test for success.
    if (GetErrorInfo(0, info.Receive()) != S_OK || !info)
        return error;
    error.bPresent = true;
    BSTR bstr = nullptr;
    EXPECT_EQ(info->GetDescription(&bstr), S_OK);
    error.strDescription = Utf8(BstrText(bstr));
    SysFreeString(bstr);
    // The string has just been freed. Without the reset, a GetSource that fails without writing
    // would leave the old pointer to be freed a second time.
    bstr = nullptr;
    EXPECT_EQ(info->GetSource(&bstr), S_OK);
    error.strSource = Utf8(BstrText(bstr));
    SysFreeString(bstr);
    EXPECT_EQ(info->GetGUID(&error.guid), S_OK);
    return error;
}

// The description a case expects: the whole text, or where it ends in "*",
// that text followed by the system's own message (which differs from one
// system to another) and a full stop.
void ExpectDescription(const std::string& strGot, const std::string& strWant)
{
    // The test for empty comes first because back() on an empty string is undefined.
    if (strWant.empty() || strWant.back() != '*') {
        EXPECT_EQ(strGot, strWant);
        return;
    }
    const std::string strStart = strWant.substr(0, strWant.size() - 1);
    EXPECT_EQ(strGot.substr(0, strStart.size()), strStart) << strGot;
    // At least one character has to stand between the fixed text and the full stop. With a fixed
    // text of 40 characters the whole needs 42 or more; 41 would be the full stop alone.
    EXPECT_GT(strGot.size(), strStart.size() + 1) << "no system message: " << strGot;
    EXPECT_EQ(strGot.back(), '.') << strGot;
}

// Never a control character, and well-formed UTF-8.
void ExpectPrintable(const std::string& str)
{
    // The bytes are taken as unsigned so that those of a multi-byte UTF-8 character, 0x80 and
    // above, pass as printable. As signed values they would be negative and fail the comparison
    // with 0x20.
    for (unsigned char c : str)
        EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "control character " << int(c) << " in " << str;
    EXPECT_EQ(Utf8(FromUtf8(str)), str);
}

// One row of the table. The script and the call are functions, so the steps and strings are made
// when the test runs, and the call gets the client and the folder of that run.
struct SErrorCase {
    const char* pszName;
    // The fake server's exchange after its greeting, or none (no connection).
    std::function<std::vector<CFakeFtpServer::Step>()> fnScript;
    // The call, on a client connected to the server where there is one.
    // strDir: a folder of the test's own, its path ending in "/".
    std::function<HRESULT(IFtpClientEx*, const std::string& strDir)> fnCall;
    HRESULT hr;
    const GUID* pInterface;
    std::string strDescription;  // with "*": followed by the system's message
};

std::vector<CFakeFtpServer::Step> NoServer() { return {}; }

// The temporary string lives until the end of the full expression, so it is still valid throughout
// Connect. The reply number is dropped, since the cases look at the HRESULT and the error object.
HRESULT ConnectTo(IFtpClientEx* p, const std::string& strHost)
{
    int nRes = 0;
    return p->Connect(MakeBstr(strHost).Get(), &nRes);
}

// This has to stay above kCases: objects at namespace scope in one source file are initialised
// from top to bottom, and the table copies this text into a description.
const std::string kClosedPort = std::to_string(ClosedPort());

const SErrorCase kCases[] = {
    // The host string's reasons.
    {"UnsupportedScheme", NoServer, [](IFtpClientEx* p, const std::string&) { return ConnectTo(p, "sftp://h"); },
     E_INVALIDARG, &IID_IFtpClient, "Connect: unsupported scheme \"sftp\" (use ftp://, ftpes:// or ftps://)."},
    {"PortOutOfRange", NoServer, [](IFtpClientEx* p, const std::string&) { return ConnectTo(p, "ftp://h:99999"); },
     E_INVALIDARG, &IID_IFtpClient, "Connect: port 99999 out of range 1..65535."},
    {"PlainPortOutOfRange", NoServer, [](IFtpClientEx* p, const std::string&) { return ConnectTo(p, "h:99999"); },
     FTP_E_HOST_NOT_FOUND, &IID_IFtpClient, "Connect: port 99999 out of range 1..65535."},
    {"PathInUrl", NoServer, [](IFtpClientEx* p, const std::string&) { return ConnectTo(p, "ftp://h/path/file"); },
     E_INVALIDARG, &IID_IFtpClient, "Connect: a path in the URL is not supported; use SetWorkingDirectory."},
    {"UnknownMode", NoServer, [](IFtpClientEx* p, const std::string&) { return ConnectTo(p, "ftp://h?mode=pasv"); },
     E_INVALIDARG, &IID_IFtpClient, "Connect: unknown option mode=pasv (passive or active)."},
    {"FingerprintForm", NoServer,
     [](IFtpClientEx* p, const std::string&) { return ConnectTo(p, "ftps://h?fingerprint=AB:60"); }, E_INVALIDARG,
     &IID_IFtpClient, "Connect: fingerprint needs the form SHA256:hex (64 hexadecimal digits, colons allowed)."},
    // The component's own argument checks.
    {"EmptyHost", NoServer, [](IFtpClientEx* p, const std::string&) { return ConnectTo(p, ""); }, E_INVALIDARG,
     &IID_IFtpClient, "Connect: the host name is empty."},
    {"NullOutParameter", NoServer, [](IFtpClientEx* p, const std::string&) { return p->NoOperation(nullptr); },
     E_POINTER, &IID_IFtpClient, "NoOperation: an out-parameter is a null pointer."},
    {"NotConnected", NoServer,
     [](IFtpClientEx* p, const std::string&) {
         // The out-parameter is a real variable here, so the call gets past the null check of the
         // case before and reaches the check for a connection.
         int nRes = 0;
         return p->NoOperation(&nRes);
     },
     FTP_E_NOT_CONNECTED, &IID_IFtpClient, "NoOperation: not connected (call Connect first)."},
    {"TimeoutOutOfRange", NoServer,
     [](IFtpClientEx* p, const std::string&) {
         // The property is declared by IFtpClient2, so the case expects that interface's IID. The
         // description shows the name a script would use, Timeout, without the put_ of the
         // function.
         CRef<IFtpClient2> client2;
         EXPECT_EQ(p->QueryInterface(IID_IFtpClient2, client2.ReceiveVoid()), S_OK);
         return client2->put_Timeout(0);
     },
     E_INVALIDARG, &IID_IFtpClient2, "Timeout: the time-out must be 1 to 3600 seconds, not 0."},
    // The system's message for a socket and a local file.
    {"ConnectionRefused", NoServer,
     [](IFtpClientEx* p, const std::string&) { return ConnectTo(p, "127.0.0.1:" + kClosedPort); },
     FTP_E_CONNECTION_REFUSED, &IID_IFtpClient, "Connect: cannot connect to 127.0.0.1 port " + kClosedPort + ": *"},
    {"LocalFileCannotBeMade", [] { return std::vector<CFakeFtpServer::Step>{Pause(1)}; },
     [](IFtpClientEx* p, const std::string& strDir) {
         // The script holds nothing but a pause, with no command to answer: the client is
         // connected, and the failure has to come from the local side. The folder "missing" does
         // not exist, so the file in it cannot be made.
         int nRes = 0;
         EXPECT_EQ(p->SetDataTransferMode(1), S_OK);
         return p->GetFileSimple(MakeBstr("report.pdf").Get(), MakeBstr(strDir + "missing/a.txt").Get(), &nRes);
     },
     FTP_E_LOCAL_CREATE_FAILED, &IID_IFtpClientEx, "GetFileSimple: cannot create {dir}/missing/a.txt: *"},
    // The server's reply line.
    {"ServerRefusal", [] { return std::vector<CFakeFtpServer::Step>{Reply("TYPE I", "200 ok\r\n"), Passive(),
                                                                        Reply("RETR report.pdf", "550 Permission denied.\r\n")}; },
     [](IFtpClientEx* p, const std::string& strDir) {
         // The script answers a passive transfer, so the mode is set before the call. The server
         // accepts the transfer's preparation and refuses RETR, and that refusal is the line to be
         // quoted.
         int nRes = 0;
         EXPECT_EQ(p->SetDataTransferMode(1), S_OK);
         return p->GetFileSimple(MakeBstr("report.pdf").Get(), MakeBstr(strDir + "a.txt").Get(), &nRes);
     },
     FTP_E_FILE_NOT_FOUND, &IID_IFtpClientEx, "GetFileSimple: the server refused RETR report.pdf: 550 Permission denied."},
    {"NoPasswordShown",
     [] { return std::vector<CFakeFtpServer::Step>{Reply("USER bob", "331 Password please.\r\n"),
                                                   Reply("PASS s3cret", "530 Login incorrect.\r\n")}; },
     [](IFtpClientEx* p, const std::string&) {
         // The command that fails is the one that carries the password, so its argument has to be
         // masked while the server's own line is still quoted in full.
         int nRes = 0;
         return p->Login(MakeBstr("bob").Get(), MakeBstr("s3cret").Get(), &nRes);
     },
     FTP_E_NOT_LOGGED_IN, &IID_IFtpClient, "Login: the server refused PASS ****: 530 Login incorrect."},
    {"ControlCharactersOfTheServer",
     [] { return std::vector<CFakeFtpServer::Step>{Reply("CWD x", "550 no\x1b[31mway\t\x7f here\r\n")}; },
     [](IFtpClientEx* p, const std::string&) {
         // A run of control characters and blanks becomes one space. The escape byte between "no"
         // and "[31m" turns into a space, and the tab, the DEL and the space before "here" turn
         // into a single one.
         int nRes = 0;
         return p->SetWorkingDirectory(MakeBstr("x").Get(), &nRes);
     },
     FTP_E_FILE_NOT_FOUND, &IID_IFtpClient, "SetWorkingDirectory: the server refused CWD x: 550 no [31mway here."},
    {"ConnectionClosedInsteadOfAReply", [] { return std::vector<CFakeFtpServer::Step>{Read("NOOP"), Close()}; },
     [](IFtpClientEx* p, const std::string&) {
         // The server reads the command and closes without answering, so there is no reply line to
         // quote; the description names the command that was left without one.
         int nRes = 0;
         return p->NoOperation(&nRes);
     },
     FTP_E_CONNECTION_LOST, &IID_IFtpClient, "NoOperation: the server closed the connection before the reply to NOOP."},
    {"ArgumentWithALineEnd", NoServer,
     [](IFtpClientEx* p, const std::string&) {
         // The line end would split the argument into two commands on the control connection. The
         // client is not connected, yet the result is E_INVALIDARG, which shows that the argument
         // is checked before the connection.
         int nRes = 0;
         return p->DeleteFile(MakeBstr("a\r\nDELE b").Get(), &nRes);
     },
     E_INVALIDARG, &IID_IFtpClient, "DeleteFile: the argument holds a line end (CR or LF)."},
};

class ErrorObject : public ::testing::TestWithParam<SErrorCase> {};

// Each row runs in the same steps: prepare a client with or without a server, clear the thread's
// error object, make the one failing call, and compare the object it leaves. A harmless success
// afterwards has to leave none.
TEST_P(ErrorObject, DescribesTheFailure)
{
    const SErrorCase& c = GetParam();
    // Locals are destroyed in reverse order, so the client goes first, then the server, and the
    // folder last, when neither of them can still be using a file in it.
    CTempDir dir;
    std::unique_ptr<CFakeFtpServer> srv;
    CRef<IFtpClientEx> client;
    std::vector<CFakeFtpServer::Step> script = c.fnScript();
    if (!script.empty()) {
        // The rows list what follows the greeting; it is put in front here because connecting the
        // client already uses it up.
        script.insert(script.begin(), Send(kGreeting));
        srv.reset(new CFakeFtpServer(script));
        client = ConnectedClient(*srv);
    } else {
        client = NewClient();
    }
    ASSERT_TRUE(client);
    // Whatever the preparation left on this thread is thrown away, so the object examined below
    // can only come from the call under test.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(c.fnCall(client.Get(), dir.Path("")), c.hr);
    const SErrorObject error = TakeErrorObject();
    ASSERT_TRUE(error.bPresent);
    std::string strWant = c.strDescription;
    const std::size_t nDir = strWant.find("{dir}/");
    // The folder's path is known only at run time. The placeholder with its slash is 6 characters,
    // and the path put in its place ends in a slash too, so the rest of the description follows
    // on.
    if (nDir != std::string::npos)
        strWant.replace(nDir, 6, dir.Path(""));
    ExpectDescription(error.strDescription, strWant);
    ExpectPrintable(error.strDescription);
    EXPECT_EQ(error.strSource, "FtpClient.FtpClient");
    EXPECT_TRUE(IsEqualGUID(error.guid, *c.pInterface));
    EXPECT_EQ(error.strDescription.find("s3cret"), std::string::npos);
    // A call that succeeds leaves none.
    EXPECT_EQ(client->SetDataTransferMode(0), S_OK);
    EXPECT_FALSE(TakeErrorObject().bPresent);
}

// The row's name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, ErrorObject, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SErrorCase>& info) { return info.param.pszName; });

// A success clears what an earlier failure left, whatever the method.
TEST(ErrorObjects, ASuccessClearsTheLastFailure)
{
    CRef<IFtpClientEx> client = NewClient();
    int nRes = 0;
    EXPECT_EQ(client->NoOperation(&nRes), FTP_E_NOT_CONNECTED);
    EXPECT_EQ(client->IsConnected(), E_FAIL);  // a failure of its own
    // Two calls have failed by now, and the object found is that of the second: a later failure
    // replaces the earlier one instead of adding to it.
    SErrorObject error = TakeErrorObject();
    ASSERT_TRUE(error.bPresent);
    EXPECT_EQ(error.strDescription, "IsConnected: not connected.");
    EXPECT_EQ(client->NoOperation(&nRes), FTP_E_NOT_CONNECTED);
    unsigned int dwPercent = 0, dwBytes = 0;
    // The status can be read without a connection, which makes this a success that has nothing to
    // do with the method that failed before it.
    EXPECT_EQ(client->GetTransferStatus(&dwPercent, &dwBytes), S_OK);
    EXPECT_FALSE(TakeErrorObject().bPresent);
}

// Each object's failure is its own: a description never tells of another
// object's call.
TEST(ErrorObjects, DescribeOnlyTheirOwnCall)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("CWD a", "550 First object's folder.\r\n")});
    CRef<IFtpClientEx> first = ConnectedClient(srv);
    CRef<IFtpClientEx> second = NewClient();
    int nRes = 0;
    // The thread has one place for an error object, shared by both clients. The second failure has
    // to fill it with its own reason and nothing of the 550 line that the first client received.
    EXPECT_EQ(first->SetWorkingDirectory(MakeBstr("a").Get(), &nRes), FTP_E_FILE_NOT_FOUND);
    EXPECT_EQ(second->SetWorkingDirectory(MakeBstr("a").Get(), &nRes), FTP_E_NOT_CONNECTED);
    EXPECT_EQ(TakeErrorObject().strDescription, "SetWorkingDirectory: not connected (call Connect first).");
}

TEST(ErrorObjects, AreSupportedOnEveryInterfaceButIUnknown)
{
    CRef<IFtpClientEx> client = NewClient();
    CRef<ISupportErrorInfo> support;
    ASSERT_EQ(client->QueryInterface(IID_ISupportErrorInfo, support.ReceiveVoid()), S_OK);
    for (const IID* piid : {&IID_IFtpClient, &IID_IFtpClientEx, &IID_IFtpClient2, &IID_IFtpClient3, &IID_IDispatch,
                            &IID_IConnectionPointContainer, &IID_IProvideClassInfo, &IID_IProvideClassInfo2})
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(*piid), S_OK);
    // An identifier made up for this test, which no interface of the object has. Like IUnknown it
    // gets S_FALSE, which SUCCEEDED would take for a yes, so callers have to compare with S_OK.
    const IID kNobodys = {0x5A0D3C1E, 0x7B47, 0x4C49, {0x9F, 0x3E, 0x21, 0x6A, 0xC4, 0x57, 0x0B, 0x83}};
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(kNobodys), S_FALSE);
}

// Every method the object's interfaces declare is known by the function
// that implements it, with the interface that declares it.
TEST(ErrorObjects, KnowEachMethodByItsFunction)
{
    // The lookup takes the bare function name or one qualified by its class. For properties the
    // shown name loses its prefix: put_Timeout is shown as Timeout, and get_CertificateSubject as
    // CertificateSubject.
    const struct {
        const char* pszFunction;
        const IID* pInterface;
        const char* pszShown;
    } cases[] = {
        {"Connect", &IID_IFtpClient, "Connect"},
        {"CFtpClient::FNextFile", &IID_IFtpClient, "FNextFile"},
        {"SetDataTransferMode", &IID_IFtpClientEx, "SetDataTransferMode"},
        {"put_Timeout", &IID_IFtpClient2, "Timeout"},
        {"get_CertificateSubject", &IID_IFtpClient2, "CertificateSubject"},
        {"FindConnectionPoint", &IID_IConnectionPointContainer, "FindConnectionPoint"},
        {"put_TrustedCertificates", &IID_IFtpClient3, "TrustedCertificates"},
        {"StartSyncFolders", &IID_IFtpClient3, "StartSyncFolders"},
    };
    for (const auto& c : cases) {
        const SFtpMethod* p = FindFtpMethod(c.pszFunction);
        // This has to stop the test, because the lines after it dereference the entry.
        ASSERT_NE(p, nullptr) << c.pszFunction;
        EXPECT_TRUE(IsEqualGUID(*p->pInterface, *c.pInterface)) << c.pszFunction;
        EXPECT_STREQ(p->pszShown, c.pszShown);
    }
    // The name of a lambda's function, of a helper, of the basic COM calls and an empty name have
    // no entry, so the lookup has to answer null and not a near match.
    for (const char* pszNone : {"operator()", "HandOutCertificate", "QueryInterface", "Invoke", ""})
        EXPECT_EQ(FindFtpMethod(pszNone), nullptr) << pszNone;
}

}  // namespace
