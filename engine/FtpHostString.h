// The host string that Connect takes, the one place its syntax is read:
//   HOST, HOST:PORT                 a name or dotted IPv4 address, port 21 by default
//   [V6], [V6]:PORT, V6             an IPv6 literal (bare only without a port)
//   ftp://AUTH    ftpes://AUTH    ftps://AUTH    with AUTH one of HOST, HOST:PORT,
//                                  [V6], [V6]:PORT, optionally followed by
//   ?OPTION&OPTION...               fingerprint=SHA256:HEX (TLS forms), cafile=PATH (TLS
//                                  forms: a PEM file of authorities trusted besides the
//                                  system's, %XX escapes read), mode=passive|active
// A pure function over the text: no look-up, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class EFtpSecurity { Plain, ExplicitTls, ImplicitTls };
enum class EFtpModeOption { None, Active, Passive };

struct SFtpHostString {
    std::string strHost;           // the name or literal, without brackets
    bool bIpv6Literal = false;     // given in brackets, or bare with two or more colons
    std::uint16_t nPort = 21;
    bool bUrl = false;             // given with a scheme
    EFtpSecurity eSecurity = EFtpSecurity::Plain;
    EFtpModeOption eMode = EFtpModeOption::None;
    bool bHasFingerprint = false;
    std::uint8_t abFingerprint[32] = {};  // SHA-256 over the certificate's DER encoding
    std::string strCaFile;         // the cafile option's file, decoded; "" without one
};

// How a host string was judged. A plain host string that cannot be read is
// an unknown host, as it always was; a URL that cannot be read is a bad argument.
enum class EHostString { Ok, BadHost, BadUrl };

namespace ftpparse {

constexpr std::size_t kMaxHostName = 255;
constexpr std::uint16_t kDefaultFtpPort = 21;
constexpr std::uint16_t kDefaultImplicitTlsPort = 990;

// pstrReason, where given, gets why a host string that is not Ok is refused,
// in words fit for an error description ("port 99999 out of range
// 1..65535"); only short, printable pieces of the text are quoted.
EHostString ParseHostString(const char* pszHost, SFtpHostString* pOut, std::string* pstrReason = nullptr);

// The pieces of that syntax that a proxy URL shares with it. A port is
// 1..65535 in decimal digits only. An authority is HOST, HOST:PORT, [V6],
// [V6]:PORT and, where bAllowBareV6, a bare V6; it sets strHost,
// bIpv6Literal and, where one is given, nPort, and nothing else.
bool ParsePort(std::string_view s, std::uint16_t* pnPort);
// pstrReason as ParseHostString's.
bool ParseAuthority(std::string_view s, bool bAllowBareV6, SFtpHostString* pOut, std::string* pstrReason = nullptr);
// ASCII letters compared without case, as schemes and option names are.
bool EqualsNoCase(std::string_view a, std::string_view b);
// 0..15 for a hexadecimal digit of either case, -1 for anything else.
int HexValue(char c);

// A certificate's SHA-256 as the fingerprint option takes it, so that a host
// can copy it into a URL: "SHA256:" and 32 upper-case hex pairs joined by colons.
std::string FormatFingerprint(const std::uint8_t (&ab)[32]);

}  // namespace ftpparse
