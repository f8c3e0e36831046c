// The proxy handshakes as pure functions over bytes: what to send to a
// SOCKS5 (RFC 1928, RFC 1929), SOCKS4a or HTTP CONNECT proxy, and how far the
// bytes received so far go in answering it. No I/O: the socket step sends
// what a builder gives, receives, and asks the matching reader again with all
// the bytes of the reply so far until it no longer needs more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Platform.h"

// Where a reply stands after the bytes received so far.
enum class EProxyStep {
    NeedMore,            // nBytes more at least before it can be judged
    Ok,                  // the step succeeded; the reply took nBytes, what follows is the tunnel's
    Refused,             // the proxy refused; nCode and strReason say why
    CredentialsRefused,  // the proxy refused the user and password (or wants them)
    Malformed,           // not the protocol's reply
};

struct SProxyReply {
    EProxyStep eStep = EProxyStep::NeedMore;
    std::size_t nBytes = 0;
    int nCode = -1;         // the proxy's code where it sent one: SOCKS5 REP, SOCKS4 CD, HTTP status
    std::string strReason;  // in English, for every outcome but NeedMore and Ok; never a password
};

// The FTP server as the proxy is to reach it: by name, which the proxy
// resolves, or by the numeric address the host string gave.
struct SProxyTarget {
    std::string strHost;                       // the name or the literal's text, without brackets
    std::uint16_t nPort = 0;
    bool bNumeric = false;                     // addr holds strHost's address
    plat::SSockAddr addr;
};

namespace ftpproxy {

constexpr std::size_t kMaxSocksName = 255;          // SOCKS5's one-byte name length
constexpr std::size_t kMaxHttpResponseHeader = 16384;  // a CONNECT response's header block, blank line included

// SOCKS5. The greeting offers "no authentication" and, with credentials,
// user and password. The choice's reader sets *pbSubNegotiation when the
// proxy chose user and password, whose sub-negotiation then follows.
std::vector<std::uint8_t> BuildSocks5Greeting(bool bCredentials);
SProxyReply ReadSocks5Choice(const std::uint8_t* pb, std::size_t nb, bool bCredentials, bool* pbSubNegotiation);
// Each builder gives null and fills *pvb, or gives why it cannot, sending nothing.
const char* BuildSocks5UserPassword(std::string_view user, std::string_view password, std::vector<std::uint8_t>* pvb);
SProxyReply ReadSocks5UserPasswordReply(const std::uint8_t* pb, std::size_t nb);
// CONNECT: a numeric target as its address (ATYP 1 or 4), a name as a name (ATYP 3).
const char* BuildSocks5Connect(const SProxyTarget& target, std::vector<std::uint8_t>* pvb);
SProxyReply ReadSocks5ConnectReply(const std::uint8_t* pb, std::size_t nb);

// SOCKS4a: a numeric IPv4 target as its address, a name for the proxy to
// resolve; an IPv6 address has no place in it.
const char* BuildSocks4aConnect(const SProxyTarget& target, std::string_view userId, std::vector<std::uint8_t>* pvb);
SProxyReply ReadSocks4Reply(const std::uint8_t* pb, std::size_t nb);

// HTTP/1.1 CONNECT with Basic authentication where pUser is given.
const char* BuildHttpConnect(const SProxyTarget& target, const std::string* pUser, const std::string* pPassword,
                             std::string* pstrRequest);
// The response's header block, up to and with its blank line. bCredentials
// tells a 407 refusing credentials from one asking for them.
SProxyReply ReadHttpConnectResponse(const std::uint8_t* pb, std::size_t nb, bool bCredentials);

// RFC 4648 base64 with padding.
std::string Base64Encode(std::string_view bytes);

}  // namespace ftpproxy
