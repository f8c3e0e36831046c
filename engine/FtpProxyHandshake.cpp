/*
 * Builds the requests of the SOCKS5, SOCKS4a and HTTP CONNECT handshakes and judges the replies,
 * without touching a socket. The caller sends what a builder made, then gives the matching reader
 * the bytes of that reply received so far; nothing is kept between calls, so each one parses from
 * the start. A reader reports missing bytes, success with the number of bytes used, or a failure
 * with its reason. Builders that can fail return a reason or nullptr and write their output only
 * on success. SOCKS5 runs as greeting, method choice, user and password if chosen, then connect.
 */
#include "FtpProxyHandshake.h"

#include <algorithm>
#include <cstring>

namespace ftpproxy {

namespace {

constexpr std::uint8_t kSocks5 = 5;
constexpr std::uint8_t kSocks5NoAuthentication = 0x00;
constexpr std::uint8_t kSocks5UserPassword = 0x02;
constexpr std::uint8_t kSocks5NoAcceptableMethod = 0xFF;
constexpr std::uint8_t kSocks5UserPasswordVersion = 1;
constexpr std::uint8_t kSocksConnect = 1;
constexpr std::uint8_t kSocks5Ipv4 = 1, kSocks5Name = 3, kSocks5Ipv6 = 4;
constexpr std::uint8_t kSocks4 = 4;
constexpr std::uint8_t kSocks4Granted = 90;
constexpr std::size_t kSocks4ReplySize = 8;
// Enough of an HTTP status line for a reason; the rest is cut.
constexpr std::size_t kMaxQuotedLine = 200;

// nNeed must exceed nHave, or the unsigned difference wraps. nBytes is what is still lacking, not
// the total.
SProxyReply NeedMore(std::size_t nHave, std::size_t nNeed)
{
    SProxyReply r;
    r.nBytes = nNeed - nHave;
    return r;
}

// Here nBytes is the length of the finished reply; bytes beyond it belong to whatever comes next
// on the connection.
SProxyReply Done(std::size_t nBytes, int nCode)
{
    SProxyReply r;
    r.eStep = EProxyStep::Ok;
    r.nBytes = nBytes;
    r.nCode = nCode;
    return r;
}

SProxyReply Fail(EProxyStep eStep, int nCode, std::string strReason)
{
    SProxyReply r;
    r.eStep = eStep;
    r.nCode = nCode;
    r.strReason = std::move(strReason);
    return r;
}

// SOCKS carries the port high byte first: 2121 is 0x0849 and goes out as 08 49.
void PutPort(std::uint16_t nPort, std::vector<std::uint8_t>* pvb)
{
    pvb->push_back(static_cast<std::uint8_t>(nPort >> 8));
    pvb->push_back(static_cast<std::uint8_t>(nPort & 0xFF));
}

void PutText(std::string_view s, std::vector<std::uint8_t>* pvb) { pvb->insert(pvb->end(), s.begin(), s.end()); }

// The length is explicit because a view made from the plain literal would end at the NUL and not
// search for it.
bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// The target's address with an IPv4-mapped IPv6 address as the IPv4 one it stands for.
plat::SSockAddr NumericAddress(const SProxyTarget& target) { return target.addr.Unmapped(); }

const char* Socks5ReplyMeaning(std::uint8_t nRep)
{
    // The reply code is the index, so the texts must stay in the protocol's numbering from 0.
    static const char* const kMeanings[] = {
        "succeeded",
        "general SOCKS server failure",
        "connection not allowed by ruleset",
        "network unreachable",
        "host unreachable",
        "connection refused",
        "TTL expired",
        "command not supported",
        "address type not supported",
    };
    return nRep < sizeof kMeanings / sizeof kMeanings[0] ? kMeanings[nRep] : "an unassigned reply code";
}

// A nullptr marks an unknown code, which ReadSocks4Reply reports as malformed and not as refused.
const char* Socks4ReplyMeaning(std::uint8_t nCd)
{
    switch (nCd) {
    case 91:
        return "request rejected or failed";
    case 92:
        return "request rejected because the proxy cannot reach the client's identd";
    case 93:
        return "request rejected because identd reports another user id";
    }
    return nullptr;
}

// A line from the network, fit to quote: printable ASCII, anything else as \xNN, cut short.
std::string Quote(std::string_view line)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string str;
    // The limit counts input bytes before escaping, so the quoted text can be up to four times as
    // long.
    for (char c : line.substr(0, kMaxQuotedLine)) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            str += c;
        } else {
            str += "\\x";
            str += kHex[b >> 4];
            str += kHex[b & 15];
        }
    }
    if (line.size() > kMaxQuotedLine)
        str += "...";
    return str;
}

// "HTTP/1.x NNN[ reason]": the status, or -1 when the line is none.
int HttpStatus(std::string_view line)
{
    static constexpr std::string_view kPrefix = "HTTP/1.";
    // The shortest status line has twelve characters, as "HTTP/1.1 200" does; this test makes the
    // fixed indices below valid.
    if (line.size() < kPrefix.size() + 5 || line.substr(0, kPrefix.size()) != kPrefix)
        return -1;
    line.remove_prefix(kPrefix.size());
    if (line[0] < '0' || line[0] > '9' || line[1] != ' ')
        return -1;
    int nStatus = 0;
    for (std::size_t i = 2; i < 5; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return -1;
        nStatus = nStatus * 10 + (line[i] - '0');
    }
    if (line.size() > 5 && line[5] != ' ')
        return -1;
    return nStatus < 100 ? -1 : nStatus;
}

// The end of the header block (after its blank line) within text, or npos.
// Lines end in LF, with or without CR before it.
std::size_t HeaderEnd(std::string_view text)
{
    // Looks line by line for one that is empty or holds only a CR. In "HTTP/1.1 200 OK\r\n\r\n"
    // the LFs are at 16 and 18, so the result is 19.
    std::size_t nLine = 0;
    for (;;) {
        const std::size_t nLf = text.find('\n', nLine);
        if (nLf == text.npos)
            return text.npos;
        const std::size_t nLength = nLf - nLine;
        if (nLength == 0 || (nLength == 1 && text[nLine] == '\r'))
            return nLf + 1;
        nLine = nLf + 1;
    }
}

}  // namespace

std::vector<std::uint8_t> BuildSocks5Greeting(bool bCredentials)
{
    // Version, number of methods, then the methods. Both are offered when there are credentials,
    // so a proxy that needs no login can still choose to do without.
    if (bCredentials)
        return {kSocks5, 2, kSocks5NoAuthentication, kSocks5UserPassword};
    return {kSocks5, 1, kSocks5NoAuthentication};
}

// On success *pbSubNegotiation tells what to send next: the user and password if true, the connect
// request if false. bCredentials must be the value the greeting was built with, as it decides
// which methods count as offered.
SProxyReply ReadSocks5Choice(const std::uint8_t* pb, std::size_t nb, bool bCredentials, bool* pbSubNegotiation)
{
    *pbSubNegotiation = false;
    if (nb < 2)
        return NeedMore(nb, 2);
    if (pb[0] != kSocks5)
        return Fail(EProxyStep::Malformed, -1, "the proxy does not answer as a SOCKS5 proxy");
    const std::uint8_t nMethod = pb[1];
    if (nMethod == kSocks5NoAuthentication)
        return Done(2, nMethod);
    if (nMethod == kSocks5UserPassword && bCredentials) {
        *pbSubNegotiation = true;
        return Done(2, nMethod);
    }
    // The same 0xFF is a plain refusal if a login was offered, but a matter of credentials if none
    // was, since a user might change the outcome.
    if (nMethod == kSocks5NoAcceptableMethod)
        return bCredentials ? Fail(EProxyStep::Refused, nMethod,
                                   "the SOCKS5 proxy accepts neither no authentication nor a user and password")
                            : Fail(EProxyStep::CredentialsRefused, nMethod,
                                   "the SOCKS5 proxy wants authentication, and the proxy URL gives no user");
    return Fail(EProxyStep::Malformed, nMethod, "the SOCKS5 proxy chose a method that was not offered");
}

// Each text follows a length of one byte, hence the limit of 255. A user of 3 bytes and a password
// of 8 make 1 + 1 + 3 + 1 + 8 = 14 bytes. The checks come before clear(), so a failure leaves *pvb
// as it was.
const char* BuildSocks5UserPassword(std::string_view user, std::string_view password, std::vector<std::uint8_t>* pvb)
{
    if (user.empty() || user.size() > kMaxSocksName)
        return "a SOCKS5 user must be 1 to 255 bytes";
    if (password.empty() || password.size() > kMaxSocksName)
        return "a SOCKS5 password must be 1 to 255 bytes";
    pvb->clear();
    pvb->push_back(kSocks5UserPasswordVersion);
    pvb->push_back(static_cast<std::uint8_t>(user.size()));
    PutText(user, pvb);
    pvb->push_back(static_cast<std::uint8_t>(password.size()));
    PutText(password, pvb);
    return nullptr;
}

SProxyReply ReadSocks5UserPasswordReply(const std::uint8_t* pb, std::size_t nb)
{
    if (nb < 2)
        return NeedMore(nb, 2);
    // Some proxies answer with the SOCKS version in place of the sub-negotiation's.
    if (pb[0] != kSocks5UserPasswordVersion && pb[0] != kSocks5)
        return Fail(EProxyStep::Malformed, -1, "the SOCKS5 proxy's answer to the user and password is malformed");
    if (pb[1] != 0)
        return Fail(EProxyStep::CredentialsRefused, pb[1], "the SOCKS5 proxy refused the user and password");
    return Done(2, 0);
}

// Sends the address of a numeric target, else the name for the proxy to resolve. A name of 9 bytes
// makes 3 + 1 + 1 + 9 + 2 = 16 bytes. An IPv4-mapped address goes out as IPv4, with 4 bytes
// instead of 16.
const char* BuildSocks5Connect(const SProxyTarget& target, std::vector<std::uint8_t>* pvb)
{
    std::vector<std::uint8_t> vb = {kSocks5, kSocksConnect, 0};
    if (target.bNumeric) {
        const plat::SSockAddr addr = NumericAddress(target);
        const bool bV4 = addr.eFamily == plat::EAddrFamily::V4;
        vb.push_back(bV4 ? kSocks5Ipv4 : kSocks5Ipv6);
        vb.insert(vb.end(), addr.abAddr, addr.abAddr + (bV4 ? 4 : 16));
    } else {
        if (target.strHost.empty())
            return "no server name to hand to the SOCKS5 proxy";
        if (target.strHost.size() > kMaxSocksName)
            return "the server's name is longer than the 255 bytes SOCKS5 can carry";
        vb.push_back(kSocks5Name);
        vb.push_back(static_cast<std::uint8_t>(target.strHost.size()));
        PutText(target.strHost, &vb);
    }
    PutPort(target.nPort, &vb);
    *pvb = std::move(vb);
    return nullptr;
}

// Asks for more as the length becomes known: 2 bytes for the verdict, 4 for the address type, 5
// for a name's length, then the whole. The bound address is not passed on, but its bytes must be
// counted, or they would be taken for the server's first data.
SProxyReply ReadSocks5ConnectReply(const std::uint8_t* pb, std::size_t nb)
{
    // VER REP RSV ATYP BND.ADDR BND.PORT; a refusal is known from REP alone.
    if (nb < 2)
        return NeedMore(nb, 2);
    if (pb[0] != kSocks5)
        return Fail(EProxyStep::Malformed, -1, "the proxy does not answer as a SOCKS5 proxy");
    if (pb[1] != 0)
        return Fail(EProxyStep::Refused, pb[1],
                    std::string("the SOCKS5 proxy refused the connection: ") + Socks5ReplyMeaning(pb[1]) +
                        " (reply " + std::to_string(pb[1]) + ")");
    if (nb < 4)
        return NeedMore(nb, 4);
    std::size_t nTotal;
    switch (pb[3]) {
    case kSocks5Ipv4:
        nTotal = 4 + 4 + 2;
        break;
    case kSocks5Ipv6:
        nTotal = 4 + 16 + 2;
        break;
    case kSocks5Name:
        if (nb < 5)
            return NeedMore(nb, 5);
        // pb[4] is the name's length: 11 bytes of name make a reply of 5 + 11 + 2 = 18.
        nTotal = 5 + pb[4] + 2;
        break;
    default:
        return Fail(EProxyStep::Malformed, 0, "the SOCKS5 proxy's reply has an unknown address type");
    }
    if (nb < nTotal)
        return NeedMore(nb, nTotal);
    return Done(nTotal, 0);
}

const char* BuildSocks4aConnect(const SProxyTarget& target, std::string_view userId, std::vector<std::uint8_t>* pvb)
{
    // A NUL ends the user id on the wire, so one inside it would cut it short and shift all that
    // follows.
    if (userId.size() > kMaxSocksName || userId.find('\0') != userId.npos)
        return "a SOCKS4a user id must be at most 255 bytes without NUL";
    std::vector<std::uint8_t> vb = {kSocks4, kSocksConnect};
    PutPort(target.nPort, &vb);
    const plat::SSockAddr addr = NumericAddress(target);
    const bool bAddress = target.bNumeric && addr.eFamily == plat::EAddrFamily::V4;
    // The address field holds four bytes, so a numeric IPv6 target fails here; its strHost is not
    // tried instead.
    if (target.bNumeric && !bAddress)
        return "a SOCKS4a proxy cannot reach an IPv6 address";
    if (!bAddress) {
        if (target.strHost.empty())
            return "no server name to hand to the SOCKS4a proxy";
        if (target.strHost.size() > kMaxSocksName || target.strHost.find('\0') != std::string::npos)
            return "the server's name is longer than 255 bytes";
    }
    // 0.0.0.1, an address no host has, tells the proxy that a name follows the user id.
    static const std::uint8_t kNameFollows[4] = {0, 0, 0, 1};
    const std::uint8_t* pbAddr = bAddress ? addr.abAddr : kNameFollows;
    vb.insert(vb.end(), pbAddr, pbAddr + 4);
    PutText(userId, &vb);
    // Needed after an empty user id too, as this NUL is what marks the field's end.
    vb.push_back(0);
    if (!bAddress) {
        PutText(target.strHost, &vb);
        vb.push_back(0);
    }
    *pvb = std::move(vb);
    return nullptr;
}

SProxyReply ReadSocks4Reply(const std::uint8_t* pb, std::size_t nb)
{
    // VN CD DSTPORT DSTIP: a refusal is known from CD alone.
    if (nb < 2)
        return NeedMore(nb, 2);
    if (pb[0] != 0)
        return Fail(EProxyStep::Malformed, -1, "the proxy does not answer as a SOCKS4 proxy");
    if (pb[1] != kSocks4Granted) {
        const char* pszMeaning = Socks4ReplyMeaning(pb[1]);
        if (!pszMeaning)
            return Fail(EProxyStep::Malformed, pb[1], "the SOCKS4 proxy's reply has an unknown code");
        return Fail(EProxyStep::Refused, pb[1],
                    std::string("the SOCKS4 proxy refused the connection: ") + pszMeaning + " (reply " +
                        std::to_string(pb[1]) + ")");
    }
    // The last six bytes are not looked at, yet they must have arrived before the reply can count
    // as consumed.
    if (nb < kSocks4ReplySize)
        return NeedMore(nb, kSocks4ReplySize);
    return Done(kSocks4ReplySize, kSocks4Granted);
}

// A null pUser leaves out the authorization header, and a null pPassword counts as empty. Host
// "ftp" and port 21 give the request line "CONNECT ftp:21 HTTP/1.1".
const char* BuildHttpConnect(const SProxyTarget& target, const std::string* pUser, const std::string* pPassword,
                             std::string* pstrRequest)
{
    if (target.strHost.empty())
        return "no server name to hand to the HTTP proxy";
    // A blank or line break would split the request line. The cast lets bytes from 0x80 on pass
    // even where char is signed.
    for (char c : target.strHost)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return "the server's name holds a character an HTTP request cannot carry";
    // Basic credentials are split at the first colon, so one in the user would move the rest into
    // the password. The password itself may hold colons.
    if (pUser && (pUser->find(':') != std::string::npos || HasLineBreakOrNul(*pUser)))
        return "the HTTP proxy's user holds a colon, CR, LF or NUL";
    if (pUser && pPassword && HasLineBreakOrNul(*pPassword))
        return "the HTTP proxy's password holds a CR, LF or NUL";
    // A colon in the host is taken as the sign of an IPv6 address, whose brackets keep its colons
    // apart from the one before the port.
    const bool bV6 = target.strHost.find(':') != std::string::npos;
    const std::string strAuthority =
        (bV6 ? "[" + target.strHost + "]" : target.strHost) + ":" + std::to_string(target.nPort);
    std::string str = "CONNECT " + strAuthority + " HTTP/1.1\r\nHost: " + strAuthority + "\r\n";
    if (pUser) {
        std::string strCredentials = *pUser + ":" + (pPassword ? *pPassword : std::string());
        str += "Proxy-Authorization: Basic " + Base64Encode(strCredentials) + "\r\n";
        std::fill(strCredentials.begin(), strCredentials.end(), '\0');
    }
    str += "\r\n";
    *pstrRequest = std::move(str);
    return nullptr;
}

SProxyReply ReadHttpConnectResponse(const std::uint8_t* pb, std::size_t nb, bool bCredentials)
{
    // The search is capped, so a proxy that sends no line end or endless headers leads to a
    // failure and not to an ever longer wait.
    const std::string_view text(reinterpret_cast<const char*>(pb), std::min(nb, kMaxHttpResponseHeader));
    const std::size_t nLf = text.find('\n');
    if (nLf == text.npos) {
        if (nb >= kMaxHttpResponseHeader)
            return Fail(EProxyStep::Malformed, -1, "the HTTP proxy's response has no status line in its first 16 KiB");
        // The length is not known in advance, so one byte more is requested. A caller that reads
        // just that many cannot run past the header into the tunnelled data.
        return NeedMore(nb, nb + 1);
    }
    std::string_view line = text.substr(0, nLf);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const int nStatus = HttpStatus(line);
    if (nStatus < 0)
        return Fail(EProxyStep::Malformed, -1, "the proxy does not answer as an HTTP proxy: " + Quote(line));
    // A refusal is known from its status line; its headers and body are of no use here.
    if (nStatus == 407)
        return Fail(EProxyStep::CredentialsRefused, nStatus,
                    (bCredentials ? "the HTTP proxy refused the user and password: "
                                  : "the HTTP proxy wants a user and password: ") +
                        Quote(line));
    // Integer division accepts 200 to 299; any other status, 1xx and 3xx included, counts as a
    // refusal.
    if (nStatus / 100 != 2)
        return Fail(EProxyStep::Refused, nStatus, "the HTTP proxy refused the connection: " + Quote(line));
    // The count ends right after the blank line; bytes beyond it in the buffer already come from
    // the server behind the proxy.
    const std::size_t nEnd = HeaderEnd(text);
    if (nEnd != text.npos)
        return Done(nEnd, nStatus);
    if (nb >= kMaxHttpResponseHeader)
        return Fail(EProxyStep::Malformed, nStatus, "the HTTP proxy's response header is longer than 16 KiB");
    return NeedMore(nb, nb + 1);
}

std::string Base64Encode(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string str;
    // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
    str.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t nLeft = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t n = 0;
        // Packs three bytes into 24 bits, with zeros for missing ones: "Ma" gives 0x4D6100, whose
        // first six-bit groups are 19, 22 and 4.
        for (std::size_t k = 0; k < 3; ++k)
            n = n << 8 | (k < nLeft ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // nLeft bytes fill nLeft + 1 characters and the rest is padding, so "Ma" becomes "TWE=".
        for (std::size_t k = 0; k < 4; ++k)
            str += k <= nLeft ? kAlphabet[(n >> (18 - 6 * k)) & 63] : '=';
    }
    return str;
}

}  // namespace ftpproxy
