// The samples the documents show, run as their readers run them: the C++
// hosts of samples/hosts (built with the command docs/hosts.md gives) and
// its VBScript through cscript, against the real servers, with the output
// the text promises. And the result codes' enum that the type library gives
// hosts, name for name the engine's.
#include <algorithm>

#include "EngineTestUtil.h"
#include "FtpResult.h"
#include "ModuleTestUtil.h"
#include "RealServerTest.h"
#include "platform/Tls.h"

namespace {

// A program built from samples/hosts, or a script there.
std::wstring Sample(const char* pszProgram) { return WindowsPath(std::string(FTPTEST_HOST_SAMPLES) + "/" + pszProgram); }
std::wstring Script(const char* pszScript)
{
    return WindowsPath(std::string(FTPTEST_HOST_SAMPLE_SOURCES) + "/" + pszScript);
}

// Runs a sample with the password in FTP_PASSWORD (none when empty); its exit
// code, and in *pstrOutput what it printed, with LF line ends.
DWORD RunSample(const std::wstring& strCommandLine, const std::string& strPassword, std::string* pstrOutput)
{
    SetEnvironmentVariableW(L"FTP_PASSWORD", strPassword.empty() ? nullptr : Wide(strPassword).c_str());
    CTempDir dir;
    const std::string strOutput = dir.Path("output.txt");
    const DWORD dwExit = RunProgram(strCommandLine, WindowsPath(strOutput));
    SetEnvironmentVariableW(L"FTP_PASSWORD", nullptr);
    *pstrOutput = ReadLocalFile(strOutput);
    pstrOutput->erase(std::remove(pstrOutput->begin(), pstrOutput->end(), '\r'), pstrOutput->end());
    return dwExit;
}

std::wstring Quoted(const std::string& str) { return L"\"" + Wide(str) + L"\""; }

std::vector<std::string> SampleServers()
{
    std::vector<std::string> names = {"pyftpdlib", "vsftpd"};
    if (plat::TlsAvailable())
        names.push_back("pyftpdlib-tls");
    return names;
}

class DocSample : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ASSERT_TRUE(FindRealServer(GetParam(), &m_server)); }
    SRealServer m_server;
};

// hosts.md "From C++" and the README: the session prints what its comments say.
TEST_P(DocSample, SessionDownloadsAsDocumented)
{
    CTempDir dir;
    const std::string strLocal = dir.Path("alpha.txt");
    std::string strOut;
    const DWORD dwExit = RunSample(Sample("session.exe") + L" " + Quoted(m_server.strAddress) + L" " +
                                       Wide(m_server.strUser) + L" known/alpha.txt " + Quoted(strLocal),
                                   m_server.strPassword, &strOut);
    EXPECT_EQ(dwExit, 0u) << strOut;
    EXPECT_EQ(strOut,
              "Connect: 0x00000000, nRes 220\n"
              "Login: 0x00000000, nRes 230\n"
              "GetFile: 0x00000000, nRes 226\n"
              "GetWorkingDirectory: /, nRes 257\n");
    EXPECT_EQ(ReadLocalFile(strLocal), ReadLocalFile(m_server.strRoot + "/known/alpha.txt"));
    EXPECT_EQ(strOut.find(m_server.strPassword), std::string::npos);
}

// Without FTP_PASSWORD the log-in is refused before anything is sent, as the comment says.
TEST_P(DocSample, SessionWithoutAPasswordIsRefused)
{
    CTempDir dir;
    std::string strOut;
    const DWORD dwExit = RunSample(Sample("session.exe") + L" " + Quoted(m_server.strAddress) + L" " +
                                       Wide(m_server.strUser) + L" known/alpha.txt " + Quoted(dir.Path("a")),
                                   "", &strOut);
    EXPECT_EQ(dwExit, 1u);
    EXPECT_EQ(strOut,
              "Connect: 0x00000000, nRes 220\n"
              "Login: 0x80070057, nRes -400004\n");  // and no folder: not logged in
}

// hosts.md "Progress and abort": the second thread's loop, and the last figures.
TEST_P(DocSample, ProgressWatchesADownload)
{
    CTempDir dir;
    const std::string strLocal = dir.Path("gamma.txt");
    std::string strOut;
    const DWORD dwExit = RunSample(Sample("progress.exe") + L" " + Quoted(m_server.strAddress) + L" " +
                                       Wide(m_server.strUser) + L" \"known/gamma with spaces.txt\" " + Quoted(strLocal),
                                   m_server.strPassword, &strOut);
    EXPECT_EQ(dwExit, 0u) << strOut;
    EXPECT_EQ(strOut,
              "GetFile: 0x00000000, nRes 226\n"
              "GetTransferStatus: 100 %, 10000 bytes\n");
    EXPECT_EQ(ReadLocalFile(strLocal).size(), 10000u);
}

// hosts.md "Events and properties": the sink, advised for the download,
// hears its commands, replies and progress on the thread that downloads.
TEST_P(DocSample, EventsTraceADownload)
{
    CTempDir dir;
    const std::string strLocal = dir.Path("gamma.txt");
    std::string strOut;
    const DWORD dwExit = RunSample(Sample("events.exe") + L" " + Quoted(m_server.strAddress) + L" " +
                                       Wide(m_server.strUser) + L" \"known/gamma with spaces.txt\" " + Quoted(strLocal),
                                   m_server.strPassword, &strOut);
    EXPECT_EQ(dwExit, 0u) << strOut;
    for (const std::string& strLine :
         {std::string("> TYPE I\n"), std::string("> RETR known/gamma with spaces.txt\n"), std::string("\n< 226"),
          std::string("GetFile: 0x00000000, nRes 226, 2 or more progress events, the last at 10000 bytes\n")})
        EXPECT_NE(strOut.find(strLine), std::string::npos) << strLine << " in\n" << strOut;
    EXPECT_EQ(strOut.find(m_server.strPassword), std::string::npos);
    EXPECT_NE(strOut.find("LastReplyText: 226"), std::string::npos) << strOut;
    EXPECT_EQ(ReadLocalFile(strLocal).size(), 10000u);
}

// hosts.md "The listing, entry by entry": one line per entry, then the end.
TEST_P(DocSample, ListingWalksTheEntries)
{
    std::string strOut;
    const DWORD dwExit = RunSample(Sample("listing.exe") + L" " + Quoted(m_server.strAddress) + L" " +
                                       Wide(m_server.strUser) + L" known",
                                   m_server.strPassword, &strOut);
    EXPECT_EQ(dwExit, 0u) << strOut;
    for (const char* pszLine : {"file 1234 alpha.txt\n", "file 0 beta.bin\n", "file 10000 gamma with spaces.txt\n"})
        EXPECT_NE(strOut.find(pszLine), std::string::npos) << pszLine << " in\n" << strOut;
    EXPECT_NE(strOut.find("\nfolder "), std::string::npos) << strOut;
    EXPECT_NE(strOut.find(" sub\n"), std::string::npos) << strOut;
    const std::string strEnd = "status 1: 0x00000000\n";
    ASSERT_GE(strOut.size(), strEnd.size());
    EXPECT_EQ(strOut.substr(strOut.size() - strEnd.size()), strEnd);
}

// hosts.md "From a scripting language" and the README: what the comments say.
TEST_P(DocSample, ScriptPrintsWhatTheCommentsSay)
{
    std::string strOut;
    SetEnvironmentVariableW(L"FTP_PASSWORD", Wide(m_server.strPassword).c_str());
    const DWORD dwExit = RunScript(L"\"" + Script("session.vbs") + L"\" " + Quoted(m_server.strAddress) + L" " +
                                       Wide(m_server.strUser),
                                   &strOut);
    SetEnvironmentVariableW(L"FTP_PASSWORD", nullptr);
    EXPECT_EQ(dwExit, 0u) << strOut;
    EXPECT_EQ(strOut, "/ 257\nC0040603 550\n");
}

// hosts.md and the README, "Resume, large files, file times": a download
// broken at 4000 bytes goes on to the whole file, from C++ and from VBScript.
TEST_P(DocSample, ResumeContinuesADownloadFromCppAndVbscript)
{
    const std::string strRemote = "known/gamma with spaces.txt";
    const std::string strWhole = ReadLocalFile(m_server.strRoot + "/" + strRemote);
    ASSERT_EQ(strWhole.size(), 10000u);
    CTempDir dir;
    const std::string strLocal = dir.Path("gamma.txt");
    WriteLocalFile(strLocal, strWhole.substr(0, 4000));
    std::string strOut;
    DWORD dwExit = RunSample(Sample("resume.exe") + L" " + Quoted(m_server.strAddress) + L" " + Wide(m_server.strUser) +
                                 L" " + Quoted(strRemote) + L" " + Quoted(strLocal),
                             m_server.strPassword, &strOut);
    EXPECT_EQ(dwExit, 0u) << strOut;
    EXPECT_EQ(strOut, "size 10000, 0x00000000, 10000 of 10000 bytes, 100%, time read\n");
    EXPECT_TRUE(ReadLocalFile(strLocal) == strWhole);

    WriteLocalFile(strLocal, strWhole.substr(0, 4000));
    SetEnvironmentVariableW(L"FTP_PASSWORD", Wide(m_server.strPassword).c_str());
    dwExit = RunScript(L"\"" + Script("resume.vbs") + L"\" " + Quoted(m_server.strAddress) + L" " +
                           Wide(m_server.strUser) + L" " + Quoted(strRemote) + L" " + Quoted(strLocal),
                       &strOut);
    SetEnvironmentVariableW(L"FTP_PASSWORD", nullptr);
    EXPECT_EQ(dwExit, 0u) << strOut;
    EXPECT_EQ(strOut, "10000 213\n10000 10000 100\nDate 213\n");
    EXPECT_TRUE(ReadLocalFile(strLocal) == strWhole);
}

// hosts.md "Operations that return at once": a script starts a download
// and waits for it in slices of half a second; the results are kept for it.
TEST_P(DocSample, AScriptStartsADownloadAndWaitsForIt)
{
    const std::string strRemote = "known/gamma with spaces.txt";
    const std::string strWhole = ReadLocalFile(m_server.strRoot + "/" + strRemote);
    CTempDir dir;
    const std::string strLocal = dir.Path("gamma.txt");
    std::string strOut;
    SetEnvironmentVariableW(L"FTP_PASSWORD", Wide(m_server.strPassword).c_str());
    const DWORD dwExit = RunScript(L"\"" + Script("async.vbs") + L"\" " + Quoted(m_server.strAddress) + L" " +
                                       Wide(m_server.strUser) + L" " + Quoted(strRemote) + L" " + Quoted(strLocal),
                                   &strOut);
    SetEnvironmentVariableW(L"FTP_PASSWORD", nullptr);
    EXPECT_EQ(dwExit, 0u) << strOut;
    // Any "at ..." lines depend on how fast it went; the last one does not.
    const std::size_t nLast = strOut.rfind("ended ");
    ASSERT_NE(nLast, std::string::npos) << strOut;
    EXPECT_EQ(strOut.substr(nLast), "ended 0 226 " + std::to_string(strWhole.size()) + "\n");
    EXPECT_TRUE(ReadLocalFile(strLocal) == strWhole);
}

// hosts.md "Resume, large files, file times": the C++ sample's loop tries
// again after any failure a retry can cure (here a 426), and the attempt
// goes on from what the last one got, though there was no local file at first.
TEST(DocSampleResume, RetriesACutDownloadFromWhereItStopped)
{
    using namespace fake;
    const std::string strData = PatternBytes(10000, 31);
    CFakeFtpServer srv({Send("220 ready\r\n"), Reply("USER me", "331 Password.\r\n"),
                        Reply("PASS secret", "230 In.\r\n"), Reply("FEAT", "211 End\r\n"),
                        Reply("TYPE I", "200 Binary.\r\n"), Reply("SIZE f", "213 10000\r\n"),
                        // The first attempt, from byte 0: cut after 4000 bytes.
                        Reply("SIZE f", "213 10000\r\n"), Passive(),
                        Transfer("RETR f", strData.substr(0, 4000), "150 Opening.\r\n",
                                 "426 Connection closed; transfer aborted.\r\n"),
                        // The second, on the same connection: the rest.
                        Reply("SIZE f", "213 10000\r\n"), Passive(), Reply("REST 4000", "350 Restarting.\r\n"),
                        Transfer("RETR f", strData.substr(4000)), Reply("MDTM f", "213 20261225103000\r\n"),
                        Reply("QUIT", "221 Bye.\r\n")});
    CTempDir dir;
    const std::string strLocal = dir.Path("f");
    std::string strOut;
    const DWORD dwExit = RunSample(Sample("resume.exe") + L" " + Quoted(srv.Address()) + L" me f " + Quoted(strLocal),
                                   "secret", &strOut);
    EXPECT_EQ(dwExit, 0u) << strOut;
    EXPECT_EQ(strOut, "size 10000, 0x00000000, 10000 of 10000 bytes, 100%, time read\n");
    EXPECT_TRUE(ReadLocalFile(strLocal) == strData);
    srv.Finish();
    EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
}

// hosts.md "Checksums and verified transfers": a verified download, then
// the server's SHA-256 (where it has one) beside the local file's, from C++
// and from VBScript. Servers without checksums verify by size.
struct SChecksumRun {
    std::string strCpp, strScript;
};

SChecksumRun RunChecksumSamples(const SRealServer& server)
{
    const std::string strRemote = "known/gamma with spaces.txt";
    CTempDir dir;
    const std::string strLocal = dir.Path("gamma.txt");
    SChecksumRun run;
    DWORD dwExit = RunSample(Sample("checksum.exe") + L" " + Quoted(server.strAddress) + L" " + Wide(server.strUser) +
                                 L" " + Quoted(strRemote) + L" " + Quoted(strLocal),
                             server.strPassword, &run.strCpp);
    EXPECT_EQ(dwExit, 0u) << run.strCpp;
    EXPECT_TRUE(ReadLocalFile(strLocal) == ReadLocalFile(server.strRoot + "/" + strRemote));
    SetEnvironmentVariableW(L"FTP_PASSWORD", Wide(server.strPassword).c_str());
    dwExit = RunScript(L"\"" + Script("checksum.vbs") + L"\" " + Quoted(server.strAddress) + L" " +
                           Wide(server.strUser) + L" " + Quoted(strRemote) + L" " + Quoted(strLocal),
                       &run.strScript);
    SetEnvironmentVariableW(L"FTP_PASSWORD", nullptr);
    EXPECT_EQ(dwExit, 0u) << run.strScript;
    return run;
}

const char kGammaSha256[] = "0cd0bf930677960951dda8588edcb6b293c0c3b26ef3ba72cddff4ddfc6822c7";

TEST_P(DocSample, ChecksumVerifiesBySizeWhereTheServerHasNone)
{
    const SChecksumRun run = RunChecksumSamples(m_server);
    EXPECT_EQ(run.strCpp, std::string("GetFile 0x00000000, GetFileHash 0xC0040545, not compared\nserver -\nlocal ") +
                              kGammaSha256 + "\n");
    EXPECT_EQ(run.strScript, std::string("got 226\nserver none C0040545\nlocal ") + kGammaSha256 + "\n");
}

TEST(DocSampleChecksum, ProftpdGivesTheLocalFilesHash)
{
    SRealServer server;
    if (!FindRealServer("proftpd", &server))
        GTEST_SKIP() << "ProFTPD is not unpacked (tools/setup)";
    const SChecksumRun run = RunChecksumSamples(server);
    EXPECT_EQ(run.strCpp, std::string("GetFile 0x00000000, GetFileHash 0x00000000, same\nserver ") + kGammaSha256 +
                              "\nlocal " + kGammaSha256 + "\n");
    EXPECT_EQ(run.strScript, std::string("got 226\nserver ") + kGammaSha256 + "\nlocal " + kGammaSha256 + "\n");
}

// hosts.md "Whole folders": the nightly backup sends the folder, leaves the
// excluded file, and a second run sends nothing.
TEST_P(DocSample, BackupMirrorsAFolderUpAndASecondRunSendsNothing)
{
    CTempDir dir;
    WriteLocalFile(dir.Path("a.txt"), "alpha");
    WriteLocalFile(dir.Path("skip.tmp"), "temporary");
    CreateDirectoryW(WindowsPath(dir.Path("sub")).c_str(), nullptr);
    WriteLocalFile(dir.Path("sub/b.txt"), "beta and more");
    const std::string strRemote = "backup-" + ServerTestName(GetParam()) + "-" + std::to_string(plat::MonotonicMs());
    const std::wstring strCommand = L"\"" + Script("backup.vbs") + L"\" " + Quoted(m_server.strAddress) + L" " +
                                    Wide(m_server.strUser) + L" " + Quoted(dir.Path("").substr(0, dir.Path("").size() - 1)) +
                                    L" " + Quoted(strRemote);
    for (const char* pszExpected : {"sent a.txt\nmade sub\nsent sub/b.txt\n2 sent, 18 bytes, 0 failed\n",
                                    "0 sent, 0 bytes, 0 failed\n"}) {
        std::string strOut;
        SetEnvironmentVariableW(L"FTP_PASSWORD", Wide(m_server.strPassword).c_str());
        const DWORD dwExit = RunScript(strCommand, &strOut);
        SetEnvironmentVariableW(L"FTP_PASSWORD", nullptr);
        EXPECT_EQ(dwExit, 0u) << strOut;
        EXPECT_EQ(strOut, pszExpected);
    }
    EXPECT_EQ(ReadLocalFile(m_server.strRoot + "/" + strRemote + "/sub/b.txt"), "beta and more");
    EXPECT_FALSE(LocalPathExists(m_server.strRoot + "/" + strRemote + "/skip.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Servers, DocSample, ::testing::ValuesIn(SampleServers()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return ServerTestName(info.param); });

TEST(DocSampleScript, RefusesToStartWithoutAPassword)
{
    std::string strOut;
    SetEnvironmentVariableW(L"FTP_PASSWORD", nullptr);
    EXPECT_EQ(RunScript(L"\"" + Script("session.vbs") + L"\" 127.0.0.1:1 me", &strOut), 2u);
    EXPECT_EQ(strOut, "set FTP_PASSWORD to the password of me\n");
}

// hosts.md "FTPS and connection URLs": a pinned server, and one whose
// certificate is refused.
TEST(DocSampleFtps, ConnectsPinnedAndReportsARefusal)
{
    const std::string strUrl = RealServerValue("PYFTPDLIB_TLS_SELFSIGNED_URL");
    const std::string strPin = RealServerValue("TLS_PIN_SELFSIGNED");
    if (!plat::TlsAvailable() || strUrl.empty())
        GTEST_SKIP() << "no TLS servers in this run";
    const std::string strUser = RealServerValue("PYFTPDLIB_TLS_SELFSIGNED_USER");
    const std::string strPassword = RealServerValue("PYFTPDLIB_TLS_SELFSIGNED_PASSWORD");
    std::string strOut;
    EXPECT_EQ(RunSample(Sample("ftps.exe") + L" " + Quoted(strUrl + "?fingerprint=" + strPin) + L" " + Wide(strUser),
                        strPassword, &strOut),
              0u)
        << strOut;
    EXPECT_EQ(strOut,
              "Connect: 0x00000000, res 220\n"
              "Login: 0x00000000, res 230\n"
              "NoOperation: 0x00000000, res 200\n");
    EXPECT_EQ(RunSample(Sample("ftps.exe") + L" " + Quoted(strUrl) + L" " + Wide(strUser), strPassword, &strOut), 1u);
    EXPECT_EQ(strOut,
              "Connect: 0xC0040542, res 234\n"
              "refused: " + strPin + ", subject CN=localhost\n");
}

// The same from VBScript: the refused certificate, and the URL that pins it,
// which then connects.
TEST(DocSampleFtps, ScriptShowsTheRefusedCertificate)
{
    const std::string strUrl = RealServerValue("PYFTPDLIB_TLS_SELFSIGNED_URL");
    const std::string strPin = RealServerValue("TLS_PIN_SELFSIGNED");
    if (!plat::TlsAvailable() || strUrl.empty())
        GTEST_SKIP() << "no TLS servers in this run";
    std::string strOut;
    EXPECT_EQ(RunScript(L"\"" + Script("certificate.vbs") + L"\" " + Quoted(strUrl), &strOut), 0u);
    EXPECT_EQ(strOut, "refused: " + strPin + ", subject CN=localhost\n"
                      "once checked, connect to " + strUrl + "?fingerprint=" + strPin + "\n");
    EXPECT_EQ(RunScript(L"\"" + Script("certificate.vbs") + L"\" " + Quoted(strUrl + "?fingerprint=" + strPin), &strOut),
              0u);
    EXPECT_EQ(strOut, "connected: " + strPin + "\n");
}

// hosts.md "Through a proxy": the C++ and VBScript sessions through Dante to
// the server that takes nothing else, and a refusal with the proxy's reason.
TEST(DocSampleProxy, ConnectsThroughTheProxyAndShowsItsRefusal)
{
    SRealServer server;
    ASSERT_TRUE(FindRealServer("proxied", &server)) << "the test run started no proxied server";
    const std::string strProxy = RealServerValue("DANTE_AUTH_URL");
    const std::string strBad = RealServerValue("DANTE_AUTH_BAD_URL");
    ASSERT_FALSE(strProxy.empty());
    const std::wstring strArgs = L" " + Quoted(server.strHostPort) + L" " + Wide(server.strUser);
    std::string strOut;
    SetEnvironmentVariableW(L"FTP_PROXY", Wide(strProxy).c_str());
    EXPECT_EQ(RunSample(Sample("proxy.exe") + strArgs, server.strPassword, &strOut), 0u) << strOut;
    EXPECT_EQ(strOut,
              "Connect: 0x00000000, res 220\n"
              "Login: 0x00000000, res 230\n"
              "GetFileList: 0x00000000, res 226\n");
    SetEnvironmentVariableW(L"FTP_PASSWORD", Wide(server.strPassword).c_str());
    EXPECT_EQ(RunScript(L"\"" + Script("proxy.vbs") + L"\"" + strArgs, &strOut), 0u) << strOut;
    EXPECT_EQ(strOut, "connected 220\nlisted 226\n");
    SetEnvironmentVariableW(L"FTP_PROXY", Wide(strBad).c_str());
    EXPECT_EQ(RunScript(L"\"" + Script("proxy.vbs") + L"\"" + strArgs, &strOut), 1u) << strOut;
    EXPECT_EQ(strOut, "proxy: the SOCKS5 proxy refused the user and password\n");
    SetEnvironmentVariableW(L"FTP_PASSWORD", nullptr);
    EXPECT_EQ(RunSample(Sample("proxy.exe") + strArgs, server.strPassword, &strOut), 1u) << strOut;
    EXPECT_EQ(strOut,
              "Connect: 0xC0040549, res 0\n"
              "proxy: the SOCKS5 proxy refused the user and password\n");
    SetEnvironmentVariableW(L"FTP_PROXY", nullptr);
    EXPECT_EQ(strOut.find(RealServerValue("DANTE_AUTH_PASSWORD")), std::string::npos);
}

// The enum FtpResultCode of the type library: every code by its engine name.
TEST(ResultEnum, TheTypeLibraryNamesEveryCodeAsTheEngineDoes)
{
    CRef<ITypeLib> lib;
    ASSERT_EQ(LoadTypeLibEx(LibraryPath().c_str(), REGKIND_NONE, lib.Receive()), S_OK);
    CRef<ITypeInfo> info;
    MEMBERID memid = 0;
    USHORT cFound = 1;
    wchar_t szName[] = L"FtpResultCode";
    ASSERT_EQ(lib->FindName(szName, 0, info.Receive(), &memid, &cFound), S_OK);
    ASSERT_EQ(cFound, 1);
    TYPEATTR* pAttr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&pAttr), S_OK);
    EXPECT_EQ(pAttr->typekind, TKIND_ENUM);
    const UINT cVars = pAttr->cVars;
    info->ReleaseTypeAttr(pAttr);
    UINT cCodes = 0;
    for (UINT i = 0; i < cVars; ++i) {
        VARDESC* pVar = nullptr;
        ASSERT_EQ(info->GetVarDesc(i, &pVar), S_OK);
        BSTR bstrName = nullptr;
        EXPECT_EQ(info->GetDocumentation(pVar->memid, &bstrName, nullptr, nullptr, nullptr), S_OK);
        const std::string strName = bstrName ? Narrow(bstrName) : "";
        SysFreeString(bstrName);
        ASSERT_EQ(pVar->varkind, VAR_CONST);
        ASSERT_EQ(V_VT(pVar->lpvarValue), VT_I4) << strName;
        const HRESULT hr = V_I4(pVar->lpvarValue);
        const char* pszEngineName = FtpResultName(hr);
        EXPECT_EQ(pszEngineName ? pszEngineName : "(none)", strName);
        info->ReleaseVarDesc(pVar);
        ++cCodes;
    }
    // Every FTP_ code the engine names: none left out.
    UINT cEngineCodes = 0;
    for (std::uint32_t n = 0x00040000; n < 0x00041000; ++n) {
        for (std::uint32_t severity : {0x00000000u, 0xC0000000u}) {
            const char* psz = FtpResultName(static_cast<HRESULT>(n | severity));
            cEngineCodes += psz && std::string(psz).rfind("FTP_", 0) == 0;
        }
    }
    EXPECT_EQ(cCodes, cEngineCodes);
}

}  // namespace
