// The host string of Connect: whatever it is, a host string that is accepted
// holds a host within its limit and never a port 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FtpHostString.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    std::string strText(reinterpret_cast<const char*>(pData), nSize);
    SFtpHostString target;
    if (ftpparse::ParseHostString(strText.c_str(), &target) == EHostString::Ok) {
        if (target.strHost.size() > ftpparse::kMaxHostName || target.nPort == 0)
            std::abort();
        if (target.bHasFingerprint && target.eSecurity == EFtpSecurity::Plain)
            std::abort();
        if (!target.bUrl && (target.eMode != EFtpModeOption::None || target.eSecurity != EFtpSecurity::Plain))
            std::abort();
    }
    return 0;
}
