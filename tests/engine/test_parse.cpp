/*
 * Checks how FTP replies, listing lines and times are read, and how the receive buffer grows,
 * using only text held in memory. Most tests walk a table of inputs and expected results and print
 * the input or its name when a row fails, so a new case is one more row. Parsers that hand back a
 * size, port or time through a pointer start with a marker value there, and that marker must
 * survive a refused input. The 32-bit and 64-bit size readers get partly the same texts, because
 * they differ at their limits and on signed or malformed numbers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "FtpGrowBuffer.h"
#include "FtpParse.h"

namespace {

// The code is a decimal number read from at most three characters, ending at the first one that
// does not fit: "1234" gives 123 and "2 2" gives 2. A sign or leading blank uses up one of the
// three places, so "-22" is -22. Empty and non-numeric texts both give 0, so a caller cannot tell
// them apart by the code.
TEST(ReplyCode, ReadsTheFirstThreeCharacters)
{
    const struct {
        const char* pszBlock;
        int nCode;
    } cases[] = {
        {"226 Transfer complete.\r\n", 226}, {"220-Welcome\r\n", 220}, {"Hello", 0}, {"", 0}, {"2", 2},
        {"22", 22}, {" 22", 22}, {"+22", 22}, {"-22", -22}, {"2 2", 2}, {"1234", 123}, {"abc", 0},
    };
    // The quotes around the printed input make an empty text or a leading blank visible in a
    // failure message.
    for (const auto& c : cases)
        EXPECT_EQ(ftpparse::ReplyCode(c.pszBlock), c.nCode) << '"' << c.pszBlock << '"';
}

// Only the beginning of the command is compared, so "STORE" passes as well as a command with an
// argument. A text shorter than the prefix, such as "LIS", does not match, and NLST is not in the
// group although it also asks for a listing.
TEST(ReplyCode, LineReplyCommandsAreCaseSensitivePrefixes)
{
    EXPECT_TRUE(ftpparse::ReadsReplyByLine("RETR x"));
    EXPECT_TRUE(ftpparse::ReadsReplyByLine("LIST "));
    EXPECT_TRUE(ftpparse::ReadsReplyByLine("STORE"));
    EXPECT_TRUE(ftpparse::ReadsReplyByLine("FEAT"));
    EXPECT_TRUE(ftpparse::ReadsReplyByLine("APPE x"));
    EXPECT_TRUE(ftpparse::ReadsReplyByLine("MLSD"));
    // Case matters here, unlike in HidesArgument, which must recognise "pass" and "PaSs" too.
    EXPECT_FALSE(ftpparse::ReadsReplyByLine("retr x"));
    EXPECT_FALSE(ftpparse::ReadsReplyByLine("NLST"));
    EXPECT_FALSE(ftpparse::ReadsReplyByLine("LIS"));
}

// Feeds a whole reply and tells where it became complete (npos: never).
std::size_t CompleteAt(const std::string& strReply)
{
    ftpparse::CMultiLineReply reply(strReply.c_str());
    // Asking after every single character finds the earliest point of completion. The result
    // counts the characters used, so for a reply of 8 + 10 + 8 characters followed by "NEXT" it is
    // 26, and the four extra characters are never fed.
    for (std::size_t i = 0; i < strReply.size(); ++i) {
        reply.Feed(strReply[i]);
        if (reply.IsComplete())
            return i + 1;
    }
    return std::string::npos;
}

// The command word has to match as a whole, ended by a blank or the end of the text: "PASSWORD x"
// and "ACCTS x" are not hidden. It must also stand at the very start, so " PASS x" is not
// recognised. A bare "PASS" counts as hiding even though no argument follows.
TEST(CommandMask, HidesTheArgumentsOfPassAndAcctInAnyCase)
{
    const struct {
        const char* pszLine;
        bool bHides;
    } cases[] = {
        {"PASS secret", true}, {"pass secret", true}, {"PaSs ", true}, {"PASS", true}, {"ACCT money", true},
        {"acct", true},        {"PASSWORD x", false}, {"PAS x", false}, {"USER bob", false}, {" PASS x", false},
        {"", false},           {"PASV", false},       {"ACCTS x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftpparse::HidesArgument(c.pszLine), c.bHides) << '"' << c.pszLine << '"';
}

// Each LF ends a line and takes at most one CR before it along; the lines are then put together
// with CR LF between them. So "\n\n" is two empty lines and gives one CR LF, while "\r\n" is one
// empty line and gives an empty text. A CR at the very end with no LF after it is kept as content.
TEST(ReplyText, JoinsTheLinesWithCrLfAndNoneAfterTheLast)
{
    const struct {
        // These are std::string rather than char pointers because one row holds a NUL, which must
        // pass through: 7 bytes go in and 5 come out once the CR LF is dropped. Its literal is
        // split after \0, since the digit 0 that follows would otherwise become part of the octal
        // escape.
        std::string strRaw;
        std::string strText;
    } cases[] = {
        {"200 ok\r\n", "200 ok"},
        {"200 ok", "200 ok"},
        {"211-a\r\n b\n211 end\r\n", "211-a\r\n b\r\n211 end"},
        {"211-a\r\r\n211 end\r\n", "211-a\r\r\n211 end"},  // only the CR before the LF goes
        {"200 cut\r", "200 cut\r"},
        {"\r\n", ""},
        {"\n\n", "\r\n"},
        {"", ""},
        {std::string("2\0" "0 x\r\n", 7), std::string("2\0" "0 x", 5)},
    };
    for (const auto& c : cases) {
        // Starting with old content shows that the output is replaced and not appended to, even
        // when the raw text is empty.
        std::string strOut = "left over";
        ftpparse::JoinReplyLines(c.strRaw.data(), c.strRaw.size(), strOut);
        EXPECT_EQ(strOut, c.strText) << '"' << c.strRaw << '"';
    }
}

// The first line fixes the code, and only a later line with that code and a blank closes the
// reply, at its LF. In the row with the 221 line the lengths are 8 + 7 + 8 + 8, so the end is at
// 31; neither the indented text nor the other code stops it earlier.
TEST(MultiLineReply, EndsAtTheLfOfTheLineWithTheSameCodeAndABlank)
{
    const std::size_t npos = std::string::npos;
    const struct {
        const char* pszReply;
        std::size_t nEnd;
    } cases[] = {
        {"220-Hi\r\n220 Go\r\n", 16},
        {"220-Hi\r\n220-More\r\n220 Go\r\nNEXT", 26},
        {"220-Hi\r\n text\r\n221 no\r\n220 Go\r\n", 31},  // another code is text
        {"220-Hi\r\n220\r\n220 Go\r\n", 21},               // a bare code is text
        {"220-Hi\r\n220 Go", npos},                       // the last line's LF has not come
        {"220-Hi\r\n22", npos},
        {"220-Hi 220 Go\r\n", npos},                      // the first line never ends the reply
        {"220-Hi\n220 Go\n", 14},                         // LF alone ends lines too
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompleteAt(c.pszReply), c.nEnd) << c.pszReply;
    // A multi-line start needs three code digits and then a hyphen, all inside the given length.
    // "15-x" has its hyphen one place too early, and "150-" with length 3 fails because the hyphen
    // lies outside the range.
    EXPECT_TRUE(ftpparse::IsMultiLineStart("150-x", 5));
    EXPECT_FALSE(ftpparse::IsMultiLineStart("150 x", 5));
    EXPECT_FALSE(ftpparse::IsMultiLineStart("15-x", 4));
    EXPECT_FALSE(ftpparse::IsMultiLineStart("150-", 3));
}

// The answer is yes only if the reply has code 211 and a line after the first holds the word UTF8
// alone, in any case, with blanks allowed before and after. Anything else on that line refuses it,
// be it another word in front, a parameter behind or a tab.
TEST(FeatReply, AnnouncesUtf8ByALineOfItsOwnInA211Reply)
{
    // Puts 15 + 40 + 5 + 2000 + 2 = 2062 bytes in front of the UTF8 line that its row adds, so the
    // search has to get past a very long feature line.
    const std::string strLong = "211-Features:\r\n" + std::string(40, ' ') + "MLST " + std::string(2000, 'x') + "\r\n";
    const struct {
        const char* pszName;
        std::string strReply;
        bool bUtf8;
    } cases[] = {
        {"blank first, as RFC 2389 has it", "211-Features:\r\n MDTM\r\n UTF8\r\n211 End\r\n", true},
        {"no blank", "211-Features:\r\nUTF8\r\n211 End\r\n", true},
        {"several blanks", "211-Features:\r\n   UTF8\r\n211 End\r\n", true},
        {"lower case", "211-Features:\r\n utf8\r\n211 End\r\n", true},
        {"mixed case, trailing blanks", "211-Features:\r\n Utf8  \r\n211 End\r\n", true},
        {"bare LF line ends", "211-Features:\n UTF8\n211 End\n", true},
        {"last feature line without CR", "211-Features:\r\n SIZE\r\n UTF8\n211 End\r\n", true},
        {"beyond the first block", strLong + " UTF8\r\n211 End\r\n", true},
        {"no UTF8", "211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n", false},
        {"a longer word", "211-Features:\r\n UTF8X\r\n211 End\r\n", false},
        {"a word before", "211-Features:\r\n LANG UTF8\r\n211 End\r\n", false},
        {"with a parameter", "211-Features:\r\n UTF8 ON\r\n211 End\r\n", false},
        {"a shorter word", "211-Features:\r\n UTF\r\n211 End\r\n", false},
        {"a tab, not a blank", "211-Features:\r\n\tUTF8\r\n211 End\r\n", false},
        {"only in the first line", "211-UTF8\r\n211 End\r\n", false},
        {"only in the first line, single", "211 UTF8\r\n", false},
        {"refused", "500 UTF8\r\n UTF8\r\n", false},
        {"not implemented", "502 Command not implemented.\r\n", false},
        {"another code", "214-Help:\r\n UTF8\r\n214 End\r\n", false},
        {"empty", "", false},
        {"code only", "21", false},
        {"NUL before the feature", "211-Features:\r\n " + std::string(1, '\0') + "UTF8\r\n211 End\r\n", false},
    };
    // The length is passed along with the pointer, so the row with a NUL is examined past that
    // byte; the NUL then counts as a character that spoils the word.
    for (const auto& c : cases)
        EXPECT_EQ(ftpparse::AnnouncesUtf8(c.strReply.data(), c.strReply.size()), c.bUtf8) << c.pszName;
}

// Everything before the first digit is skipped, so the opening parenthesis is optional and a minus
// sign there has no effect. Blanks and tabs may follow a comma but not precede one: "(1, 2,\t3" is
// read, "(1 ,2" is not. Each of the six numbers may be at most 255, leading zeros do not make it
// octal, and text after the sixth is ignored.
TEST(PasvNumbers, AreReadFromTheFirstDigit)
{
    const struct {
        const char* pszText;
        bool bOk;
        int an[6];
    } cases[] = {
        {" Entering Passive Mode (10,0,0,5,19,137).", true, {10, 0, 0, 5, 19, 137}},
        {" Entering passive mode (127,0,0,1,4,1)", true, {127, 0, 0, 1, 4, 1}},
        {" =1,2,3,4,5,6", true, {1, 2, 3, 4, 5, 6}},
        {" (1, 2,\t3,  4, 5, 6)", true, {1, 2, 3, 4, 5, 6}},
        {" 255,255,255,255,255,255 and 7,7", true, {255, 255, 255, 255, 255, 255}},
        {" 001,002,003,004,005,006", true, {1, 2, 3, 4, 5, 6}},
        {" (1 ,2,3,4,5,6)", false, {}},
        {" (1,2,3,4,5)", false, {}},
        {" (1234,2,3,4,5,6)", false, {}},
        {" (1,2,3,4,256,1)", false, {}},
        {" (1,2,3,4,5,)", false, {}},
        {" Entering Passive Mode", false, {}},
        {"", false, {}},
        {" (-1,2,3,4,5,6)", true, {1, 2, 3, 4, 5, 6}},  // the first digit starts the numbers
    };
    for (const auto& c : cases) {
        int an[6] = {-1, -1, -1, -1, -1, -1};
        EXPECT_EQ(ftpparse::ParsePasvNumbers(c.pszText, an), c.bOk) << c.pszText;
        // The numbers are compared only for accepted texts. What a refused text leaves in the
        // array is not fixed by this test, so callers should not read it then.
        for (int i = 0; c.bOk && i < 6; ++i)
            EXPECT_EQ(an[i], c.an[i]) << c.pszText << " #" << i;
    }
}

// The delimiter is whatever character follows the parenthesis, as long as it is printable and not
// a blank; all four must be equal and the closing parenthesis must come right after the last. With
// 5 as delimiter, "(5558085)" splits into 555, 808 and 5 and gives port 808. The port must lie in
// 1 to 65535.
TEST(EpsvPort, IsReadBetweenFourEqualDelimitersInTheFirstParenthesis)
{
    const struct {
        // The row with \x7f is split into several literals because a hex escape takes in all hex
        // digits that follow, so 6446 would otherwise be swallowed by it.
        const char* pszText;
        bool bOk;
        std::uint16_t nPort;
    } cases[] = {
        {" Entering Extended Passive Mode (|||6446|)", true, 6446},
        {" Entering Extended Passive Mode (|||6446|).", true, 6446},
        {" (!!!1!)", true, 1},
        {" (~~~65535~)", true, 65535},
        {" (###00021#)", true, 21},
        {" (555808555)", false, 0},  // a digit delimiter: the port ends at its first occurrence
        {" (5558085)", true, 808},
        {" (|||6446|) (|||7000|)", true, 6446},
        {" (|||0|)", false, 0},
        {" (|||65536|)", false, 0},
        {" (|||123456|)", false, 0},
        {" (||||)", false, 0},
        {" (|||6446!)", false, 0},  // delimiters differ
        {" (|!|6446|)", false, 0},
        {" (   6446 )", false, 0},   // a blank is no delimiter
        {" (\x7f\x7f\x7f" "6446\x7f)", false, 0},
        {" (|||6446|", false, 0},   // no closing parenthesis
        {" (|||6446| )", false, 0},
        {" (|||64a6|)", false, 0},
        {" (|||-1|)", false, 0},
        {" (|2|::1|6446|)", false, 0},  // the address fields stay empty
        {" |||6446|", false, 0},
        {" (x) (|||6446|)", false, 0},  // only the first parenthesis counts
        {" (", false, 0},
        {" (||", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        // No accepted row expects port 7, so finding 7 afterwards shows that a refusal left the
        // target alone.
        std::uint16_t nPort = 7;
        EXPECT_EQ(ftpparse::ParseEpsvPort(c.pszText, &nPort), c.bOk) << c.pszText;
        EXPECT_EQ(nPort, c.bOk ? c.nPort : 7) << c.pszText;
    }
}

// A leading "total" line is skipped and the next line must have five tokens; tokens are not
// borrowed from a following line. Failure means that there is no fifth token, not that the token
// is no number: "abc" succeeds with size 0 and "12abc" with 12.
TEST(ListingSize, IsTheFifthTokenOfTheFirstEntryLine)
{
    const struct {
        const char* pszText;
        bool bOk;
        // Values too large for 32 bits stop at 4294967295. Negative ones are held at -2147483648
        // or above and then appear as their unsigned 32-bit pattern, so -1 becomes 4294967295 and
        // -99999999999 becomes 2147483648.
        std::uint32_t dwSize;
    } cases[] = {
        {"-rw-r--r-- 1 ftp ftp 1234 Mar 15 10:30 readme.txt\r\n", true, 1234},
        {"total 8\r\n-rw-r--r-- 1 ftp ftp 1234 Mar 15 10:30 readme.txt\r\n", true, 1234},
        {"-rw-r--r-- 1 ftp ftp 2147483647 Jan 1 2020 a", true, 2147483647u},
        {"-rw-r--r-- 1 ftp ftp 2147483648 Jan 1 2020 a", true, 2147483648u},
        {"-rw-r--r-- 1 ftp ftp 4294967295 Jan 1 2020 a", true, 4294967295u},
        {"-rw-r--r-- 1 ftp ftp 4294967296 Jan 1 2020 a", true, 4294967295u},
        {"-rw-r--r-- 1 ftp ftp 99999999999999999999999 Jan 1 2020 a", true, 4294967295u},
        {"-rw-r--r-- 1 ftp ftp -1 Jan 1 2020 a", true, 4294967295u},
        {"-rw-r--r-- 1 ftp ftp -2147483648 Jan 1 2020 a", true, 2147483648u},
        {"-rw-r--r-- 1 ftp ftp -99999999999 Jan 1 2020 a", true, 2147483648u},
        {"-rw-r--r-- 1 ftp ftp +12 Jan 1 2020 a", true, 12},
        {"-rw-r--r-- 1 ftp ftp 12abc Jan 1 2020 a", true, 12},
        {"-rw-r--r-- 1 ftp ftp abc Jan 1 2020 a", true, 0},
        {"a b c d 5", true, 5},
        {"a b c d\n5 6 7 8 9", false, 0},  // lines end at LF: the first line is short
        {"total 8\r\n", false, 0},
        {"total 8", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        std::uint32_t dwSize = 77;
        EXPECT_EQ(ftpparse::ScanListingSize(c.pszText, &dwSize), c.bOk) << c.pszText;
        EXPECT_EQ(dwSize, c.bOk ? c.dwSize : 77u) << c.pszText;
    }
}

// Far stricter than the listing reader: after "213" and blanks only digits may come, then optional
// blanks and the line end. Signs, fractions, a second number or trailing letters refuse the whole
// reply. So does a leading blank, although ReplyCode accepts one.
TEST(SizeReply, IsA213WithADecimalAndNothingElse)
{
    const struct {
        const char* pszBlock;
        bool bOk;
        // Because of the saturation, 4294967295 can stand for that exact size or for anything
        // larger.
        std::uint32_t dwSize;
    } cases[] = {
        {"213 1234\r\n", true, 1234},
        {"213 0\r\n", true, 0},
        {"213 1234", true, 1234},
        {"213   1234 \r\n", true, 1234},
        {"213 4294967295\r\n", true, 4294967295u},
        {"213 4294967296\r\n", true, 4294967295u},  // saturated, as a listed size is
        {"213 99999999999999999999999\r\n", true, 4294967295u},
        {"213 -1\r\n", false, 0},
        {"213 +12\r\n", false, 0},
        {"213 12abc\r\n", false, 0},
        {"213 12 34\r\n", false, 0},
        {"213 1.5\r\n", false, 0},
        {"213 \r\n", false, 0},
        {"213\r\n", false, 0},
        {"213-1234\r\n213 1234\r\n", false, 0},  // SIZE has no multi-line reply
        {"550 Could not get file size.\r\n", false, 0},
        {"500 1234\r\n", false, 0},
        {" 213 1234\r\n", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        std::uint32_t dwSize = 77;
        EXPECT_EQ(ftpparse::ParseSizeReply(c.pszBlock, &dwSize), c.bOk) << c.pszBlock;
        EXPECT_EQ(dwSize, c.bOk ? c.dwSize : 77u) << c.pszBlock;
    }
}

// The 64-bit reader does not saturate. 18446744073709551615 is the last value accepted and one
// more is refused, whereas the 32-bit reader succeeds on every oversized number. Only a true
// result therefore carries a size, and that size is exact.
TEST(SizeReply, ReadsSizesPast4GiBExactlyIn64Bits)
{
    const struct {
        const char* pszBlock;
        bool bOk;
        std::uint64_t qwSize;
    } cases[] = {
        {"213 5368709120\r\n", true, 5368709120ull},
        {"213 4294967296\r\n", true, 4294967296ull},
        {"213 0\r\n", true, 0},
        {"213 18446744073709551615\r\n", true, 18446744073709551615ull},
        {"213 18446744073709551616\r\n", false, 0},  // past 64 bits: no size at all
        {"213 99999999999999999999999\r\n", false, 0},
        {"213 -1\r\n", false, 0},
        {"213 12abc\r\n", false, 0},
        {"550 No.\r\n", false, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t qwSize = 77;
        EXPECT_EQ(ftpparse::ParseSizeReply64(c.pszBlock, &qwSize), c.bOk) << c.pszBlock;
        EXPECT_EQ(qwSize, c.bOk ? c.qwSize : 77u) << c.pszBlock;
    }
}

// Accepts digits only, so signed, mixed or oversized tokens return false here while
// ScanListingSize still gives a number for the same text, such as 12 for "12abc". False therefore
// does not prove that the listing had no entry.
TEST(ListingSize, ReadsAPlainNumberWholeIn64Bits)
{
    const struct {
        const char* pszText;
        bool bOk;
        std::uint64_t qwSize;
    } cases[] = {
        {"-rw-r--r-- 1 ftp ftp 5368709120 Jan 1 2020 a\r\n", true, 5368709120ull},
        {"total 8\r\n-rw-r--r-- 1 ftp ftp 1234 Mar 15 10:30 a\r\n", true, 1234},
        {"-rw-r--r-- 1 ftp ftp 18446744073709551616 Jan 1 2020 a", false, 0},
        {"-rw-r--r-- 1 ftp ftp -1 Jan 1 2020 a", false, 0},  // the 32-bit reading decides these
        {"-rw-r--r-- 1 ftp ftp +12 Jan 1 2020 a", false, 0},
        {"-rw-r--r-- 1 ftp ftp 12abc Jan 1 2020 a", false, 0},
        {"a b c d", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t qwSize = 77;
        EXPECT_EQ(ftpparse::ScanListingSize64(c.pszText, &qwSize), c.bOk) << c.pszText;
        EXPECT_EQ(qwSize, c.bOk ? c.qwSize : 77u) << c.pszText;
    }
}

// Only the first word of a line counts, compared as a whole and without regard to case. Text after
// it is allowed, so "MLST type*;size*;modify*;" lists MLST, whereas AnnouncesUtf8 refuses "UTF8
// ON". The first line of the reply never lists anything.
TEST(FeatReply, ListsAFeatureByTheFirstWordOfALine)
{
    const struct {
        const char* pszReply;
        const char* pszWord;
        bool bListed;
    } cases[] = {
        {"211-Features:\r\n MLST type*;size*;modify*;\r\n211 End\r\n", "MLST", true},
        {"211-Features:\r\n mlst\r\n211 End\r\n", "MLST", true},
        {"211-Features:\r\n MFMT\r\n211 End\r\n", "MFMT", true},
        {"211-Features:\n MFMT\n211 End\n", "MFMT", true},
        {"211-Features:\r\n MLSTX\r\n211 End\r\n", "MLST", false},
        {"211-Features:\r\n MLS\r\n211 End\r\n", "MLST", false},
        {"211-MLST on the first line\r\n211 End\r\n", "MLST", false},
        {"500 MLST\r\n", "MLST", false},
        {"211-Features:\r\n SIZE MLST\r\n211 End\r\n", "MLST", false},
        {"", "MLST", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftpparse::ListsFeature(c.pszReply, std::strlen(c.pszReply), c.pszWord), c.bListed) << c.pszReply;
}

// Times are milliseconds since the start of 1970 in UTC, negative before it. The text needs 14
// digits and may add a point with at least one more digit. The fraction is cut to milliseconds and
// not rounded: ".12" adds 120 and ".999999" adds 999.
TEST(TimeVal, ReadsAndWritesRfc3659Times)
{
    const struct {
        const char* pszText;
        bool bOk;
        // The 29 February rows cover the Gregorian rule: 2000 and 2024 are leap years, 2100 and
        // 2023 are not. Second 60 is accepted and runs over into the next minute, so
        // 20261231235960 equals midnight of 1 January 2027; minute 60 and hour 24 are refused.
        std::int64_t llMs;
    } cases[] = {
        {"19700101000000", true, 0},
        {"20261225103000", true, 1798194600000LL},
        {"20261225103000.1", true, 1798194600100LL},
        {"20261225103000.12", true, 1798194600120LL},
        {"20261225103000.999999", true, 1798194600999LL},
        {"20240229000000", true, 1709164800000LL},
        {"20230229000000", false, 0},
        {"21000229000000", false, 0},
        {"20000229000000", true, 951782400000LL},
        {"16010101000000", true, -11644473600000LL},
        {"19691231235959", true, -1000},
        {"20261231235960", true, 1798761600000LL},  // a leap second
        {"20261231240000", false, 0},
        {"20261231236000", false, 0},
        {"20260001000000", false, 0},
        {"20260100000000", false, 0},
        {"2026122510300", false, 0},
        {"20261225103000.", false, 0},
        {"20261225103000,5", false, 0},
        {"20261225103000.5x", false, 0},
        {"2026122510300a", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        std::int64_t llMs = 77;
        const char* p = c.pszText;
        EXPECT_EQ(ftpparse::ParseTimeVal(p, p + std::strlen(p), &llMs), c.bOk) << c.pszText;
        EXPECT_EQ(llMs, c.bOk ? c.llMs : 77) << c.pszText;
        // The parser also takes UTF-16 and must accept or refuse the same texts. The rows are
        // plain ASCII, so copying each char into a char16_t keeps its meaning.
        const std::u16string wide(p, p + std::strlen(p));
        llMs = 77;
        EXPECT_EQ(ftpparse::ParseTimeVal(wide.data(), wide.data() + wide.size(), &llMs), c.bOk) << c.pszText;
    }
    // Room for the 14 digits and the closing NUL.
    char ac[15];
    for (std::int64_t llMs : {0LL, 1798194600999LL, -1000LL, -1LL, 951782400000LL, 253402300799000LL}) {
        ASSERT_TRUE(ftpparse::FormatTimeVal(llMs, ac)) << llMs;
        std::int64_t llBack = 0;
        EXPECT_TRUE(ftpparse::ParseTimeVal(ac, ac + 14, &llBack)) << ac;
        // Formatting drops the milliseconds by rounding down, also before 1970. Integer division
        // in C++ rounds toward zero, hence the 999 taken off first: -1 becomes -1000 / 1000 = -1
        // second, and -1000 becomes -1999 / 1000, also -1 second.
        EXPECT_EQ(llBack, (llMs >= 0 ? llMs / 1000 : (llMs - 999) / 1000) * 1000) << ac;
    }
    // The comma operator formats first and then yields the array, so the text compared is the
    // fresh one.
    EXPECT_STREQ((ftpparse::FormatTimeVal(-1, ac), ac), "19691231235959");
    // The year has exactly four digits. The loop above still formats 253402300799000, the last
    // second of 9999; one second later there is no valid text.
    EXPECT_FALSE(ftpparse::FormatTimeVal(253402300800000LL, ac));  // year 10000
    EXPECT_FALSE(ftpparse::FormatTimeVal(-62167219200001LL, ac));  // before year 0
}

// Only a line that starts with "150 " is searched, and the figure must be written exactly as
// digits, one blank and "bytes" in lower case between parentheses. Of several such groups the last
// one wins, and the search ends with the first line, so a following 226 line cannot supply the
// size.
TEST(AnnouncedSize, IsTheLastParenthesisedByteCountOfA150Line)
{
    const struct {
        const char* pszLine;
        bool bOk;
        std::uint64_t qwSize;
    } cases[] = {
        {"150 Opening BINARY mode data connection for one.bin (1048576 bytes).\r\n", true, 1048576},
        {"150 Opening BINARY mode data connection for f (0 bytes).\r\n", true, 0},
        {"150 Opening data connection for f (12345 bytes)\r\n", true, 12345},
        {"150 (7 bytes)", true, 7},
        // A name that looks like a size comes before the server's own figure.
        {"150 Opening BINARY mode data connection for x (5 bytes) (12345 bytes).\r\n", true, 12345},
        {"150 Opening BINARY mode data connection for a(9 bytes).\r\n", true, 9},
        {"150 Opening for f (5368709120 bytes).\r\n", true, 5368709120ull},  // past 4 GiB, exactly
        {"150 Opening for f (18446744073709551615 bytes).\r\n", true, 18446744073709551615ull},
        {"150 Opening for f (18446744073709551616 bytes).\r\n", false, 0},  // past 64 bits: no size
        {"150 Opening for f (99999999999999999999999 bytes).\r\n", false, 0},
        {"150 Opening for f (12345 bytes).\r\n226 Done (5 bytes).\r\n", true, 12345},  // the first line alone
        {"150 Opening for f.\r\n226 Done (5 bytes).\r\n", false, 0},
        {"150 File status okay. About to open data connection.\r\n", false, 0},
        {"150 Opening for f (12345 Bytes).\r\n", false, 0},
        {"150 Opening for f (12345 bytes\r\n", false, 0},
        {"150 Opening for f (12345bytes).\r\n", false, 0},
        {"150 Opening for f ( 12345 bytes).\r\n", false, 0},
        {"150 Opening for f (-12345 bytes).\r\n", false, 0},
        {"150 Opening for f ( bytes).\r\n", false, 0},
        {"150 Opening for f (12345 bytes", false, 0},
        {"125 Data connection open (12345 bytes).\r\n", false, 0},
        {"150-Opening (12345 bytes).\r\n", false, 0},
        {"226 Done (12345 bytes).\r\n", false, 0},
        {"(12345 bytes)", false, 0},
        {"150 ", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t qwSize = 77;
        EXPECT_EQ(ftpparse::ParseAnnouncedSize(c.pszLine, std::strlen(c.pszLine), &qwSize), c.bOk) << c.pszLine;
        EXPECT_EQ(qwSize, c.bOk ? c.qwSize : 77u) << c.pszLine;
    }
    // The range is the bound, not a terminating NUL.
    const char acCut[] = "150 Opening for f (12345 bytes).";
    std::uint64_t qwSize = 77;
    // 25 characters end just after the blank behind 12345. The array itself goes on with
    // "bytes).", so a parser that read on to the NUL would wrongly succeed.
    EXPECT_FALSE(ftpparse::ParseAnnouncedSize(acCut, 25, &qwSize));
    EXPECT_EQ(qwSize, 77u);
}

TEST(GrowBuffer, GrowsInLogarithmicallyManyStepsAndHandsOverExactText)
{
    CGrowBuffer buffer;
    const std::string strChunk(4096, 'x');
    const std::size_t nChunks = 16384;  // 64 MiB
    for (std::size_t i = 0; i < nChunks; ++i)
        ASSERT_TRUE(buffer.Append(strChunk.data(), strChunk.size()));
    EXPECT_EQ(buffer.Size(), nChunks * strChunk.size());
    // Doubling from 16 KiB to 64 MiB takes 13 steps.
    EXPECT_LE(buffer.GrowthCount(), 13u);
    // MakeText hands over an array that the caller must free with delete[], which this pointer
    // does. The size does not count the closing NUL and can still be asked afterwards.
    std::unique_ptr<char[]> text(buffer.MakeText());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[buffer.Size()], '\0');
    EXPECT_EQ(text[buffer.Size() - 1], 'x');
}

TEST(GrowBuffer, FilledInPlaceKeepsWhatWasCommittedAcrossGrowth)
{
    // As a listing's receives fill it: room of at least the asked size, of
    // which only the committed part counts, kept when the storage moves.
    CGrowBuffer buffer;
    std::string strExpected;
    for (int i = 0; i < 40; ++i) {
        std::size_t nRoom = 0;
        // The pointer is fetched again in every round, as a later growth may move the storage and
        // leave an older pointer dangling.
        char* pRoom = buffer.Room(65536, &nRoom);
        ASSERT_NE(pRoom, nullptr);
        ASSERT_GE(nRoom, 65536u);
        // The largest piece is 1000 + 997 * 39 = 39883 bytes, always less than the room asked for.
        // All 40 add up to 817660 bytes, many times a single room, so the storage has to grow on
        // the way.
        const std::size_t nTaken = 1000 + 997 * static_cast<std::size_t>(i);
        std::memset(pRoom, 'a' + i % 26, nRoom);  // the uncommitted rest must not count
        buffer.Commit(nTaken);
        strExpected.append(nTaken, static_cast<char>('a' + i % 26));
    }
    // Append must continue right behind the last committed byte, not behind the room that was
    // offered.
    ASSERT_TRUE(buffer.Append("end", 3));
    strExpected += "end";
    std::unique_ptr<char[]> text(buffer.MakeText());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(buffer.Size(), strExpected.size());
    EXPECT_EQ(std::string(text.get()), strExpected);
}

}  // namespace
