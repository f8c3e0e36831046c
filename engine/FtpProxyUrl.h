// The proxy URL, the one place its syntax is read:
//   ""                                        no proxy
//   socks5://[USER:PASSWORD@]HOST[:PORT]      SOCKS5, no authentication or user and password
//   socks4a://[USER@]HOST[:PORT]              SOCKS4a, with a user id
//   http://[USER:PASSWORD@]HOST:PORT          HTTP/1.1 CONNECT, Basic authentication
// HOST is a name, a dotted IPv4 address or an IPv6 literal in brackets; a
// trailing "/" is allowed and nothing else after the authority. The SOCKS
// port defaults to 1080, the port the SOCKS protocol names as its own; an
// HTTP proxy has no such port (3128, 8080 and 8888 are all common), so its
// URL must say which. USER and PASSWORD are percent-decoded. A pure function
// over the text: no look-up, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class EFtpProxyKind { None, Socks5, Socks4a, HttpConnect };

struct SFtpProxyUrl {
    EFtpProxyKind eKind = EFtpProxyKind::None;
    std::string strHost;        // the name or literal, without brackets
    bool bIpv6Literal = false;  // given in brackets
    std::uint16_t nPort = 0;
    bool bHasUser = false;      // a user (and for SOCKS5 and HTTP a password) was given
    std::string strUser;        // decoded
    std::string strPassword;    // decoded; never to be logged or kept past the handshake
};

// How a proxy URL was judged: Ok, or the first thing found wrong with it.
enum class EProxyUrl {
    Ok,
    UnknownScheme,
    BadCharacter,       // a control character or space in the text
    BadEscape,          // a "%" not followed by two hexadecimal digits
    ForbiddenByte,      // CR, LF or NUL in the decoded user or password
    NoHost,
    BadHost,
    BadPort,
    NoPort,
    HasPath,            // a path other than "/", a query or a fragment
    EmptyUser,
    UserTooLong,
    PasswordTooLong,
    NoPassword,         // SOCKS5 and HTTP take USER:PASSWORD
    EmptyPassword,      // SOCKS5's user and password sub-negotiation needs one
    UnexpectedPassword, // SOCKS4a carries a user id alone
    ColonInUser,        // HTTP Basic cannot carry a user with ":" in it
};

namespace ftpparse {

constexpr std::uint16_t kDefaultSocksPort = 1080;
// The one-byte length fields of SOCKS5's user and password sub-negotiation;
// the same bound holds for SOCKS4a's user id and HTTP's credentials.
constexpr std::size_t kMaxProxyCredential = 255;

// Fills pOut only on Ok; on anything else pOut is as a default SFtpProxyUrl.
EProxyUrl ParseProxyUrl(const char* pszUrl, SFtpProxyUrl* pOut);

// A short English reason for a refusal ("the proxy URL's port is not a number
// from 1 to 65535"), fit for an error description; it never quotes the URL,
// so no password can leak through it. Ok gives "".
const char* ProxyUrlReason(EProxyUrl e);

}  // namespace ftpparse
