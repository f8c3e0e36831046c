// Windows only, with the library registered: what a host learns of a failure
// beyond its code. A C++ host made by ProgID asks ISupportErrorInfo and reads
// the thread's error object; a VBScript run by cscript reads Err.Description
// and Err.Source. One failure of each kind: the host string's reason, the
// server's refusal, the system's message for a local file and for a socket,
// the certificate's reason, and a property set out of its range.
#include "DispatchTestUtil.h"
#include "EngineTestUtil.h"
#include "ModuleTestUtil.h"
#include "RealServerTest.h"

namespace {

// Joins the thread to a single-threaded COM apartment for as long as the object lives. It can't be
// copied, because each copy's destructor would call CoUninitialize for one CoInitializeEx.
class CComThread {
public:
    CComThread() : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~CComThread()
    {
        // S_FALSE, for a thread that had already joined, also counts as success and needs its
        // CoUninitialize. A failed call must not be balanced, or it would undo another caller's
        // initialization.
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    CComThread(const CComThread&) = delete;
    CComThread& operator=(const CComThread&) = delete;
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

// Goes by way of the ProgID, so it depends on the registration as a real host does. A failed step
// is recorded without stopping the test, and the caller then gets an empty reference.
CRef<IFtpClient2> CreateClient()
{
    CRef<IFtpClient2> client;
    CLSID clsid = {};
    EXPECT_EQ(CLSIDFromProgID(L"FtpClient.FtpClient", &clsid), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IFtpClient2, client.ReceiveVoid()), S_OK);
    return client;
}

// A null BSTR counts as an empty string. The length comes from the BSTR itself, so embedded nulls
// are kept; the caller still owns and frees it.
std::string Text(BSTR bstr) { return bstr ? Narrow(std::wstring(bstr, SysStringLen(bstr))) : std::string(); }

// What the error object after a call says, as a C++ host reads it: the
// object supports error information on the interface, and the thread has
// one from FtpClient.FtpClient for that interface.
std::string ErrorDescription(IUnknown* pObject, REFIID riid)
{
    // The checks here are EXPECT_ macros, since ASSERT_ macros can't be used in a function that
    // returns a value. The early returns keep a null pointer from being used.
    CRef<ISupportErrorInfo> support;
    EXPECT_EQ(pObject->QueryInterface(IID_ISupportErrorInfo, support.ReceiveVoid()), S_OK);
    if (!support)
        return std::string();
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(riid), S_OK);
    CRef<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it. ErrorDescription therefore
    // works once for each failure, and must run before another call on the client replaces the
    // error.
    EXPECT_EQ(GetErrorInfo(0, info.Receive()), S_OK);
    if (!info)
        return std::string();
    BSTR bstrSource = nullptr, bstrDescription = nullptr;
    GUID guid = {};
    EXPECT_EQ(info->GetSource(&bstrSource), S_OK);
    EXPECT_EQ(info->GetDescription(&bstrDescription), S_OK);
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_EQ(Text(bstrSource), "FtpClient.FtpClient");
    EXPECT_TRUE(IsEqualGUID(guid, riid));
    // Copied before the BSTRs are freed; the caller of GetSource and GetDescription owns both
    // strings.
    const std::string strDescription = Text(bstrDescription);
    SysFreeString(bstrSource);
    SysFreeString(bstrDescription);
    return strDescription;
}

// A description's start, and that something (the system's message) follows it.
void ExpectStart(const std::string& strGot, const std::string& strStart)
{
    // substr stops at the end of a shorter text, so a description cut short fails the comparison
    // instead of throwing.
    EXPECT_EQ(strGot.substr(0, strStart.size()), strStart) << strGot;
    // At least two more characters must follow: after a start of 20 characters, the whole must
    // have 22 or more.
    EXPECT_GT(strGot.size(), strStart.size() + 1) << strGot;
}

// Makes a VBScript string literal, in which a quote is written twice: a"b becomes "a""b".
std::string Quoted(const std::string& str)
{
    std::string strQuoted = "\"";
    for (char c : str)
        strQuoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return strQuoted + "\"";
}

class HostErrors : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT_ here keeps the test body from running, so it can rely on COM and both
        // servers.
        ASSERT_EQ(m_com.Result(), S_OK);
        ASSERT_TRUE(FindRealServer("pyftpdlib", &m_server));
        ASSERT_TRUE(FindRealServer("pyftpdlib-tls-selfsigned", &m_selfSigned));
        m_strClosed = "127.0.0.1:" + std::to_string(ClosedPort());
        // The folder "missing" is not created, so a download to a.txt inside it has to fail on the
        // local side.
        m_strMissing = Narrow(WindowsPath(m_dir.Path("missing"))) + "\\a.txt";
    }
    // The fixture owns the string, so callers pass the result straight on and must not free it.
    // Login takes two in one call, so moving a CBstr when the vector grows must leave its BSTR
    // unchanged.
    BSTR Bstr(const std::string& str)
    {
        m_strings.push_back(MakeBstr(str));
        return m_strings.back().Get();
    }

    CComThread m_com;  // first: it ends after everything else
    SRealServer m_server, m_selfSigned;
    CTempDir m_dir;
    std::string m_strClosed, m_strMissing;
    std::vector<CBstr> m_strings;
};

// Each failure early bound, and the same ones from a script, which must
// read the same words.
TEST_F(HostErrors, DescribeEachKindOfFailureToProgramsAndScripts)
{
    // Filled in the order of the failures. The script has to repeat that order, and the codes in
    // ahr have to follow it, since the three are matched by position.
    std::vector<std::string> descriptions;
    int nRes = 0;
    {
        CRef<IFtpClient2> client = CreateClient();
        ASSERT_TRUE(client);
        EXPECT_EQ(client->Connect(Bstr("sftp://h"), &nRes), E_INVALIDARG);
        // The interface passed is the one the error object must name: IID_IFtpClient for the
        // methods here, IID_IFtpClient2 for the Timeout property.
        descriptions.push_back(ErrorDescription(client.Get(), IID_IFtpClient));
        EXPECT_EQ(descriptions.back(), "Connect: unsupported scheme \"sftp\" (use ftp://, ftpes:// or ftps://).");

        ASSERT_EQ(client->Connect(Bstr(m_server.strAddress), &nRes), S_OK);
        ASSERT_EQ(client->Login(Bstr(m_server.strUser), Bstr(m_server.strPassword), &nRes), S_OK);
        EXPECT_EQ(client->SetWorkingDirectory(Bstr("no-such-folder"), &nRes), FTP_E_FILE_NOT_FOUND);
        descriptions.push_back(ErrorDescription(client.Get(), IID_IFtpClient));
        // Only the start is fixed, up to the reply code 550; the words after it are the server's
        // own.
        ExpectStart(descriptions.back(), "SetWorkingDirectory: the server refused CWD no-such-folder: 550 ");

        EXPECT_EQ(client->GetFile(Bstr("known/alpha.txt"), Bstr(m_strMissing), &nRes), FTP_E_LOCAL_CREATE_FAILED);
        descriptions.push_back(ErrorDescription(client.Get(), IID_IFtpClient));
        ExpectStart(descriptions.back(), "GetFile: cannot create " + m_strMissing + ": ");

        EXPECT_EQ(client->put_Timeout(0), E_INVALIDARG);
        descriptions.push_back(ErrorDescription(client.Get(), IID_IFtpClient2));
        EXPECT_EQ(descriptions.back(), "Timeout: the time-out must be 1 to 3600 seconds, not 0.");
        EXPECT_EQ(client->Disconnect(), S_OK);
    }
    {
        CRef<IFtpClient2> client = CreateClient();
        EXPECT_EQ(client->Connect(Bstr(m_strClosed), &nRes), FTP_E_CONNECTION_REFUSED);
        descriptions.push_back(ErrorDescription(client.Get(), IID_IFtpClient));
        ExpectStart(descriptions.back(), "Connect: cannot connect to 127.0.0.1 port " +
                                             m_strClosed.substr(m_strClosed.find(':') + 1) + ": ");
        EXPECT_EQ(client->Connect(Bstr("ftpes://" + m_selfSigned.strHostPort), &nRes), FTP_E_CERTIFICATE_NOT_TRUSTED);
        descriptions.push_back(ErrorDescription(client.Get(), IID_IFtpClient));
        EXPECT_EQ(descriptions.back(),
                  "Connect: the server's certificate is not issued by a trusted authority: it is self-signed.");
        // A success leaves no error object.
        EXPECT_EQ(client->put_Timeout(10), S_OK);
        CRef<IErrorInfo> none;
        // ErrorDescription has already taken the certificate's error object, so one found here
        // would have come from the successful put_Timeout.
        EXPECT_EQ(GetErrorInfo(0, none.Receive()), S_FALSE);
    }

    // The script makes the same calls in the same order. On Error Resume Next lets it go on after
    // each failure, and Tell prints one line and clears Err, so that no error shows up in a later
    // line.
    const std::string strScript = m_dir.Path("errors.vbs");
    WriteLocalFile(strScript,
                   "Dim ftp, other, res\r\n"
                   "Sub Tell\r\n"
                   "  WScript.Echo Hex(Err.Number) & \"|\" & Err.Source & \"|\" & Err.Description\r\n"
                   "  Err.Clear\r\n"
                   "End Sub\r\n"
                   "On Error Resume Next\r\n"
                   "Set ftp = CreateObject(\"FtpClient.FtpClient\")\r\n"
                   "ftp.Connect \"sftp://h\", res\r\n"
                   "Tell\r\n"
                   "ftp.Connect " + Quoted(m_server.strAddress) + ", res\r\n"
                   "ftp.Login " + Quoted(m_server.strUser) + ", " + Quoted(m_server.strPassword) + ", res\r\n"
                   "ftp.SetWorkingDirectory \"no-such-folder\", res\r\n"
                   "Tell\r\n"
                   "ftp.GetFile \"known/alpha.txt\", " + Quoted(m_strMissing) + ", res\r\n"
                   "Tell\r\n"
                   "ftp.Timeout = 0\r\n"
                   "Tell\r\n"
                   "ftp.Disconnect\r\n"
                   "Set other = CreateObject(\"FtpClient.FtpClient\")\r\n"
                   "other.Connect " + Quoted(m_strClosed) + ", res\r\n"
                   "Tell\r\n"
                   "other.Connect " + Quoted("ftpes://" + m_selfSigned.strHostPort) + ", res\r\n"
                   "Tell\r\n"
                   "other.Timeout = 10\r\n"
                   "WScript.Echo \"after a success: \" & Err.Number & \"|\" & Err.Description\r\n");
    std::string strEchoed;
    ASSERT_EQ(RunScript(L"\"" + WindowsPath(strScript) + L"\"", &strEchoed), 0u);
    // One code for each entry of descriptions, in the same order. The loop below runs to the size
    // of descriptions, so a failure added above needs its code here and its Tell in the script.
    const HRESULT ahr[] = {E_INVALIDARG, FTP_E_FILE_NOT_FOUND, FTP_E_LOCAL_CREATE_FAILED, E_INVALIDARG,
                           FTP_E_CONNECTION_REFUSED, FTP_E_CERTIFICATE_NOT_TRUSTED};
    std::string strWant;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        char acHex[16];
        // Matches VBScript's Hex, which writes capitals without a prefix: E_INVALIDARG becomes
        // 80070057. The cast gives %X the unsigned value it expects.
        std::snprintf(acHex, sizeof acHex, "%X", static_cast<unsigned>(ahr[i]));
        strWant += std::string(acHex) + "|FtpClient.FtpClient|" + descriptions[i] + "\n";
    }
    // The last Tell cleared Err and setting Timeout to 10 raises nothing, so the number is 0 and
    // the description is empty.
    strWant += "after a success: 0|\n";
    EXPECT_EQ(strEchoed, strWant);
}

}  // namespace
