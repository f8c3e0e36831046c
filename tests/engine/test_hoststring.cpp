/*
 * Feeds tables of host strings to ftpparse::ParseHostString and checks the verdict, the parts read
 * and the reason given for a refusal. Text without a scheme is taken as a plain host, with a port
 * or an IPv6 literal where there is one, and fails as BadHost; text with "://" is taken as a URL,
 * may carry options after "?", and fails as BadUrl. The last test sends bytes through
 * FormatFingerprint and back through the parser, so a change to the form on one side has to be
 * made on the other. The tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <string>

#include "FtpHostString.h"

namespace {

// Turns a verdict into a word, so that a failed comparison prints "BadHost" and not a bare number.
// Whatever is neither Ok nor BadHost comes out as "BadUrl", so a new enum value needs a branch of
// its own here.
const char* Name(EHostString e)
{
    return e == EHostString::Ok ? "Ok" : e == EHostString::BadHost ? "BadHost" : "BadUrl";
}

TEST(HostString, ReadsEveryGoodForm)
{
    // One-letter constants keep each row of the table on one line.
    const EFtpSecurity P = EFtpSecurity::Plain, X = EFtpSecurity::ExplicitTls, I = EFtpSecurity::ImplicitTls;
    const EFtpModeOption N = EFtpModeOption::None, A = EFtpModeOption::Active, S = EFtpModeOption::Passive;
    const struct {
        const char* pszIn;
        const char* pszHost;
        int nPort;
        bool bV6, bUrl;
        EFtpSecurity eSecurity;
        EFtpModeOption eMode;
    } cases[] = {
        {"ftp.example.com", "ftp.example.com", 21, false, false, P, N},
        {"127.0.0.1:2121", "127.0.0.1", 2121, false, false, P, N},
        {"h:65535", "h", 65535, false, false, P, N},
        {"", "", 21, false, false, P, N},  // an empty name is looked up and not found, as ever
        {"[::1]", "::1", 21, true, false, P, N},
        {"[2001:db8::1]:2121", "2001:db8::1", 2121, true, false, P, N},
        {"::1", "::1", 21, true, false, P, N},
        {"a:b:21", "a:b:21", 21, true, false, P, N},  // a bare literal has no port; not a valid one either
        {"ftp://h", "h", 21, false, true, P, N},
        {"FTP://h:99", "h", 99, false, true, P, N},
        {"ftpes://h", "h", 21, false, true, X, N},
        {"ftps://h", "h", 990, false, true, I, N},
        {"ftps://h:21", "h", 21, false, true, I, N},
        {"ftps://[::1]:990", "::1", 990, true, true, I, N},
        {"ftp://[::1]?mode=passive", "::1", 21, true, true, P, S},
        {"ftp://h?mode=active", "h", 21, false, true, P, A},
        {"ftpes://h?MODE=Passive", "h", 21, false, true, X, S},
    };
    for (const auto& c : cases) {
        // A new target for each row, so that no field can pass the check with a value left by the
        // row before.
        SFtpHostString target;
        // A refused row ends the whole test here, as its fields would tell nothing. The checks
        // below go on after a failure, so one run shows all the wrong fields of a row.
        ASSERT_EQ(ftpparse::ParseHostString(c.pszIn, &target), EHostString::Ok) << c.pszIn;
        EXPECT_EQ(target.strHost, c.pszHost) << c.pszIn;
        EXPECT_EQ(target.nPort, c.nPort) << c.pszIn;
        EXPECT_EQ(target.bIpv6Literal, c.bV6) << c.pszIn;
        EXPECT_EQ(target.bUrl, c.bUrl) << c.pszIn;
        EXPECT_EQ(target.eSecurity, c.eSecurity) << c.pszIn;
        EXPECT_EQ(target.eMode, c.eMode) << c.pszIn;
        EXPECT_FALSE(target.bHasFingerprint) << c.pszIn;
    }
}

TEST(HostString, RefusesEveryBadForm)
{
    // One character past the longest host name allowed, which is 255. The pair marks the limit
    // from both sides: strLong is refused, while strLongest with ":21" after it is read, since the
    // port does not count towards the length.
    const std::string strLong(256, 'a');
    const std::string strLongest(255, 'a');
    // 7 characters of prefix and 64 digits, 71 in all; the cuts in the table count on this.
    // Dropping the last character leaves 63 digits, substr(7) drops the prefix, and substr(0, 70)
    // + "g" has the right length again but ends in a character that is no hexadecimal digit.
    const std::string strFp = "SHA256:" + std::string(64, 'a');
    const struct {
        std::string strIn;
        EHostString eResult;
    } cases[] = {
        // Plain forms that cannot be read are unknown hosts, found without a look-up.
        {"127.0.0.1:0", EHostString::BadHost}, {"127.0.0.1:65536", EHostString::BadHost},
        {"127.0.0.1:", EHostString::BadHost}, {"127.0.0.1:21x", EHostString::BadHost},
        {"h:-1", EHostString::BadHost}, {"[::1", EHostString::BadHost}, {"[]", EHostString::BadHost},
        {"[::1]x", EHostString::BadHost}, {"[::1]:", EHostString::BadHost}, {"[[::1]]", EHostString::BadHost},
        {strLong, EHostString::BadHost}, {strLongest + ":21", EHostString::Ok},
        {"h?mode=passive", EHostString::Ok},  // no scheme, no options: a name the resolver will not know
        // URLs that cannot be read are bad arguments.
        {"sftp://h", EHostString::BadUrl}, {"://h", EHostString::BadUrl}, {"ftp://", EHostString::BadUrl},
        {"ftp://:21", EHostString::BadUrl}, {"ftp://h:0", EHostString::BadUrl}, {"ftp://h:", EHostString::BadUrl},
        {"ftp://h/", EHostString::BadUrl}, {"ftp://h/dir", EHostString::BadUrl},
        {"ftp://user@h", EHostString::BadUrl}, {"ftp://::1", EHostString::BadUrl},
        {"ftp://h?", EHostString::BadUrl}, {"ftp://h?mode", EHostString::BadUrl},
        {"ftp://h?mode=", EHostString::BadUrl}, {"ftp://h?mode=pasv", EHostString::BadUrl},
        {"ftp://h?mode=passive&mode=active", EHostString::BadUrl},
        {"ftp://h?mode=passive&", EHostString::BadUrl}, {"ftp://h?other=1", EHostString::BadUrl},
        {"ftp://" + strLong, EHostString::BadUrl},
        {"ftp://h?fingerprint=" + strFp, EHostString::BadUrl},  // no certificate to pin
        {"ftps://h?fingerprint=" + strFp.substr(0, strFp.size() - 1), EHostString::BadUrl},
        {"ftps://h?fingerprint=" + strFp + "a", EHostString::BadUrl},
        {"ftps://h?fingerprint=" + strFp.substr(7), EHostString::BadUrl},
        {"ftps://h?fingerprint=SHA1:" + std::string(40, 'a'), EHostString::BadUrl},
        {"ftps://h?fingerprint=" + strFp.substr(0, 70) + "g", EHostString::BadUrl},
        {"ftps://h?fingerprint=" + strFp + "&fingerprint=" + strFp, EHostString::BadUrl},
        {"ftps://h?fingerprint=" + strFp + "&mode=active", EHostString::Ok},
    };
    for (const auto& c : cases) {
        SFtpHostString target;
        // Compared as words through Name, so a failure shows both verdicts in plain text.
        EXPECT_STREQ(Name(ftpparse::ParseHostString(c.strIn.c_str(), &target)), Name(c.eResult)) << c.strIn;
    }
}

// Each refusal says why, quoting only short printable pieces of the text.
TEST(HostString, SaysWhyItRefuses)
{
    const std::string strFp = "SHA256:" + std::string(64, 'a');
    // pszReason is the exact text expected. A null marks the row whose reason is quoted in part
    // and is put together in the loop.
    const struct {
        std::string strIn;
        const char* pszReason;
    } cases[] = {
        {"sftp://h", "unsupported scheme \"sftp\" (use ftp://, ftpes:// or ftps://)"},
        {"s\x01p://h", "unsupported scheme \"s?p\" (use ftp://, ftpes:// or ftps://)"},
        {"ftp://h:99999", "port 99999 out of range 1..65535"},
        {"ftp://h:0", "port 0 out of range 1..65535"},
        {"h:99999", "port 99999 out of range 1..65535"},
        {"h:21x", "port \"21x\" is not a number"},
        {"ftp://h:", "the port after \":\" is missing"},
        {"ftp://h/path/file", "a path in the URL is not supported; use SetWorkingDirectory"},
        {"ftp://bob@h", "a user name in the URL is not supported; use Login"},
        {"ftp://", "the URL names no host"},
        {"ftp://::1", "an IPv6 address in a URL needs brackets: [::1]"},
        {"[::1", "the IPv6 address has no closing \"]\""},
        {"[]", "the brackets hold no IPv6 address"},
        {"[::1]x", "only \":PORT\" may follow the IPv6 address in brackets"},
        {std::string(256, 'a'), "the host name is longer than 255 characters"},
        {"ftp://h?mode=pasv", "unknown option mode=pasv (passive or active)"},
        {"ftp://h?mode=passive&mode=active", "the option mode is given twice"},
        {"ftp://h?other=1", "unknown option other=1 (fingerprint=, cafile= or mode=)"},
        {"ftp://h?mode", "unknown option mode (fingerprint=, cafile= or mode=)"},
        {"ftp://h?", "an empty option after \"?\" or \"&\""},
        {"ftp://h?fingerprint=" + strFp, "a fingerprint needs TLS: use ftpes:// or ftps://"},
        {"ftps://h?fingerprint=AB:60", "fingerprint needs the form SHA256:hex (64 hexadecimal digits, colons allowed)"},
        {"ftps://h?fingerprint=" + strFp + "&fingerprint=" + strFp, "the option fingerprint is given twice"},
        {"ftp://h?cafile=/etc/ca.pem", "cafile needs TLS: use ftpes:// or ftps://"},
        {"ftps://h?cafile=", "cafile needs the name of a PEM file (%XX escapes allowed, no control characters)"},
        {"ftps://h?cafile=a%0Ab", "cafile needs the name of a PEM file (%XX escapes allowed, no control characters)"},
        {"ftps://h?cafile=a%2", "cafile needs the name of a PEM file (%XX escapes allowed, no control characters)"},
        {"ftps://h?cafile=a&cafile=b", "the option cafile is given twice"},
        {"ftp://h?other=" + std::string(60, 'x'), nullptr},  // quoted in part: see below
    };
    for (const auto& c : cases) {
        SFtpHostString target;
        std::string strReason;
        // The table mixes plain forms and URLs, so only a refusal is asked for here;
        // RefusesEveryBadForm checks which of the two kinds it is.
        EXPECT_NE(ftpparse::ParseHostString(c.strIn.c_str(), &target, &strReason), EHostString::Ok) << c.strIn;
        // The quoted piece stops at 40 characters: "other=" takes 6 and 34 of the 60 x follow,
        // then "..." shows that the rest was cut.
        if (c.pszReason)
            EXPECT_EQ(strReason, c.pszReason) << c.strIn;
        else
            EXPECT_EQ(strReason, "unknown option other=" + std::string(34, 'x') + "... (fingerprint=, cafile= or mode=)");
    }
}

// The trust file of the cafile option, its escapes read.
TEST(HostString, ReadsTheTrustFileOption)
{
    SFtpHostString target;
    // The options are split at "&" before the escapes are read: %26 turns into an "&" inside the
    // file name and does not end the option, while the bare "&" starts mode=active. %20 becomes a
    // blank, and the backslashes stay as they are.
    ASSERT_EQ(ftpparse::ParseHostString("ftpes://h?cafile=C:\\ca%20files\\a%26b.pem&mode=active", &target),
              EHostString::Ok);
    EXPECT_EQ(target.strCaFile, "C:\\ca files\\a&b.pem");
    EXPECT_EQ(target.eMode, EFtpModeOption::Active);
    // The same target is used again on purpose: a URL without cafile has to clear the name left by
    // the first call.
    ASSERT_EQ(ftpparse::ParseHostString("ftps://h", &target), EHostString::Ok);
    EXPECT_EQ(target.strCaFile, "");
}

TEST(HostString, ReadsTheFingerprintInAnyCaseWithOrWithoutColons)
{
    // 64 digits in both cases of letter, so that one string covers "aabb" and "ABCDEF" alike.
    const std::string strHex = "00112233445566778899aabbccddeeff0123456789ABCDEFfedcba9876543210";
    std::string strColons;
    // Puts a colon before each pair but the first: "0011" becomes "00:11".
    for (std::size_t i = 0; i < strHex.size(); i += 2)
        strColons += (i ? ":" : "") + strHex.substr(i, 2);
    // The second form also varies what surrounds the digits: a lower-case "sha256", a port, and
    // another option in front.
    for (const std::string& strIn : {"ftps://h?fingerprint=SHA256:" + strHex,
                                     "ftpes://h:21?mode=passive&fingerprint=sha256:" + strColons}) {
        SFtpHostString target;
        ASSERT_EQ(ftpparse::ParseHostString(strIn.c_str(), &target), EHostString::Ok) << strIn;
        ASSERT_TRUE(target.bHasFingerprint);
        const std::uint8_t abWant[32] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
                                         0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
                                         0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(target.abFingerprint[i], abWant[i]) << strIn << " byte " << i;
    }
}

// The form a host is shown is the form the option takes back, byte for byte.
TEST(HostString, FormatsAFingerprintAsTheOptionTakesIt)
{
    std::uint8_t ab[32];
    // The cast keeps the low 8 bits: i = 7 gives 264, stored as 0x08. As 37 is odd, the 32 bytes
    // all differ, so a swapped or repeated byte shows up, and 0x05 and 0x08 show that a leading
    // zero is written.
    for (int i = 0; i < 32; ++i)
        ab[i] = static_cast<std::uint8_t>(i * 37 + 5);
    const std::string str = ftpparse::FormatFingerprint(ab);
    EXPECT_EQ(str, "SHA256:05:2A:4F:74:99:BE:E3:08:2D:52:77:9C:C1:E6:0B:30:"
                   "55:7A:9F:C4:E9:0E:33:58:7D:A2:C7:EC:11:36:5B:80");
    SFtpHostString target;
    // The joined string is a temporary that lives until the end of the full expression, so its
    // c_str() stays valid for the whole call.
    ASSERT_EQ(ftpparse::ParseHostString(("ftpes://h?fingerprint=" + str).c_str(), &target), EHostString::Ok);
    ASSERT_TRUE(target.bHasFingerprint);
    EXPECT_EQ(std::memcmp(target.abFingerprint, ab, sizeof ab), 0);
}

}  // namespace
