#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FtpParse.h"

namespace {

TEST(ReplyCode, ReadsTheFirstThreeCharacters)
{
    const struct {
        const char* pszBlock;
        int nCode;
    } cases[] = {
        {"226 Transfer complete.\r\n", 226}, {"220-Welcome\r\n", 220}, {"Hello", 0}, {"", 0}, {"2", 2},
        {"22", 22}, {" 22", 22}, {"+22", 22}, {"-22", -22}, {"2 2", 2}, {"1234", 123}, {"abc", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftpparse::ReplyCode(c.pszBlock), c.nCode) << '"' << c.pszBlock << '"';
}

TEST(ReplyCode, LineReplyCommandsAreCaseSensitivePrefixes)
{
    EXPECT_TRUE(ftpparse::ReadsReplyByLine("RETR x"));
    EXPECT_TRUE(ftpparse::ReadsReplyByLine("LIST "));
    EXPECT_TRUE(ftpparse::ReadsReplyByLine("STORE"));
    EXPECT_FALSE(ftpparse::ReadsReplyByLine("retr x"));
    EXPECT_FALSE(ftpparse::ReadsReplyByLine("NLST"));
    EXPECT_FALSE(ftpparse::ReadsReplyByLine("LIS"));
}

// Feeds a whole reply and tells where it became complete (npos: never).
std::size_t CompleteAt(const std::string& strReply)
{
    ftpparse::CMultiLineReply reply(strReply.c_str());
    for (std::size_t i = 0; i < strReply.size(); ++i) {
        reply.Feed(strReply[i]);
        if (reply.IsComplete())
            return i + 1;
    }
    return std::string::npos;
}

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
    EXPECT_TRUE(ftpparse::IsMultiLineStart("150-x", 5));
    EXPECT_FALSE(ftpparse::IsMultiLineStart("150 x", 5));
    EXPECT_FALSE(ftpparse::IsMultiLineStart("15-x", 4));
    EXPECT_FALSE(ftpparse::IsMultiLineStart("150-", 3));
}

}  // namespace
