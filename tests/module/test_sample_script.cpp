// The VBScript sample runs as it stands through cscript against pyftpdlib:
// every call's pnRes, and the error a failing call raises, in its output.
#include "ModuleTestUtil.h"
#include "RealServerTest.h"
#include "platform/Tls.h"

namespace {

class SampleScript : public ::testing::TestWithParam<std::string> {};

// Plain, and over TLS where the build has it (the host string is a URL then).
TEST_P(SampleScript, RunsAWholeSession)
{
    SRealServer server;
    ASSERT_TRUE(FindRealServer(GetParam(), &server));
    // The password goes by the environment, as the sample asks.
    SetEnvironmentVariableW(L"FTP_PASSWORD", Wide(server.strPassword).c_str());
    std::string strEchoed;
    const DWORD dwExit = RunScript(L"\"" + WindowsPath(FTPTEST_SAMPLE_SCRIPT) + L"\" " + Wide(server.strAddress) +
                                       L" " + Wide(server.strUser) + L" sample-script",
                                   &strEchoed);
    SetEnvironmentVariableW(L"FTP_PASSWORD", nullptr);
    ASSERT_EQ(dwExit, 0u);
    EXPECT_EQ(strEchoed,
              "Connect 220\n"
              "Login 230\n"
              "CreateDirectory 257\n"
              "PutFile 226\n"
              "GetFileList 226\n"
              "  listed hello.txt: True\n"
              "GetFileSize 226\n"
              "  size: 22\n"
              "GetFile 226\n"
              "  same bytes back: True\n"
              "RenameFile 250\n"
              "DeleteFile 250\n"
              "DeleteFile again 550 failed 0xC0040603\n"
              "RemoveDirectory 250\n"
              "Disconnect\n");
    EXPECT_EQ(strEchoed.find(server.strPassword), std::string::npos);
}

// A named user without FTP_PASSWORD: the script refuses to start rather
// than send the variable's unexpanded name as the password.
TEST(SampleScriptArguments, RefusesAUserWithoutAPassword)
{
    SRealServer server;
    ASSERT_TRUE(FindRealServer("pyftpdlib", &server));
    SetEnvironmentVariableW(L"FTP_PASSWORD", nullptr);
    std::string strEchoed;
    const DWORD dwExit = RunScript(L"\"" + WindowsPath(FTPTEST_SAMPLE_SCRIPT) + L"\" " + Wide(server.strAddress) +
                                       L" " + Wide(server.strUser),
                                   &strEchoed);
    EXPECT_EQ(dwExit, 2u);
    EXPECT_EQ(strEchoed, "ftp-session.vbs: set FTP_PASSWORD to the password of " + server.strUser + "\n");
    // Without arguments: the usage, FOLDER included.
    EXPECT_EQ(RunScript(L"\"" + WindowsPath(FTPTEST_SAMPLE_SCRIPT) + L"\"", &strEchoed), 2u);
    EXPECT_EQ(strEchoed, "usage: cscript //nologo ftp-session.vbs HOST[:PORT] [USER] [FOLDER]\n");
}

std::vector<std::string> SampleServers()
{
    std::vector<std::string> names = {"pyftpdlib"};
    if (plat::TlsAvailable())
        names.push_back("pyftpdlib-tls");
    return names;
}

INSTANTIATE_TEST_SUITE_P(Servers, SampleScript, ::testing::ValuesIn(SampleServers()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return ServerTestName(info.param); });

}  // namespace
