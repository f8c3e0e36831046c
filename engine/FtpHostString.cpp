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

// Room for a piece of the host string quoted in a reason.
constexpr std::size_t kMaxQuoted = 40;

// A piece of the text as a reason quotes it: printable ASCII, anything else
// "?", cut short with "...".
std::string Quote(std::string_view s)
{
    std::string str;
    for (char c : s.substr(0, kMaxQuoted))
        str += c > 0x20 && c < 0x7F ? c : '?';
    if (s.size() > kMaxQuoted)
        str += "...";
    return str;
}

void Why(std::string* pstrReason, std::string strText)
{
    if (pstrReason)
        *pstrReason = std::move(strText);
}

constexpr const char* kOptionsHint = "(fingerprint=, cafile= or mode=)";

// %XX escapes read as their bytes; false for a broken escape, and for NUL,
// CR and LF, which no file name may hold.
bool PercentDecode(std::string_view s, std::string* pstr)
{
    pstr->clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            const int hi = i + 2 < s.size() ? HexValue(s[i + 1]) : -1;
            const int lo = hi >= 0 ? HexValue(s[i + 2]) : -1;
            if (lo < 0)
                return false;
            c = static_cast<char>(hi << 4 | lo);
            i += 2;
        }
        if (c == '\0' || c == '\r' || c == '\n')
            return false;
        *pstr += c;
    }
    return true;
}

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

bool ParseOption(std::string_view option, SFtpHostString* pOut, std::string* pstrReason)
{
    const std::size_t nEquals = option.find('=');
    if (nEquals == std::string_view::npos) {
        Why(pstrReason, option.empty() ? std::string("an empty option after \"?\" or \"&\"")
                                       : "unknown option " + Quote(option) + " " + kOptionsHint);
        return false;
    }
    const std::string_view name = option.substr(0, nEquals), value = option.substr(nEquals + 1);
    const bool bTls = pOut->eSecurity != EFtpSecurity::Plain;
    if (EqualsNoCase(name, "fingerprint")) {
        if (pOut->bHasFingerprint) {
            Why(pstrReason, "the option fingerprint is given twice");
            return false;
        }
        if (!bTls) {
            Why(pstrReason, "a fingerprint needs TLS: use ftpes:// or ftps://");
            return false;
        }
        if (!ParseFingerprint(value, pOut->abFingerprint)) {
            Why(pstrReason, "fingerprint needs the form SHA256:hex (64 hexadecimal digits, colons allowed)");
            return false;
        }
        return pOut->bHasFingerprint = true;
    }
    if (EqualsNoCase(name, "cafile")) {
        if (!pOut->strCaFile.empty()) {
            Why(pstrReason, "the option cafile is given twice");
            return false;
        }
        if (!bTls) {
            Why(pstrReason, "cafile needs TLS: use ftpes:// or ftps://");
            return false;
        }
        if (!PercentDecode(value, &pOut->strCaFile) || pOut->strCaFile.empty()) {
            pOut->strCaFile.clear();
            Why(pstrReason, "cafile needs the name of a PEM file (%XX escapes allowed, no control characters)");
            return false;
        }
        return true;
    }
    if (EqualsNoCase(name, "mode")) {
        if (pOut->eMode != EFtpModeOption::None) {
            Why(pstrReason, "the option mode is given twice");
            return false;
        }
        if (EqualsNoCase(value, "passive"))
            pOut->eMode = EFtpModeOption::Passive;
        else if (EqualsNoCase(value, "active"))
            pOut->eMode = EFtpModeOption::Active;
        else
            Why(pstrReason, "unknown option " + Quote(option) + " (passive or active)");
        return pOut->eMode != EFtpModeOption::None;
    }
    Why(pstrReason, "unknown option " + Quote(option) + " " + kOptionsHint);
    return false;
}

bool ParseOptions(std::string_view s, SFtpHostString* pOut, std::string* pstrReason)
{
    for (;;) {
        const std::size_t nAmp = s.find('&');
        if (!ParseOption(s.substr(0, nAmp), pOut, pstrReason))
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

bool ParseUrl(std::string_view s, std::size_t nSchemeEnd, SFtpHostString* pOut, std::string* pstrReason)
{
    pOut->bUrl = true;
    const std::string_view scheme = s.substr(0, nSchemeEnd);
    if (!ParseScheme(scheme, pOut)) {
        Why(pstrReason, "unsupported scheme \"" + Quote(scheme) + "\" (use ftp://, ftpes:// or ftps://)");
        return false;
    }
    s.remove_prefix(nSchemeEnd + 3);
    const std::size_t nQuery = s.find('?');
    const std::string_view authority = s.substr(0, nQuery);
    // Nothing but the host and its port: no user, no path.
    if (authority.find('@') != std::string_view::npos) {
        Why(pstrReason, "a user name in the URL is not supported; use Login");
        return false;
    }
    if (authority.find('/') != std::string_view::npos) {
        Why(pstrReason, "a path in the URL is not supported; use SetWorkingDirectory");
        return false;
    }
    if (!ParseAuthority(authority, false, pOut, pstrReason))
        return false;
    if (pOut->strHost.empty()) {
        Why(pstrReason, "the URL names no host");
        return false;
    }
    return nQuery == std::string_view::npos || ParseOptions(s.substr(nQuery + 1), pOut, pstrReason);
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

namespace {

// Why a port's text is not one.
std::string PortReason(std::string_view port)
{
    if (port.empty())
        return "the port after \":\" is missing";
    for (char c : port)
        if (c < '0' || c > '9')
            return "port \"" + Quote(port) + "\" is not a number";
    return "port " + Quote(port) + " out of range 1..65535";
}

}  // namespace

// HOST, HOST:PORT, [V6], [V6]:PORT, and where bAllowBareV6 a bare V6.
bool ParseAuthority(std::string_view s, bool bAllowBareV6, SFtpHostString* pOut, std::string* pstrReason)
{
    std::string_view host = s, port;
    bool bHasPort = false;
    if (!s.empty() && s.front() == '[') {
        const std::size_t nClose = s.find(']');
        if (nClose == std::string_view::npos) {
            Why(pstrReason, "the IPv6 address has no closing \"]\"");
            return false;
        }
        host = s.substr(1, nClose - 1);
        std::string_view rest = s.substr(nClose + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                Why(pstrReason, "only \":PORT\" may follow the IPv6 address in brackets");
                return false;
            }
            port = rest.substr(1);
            bHasPort = true;
        }
        if (host.empty() || host.find_first_of("[]") != std::string_view::npos) {
            Why(pstrReason, "the brackets hold no IPv6 address");
            return false;
        }
        pOut->bIpv6Literal = true;
    } else {
        const std::size_t nColon = s.find(':');
        if (nColon != std::string_view::npos && s.find(':', nColon + 1) != std::string_view::npos) {
            // Two colons or more: an IPv6 literal, which can carry no port without brackets.
            if (!bAllowBareV6) {
                Why(pstrReason, "an IPv6 address in a URL needs brackets: [" + Quote(s) + "]");
                return false;
            }
            pOut->bIpv6Literal = true;
        } else if (nColon != std::string_view::npos) {
            host = s.substr(0, nColon);
            port = s.substr(nColon + 1);
            bHasPort = true;
        }
    }
    if (host.size() > kMaxHostName) {
        Why(pstrReason, "the host name is longer than 255 characters");
        return false;
    }
    if (bHasPort && !ParsePort(port, &pOut->nPort)) {
        Why(pstrReason, PortReason(port));
        return false;
    }
    pOut->strHost.assign(host.data(), host.size());
    return true;
}

EHostString ParseHostString(const char* pszHost, SFtpHostString* pOut, std::string* pstrReason)
{
    *pOut = SFtpHostString();
    const std::string_view s(pszHost, std::strlen(pszHost));
    const std::size_t nSchemeEnd = s.find("://");
    if (nSchemeEnd != std::string_view::npos) {
        if (ParseUrl(s, nSchemeEnd, pOut, pstrReason))
            return EHostString::Ok;
        *pOut = SFtpHostString();
        return EHostString::BadUrl;
    }
    if (ParseAuthority(s, true, pOut, pstrReason))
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
