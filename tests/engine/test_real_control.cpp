// The control connection against real servers.
#include <gtest/gtest.h>

#include "EngineTestUtil.h"
#include "RealServers.h"

namespace {

// Only looks up the server; connecting is left to the test, since that is what it checks.
class RealControl : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (!FindRealServer(GetParam(), &m_server))
            FAIL() << "the test run started no " << GetParam();
    }
    SRealServer m_server;
};

TEST_P(RealControl, ConnectsExchangesACommandAndDisconnects)
{
    CTestFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(m_server.strAddress.c_str(), &nRes), S_OK);
    EXPECT_EQ(nRes, 220);
    ASSERT_EQ(ftp.Login(m_server.strUser.c_str(), m_server.strPassword.c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.SendCommand("NOOP", &nRes), S_OK);
    EXPECT_EQ(nRes, 200);
    EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
    // The refused second Connect must leave the open session alone, as the successful Disconnect
    // after it shows.
    EXPECT_EQ(ftp.Connect(m_server.strAddress.c_str(), &nRes), FTP_E_ALREADY_CONNECTED);
    EXPECT_EQ(ftp.Disconnect(), S_OK);
    EXPECT_EQ(ftp.IsConnected(), E_FAIL);
    // And again on the same engine.
    ASSERT_EQ(ftp.Connect(m_server.strAddress.c_str(), &nRes), S_OK);
    EXPECT_EQ(ftp.Disconnect(), S_OK);
}

// The server's name is used unchanged as the test's name, so it may hold only letters, digits and
// underscores, or GoogleTest rejects it.
INSTANTIATE_TEST_SUITE_P(Servers, RealControl, ::testing::ValuesIn(RealServerNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
