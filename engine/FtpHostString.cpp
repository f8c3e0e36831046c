#include "FtpHostString.h"

#include <cstring>
#include <string_view>

namespace ftpparse {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

int HexValue(char c)
{
    c = Lower(c);
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

namespace {

// "SHA256:" and 64 hexadecimal digits, colons allowed between them.
bool ParseFingerprint(std::string_view s, std::uint8_t (&ab)[32])
{
    static constexpr std::string_view kPrefix = "SHA256:";
    if (s.size() < kPrefix.size() || !EqualsNoCase(s.substr(0, kPrefix.size()), kPrefix))
        return false;
    std::size_t nDigits = 0;
    for (char c : s.substr(kPrefix.size())) {
        if (c == ':')
            continue;
        const int v = HexValue(c);
        if (v < 0 || nDigits == 64)
            return false;
        ab[nDigits / 2] = static_cast<std::uint8_t>(nDigits % 2 == 0 ? v << 4 : ab[nDigits / 2] | v);
        ++nDigits;
    }
    return nDigits == 64;
}

bool ParseOption(std::string_view option, SFtpHostString* pOut)
{
    const std::size_t nEquals = option.find('=');
    if (nEquals == std::string_view::npos)
        return false;
    const std::string_view name = option.substr(0, nEquals), value = option.substr(nEquals + 1);
    if (EqualsNoCase(name, "fingerprint")) {
        if (pOut->bHasFingerprint || pOut->eSecurity == EFtpSecurity::Plain)
            return false;
        return pOut->bHasFingerprint = ParseFingerprint(value, pOut->abFingerprint);
    }
    if (EqualsNoCase(name, "mode")) {
        if (pOut->eMode != EFtpModeOption::None)
            return false;
        if (EqualsNoCase(value, "passive"))
            pOut->eMode = EFtpModeOption::Passive;
        else if (EqualsNoCase(value, "active"))
            pOut->eMode = EFtpModeOption::Active;
        return pOut->eMode != EFtpModeOption::None;
    }
    return false;
}

bool ParseOptions(std::string_view s, SFtpHostString* pOut)
{
    for (;;) {
        const std::size_t nAmp = s.find('&');
        if (!ParseOption(s.substr(0, nAmp), pOut))
            return false;
        if (nAmp == std::string_view::npos)
            return true;
        s.remove_prefix(nAmp + 1);
    }
}

bool ParseScheme(std::string_view scheme, SFtpHostString* pOut)
{
    if (EqualsNoCase(scheme, "ftp"))
        pOut->eSecurity = EFtpSecurity::Plain;
    else if (EqualsNoCase(scheme, "ftpes"))
        pOut->eSecurity = EFtpSecurity::ExplicitTls;
    else if (EqualsNoCase(scheme, "ftps"))
        pOut->eSecurity = EFtpSecurity::ImplicitTls;
    else
        return false;
    pOut->nPort = pOut->eSecurity == EFtpSecurity::ImplicitTls ? kDefaultImplicitTlsPort : kDefaultFtpPort;
    return true;
}

bool ParseUrl(std::string_view s, std::size_t nSchemeEnd, SFtpHostString* pOut)
{
    pOut->bUrl = true;
    if (!ParseScheme(s.substr(0, nSchemeEnd), pOut))
        return false;
    s.remove_prefix(nSchemeEnd + 3);
    const std::size_t nQuery = s.find('?');
    const std::string_view authority = s.substr(0, nQuery);
    // Nothing but the host and its port: no user, no path.
    if (authority.find_first_of("/@") != std::string_view::npos || !ParseAuthority(authority, false, pOut) ||
        pOut->strHost.empty())
        return false;
    return nQuery == std::string_view::npos || ParseOptions(s.substr(nQuery + 1), pOut);
}

}  // namespace

// 1..65535 in decimal digits only.
bool ParsePort(std::string_view s, std::uint16_t* pnPort)
{
    if (s.empty())
        return false;
    unsigned long n = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<unsigned long>(c - '0');
        if (n > 65535)
            return false;
    }
    if (n == 0)
        return false;
    *pnPort = static_cast<std::uint16_t>(n);
    return true;
}

// HOST, HOST:PORT, [V6], [V6]:PORT, and where bAllowBareV6 a bare V6.
bool ParseAuthority(std::string_view s, bool bAllowBareV6, SFtpHostString* pOut)
{
    std::string_view host = s, port;
    bool bHasPort = false;
    if (!s.empty() && s.front() == '[') {
        const std::size_t nClose = s.find(']');
        if (nClose == std::string_view::npos)
            return false;
        host = s.substr(1, nClose - 1);
        std::string_view rest = s.substr(nClose + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
            bHasPort = true;
        }
        if (host.empty() || host.find_first_of("[]") != std::string_view::npos)
            return false;
        pOut->bIpv6Literal = true;
    } else {
        const std::size_t nColon = s.find(':');
        if (nColon != std::string_view::npos && s.find(':', nColon + 1) != std::string_view::npos) {
            // Two colons or more: an IPv6 literal, which can carry no port without brackets.
            if (!bAllowBareV6)
                return false;
            pOut->bIpv6Literal = true;
        } else if (nColon != std::string_view::npos) {
            host = s.substr(0, nColon);
            port = s.substr(nColon + 1);
            bHasPort = true;
        }
    }
    if (host.size() > kMaxHostName)
        return false;
    if (bHasPort && !ParsePort(port, &pOut->nPort))
        return false;
    pOut->strHost.assign(host.data(), host.size());
    return true;
}

EHostString ParseHostString(const char* pszHost, SFtpHostString* pOut)
{
    *pOut = SFtpHostString();
    const std::string_view s(pszHost, std::strlen(pszHost));
    const std::size_t nSchemeEnd = s.find("://");
    if (nSchemeEnd != std::string_view::npos) {
        if (ParseUrl(s, nSchemeEnd, pOut))
            return EHostString::Ok;
        *pOut = SFtpHostString();
        return EHostString::BadUrl;
    }
    if (ParseAuthority(s, true, pOut))
        return EHostString::Ok;
    *pOut = SFtpHostString();
    return EHostString::BadHost;
}

std::string FormatFingerprint(const std::uint8_t (&ab)[32])
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string str = "SHA256:";
    str.reserve(7 + 32 * 3);
    for (std::size_t i = 0; i < sizeof ab; ++i) {
        if (i)
            str += ':';
        str += kHex[ab[i] >> 4];
        str += kHex[ab[i] & 15];
    }
    return str;
}

}  // namespace ftpparse
