#include "EngineTestUtil.h"

std::uint16_t ClosedPort()
{
    plat::CSocket s(plat::SockCreateTcp());
    std::uint16_t nPort = 0;
    plat::SockBind(s.Get(), plat::InetAddr("127.0.0.1"), 0);
    plat::SockGetLocalAddress(s.Get(), nullptr, &nPort);
    return nPort;  // closing the unlistened socket leaves the port refusing connections
}
