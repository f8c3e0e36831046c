// Several threads on one engine. These suites also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "EngineTestUtil.h"

using namespace fake;

namespace {

const std::string kGreeting = "220 ready\r\n";

TEST(Connect, OnAConnectedEngineReturnsAtOnceWhileAnotherThreadHoldsIt)
{
    CFakeFtpServer srv({Send(kGreeting), Read("NOOP"), Pause(2000), Send("200 ok\r\n")});
    CTestFtpAPI ftp;
    int nRes = 0;
    ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
    std::atomic<bool> bNoopDone{false};
    std::thread worker([&] {
        int n = 0;
        EXPECT_EQ(ftp.NoOperation(&n), S_OK);
        bNoopDone = true;
    });
    plat::SleepMs(300);
    int nCaller = 1234;
    EXPECT_EQ(ftp.Connect(srv.Address().c_str(), &nCaller), FTP_E_ALREADY_CONNECTED);
    EXPECT_FALSE(bNoopDone);
    EXPECT_EQ(nCaller, 1234);
    worker.join();
    EXPECT_EQ(ftp.IsConnected(), S_OK);
}

}  // namespace
