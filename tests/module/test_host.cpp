// Windows only, with the library registered in the module suites' prefix: a
// host creates the object by ProgID with CoCreateInstance, in a
// single-threaded and in a multi-threaded apartment, and runs whole sessions
// against the real servers, early bound through IFtpClientEx (with progress
// read and an abort sent from a second thread) and late bound through
// IDispatch, by a program and by a script.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include "EngineTestUtil.h"
#include "DispatchTestUtil.h"
#include "ModuleTestUtil.h"
#include "RealServerTest.h"

namespace {

enum class EApartment { Single, Multi };

// COM on the calling thread for the owner's lifetime.
class CApartment {
public:
    explicit CApartment(EApartment eApartment)
        : m_hr(CoInitializeEx(nullptr,
                              eApartment == EApartment::Single ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED))
    {
    }
    ~CApartment()
    {
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    CApartment(const CApartment&) = delete;
    CApartment& operator=(const CApartment&) = delete;
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

template <class T>
CRef<T> CreateByProgId(const wchar_t* pszProgId, REFIID riid)
{
    CRef<T> object;
    CLSID clsid = {};
    EXPECT_EQ(CLSIDFromProgID(pszProgId, &clsid), S_OK) << Narrow(pszProgId);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, object.ReceiveVoid()), S_OK);
    return object;
}

std::string Text(BSTR bstr) { return bstr ? Narrow(std::wstring(bstr, SysStringLen(bstr))) : "(null)"; }

TEST(HostRegistry, FindsTheClassByEitherProgId)
{
    CApartment apartment(EApartment::Single);
    for (const wchar_t* pszProgId : {L"FtpClient.FtpClient", L"FtpClient.FtpClient.1"}) {
        CLSID clsid = {};
        EXPECT_EQ(CLSIDFromProgID(pszProgId, &clsid), S_OK) << Narrow(pszProgId);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_FtpClient)) << Narrow(pszProgId);
    }
    LPOLESTR pszProgId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_FtpClient, &pszProgId), S_OK);
    EXPECT_STREQ(pszProgId, L"FtpClient.FtpClient.1");
    CoTaskMemFree(pszProgId);
}

// Reads the progress figures from a second thread while the test's own
// thread downloads, as a host's progress display does, and aborts the
// download as soon as it is under way when told to. That thread is in the
// multi-threaded apartment and calls the object directly even when it was
// made in a single-threaded one: the class is free-threaded ("Both"), and a
// proxy would only wait for the busy apartment.
class CSecondThread {
public:
    enum class EJob { Watch, Abort };
    struct SSample {
        unsigned int dwPercent, dwBytes;
    };

    CSecondThread(IFtpClientEx* pClient, EJob eJob) : m_pClient(pClient), m_eJob(eJob), m_thread([this] { Run(); }) {}
    ~CSecondThread() { Stop(); }
    void Stop()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Once stopped: the figures seen while the transfer was under way.
    const std::vector<SSample>& Midway() const { return m_midway; }

private:
    void Run()
    {
        CApartment apartment(EApartment::Multi);
        while (!m_bStop) {
            SSample s{0, 0};
            EXPECT_EQ(m_pClient->GetTransferStatus(&s.dwPercent, &s.dwBytes), S_OK);
            // Before the transfer starts, the figures of the last one remain.
            if (s.dwBytes > 0 && s.dwPercent < 100) {
                m_midway.push_back(s);
                if (m_eJob == EJob::Abort)
                    return Abort();
            }
            plat::SleepMs(1);
        }
    }
    void Abort()
    {
        int nRes = 4321;
        EXPECT_EQ(m_pClient->Abort(&nRes), S_OK);
        EXPECT_EQ(nRes, 4321);
    }

    IFtpClientEx* const m_pClient;
    const EJob m_eJob;
    std::vector<SSample> m_midway;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;  // last: it starts once the rest is ready
};

typedef std::tuple<std::string, bool, EApartment> HostParam;

class HostSession : public ::testing::TestWithParam<HostParam> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_apartment.Result(), S_OK);
        if (!FindRealServer(std::get<0>(GetParam()), &m_server))
            FAIL() << "the test run started no " << std::get<0>(GetParam());
    }
    bool Passive() const { return std::get<1>(GetParam()); }

    // A BSTR that lives until the test ends.
    BSTR Bstr(const std::string& str)
    {
        m_strings.push_back(MakeBstr(str));
        return m_strings.back().Get();
    }
    // A folder name of this test alone.
    std::string UniqueName(const std::string& strStem) const
    {
        std::string strName = strStem + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : strName)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
                c = '_';
        return strName;
    }
    std::string ServerPath(const std::string& strRemote) const { return m_server.strRoot + "/" + strRemote; }

    CApartment m_apartment{std::get<2>(GetParam())};  // first: it ends after everything else
    SRealServer m_server;
    std::vector<CBstr> m_strings;
};

TEST_P(HostSession, RunsAWholeSessionEarlyBound)
{
    CRef<IFtpClientEx> client = CreateByProgId<IFtpClientEx>(L"FtpClient.FtpClient", IID_IFtpClientEx);
    ASSERT_TRUE(client);
    int nRes = 0;
    ASSERT_EQ(client->SetDataTransferMode(Passive()), S_OK);
    ASSERT_EQ(client->Connect(Bstr(m_server.strAddress), &nRes), S_OK);
    EXPECT_EQ(nRes, 220);
    ASSERT_EQ(client->Login(Bstr(m_server.strUser), Bstr(m_server.strPassword), &nRes), S_OK);
    EXPECT_EQ(nRes, 230);

    const std::string strDir = UniqueName("host");
    ASSERT_EQ(client->CreateDirectory(Bstr(strDir), &nRes), S_OK);
    ASSERT_EQ(client->SetWorkingDirectory(Bstr(strDir), &nRes), S_OK);
    BSTR bstrPath = nullptr;
    ASSERT_EQ(client->GetWorkingDirectory(&bstrPath, &nRes), S_OK);
    CBstr path(bstrPath);
    EXPECT_EQ(Text(path.Get()), "/" + strDir);

    CTempDir local;
    WriteLocalFile(local.Path("small.txt"), "a few bytes");
    EXPECT_EQ(client->PutFile(Bstr(local.Path("small.txt")), Bstr("small.txt"), &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    EXPECT_EQ(ReadLocalFile(ServerPath(strDir + "/small.txt")), "a few bytes");

    // Large enough that the second thread sees it under way.
    const std::uint64_t nSize = 32u << 20;
    WritePatternFile(ServerPath(strDir + "/big.bin"), nSize);
    CSecondThread watcher(client.Get(), CSecondThread::EJob::Watch);
    EXPECT_EQ(client->GetFile(Bstr("big.bin"), Bstr(local.Path("big.bin")), &nRes), S_OK);
    watcher.Stop();
    EXPECT_EQ(nRes, 226);
    EXPECT_EQ(FileDigest(local.Path("big.bin")), FileDigest(ServerPath(strDir + "/big.bin")));
    EXPECT_FALSE(watcher.Midway().empty()) << "no figures seen while the download ran";
    unsigned int dwLastBytes = 0;
    for (const CSecondThread::SSample& s : watcher.Midway()) {
        EXPECT_GE(s.dwBytes, dwLastBytes);
        EXPECT_EQ(s.dwPercent, static_cast<unsigned int>(std::uint64_t(s.dwBytes) * 100 / nSize));
        dwLastBytes = s.dwBytes;
    }
    unsigned int dwPercent = 0, dwBytes = 0;
    EXPECT_EQ(client->GetTransferStatus(&dwPercent, &dwBytes), S_OK);
    EXPECT_EQ(dwPercent, 100u);
    EXPECT_EQ(dwBytes, nSize);

    {
        CSecondThread aborter(client.Get(), CSecondThread::EJob::Abort);
        EXPECT_EQ(client->GetFile(Bstr("big.bin"), Bstr(local.Path("again.bin")), &nRes), FTP_E_TRANSFER_ABORTED);
    }
    EXPECT_EQ(client->NoOperation(&nRes), S_OK);  // the session goes on after the abort
    EXPECT_EQ(nRes, 200);

    BSTR bstrList = nullptr;
    ASSERT_EQ(client->GetFileList(Bstr(""), &bstrList, &nRes), S_OK);
    CBstr list(bstrList);
    EXPECT_NE(Text(list.Get()).find("small.txt"), std::string::npos) << Text(list.Get());
    EXPECT_NE(Text(list.Get()).find("big.bin"), std::string::npos) << Text(list.Get());
    EXPECT_EQ(client->RenameFile(Bstr("small.txt"), Bstr("renamed.txt"), &nRes), S_OK);
    EXPECT_EQ(client->IfFileExist(Bstr("renamed.txt"), &nRes), S_OK);
    EXPECT_EQ(client->IfFileExist(Bstr("small.txt"), &nRes), FTP_E_FILE_NOT_FOUND);
    EXPECT_EQ(client->DeleteFile(Bstr("renamed.txt"), &nRes), S_OK);
    EXPECT_EQ(client->DeleteFile(Bstr("big.bin"), &nRes), S_OK);
    EXPECT_EQ(client->SetWorkingDirectory(Bstr("/"), &nRes), S_OK);
    EXPECT_EQ(client->RemoveDirectory(Bstr(strDir), &nRes), S_OK);
    EXPECT_EQ(client->Disconnect(), S_OK);
    EXPECT_EQ(client->IsConnected(), E_FAIL);
}

// Late binding as a scripting host does it: names to dispatch identifiers,
// arguments in VARIANTs, out-values by reference.
class CLateBound {
public:
    explicit CLateBound(IDispatch* pDispatch) : m_pDispatch(pDispatch) {}

    HRESULT IdOfName(const char* pszName, DISPID* pDispId) const
    {
        return DispatchIdOfName(m_pDispatch, pszName, pDispId);
    }
    // The arguments in parameter order; a method that fails comes back as
    // DISP_E_EXCEPTION with its result in *phrMethod.
    HRESULT Call(const char* pszName, std::vector<VARIANT> args, HRESULT* phrMethod = nullptr) const
    {
        return DispatchCall(m_pDispatch, pszName, std::move(args), phrMethod);
    }
    static VARIANT In(BSTR bstr) { return VarIn(bstr); }
    static VARIANT Out(int* pn) { return VarOut(pn); }
    static VARIANT Out(BSTR* pbstr) { return VarOut(pbstr); }

private:
    IDispatch* const m_pDispatch;
};

TEST_P(HostSession, RunsASessionLateBound)
{
    CRef<IDispatch> dispatch = CreateByProgId<IDispatch>(L"FtpClient.FtpClient.1", IID_IDispatch);
    ASSERT_TRUE(dispatch);
    CLateBound object(dispatch.Get());
    int nRes = 0;
    ASSERT_EQ(object.Call("Connect", {CLateBound::In(Bstr(m_server.strAddress)), CLateBound::Out(&nRes)}), S_OK);
    EXPECT_EQ(nRes, 220);
    ASSERT_EQ(object.Call("Login", {CLateBound::In(Bstr(m_server.strUser)), CLateBound::In(Bstr(m_server.strPassword)),
                                    CLateBound::Out(&nRes)}),
              S_OK);
    EXPECT_EQ(nRes, 230);
    EXPECT_EQ(object.Call("IsConnected", {}), S_OK);

    // IFtpClientEx's methods have names too, and the mode they set is the
    // Passive property of IFtpClient2.
    DISPID dispid = 0;
    EXPECT_EQ(object.IdOfName("GetFileSimple", &dispid), S_OK);
    EXPECT_EQ(dispid, 0x60030000);
    VARIANT mode;
    VariantInit(&mode);
    V_VT(&mode) = VT_I4;
    V_I4(&mode) = Passive() ? 1 : 0;
    EXPECT_EQ(object.Call("SetDataTransferMode", {mode}), S_OK);
    CRef<IFtpClient2> early;
    ASSERT_EQ(dispatch->QueryInterface(IID_IFtpClient2, early.ReceiveVoid()), S_OK);
    VARIANT_BOOL bPassive = 5;  // neither truth value
    EXPECT_EQ(early->get_Passive(&bPassive), S_OK);
    EXPECT_EQ(bPassive, Passive() ? VARIANT_TRUE : VARIANT_FALSE);

    BSTR bstrPath = nullptr;
    ASSERT_EQ(object.Call("GetWorkingDirectory", {CLateBound::Out(&bstrPath), CLateBound::Out(&nRes)}), S_OK);
    CBstr path(bstrPath);
    EXPECT_EQ(Text(path.Get()), "/");
    BSTR bstrList = nullptr;
    ASSERT_EQ(
        object.Call("GetFileList", {CLateBound::In(Bstr("known")), CLateBound::Out(&bstrList), CLateBound::Out(&nRes)}),
        S_OK);
    CBstr list(bstrList);
    EXPECT_EQ(nRes, 226);
    EXPECT_NE(Text(list.Get()).find("alpha.txt"), std::string::npos) << Text(list.Get());

    // A failing method reaches the late-bound caller as an exception that
    // carries its result code; pnRes holds the server's reply all the same.
    HRESULT hrMethod = S_OK;
    EXPECT_EQ(
        object.Call("SetWorkingDirectory", {CLateBound::In(Bstr("no-such-folder")), CLateBound::Out(&nRes)}, &hrMethod),
        DISP_E_EXCEPTION);
    EXPECT_EQ(hrMethod, FTP_E_FILE_NOT_FOUND);
    EXPECT_EQ(nRes, 550);
    EXPECT_EQ(object.Call("Disconnect", {}), S_OK);
    EXPECT_EQ(object.Call("IsConnected", {}, &hrMethod), DISP_E_EXCEPTION);
    EXPECT_EQ(hrMethod, E_FAIL);
}

// A scripting host, cscript, runs a VBScript session: out-values come back
// in the script's variables, and a failing method raises an error that
// carries its result code.
// A string literal of VBScript.
std::string HostScriptQuoted(const std::string& str)
{
    std::string strQuoted = "\"";
    for (char c : str)
        strQuoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return strQuoted + "\"";
}

class HostScript : public ::testing::TestWithParam<std::string> {
protected:
    static std::string Quoted(const std::string& str) { return HostScriptQuoted(str); }
};

TEST_P(HostScript, RunsASessionInVBScript)
{
    SRealServer server;
    ASSERT_TRUE(FindRealServer(GetParam(), &server)) << "the test run started no " << GetParam();
    CTempDir dir;
    const std::string strScript = dir.Path("session.vbs");
    WriteLocalFile(strScript,
                   "Dim ftp, res, folder, listing\r\n"
                   "Set ftp = CreateObject(\"FtpClient.FtpClient\")\r\n"
                   "ftp.Connect " +
                       Quoted(server.strAddress) +
                       ", res\r\n"
                       "WScript.Echo \"connect \" & res\r\n"
                       "ftp.Login " +
                       Quoted(server.strUser) + ", " + Quoted(server.strPassword) +
                       ", res\r\n"
                       "WScript.Echo \"login \" & res\r\n"
                       "ftp.GetWorkingDirectory folder, res\r\n"
                       "WScript.Echo \"folder \" & folder & \" \" & res\r\n"
                       "ftp.GetFileList \"known\", listing, res\r\n"
                       "WScript.Echo \"listed \" & (InStr(listing, \"alpha.txt\") > 0) & \" \" & res\r\n"
                       "On Error Resume Next\r\n"
                       "ftp.SetWorkingDirectory \"no-such-folder\", res\r\n"
                       "WScript.Echo \"failed \" & Hex(Err.Number) & \" \" & res\r\n"
                       "On Error GoTo 0\r\n"
                       "ftp.Disconnect\r\n");
    std::string strEchoed;
    ASSERT_EQ(RunScript(L"\"" + WindowsPath(strScript) + L"\"", &strEchoed), 0u);
    EXPECT_EQ(strEchoed,
              "connect 220\n"
              "login 230\n"
              "folder / 257\n"
              "listed True 226\n"
              "failed C0040603 550\n");
}

INSTANTIATE_TEST_SUITE_P(Servers, HostScript, ::testing::ValuesIn(RealServerNames()));

// Checksums from VBScript against ProFTPD: the server's hash of a file, a
// verified download of it, and the local file's hash by two algorithms.
TEST(HostScriptHash, HashesAndVerifiesInVBScript)
{
    SRealServer server;
    if (!FindRealServer("proftpd", &server))
        GTEST_SKIP() << "ProFTPD is not unpacked (tools/setup)";
    CTempDir dir;
    const std::string strScript = dir.Path("hash.vbs");
    const std::string strLocal = Narrow(WindowsPath(dir.Path("gamma.txt")));
    const std::string strRemote = "\"known/gamma with spaces.txt\"";
    WriteLocalFile(strScript,
                   "Dim ftp, res, hex\r\n"
                   "Set ftp = CreateObject(\"FtpClient.FtpClient\")\r\n"
                   "ftp.Connect " + HostScriptQuoted(server.strAddress) + ", res\r\n"
                   "ftp.Login " + HostScriptQuoted(server.strUser) + ", " + HostScriptQuoted(server.strPassword) + ", res\r\n"
                   "ftp.VerifyTransfers = True\r\n"
                   "WScript.Echo \"verify \" & ftp.VerifyTransfers\r\n"
                   "ftp.GetFile " + strRemote + ", " + HostScriptQuoted(strLocal) + ", res\r\n"
                   "WScript.Echo \"got \" & res\r\n"
                   "ftp.GetFileHash " + strRemote + ", \"\", hex, res\r\n"
                   "WScript.Echo \"server \" & hex & \" \" & res\r\n"
                   "ftp.HashLocalFile " + HostScriptQuoted(strLocal) + ", \"SHA-256\", hex\r\n"
                   "WScript.Echo \"local \" & hex\r\n"
                   "ftp.HashLocalFile " + HostScriptQuoted(strLocal) + ", \"CRC32\", hex\r\n"
                   "WScript.Echo \"crc \" & hex\r\n"
                   "ftp.Disconnect\r\n");
    std::string strEchoed;
    ASSERT_EQ(RunScript(L"\"" + WindowsPath(strScript) + L"\"", &strEchoed), 0u);
    EXPECT_EQ(strEchoed,
              "verify True\n"
              "got 226\n"
              "server 0cd0bf930677960951dda8588edcb6b293c0c3b26ef3ba72cddff4ddfc6822c7 213\n"
              "local 0cd0bf930677960951dda8588edcb6b293c0c3b26ef3ba72cddff4ddfc6822c7\n"
              "crc a5bb3071\n");
}

std::string HostParamName(const ::testing::TestParamInfo<HostParam>& info)
{
    return ServerTestName(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_passive" : "_active") +
           (std::get<2>(info.param) == EApartment::Single ? "_sta" : "_mta");
}

INSTANTIATE_TEST_SUITE_P(Servers, HostSession,
                         ::testing::Combine(::testing::ValuesIn(RealServerNames()), ::testing::Bool(),
                                            ::testing::Values(EApartment::Single, EApartment::Multi)),
                         HostParamName);

}  // namespace
