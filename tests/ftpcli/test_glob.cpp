// mget's and mput's patterns, as a shell matches names.
#include <gtest/gtest.h>

#include <string>

#include "Glob.h"

namespace {

struct SMatchCase {
    const char* pszPattern;
    const char* pszName;
    bool bMatches;
};

TEST(FtpcliGlob, MatchesNamesAsAShellDoes)
{
    const SMatchCase cases[] = {
        {"*", "a.txt", true},
        {"*.txt", "a.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", ".txt", false},            // a dot name needs a pattern with a dot first
        {".*", ".hidden", true},
        {"*", ".hidden", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYYcZ", false},
        {"a*b*c", "abc", true},
        {"*a*a", "aaaaaaaaaaaaaaaaaaaab", false},  // backtracking that ends
        {"?.bin", "x.bin", true},
        {"?.bin", "xy.bin", false},
        {"?.bin", "\xc3\xa9.bin", true},     // ? is a whole character, not a byte of one
        {"caf\xc3\xa9*", "caf\xc3\xa9.txt", true},
        {"[abc].txt", "b.txt", true},
        {"[abc].txt", "d.txt", false},
        {"[a-c]1", "c1", true},
        {"[!a-c]1", "c1", false},
        {"[^a-c]1", "d1", true},
        {"[]x]", "]", true},                 // ] first in a set is one of it
        {"[ab", "[ab", true},                // an unclosed [ is itself
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"report.pdf", "report.pdf", true},  // no pattern: the name itself
        {"report.pdf", "report.pdf2", false},
        {"", "", true},
        {"*", "", true},
    };
    for (const SMatchCase& c : cases)
        EXPECT_EQ(GlobMatch(c.pszPattern, c.pszName), c.bMatches) << c.pszPattern << " / " << c.pszName;
}

TEST(FtpcliGlob, SplitsTheFolderFromThePattern)
{
    struct {
        const char* pszGlob;
        const char* pszFolder;
        const char* pszPattern;
    } const cases[] = {
        {"*.txt", "", "*.txt"},
        {"sub/*.txt", "sub", "*.txt"},
        {"a/b/c?", "a/b", "c?"},
        {"/*.log", "/", "*.log"},
        {"dir\\*.txt", "dir", "*.txt"},
    };
    for (const auto& c : cases) {
        std::string strFolder, strPattern;
        SplitGlob(c.pszGlob, &strFolder, &strPattern);
        EXPECT_EQ(strFolder, c.pszFolder) << c.pszGlob;
        EXPECT_EQ(strPattern, c.pszPattern) << c.pszGlob;
    }
    EXPECT_TRUE(IsGlob("*.txt"));
    EXPECT_TRUE(IsGlob("a?"));
    EXPECT_TRUE(IsGlob("[ab]"));
    EXPECT_FALSE(IsGlob("plain.txt"));
}

}  // namespace
