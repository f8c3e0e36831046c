// Helpers the engine tests share.
#pragma once

#include <string>

#include "FakeFtpServer.h"
#include "FtpAPI.h"

// The engine with its primitives opened up for the tests.
class CTestFtpAPI : public CFtpAPI {
public:
    using CFtpAPI::ReceiveData;
    using CFtpAPI::ReceiveLine;
    using CFtpAPI::SendCommand;
    using CFtpAPI::SendCommandGetText;
    using CFtpAPI::SendData;
};

// A port on 127.0.0.1 where nothing listens.
std::uint16_t ClosedPort();

// Elapsed milliseconds of a call, for checks that an operation waited out a
// time-out (never for speed).
template <class F>
std::uint64_t MillisecondsOf(F f)
{
    std::uint64_t nStart = plat::MonotonicMs();
    f();
    return plat::MonotonicMs() - nStart;
}
