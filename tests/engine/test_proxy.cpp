#include <gtest/gtest.h>

#include <cstring>

#include <set>
#include <string>
#include <vector>

#include "FtpProxyHandshake.h"
#include "FtpProxyUrl.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes vb;
    for (const Bytes& p : parts)
        vb.insert(vb.end(), p.begin(), p.end());
    return vb;
}

// ---- The proxy URL -------------------------------------------------------

TEST(ProxyUrl, ReadsEveryGoodForm)
{
    const EFtpProxyKind S5 = EFtpProxyKind::Socks5, S4 = EFtpProxyKind::Socks4a, H = EFtpProxyKind::HttpConnect;
    const std::string strLong(255, 'u');
    const struct {
        std::string strIn;
        EFtpProxyKind eKind;
        const char* pszHost;
        int nPort;
        bool bV6, bUser;
        std::string strUser, strPassword;
    } cases[] = {
        {"", EFtpProxyKind::None, "", 0, false, false, "", ""},
        {"socks5://proxy.example:1081", S5, "proxy.example", 1081, false, false, "", ""},
        {"SOCKS5://p", S5, "p", 1080, false, false, "", ""},  // the SOCKS port by default
        {"socks5://127.0.0.1/", S5, "127.0.0.1", 1080, false, false, "", ""},
        {"socks5://[::1]:9", S5, "::1", 9, true, false, "", ""},
        {"socks5://u:pw@h:1", S5, "h", 1, false, true, "u", "pw"},
        {"socks5://us%3Aer:p%40s%2Fw%25@h", S5, "h", 1080, false, true, "us:er", "p@s/w%"},
        {"socks5://u:p@ss@h", S5, "h", 1080, false, true, "u", "p@ss"},  // the host follows the last "@"
        {"socks5://u:a:b@h", S5, "h", 1080, false, true, "u", "a:b"},
        {"socks5://u:%FF%01@h", S5, "h", 1080, false, true, "u", "\xFF\x01"},
        {"socks5://" + strLong + ":" + strLong + "@h", S5, "h", 1080, false, true, strLong, strLong},
        {"socks4a://h", S4, "h", 1080, false, false, "", ""},
        {"Socks4A://ident@h-1.example_x:1", S4, "h-1.example_x", 1, false, true, "ident", ""},
        {"http://h:3128", H, "h", 3128, false, false, "", ""},
        {"http://u:@h:8080/", H, "h", 8080, false, true, "u", ""},  // HTTP Basic allows an empty password
        {"HTTP://u:p%20w@[2001:db8::1]:8080", H, "2001:db8::1", 8080, true, true, "u", "p w"},
    };
    for (const auto& c : cases) {
        SFtpProxyUrl proxy;
        ASSERT_EQ(ftpparse::ParseProxyUrl(c.strIn.c_str(), &proxy), EProxyUrl::Ok) << c.strIn;
        EXPECT_EQ(proxy.eKind, c.eKind) << c.strIn;
        EXPECT_EQ(proxy.strHost, c.pszHost) << c.strIn;
        EXPECT_EQ(proxy.nPort, c.nPort) << c.strIn;
        EXPECT_EQ(proxy.bIpv6Literal, c.bV6) << c.strIn;
        EXPECT_EQ(proxy.bHasUser, c.bUser) << c.strIn;
        EXPECT_EQ(proxy.strUser, c.strUser) << c.strIn;
        EXPECT_EQ(proxy.strPassword, c.strPassword) << c.strIn;
    }
}

TEST(ProxyUrl, RefusesEveryBadFormWithItsReason)
{
    using E = EProxyUrl;
    const std::string strLong(256, 'u');
    std::string strLongEscaped;
    for (int i = 0; i < 256; ++i)
        strLongEscaped += "%41";
    const struct {
        std::string strIn;
        EProxyUrl eResult;
    } cases[] = {
        {"ftp://h:21", E::UnknownScheme}, {"socks://h", E::UnknownScheme}, {"socks4://h", E::UnknownScheme},
        {"https://h:1", E::UnknownScheme}, {"h:1080", E::UnknownScheme}, {"://h", E::UnknownScheme},
        {"socks5://h :1", E::BadCharacter}, {"socks5://h\r\n", E::BadCharacter}, {"socks5://u:\tx@h", E::BadCharacter},
        {"socks5://h\x7F", E::BadCharacter}, {" socks5://h", E::BadCharacter},
        {"socks5://u:%zz@h", E::BadEscape}, {"socks5://u:%4@h", E::BadEscape}, {"socks5://u:p%@h", E::BadEscape},
        {"socks5://u%G1:p@h", E::BadEscape},
        {"socks5://u:%0D%0Ahunter2@h", E::ForbiddenByte}, {"socks5://u%00:hunter2@h", E::ForbiddenByte},
        {"http://u:%0ahunter2@h:1", E::ForbiddenByte}, {"socks4a://a%0Db@h", E::ForbiddenByte},
        {"socks5://", E::NoHost}, {"socks5://:1080", E::NoHost}, {"socks5://u:hunter2@", E::NoHost},
        {"socks5:///", E::NoHost},
        {"socks5://::1", E::BadHost}, {"socks5://[::1", E::BadHost}, {"socks5://[]:1", E::BadHost},
        {"socks5://[::1]x", E::BadHost}, {"socks5://[fe80::1%25eth0]", E::BadHost}, {"socks5://[h.x]", E::BadHost},
        {"socks5://[a.b]", E::BadHost},
        {"socks5://h%2Ex", E::BadHost}, {"socks5://h!", E::BadHost}, {"socks5://" + strLong, E::BadHost},
        {"socks5://h:0", E::BadPort}, {"socks5://h:65536", E::BadPort}, {"socks5://h:", E::BadPort},
        {"socks5://h:1x", E::BadPort}, {"socks5://[::1]:", E::BadPort}, {"http://h:-1", E::BadPort},
        {"http://h", E::NoPort}, {"http://u:hunter2@h/", E::NoPort}, {"http://[::1]", E::NoPort},
        {"socks5://h/x", E::HasPath}, {"socks5://h//", E::HasPath}, {"socks5://h?a=b", E::HasPath},
        {"socks5://h#f", E::HasPath}, {"http://h:1/index.html", E::HasPath}, {"socks5://u:p/w@h", E::HasPath},
        {"socks5://@h", E::EmptyUser}, {"socks5://:hunter2@h", E::EmptyUser}, {"socks4a://@h", E::EmptyUser},
        {"socks5://" + strLong + ":hunter2@h", E::UserTooLong}, {"socks4a://" + strLong + "@h", E::UserTooLong},
        {"socks5://u:" + strLong + "@h", E::PasswordTooLong}, {"http://u:" + strLongEscaped + "@h:1", E::PasswordTooLong},
        {"socks5://u@h", E::NoPassword}, {"http://u@h:1", E::NoPassword},
        {"socks5://u:@h", E::EmptyPassword},
        {"socks4a://u:hunter2@h", E::UnexpectedPassword}, {"socks4a://u:@h", E::UnexpectedPassword},
        {"http://a%3Ab:hunter2@h:1", E::ColonInUser},
    };
    for (const auto& c : cases) {
        SFtpProxyUrl proxy;
        proxy.strHost = "left over";
        EXPECT_EQ(ftpparse::ParseProxyUrl(c.strIn.c_str(), &proxy), c.eResult) << c.strIn;
        // Nothing of a refused URL is kept, its password least of all.
        EXPECT_EQ(proxy.eKind, EFtpProxyKind::None) << c.strIn;
        EXPECT_TRUE(proxy.strHost.empty() && proxy.strUser.empty() && proxy.strPassword.empty()) << c.strIn;
        const std::string strReason = ftpparse::ProxyUrlReason(c.eResult);
        EXPECT_EQ(strReason.find("hunter2"), std::string::npos) << c.strIn;
    }
}

TEST(ProxyUrl, GivesEachRefusalAReasonOfItsOwn)
{
    std::set<std::string> reasons;
    for (int e = static_cast<int>(EProxyUrl::UnknownScheme); e <= static_cast<int>(EProxyUrl::ColonInUser); ++e) {
        const std::string strReason = ftpparse::ProxyUrlReason(static_cast<EProxyUrl>(e));
        EXPECT_EQ(strReason.rfind("the proxy URL", 0), 0u) << e << ": " << strReason;
        EXPECT_TRUE(reasons.insert(strReason).second) << e << ": " << strReason;
    }
    EXPECT_STREQ(ftpparse::ProxyUrlReason(EProxyUrl::Ok), "");
}

// ---- Reading replies a byte at a time ---------------------------------------

// Every prefix of a whole reply needs more, never more than the rest (so a
// reader that waits for the count asked never waits for tunnel bytes); the
// whole reply, with tunnel bytes after it, is Ok and takes its own bytes only.
template <typename Read>
void ExpectReadIncrementally(const Bytes& vbReply, Read read, const char* pszWhat)
{
    for (std::size_t n = 0; n < vbReply.size(); ++n) {
        const SProxyReply r = read(vbReply.data(), n);
        ASSERT_EQ(r.eStep, EProxyStep::NeedMore) << pszWhat << ", " << n << " bytes";
        EXPECT_GE(r.nBytes, 1u) << pszWhat << ", " << n << " bytes";
        EXPECT_LE(r.nBytes, vbReply.size() - n) << pszWhat << ", " << n << " bytes";
    }
    const Bytes vbMore = Cat({vbReply, B("220 ")});
    for (const Bytes* pvb : {&vbReply, &vbMore}) {
        const SProxyReply r = read(pvb->data(), pvb->size());
        ASSERT_EQ(r.eStep, EProxyStep::Ok) << pszWhat << ": " << r.strReason;
        EXPECT_EQ(r.nBytes, vbReply.size()) << pszWhat;
        EXPECT_TRUE(r.strReason.empty()) << pszWhat;
    }
}

struct SRefusal {
    Bytes vb;
    EProxyStep eStep;
    int nCode;
    const char* pszReasonPart;
};

template <typename Read>
void ExpectRefusals(const std::vector<SRefusal>& cases, Read read)
{
    for (const SRefusal& c : cases) {
        const std::string strIn(c.vb.begin(), c.vb.end());
        const SProxyReply r = read(c.vb.data(), c.vb.size());
        EXPECT_EQ(r.eStep, c.eStep) << testing::PrintToString(strIn);
        EXPECT_EQ(r.nCode, c.nCode) << testing::PrintToString(strIn);
        EXPECT_NE(r.strReason.find(c.pszReasonPart), std::string::npos)
            << testing::PrintToString(strIn) << ": " << r.strReason;
    }
}

SProxyTarget Name(const char* pszHost, std::uint16_t nPort)
{
    SProxyTarget t;
    t.strHost = pszHost;
    t.nPort = nPort;
    return t;
}

SProxyTarget Numeric(const char* pszHost, Bytes vbAddr, std::uint16_t nPort)
{
    SProxyTarget t = Name(pszHost, nPort);
    t.bNumeric = true;
    t.addr.eFamily = vbAddr.size() == 4 ? plat::EAddrFamily::V4 : plat::EAddrFamily::V6;
    std::memcpy(t.addr.abAddr, vbAddr.data(), vbAddr.size());
    return t;
}

const Bytes kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// ---- SOCKS5 -----------------------------------------------------------------

TEST(Socks5, GreetsAndReadsTheMethodChosen)
{
    EXPECT_EQ(ftpproxy::BuildSocks5Greeting(false), (Bytes{5, 1, 0}));
    EXPECT_EQ(ftpproxy::BuildSocks5Greeting(true), (Bytes{5, 2, 0, 2}));
    const struct {
        Bytes vb;
        bool bCredentials;
        EProxyStep eStep;
        std::size_t nBytes;
        bool bSubNegotiation;
    } cases[] = {
        {{}, false, EProxyStep::NeedMore, 2, false},
        {{5}, true, EProxyStep::NeedMore, 1, false},
        {{5, 0}, false, EProxyStep::Ok, 2, false},
        {{5, 0}, true, EProxyStep::Ok, 2, false},  // the proxy may waive the credentials offered
        {{5, 2, 9}, true, EProxyStep::Ok, 2, true},
        {{5, 2}, false, EProxyStep::Malformed, 0, false},  // a method not offered
        {{5, 1}, true, EProxyStep::Malformed, 0, false},
        {{5, 0xFF}, false, EProxyStep::CredentialsRefused, 0, false},
        {{5, 0xFF}, true, EProxyStep::Refused, 0, false},
        {{4, 0}, false, EProxyStep::Malformed, 0, false},
        {B("HTTP/1.1 400"), false, EProxyStep::Malformed, 0, false},
    };
    for (const auto& c : cases) {
        bool bSub = !c.bSubNegotiation;
        const SProxyReply r = ftpproxy::ReadSocks5Choice(c.vb.data(), c.vb.size(), c.bCredentials, &bSub);
        EXPECT_EQ(r.eStep, c.eStep) << testing::PrintToString(c.vb);
        EXPECT_EQ(r.nBytes, c.nBytes) << testing::PrintToString(c.vb);
        EXPECT_EQ(bSub, c.bSubNegotiation) << testing::PrintToString(c.vb);
        EXPECT_EQ(r.strReason.empty(), r.eStep == EProxyStep::Ok || r.eStep == EProxyStep::NeedMore);
    }
}

TEST(Socks5, SendsTheUserAndPasswordWithinTheirLimits)
{
    Bytes vb = {9};
    EXPECT_EQ(ftpproxy::BuildSocks5UserPassword("u", "pw", &vb), nullptr);
    EXPECT_EQ(vb, (Bytes{1, 1, 'u', 2, 'p', 'w'}));
    const std::string str255(255, 'x'), str256(256, 'x');
    EXPECT_EQ(ftpproxy::BuildSocks5UserPassword(str255, str255, &vb), nullptr);
    EXPECT_EQ(vb, Cat({{1, 255}, B(str255), {255}, B(str255)}));
    for (const auto& [user, password] : {std::pair<std::string, std::string>{str256, "pw"}, {"u", str256},
                                         {"", "pw"}, {"u", ""}}) {
        vb = {9};
        EXPECT_NE(ftpproxy::BuildSocks5UserPassword(user, password, &vb), nullptr) << user.size() << password.size();
        EXPECT_EQ(vb, Bytes{9});  // nothing to send
    }

    ExpectReadIncrementally({1, 0}, ftpproxy::ReadSocks5UserPasswordReply, "user and password accepted");
    ExpectReadIncrementally({5, 0}, ftpproxy::ReadSocks5UserPasswordReply, "accepted under SOCKS5's version");
    ExpectRefusals({{{1, 1}, EProxyStep::CredentialsRefused, 1, "refused the user and password"},
                    {{1, 0xFF}, EProxyStep::CredentialsRefused, 0xFF, "refused the user and password"},
                    {{2, 0}, EProxyStep::Malformed, -1, "malformed"}},
                   ftpproxy::ReadSocks5UserPasswordReply);
}

TEST(Socks5, AsksForTheServerByNameOrAddress)
{
    Bytes vb;
    EXPECT_EQ(ftpproxy::BuildSocks5Connect(Name("ftp.example", 21), &vb), nullptr);
    EXPECT_EQ(vb, Cat({{5, 1, 0, 3, 11}, B("ftp.example"), {0, 21}}));
    EXPECT_EQ(ftpproxy::BuildSocks5Connect(Numeric("127.0.0.1", {127, 0, 0, 1}, 2121), &vb), nullptr);
    EXPECT_EQ(vb, (Bytes{5, 1, 0, 1, 127, 0, 0, 1, 0x08, 0x49}));
    EXPECT_EQ(ftpproxy::BuildSocks5Connect(Numeric("::1", kLoopback6, 65535), &vb), nullptr);
    EXPECT_EQ(vb, Cat({{5, 1, 0, 4}, kLoopback6, {0xFF, 0xFF}}));
    // An IPv4-mapped address goes as the IPv4 address it stands for.
    EXPECT_EQ(ftpproxy::BuildSocks5Connect(
                  Numeric("::ffff:10.0.0.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 1}, 21), &vb),
              nullptr);
    EXPECT_EQ(vb, (Bytes{5, 1, 0, 1, 10, 0, 0, 1, 0, 21}));
    const std::string str255(255, 'n');
    EXPECT_EQ(ftpproxy::BuildSocks5Connect(Name(str255.c_str(), 21), &vb), nullptr);
    EXPECT_EQ(vb.size(), 5u + 255 + 2);
    for (const std::string& strBad : {std::string(256, 'n'), std::string()}) {
        vb = {9};
        EXPECT_NE(ftpproxy::BuildSocks5Connect(Name(strBad.c_str(), 21), &vb), nullptr) << strBad.size();
        EXPECT_EQ(vb, Bytes{9});
    }
}

TEST(Socks5, ReadsTheConnectReplyWithEachBoundAddress)
{
    ExpectReadIncrementally({5, 0, 0, 1, 10, 0, 0, 2, 0x04, 0x38}, ftpproxy::ReadSocks5ConnectReply, "IPv4");
    ExpectReadIncrementally(Cat({{5, 0, 0, 4}, kLoopback6, {0, 21}}), ftpproxy::ReadSocks5ConnectReply, "IPv6");
    ExpectReadIncrementally(Cat({{5, 0, 0, 3, 4}, B("gate"), {0, 21}}), ftpproxy::ReadSocks5ConnectReply, "name");
    ExpectReadIncrementally({5, 0, 0, 3, 0, 0, 21}, ftpproxy::ReadSocks5ConnectReply, "empty name");
    ExpectReadIncrementally(Cat({{5, 0, 0, 3, 255}, Bytes(255, 'n'), {0, 21}}), ftpproxy::ReadSocks5ConnectReply,
                            "longest name");
    // What each prefix needs: up to REP, then up to ATYP, then the name's length, then the rest.
    const Bytes vbName = Cat({{5, 0, 0, 3, 4}, B("gate"), {0, 21}});
    const std::size_t anNeeds[] = {2, 1, 2, 1, 1, 6, 5, 4, 3, 2, 1};
    for (std::size_t n = 0; n < vbName.size(); ++n)
        EXPECT_EQ(ftpproxy::ReadSocks5ConnectReply(vbName.data(), n).nBytes, anNeeds[n]) << n << " bytes";
    // A refusal is judged from its first two bytes, before the bound address arrives.
    ExpectRefusals({{{5, 1}, EProxyStep::Refused, 1, "general SOCKS server failure (reply 1)"},
                    {{5, 2, 0}, EProxyStep::Refused, 2, "connection not allowed by ruleset"},
                    {{5, 3}, EProxyStep::Refused, 3, "network unreachable"},
                    {{5, 4, 0, 1, 0, 0, 0, 0, 0, 0}, EProxyStep::Refused, 4, "host unreachable"},
                    {{5, 5}, EProxyStep::Refused, 5, "connection refused (reply 5)"},
                    {{5, 6}, EProxyStep::Refused, 6, "TTL expired"},
                    {{5, 7}, EProxyStep::Refused, 7, "command not supported"},
                    {{5, 8}, EProxyStep::Refused, 8, "address type not supported"},
                    {{5, 9}, EProxyStep::Refused, 9, "unassigned reply code (reply 9)"},
                    {{5, 0xFF}, EProxyStep::Refused, 0xFF, "(reply 255)"},
                    {{0, 90}, EProxyStep::Malformed, -1, "not answer as a SOCKS5 proxy"},
                    {{5, 0, 0, 2}, EProxyStep::Malformed, 0, "unknown address type"},
                    {{5, 0, 0, 0, 1, 2, 3, 4, 5, 6}, EProxyStep::Malformed, 0, "unknown address type"}},
                   ftpproxy::ReadSocks5ConnectReply);
}

// ---- SOCKS4a ----------------------------------------------------------------

TEST(Socks4a, AsksForTheServerByNameOrIpv4Address)
{
    Bytes vb;
    EXPECT_EQ(ftpproxy::BuildSocks4aConnect(Name("ftp.example", 21), "ident", &vb), nullptr);
    EXPECT_EQ(vb, Cat({{4, 1, 0, 21, 0, 0, 0, 1}, B("ident"), {0}, B("ftp.example"), {0}}));
    EXPECT_EQ(ftpproxy::BuildSocks4aConnect(Name("h", 0x1234), "", &vb), nullptr);
    EXPECT_EQ(vb, (Bytes{4, 1, 0x12, 0x34, 0, 0, 0, 1, 0, 'h', 0}));
    EXPECT_EQ(ftpproxy::BuildSocks4aConnect(Numeric("192.0.2.7", {192, 0, 2, 7}, 21), "u", &vb), nullptr);
    EXPECT_EQ(vb, (Bytes{4, 1, 0, 21, 192, 0, 2, 7, 'u', 0}));
    const struct {
        SProxyTarget target;
        std::string strUser;
    } bad[] = {
        {Numeric("::1", kLoopback6, 21), "u"},
        {Name("", 21), "u"},
        {Name(std::string(256, 'n').c_str(), 21), "u"},
        {Name("h", 21), std::string(256, 'u')},
        {Name("h", 21), std::string("a\0b", 3)},
    };
    for (const auto& c : bad) {
        vb = {9};
        EXPECT_NE(ftpproxy::BuildSocks4aConnect(c.target, c.strUser, &vb), nullptr) << c.target.strHost;
        EXPECT_EQ(vb, Bytes{9});
    }
}

TEST(Socks4a, ReadsTheEightByteReply)
{
    ExpectReadIncrementally({0, 90, 0, 21, 1, 2, 3, 4}, ftpproxy::ReadSocks4Reply, "granted");
    ExpectRefusals({{{0, 91}, EProxyStep::Refused, 91, "request rejected or failed (reply 91)"},
                    {{0, 92, 0, 0, 0, 0, 0, 0}, EProxyStep::Refused, 92, "cannot reach the client's identd"},
                    {{0, 93}, EProxyStep::Refused, 93, "identd reports another user id"},
                    {{0, 94}, EProxyStep::Malformed, 94, "unknown code"},
                    {{0, 0}, EProxyStep::Malformed, 0, "unknown code"},
                    {{4, 90, 0, 0, 0, 0, 0, 0}, EProxyStep::Malformed, -1, "not answer as a SOCKS4 proxy"},
                    {{5, 0}, EProxyStep::Malformed, -1, "not answer as a SOCKS4 proxy"}},
                   ftpproxy::ReadSocks4Reply);
}

// ---- HTTP CONNECT -------------------------------------------------------------

TEST(HttpConnect, EncodesBase64)
{
    // RFC 4648's vectors, and bytes past 127.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\xFD", "//79"},
    };
    for (const auto& [pszIn, pszOut] : cases)
        EXPECT_EQ(ftpproxy::Base64Encode(pszIn), pszOut) << pszIn;
}

TEST(HttpConnect, AsksForTheServerWithAndWithoutCredentials)
{
    std::string str;
    EXPECT_EQ(ftpproxy::BuildHttpConnect(Name("ftp.example", 21), nullptr, nullptr, &str), nullptr);
    EXPECT_EQ(str, "CONNECT ftp.example:21 HTTP/1.1\r\nHost: ftp.example:21\r\n\r\n");
    EXPECT_EQ(ftpproxy::BuildHttpConnect(Numeric("::1", kLoopback6, 2121), nullptr, nullptr, &str), nullptr);
    EXPECT_EQ(str, "CONNECT [::1]:2121 HTTP/1.1\r\nHost: [::1]:2121\r\n\r\n");
    // RFC 7617's example credentials.
    const std::string strUser = "Aladdin", strPassword = "open sesame", strEmpty;
    EXPECT_EQ(ftpproxy::BuildHttpConnect(Numeric("10.0.0.1", {10, 0, 0, 1}, 21), &strUser, &strPassword, &str),
              nullptr);
    EXPECT_EQ(str, "CONNECT 10.0.0.1:21 HTTP/1.1\r\nHost: 10.0.0.1:21\r\n"
                   "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
    EXPECT_EQ(ftpproxy::BuildHttpConnect(Name("h", 21), &strUser, &strEmpty, &str), nullptr);
    EXPECT_NE(str.find("Basic QWxhZGRpbjo=\r\n"), std::string::npos);

    const std::string strColon = "a:b", strCr = "x\ry", strLf = "x\ny", strNul("x\0y", 3);
    const struct {
        SProxyTarget target;
        const std::string* pUser;
        const std::string* pPassword;
    } bad[] = {
        {Name("", 21), nullptr, nullptr},
        {Name("a b", 21), nullptr, nullptr},
        {Name("a\r\nX-Injected: 1", 21), nullptr, nullptr},
        {Name("h", 21), &strColon, &strPassword},
        {Name("h", 21), &strCr, &strPassword},
        {Name("h", 21), &strUser, &strLf},
        {Name("h", 21), &strUser, &strNul},
    };
    for (const auto& c : bad) {
        str = "untouched";
        const char* pszReason = ftpproxy::BuildHttpConnect(c.target, c.pUser, c.pPassword, &str);
        ASSERT_NE(pszReason, nullptr) << testing::PrintToString(c.target.strHost);
        EXPECT_EQ(str, "untouched");
        if (c.pPassword) {
            EXPECT_EQ(std::string(pszReason).find(*c.pPassword), std::string::npos);
        }
    }
}

TEST(HttpConnect, ReadsTheResponseHeaderUpToItsBlankLine)
{
    const auto read = [](const std::uint8_t* pb, std::size_t nb) {
        return ftpproxy::ReadHttpConnectResponse(pb, nb, true);
    };
    ExpectReadIncrementally(B("HTTP/1.1 200 Connection established\r\n\r\n"), read, "bare");
    ExpectReadIncrementally(B("HTTP/1.0 200 OK\r\nProxy-Agent: tiny\r\nContent-Length: 9\r\n\r\n"), read,
                            "headers");
    ExpectReadIncrementally(B("HTTP/1.1 204\n\n"), read, "LF alone, no reason phrase");
    const SProxyReply r = read(B("HTTP/1.1 200 OK\r\n\r\n").data(), 19);
    EXPECT_EQ(r.nCode, 200);

    const auto withoutCredentials = [](const std::uint8_t* pb, std::size_t nb) {
        return ftpproxy::ReadHttpConnectResponse(pb, nb, false);
    };
    // A refusal is judged from its status line, before its headers arrive.
    const std::vector<SRefusal> refusals = {
        {B("HTTP/1.1 403 Forbidden\r\n"), EProxyStep::Refused, 403, "refused the connection: HTTP/1.1 403 Forbidden"},
        {B("HTTP/1.0 502 Bad\x01gateway\xC3\r\nX: y\r\n\r\n"), EProxyStep::Refused, 502, "502 Bad\\x01gateway\\xC3"},
        {B("HTTP/1.1 100 Continue\r\n\r\n"), EProxyStep::Refused, 100, "100 Continue"},
        {B("HTTP/1.1 301 Moved\n"), EProxyStep::Refused, 301, "301 Moved"},
        {B("HTTP/1.1 407 Proxy Authentication Required\r\n"), EProxyStep::CredentialsRefused, 407,
         "refused the user and password: HTTP/1.1 407"},
        {B("SSH-2.0-OpenSSH_9\r\n"), EProxyStep::Malformed, -1, "not answer as an HTTP proxy: SSH-2.0"},
        {B("HTTP/1.1 20 OK\r\n"), EProxyStep::Malformed, -1, "HTTP/1.1 20 OK"},
        {B("HTTP/1.1 2000\r\n"), EProxyStep::Malformed, -1, "HTTP/1.1 2000"},
        {B("HTTP/2 200\r\n"), EProxyStep::Malformed, -1, "HTTP/2 200"},
        {B("HTTP/1.1 099 x\r\n"), EProxyStep::Malformed, -1, "099"},
        {B("\r\n"), EProxyStep::Malformed, -1, "HTTP proxy: "},
    };
    ExpectRefusals(refusals, read);
    ExpectRefusals({{B("HTTP/1.1 407 Proxy Authentication Required\r\n"), EProxyStep::CredentialsRefused, 407,
                     "wants a user and password: HTTP/1.1 407"}},
                   withoutCredentials);
    // A long status line is quoted cut short.
    const Bytes vbLong = B("HTTP/1.1 500 " + std::string(1000, 'e') + "\r\n");
    EXPECT_LT(read(vbLong.data(), vbLong.size()).strReason.size(), 300u);
}

TEST(HttpConnect, RefusesAHeaderBlockOver16KiB)
{
    const std::size_t nMax = ftpproxy::kMaxHttpResponseHeader;
    const std::string strStatus = "HTTP/1.1 200 OK\r\n";
    // Exactly at the bound: read; one byte more: refused, as is a bound without any line end.
    const std::string strAtBound = strStatus + "X: " + std::string(nMax - strStatus.size() - 7, 'a') + "\r\n\r\n";
    ASSERT_EQ(strAtBound.size(), nMax);
    const std::string strOver = strStatus + "X: " + std::string(nMax - strStatus.size() - 6, 'a') + "\r\n\r\n";
    const std::string strNoLine(nMax, 'H');
    const struct {
        std::string strIn;
        EProxyStep eStep;
        std::size_t nBytes;
    } cases[] = {
        {strAtBound, EProxyStep::Ok, nMax},
        {strAtBound + "tunnel", EProxyStep::Ok, nMax},
        {strOver.substr(0, nMax - 1), EProxyStep::NeedMore, 1},
        {strOver.substr(0, nMax), EProxyStep::Malformed, 0},
        {strOver, EProxyStep::Malformed, 0},
        {strNoLine.substr(0, nMax - 1), EProxyStep::NeedMore, 1},
        {strNoLine, EProxyStep::Malformed, 0},
        {strNoLine + "\r\n", EProxyStep::Malformed, 0},
    };
    for (const auto& c : cases) {
        const Bytes vb = B(c.strIn);
        const SProxyReply r = ftpproxy::ReadHttpConnectResponse(vb.data(), vb.size(), false);
        EXPECT_EQ(r.eStep, c.eStep) << c.strIn.size() << " bytes";
        EXPECT_EQ(r.nBytes, c.nBytes) << c.strIn.size() << " bytes";
        if (c.eStep == EProxyStep::Malformed) {
            EXPECT_NE(r.strReason.find("16 KiB"), std::string::npos) << r.strReason;
        }
    }
}

}  // namespace
