// The host string of Connect: whatever it is, a host string that is accepted
// holds a host within its limit and never a port 0; one that is refused says
// why, in a short line of printable text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FtpHostString.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    std::string strText(reinterpret_cast<const char*>(pData), nSize);
    SFtpHostString target;
    std::string strReason;
    const EHostString eHost = ftpparse::ParseHostString(strText.c_str(), &target, &strReason);
    if (eHost != EHostString::Ok) {
        if (strReason.empty() || strReason.size() > 200)
            std::abort();
        for (char c : strReason)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
                std::abort();
    }
    if (eHost == EHostString::Ok) {
        if (target.strHost.size() > ftpparse::kMaxHostName || target.nPort == 0)
            std::abort();
        if (target.bHasFingerprint && target.eSecurity == EFtpSecurity::Plain)
            std::abort();
        if (!target.bUrl && (target.eMode != EFtpModeOption::None || target.eSecurity != EFtpSecurity::Plain))
            std::abort();
    }
    return 0;
}
