// ftpcli names the component's codes from a table of its own, as a host
// must; it has to agree with the engine's names for every code.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Printable.h"
#include "Results.h"

// The engine's names (engine/FtpResult.h), declared here because that header
// defines the same constants as the sample's.
const char* FtpResultName(HRESULT hr);

namespace {

HRESULT Code(std::uint32_t dwValue) { return static_cast<HRESULT>(dwValue); }

TEST(FtpcliResults, NameEveryCodeOfTheComponentAsTheEngineDoes)
{
    int nNamed = 0;
    // The component's own codes all lie in facility 4.
    for (std::uint32_t dwHigh : {0x00040000u, 0xC0040000u}) {
        for (std::uint32_t dwLow = 0; dwLow <= 0xFFFF; ++dwLow) {
            const HRESULT hr = Code(dwHigh | dwLow);
            const char* pszEngine = FtpResultName(hr);
            const char* pszSample = ResultName(hr);
            if (!pszEngine && !pszSample)
                continue;
            ASSERT_TRUE(pszEngine && pszSample) << std::hex << dwHigh + dwLow;
            EXPECT_STREQ(pszSample, pszEngine);
            ++nNamed;
        }
    }
    EXPECT_EQ(nNamed, 37);
    for (std::uint32_t dwStandard : {0x00000000u, 0x00000001u, 0x80004005u, 0x80004003u, 0x80070057u, 0x8007000Eu})
        EXPECT_STREQ(ResultName(Code(dwStandard)), FtpResultName(Code(dwStandard)));
}

TEST(FtpcliResults, DescribeCodesAndArgumentChecks)
{
    const struct {
        std::uint32_t dwValue;
        const char* pszText;
    } results[] = {
        {0x00000000, "S_OK"},
        {0x00040523, "FTP_S_PASSWORD_REQUIRED (0x00040523)"},
        {0xC0040603, "FTP_E_FILE_NOT_FOUND (0xC0040603)"},
        {0x80070057, "E_INVALIDARG (0x80070057)"},
        {0x80070005, "0x80070005"},  // no name in the table
    };
    for (const auto& r : results)
        EXPECT_EQ(DescribeResult(Code(r.dwValue)), r.pszText);

    const struct {
        int nRes;
        const char* pszText;
    } replies[] = {
        {226, "226"},
        {0, "0"},
        {-1, "-1"},
        {-400000, "-400000 (FTP_ARG_EMPTY_PATH)"},
        {-400001, "-400001 (FTP_ARG_EMPTY_HOST)"},
        {-400002, "-400002 (FTP_ARG_EMPTY_LOCAL_NAME)"},
        {-400003, "-400003 (FTP_ARG_EMPTY_REMOTE_NAME)"},
        {-400004, "-400004 (FTP_ARG_EMPTY_ARGUMENT)"},
        {-400005, "-400005"},
        {-399999, "-399999"},
    };
    for (const auto& r : replies)
        EXPECT_EQ(DescribeReplyCode(r.nRes), r.pszText);
}

// A failure shows the server's last reply only when that reply is why it
// failed: after a local failure or a refused certificate the last reply is
// a success, after a time-out or a lost connection it is an older one.
TEST(FtpcliResults, TheServerSpeaksOnlyForItsOwnRefusals)
{
    const struct {
        std::uint32_t dwValue;
        const char* pszReply;
        bool bShown, bLocal;
    } cases[] = {
        {0xC0040603, "550 No such file", true, false},              // FTP_E_FILE_NOT_FOUND
        {0xC0040603, "226 Transfer complete", false, false},        // the same, from an empty listing
        {0xC0040534, "530 Login incorrect", true, false},           // FTP_E_NOT_LOGGED_IN
        {0xC0040540, "534 Refused", true, false},                   // FTP_E_TLS_REFUSED
        {0xC0040532, "200 Odd", true, false},                       // FTP_E_UNEXPECTED_REPLY: any reply
        {0xC0040532, "garbage", true, false},
        {0x80070057, "550 Not there", true, false},                 // E_INVALIDARG from GetFileSize
        {0x80070057, "257 \"/\"", false, false},                    // E_INVALIDARG refusing an argument
        {0xC0040509, "213 6", false, true},                         // FTP_E_LOCAL_CREATE_FAILED after SIZE
        {0xC004050B, "226 Done", false, true},                      // FTP_E_LOCAL_WRITE_FAILED
        {0xC0040602, "200 Type set", false, true},                  // FTP_E_LOCAL_OPEN_FAILED
        {0xC0040608, "150 Here", false, true},                      // FTP_E_DISK_FULL
        {0xC0040542, "234 AUTH TLS successful", false, false},      // FTP_E_CERTIFICATE_NOT_TRUSTED
        {0xC0040402, "150 Opening data connection", false, false},  // FTP_E_CONNECTION_LOST
        {0xC0040546, "226 Done", false, false},                     // FTP_E_TRANSFER_INCOMPLETE
        {0x80004005, "550 Old", false, false},                      // E_FAIL
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsServerRefusal(Code(c.dwValue), ReplyCodeOf(c.pszReply)), c.bShown) << std::hex << c.dwValue
                                                                                          << " " << c.pszReply;
        EXPECT_EQ(IsLocalFailure(Code(c.dwValue)), c.bLocal) << std::hex << c.dwValue;
    }
    EXPECT_EQ(ReplyCodeOf("550-First\r\n550 Last"), 550);
    for (const char* pszNoCode : {"", "55", "5x0 no", "abc"})
        EXPECT_EQ(ReplyCodeOf(pszNoCode), 0) << pszNoCode;
}

// Server text reaches the terminal with its control characters shown, one
// output line per line of the text.
TEST(FtpcliPrintable, ShowsControlCharactersAsHexAndKeepsTheLines)
{
    const struct {
        std::string strIn, strLine, strLines;
    } cases[] = {
        {"plain name.txt", "plain name.txt", "plain name.txt\n"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m", "\\x1b[31mred\\x1b[0m\n"},
        {"ok\r> PASS forged", "ok\\x0d> PASS forged", "ok\\x0d> PASS forged\n"},
        {std::string("a\0b\tc\x7f\x1f", 7), "a\\x00b\\x09c\\x7f\\x1f", "a\\x00b\\x09c\\x7f\\x1f\n"},
        {"caf\xc3\xa9 \xe6\x97\xa5 back\\slash", "caf\xc3\xa9 \xe6\x97\xa5 back\\slash",
         "caf\xc3\xa9 \xe6\x97\xa5 back\\slash\n"},
        {"one\r\ntwo\nthree\r\n", "one\\x0d\\x0atwo\\x0athree\\x0d\\x0a", "one\ntwo\nthree\n"},
        {"a\r\r\n\r\nb", "a\\x0d\\x0d\\x0a\\x0d\\x0ab", "a\\x0d\n\nb\n"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrintableLine(c.strIn), c.strLine) << c.strIn;
        EXPECT_EQ(PrintableLines(c.strIn), c.strLines) << c.strIn;
    }
}

}  // namespace
