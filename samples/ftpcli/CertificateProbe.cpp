#include "CertificateProbe.h"

#include "FtpAPI.h"

bool ReadServerCertificate(const std::string& strHost, std::string* pstrPin, std::string* pstrSubject)
{
    CFtpAPI probe;
    int nRes = 0;
    std::uint8_t ab[plat::kTlsPinSize];
    // Only a refusal is of use here: a connection that is made sends nothing and is dropped.
    if (probe.Connect(strHost.c_str(), &nRes) == S_OK || !probe.ServerCertificate(ab, *pstrSubject))
        return false;
    static const char kHex[] = "0123456789ABCDEF";
    *pstrPin = "SHA256:";
    for (std::size_t i = 0; i < sizeof ab; ++i) {
        *pstrPin += kHex[ab[i] >> 4];
        *pstrPin += kHex[ab[i] & 15];
        if (i + 1 < sizeof ab)
            *pstrPin += ':';
    }
    return true;
}
