/*
 * Turns a proxy URL into its kind, host, port and optional credentials, or into the one reason it
 * is refused. The scheme is read first because the later rules on port and password depend on the
 * kind it stores; then the text is cut into authority and path, the host and port are read, and
 * the user and password come last. The helpers fill the caller's structure as they go, and the
 * public entry point resets it when any of them fails. A second public function gives the English
 * text for each outcome.
 */
#include "FtpProxyUrl.h"

#include <cstring>
#include <string_view>

#include "FtpHostString.h"

namespace ftpparse {

namespace {

bool ParseScheme(std::string_view scheme, SFtpProxyUrl* pOut)
{
    if (EqualsNoCase(scheme, "socks5"))
        pOut->eKind = EFtpProxyKind::Socks5;
    else if (EqualsNoCase(scheme, "socks4a"))
        pOut->eKind = EFtpProxyKind::Socks4a;
    else if (EqualsNoCase(scheme, "http"))
        pOut->eKind = EFtpProxyKind::HttpConnect;
    else
        return false;
    return true;
}

// A URL has no spaces or control characters; an escape carries any in the user or password.
bool HasBadCharacter(std::string_view s)
{
    for (char c : s) {
        const unsigned char b = static_cast<unsigned char>(c);
        // Compared unsigned: where char is signed, a byte from 0x80 up would be negative and count
        // as a control character, refusing UTF-8 text.
        if (b <= 0x20 || b == 0x7F)
            return true;
    }
    return false;
}

// Undoes percent-escapes in one pass, so "%2541" gives "%41" and not "A". On failure *pstr keeps
// what was decoded up to there.
EProxyUrl Decode(std::string_view s, std::string* pstr)
{
    pstr->clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" at the end fails the bound. A bad first
            // digit makes lo negative too, so one test covers both.
            const int hi = i + 2 < s.size() ? HexValue(s[i + 1]) : -1;
            const int lo = hi >= 0 ? HexValue(s[i + 2]) : -1;
            if (lo < 0)
                return EProxyUrl::BadEscape;
            c = static_cast<char>(hi << 4 | lo);
            i += 2;
        }
        // Tested after decoding, since "%0D" passes the check on the raw URL. A NUL would end
        // SOCKS4a's user field early.
        if (c == '\0' || c == '\r' || c == '\n')
            return EProxyUrl::ForbiddenByte;
        *pstr += c;
    }
    return EProxyUrl::Ok;
}

bool IsNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// The host goes into a SOCKS name field and an HTTP request line as it is:
// a name of letters, digits, "-", "." and "_", or an IPv6 literal without a zone.
bool IsPlainHost(const SFtpHostString& host)
{
    // Digits and dots alone would pass the character test below, so a bracketed text without a
    // colon is turned away here.
    if (host.bIpv6Literal && host.strHost.find(':') == std::string::npos)
        return false;
    for (char c : host.strHost)
        if (host.bIpv6Literal ? HexValue(c) < 0 && c != ':' && c != '.' : !IsNameCharacter(c))
            return false;
    return true;
}

// The port's text where the authority gives one: after "]:" or after the one
// colon (a bare IPv6 literal, with more, is the host's fault, not the port's).
bool SplitPort(std::string_view authority, std::string_view* pPort)
{
    // The authority must not be empty, as front() needs a character. "[::1]:1080" finds "]:" at 4
    // and so the colon at 5, leaving "1080"; "::1" has several colons and gives no port.
    std::size_t nColon = std::string_view::npos;
    if (authority.front() == '[') {
        const std::size_t nClose = authority.find("]:");
        if (nClose != std::string_view::npos)
            nColon = nClose + 1;
    } else if (authority.find(':') == authority.rfind(':')) {
        nColon = authority.find(':');
    }
    if (nColon == std::string_view::npos)
        return false;
    *pPort = authority.substr(nColon + 1);
    return true;
}

EProxyUrl ParseHostPort(std::string_view authority, SFtpProxyUrl* pOut)
{
    if (authority.empty())
        return EProxyUrl::NoHost;
    std::string_view port;
    const bool bHasPort = SplitPort(authority, &port);
    std::uint16_t nPort = 0;
    if (bHasPort && !ParsePort(port, &nPort))
        return EProxyUrl::BadPort;
    SFtpHostString host;
    if (!ParseAuthority(authority, false, &host))
        return EProxyUrl::BadHost;
    if (host.strHost.empty())
        return EProxyUrl::NoHost;
    if (!IsPlainHost(host))
        return EProxyUrl::BadHost;
    if (!bHasPort) {
        // Only the SOCKS kinds have a default port; eKind must therefore be set before this runs.
        if (pOut->eKind == EFtpProxyKind::HttpConnect)
            return EProxyUrl::NoPort;
        nPort = kDefaultSocksPort;
    }
    pOut->strHost = std::move(host.strHost);
    pOut->bIpv6Literal = host.bIpv6Literal;
    pOut->nPort = nPort;
    return EProxyUrl::Ok;
}

EProxyUrl ParseUserInfo(std::string_view userinfo, SFtpProxyUrl* pOut)
{
    // The first raw colon divides the two, so "u:a:b" is user "u" with password "a:b". A colon
    // within the user has to come as %3A.
    const std::size_t nColon = userinfo.find(':');
    const bool bHasPassword = nColon != std::string_view::npos;
    EProxyUrl e = Decode(userinfo.substr(0, nColon), &pOut->strUser);
    if (e == EProxyUrl::Ok && bHasPassword)
        e = Decode(userinfo.substr(nColon + 1), &pOut->strPassword);
    if (e != EProxyUrl::Ok)
        return e;
    if (pOut->strUser.empty())
        return EProxyUrl::EmptyUser;
    // Lengths are those of the decoded bytes, so "%41" counts as one.
    if (pOut->strUser.size() > kMaxProxyCredential)
        return EProxyUrl::UserTooLong;
    if (pOut->strPassword.size() > kMaxProxyCredential)
        return EProxyUrl::PasswordTooLong;
    // The colon decides, not the password's length: "u:" is refused for SOCKS4a, while HTTP takes
    // it as an empty password.
    if (pOut->eKind == EFtpProxyKind::Socks4a) {
        if (bHasPassword)
            return EProxyUrl::UnexpectedPassword;
    } else if (!bHasPassword) {
        return EProxyUrl::NoPassword;
    }
    if (pOut->eKind == EFtpProxyKind::Socks5 && pOut->strPassword.empty())
        return EProxyUrl::EmptyPassword;
    // Basic authentication joins user and password with a colon and the receiver splits at the
    // first, so a decoded %3A in the user would move the boundary.
    if (pOut->eKind == EFtpProxyKind::HttpConnect && pOut->strUser.find(':') != std::string::npos)
        return EProxyUrl::ColonInUser;
    pOut->bHasUser = true;
    return EProxyUrl::Ok;
}

EProxyUrl ParseUrl(std::string_view s, SFtpProxyUrl* pOut)
{
    if (HasBadCharacter(s))
        return EProxyUrl::BadCharacter;
    const std::size_t nSchemeEnd = s.find("://");
    if (nSchemeEnd == std::string_view::npos || !ParseScheme(s.substr(0, nSchemeEnd), pOut))
        return EProxyUrl::UnknownScheme;
    s.remove_prefix(nSchemeEnd + 3);
    // The authority ends at the first of these even inside a password, where they have to be
    // escaped, "/" as %2F. A lone "/" after it is accepted.
    const std::size_t nEnd = s.find_first_of("/?#");
    std::string_view authority = s.substr(0, nEnd);
    if (nEnd != std::string_view::npos && s.substr(nEnd) != "/")
        return EProxyUrl::HasPath;
    // A password may hold an "@" of its own: the host starts after the last one.
    const std::size_t nAt = authority.rfind('@');
    // With "u:p@ss@h:1080" the host part is "h:1080" and the user part "u:p@ss". The host is
    // judged first, so its error wins over one in the credentials.
    EProxyUrl e = ParseHostPort(authority.substr(nAt == std::string_view::npos ? 0 : nAt + 1), pOut);
    if (e == EProxyUrl::Ok && nAt != std::string_view::npos)
        e = ParseUserInfo(authority.substr(0, nAt), pOut);
    return e;
}

}  // namespace

// An empty URL is Ok and leaves *pOut at its defaults; pszUrl must not be null.
EProxyUrl ParseProxyUrl(const char* pszUrl, SFtpProxyUrl* pOut)
{
    *pOut = SFtpProxyUrl();
    const std::string_view s(pszUrl, std::strlen(pszUrl));
    if (s.empty())
        return EProxyUrl::Ok;
    const EProxyUrl e = ParseUrl(s, pOut);
    // A failure may come after kind, host or user were stored; the reset keeps callers from seeing
    // a half-read proxy.
    if (e != EProxyUrl::Ok)
        *pOut = SFtpProxyUrl();
    return e;
}

// Gives fixed texts that quote nothing of the URL, so no password gets into a message. The length
// limit is spelled out in two of them and has to follow kMaxProxyCredential.
const char* ProxyUrlReason(EProxyUrl e)
{
    switch (e) {
    case EProxyUrl::Ok:
        return "";
    case EProxyUrl::UnknownScheme:
        return "the proxy URL does not start with socks5://, socks4a:// or http://";
    case EProxyUrl::BadCharacter:
        return "the proxy URL holds a space or a control character";
    case EProxyUrl::BadEscape:
        return "the proxy URL holds a % not followed by two hexadecimal digits";
    case EProxyUrl::ForbiddenByte:
        return "the proxy URL's user or password decodes to a CR, LF or NUL";
    case EProxyUrl::NoHost:
        return "the proxy URL names no host";
    case EProxyUrl::BadHost:
        return "the proxy URL's host is neither a name nor an address in brackets";
    case EProxyUrl::BadPort:
        return "the proxy URL's port is not a number from 1 to 65535";
    case EProxyUrl::NoPort:
        return "the proxy URL of an HTTP proxy names no port";
    case EProxyUrl::HasPath:
        return "the proxy URL has a path, query or fragment";
    case EProxyUrl::EmptyUser:
        return "the proxy URL's user is empty";
    case EProxyUrl::UserTooLong:
        return "the proxy URL's user is longer than 255 bytes";
    case EProxyUrl::PasswordTooLong:
        return "the proxy URL's password is longer than 255 bytes";
    case EProxyUrl::NoPassword:
        return "the proxy URL gives a user without a password";
    case EProxyUrl::EmptyPassword:
        return "the proxy URL gives a SOCKS5 user an empty password";
    case EProxyUrl::UnexpectedPassword:
        return "the proxy URL gives a SOCKS4a proxy a password, which SOCKS4a cannot carry";
    case EProxyUrl::ColonInUser:
        return "the proxy URL's user holds a colon, which HTTP Basic authentication cannot carry";
    }
    // Reached only by a value outside the cases above; with no default label, compilers can warn
    // when a new enumerator lacks its text.
    return "the proxy URL cannot be read";
}

}  // namespace ftpparse
