// The suites' main: the network is started once for the whole process, so
// test fixtures may open sockets before any engine exists.
#include <gtest/gtest.h>

#include "EngineTestUtil.h"
#include "RealServers.h"
#include "platform/Platform.h"

int main(int argc, char** argv)
{
    plat::NetStartup();
    TrustTestCa(TestCaFile());
    ::testing::InitGoogleTest(&argc, argv);
    int nResult = RUN_ALL_TESTS();
    plat::NetCleanup();
    return nResult;
}
