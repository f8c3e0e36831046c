// The component's own UTF-8 rules, the same on every system: exact for every
// character, one U+FFFD for each broken piece of UTF-8, and the three ways
// an unpaired surrogate is written.
#include <gtest/gtest.h>

#include <string>

#include "platform/Platform.h"
#include "platform/Utf8.h"

using plat::utf8::ELoneSurrogate;

namespace {

// The length goes in as a count, not by a terminator, so a NUL within the text is encoded like any
// other character.
std::string Encode(const std::u16string& str, ELoneSurrogate e)
{
    std::string out;
    plat::utf8::Encode(str.data(), str.size(), e, out);
    return out;
}

// As in Encode, the size is handed over, so the bytes may hold a NUL and the terminator is not
// decoded.
std::u16string Decode(const std::string& str, ELoneSurrogate e)
{
    std::u16string out;
    plat::utf8::Decode(str.data(), str.size(), e, out);
    return out;
}

TEST(Utf8, EncodesEveryCharacterExactly)
{
    // The NUL case gives its length of 3, as a plain literal would end at the NUL. The emoji is
    // two UTF-16 units but one four-byte form. The last row sits on the length limits: U+007F
    // takes one byte, U+0080 and U+07FF two, U+0800 and U+FFFF three.
    const struct {
        const char* pszName;
        std::u16string wide;
        std::string narrow;
    } cases[] = {
        {"empty", u"", ""},
        {"ASCII with NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {"Latin", u"caf\u00e9", "caf\xc3\xa9"},
        {"Greek", u"\u03b1\u03b2\u03b3", "\xce\xb1\xce\xb2\xce\xb3"},
        {"CJK", u"\u65e5\u672c\u8a9e", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        {"emoji beyond the basic plane", u"\U0001F600", "\xf0\x9f\x98\x80"},
        {"the last character", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
        {"U+FFFD itself", u"\uFFFD", "\xef\xbf\xbd"},
        {"edges of the lengths", u"\u007f\u0080\u07ff\u0800\uffff", "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
    };
    for (const auto& c : cases) {
        // None of these texts has an unpaired surrogate, so the rule chosen must make no
        // difference in either direction.
        for (ELoneSurrogate e : {ELoneSurrogate::Question, ELoneSurrogate::Replacement, ELoneSurrogate::Keep}) {
            EXPECT_EQ(Encode(c.wide, e), c.narrow) << c.pszName;
            EXPECT_EQ(Decode(c.narrow, e), c.wide) << c.pszName;
        }
    }
}

TEST(Utf8, WritesAnUnpairedSurrogateByTheRuleAsked)
{
    // Keep writes the unit as an ordinary three-byte form: 0xD83D becomes ED A0 BD. With two highs
    // and a low, the first high stands alone and the second pairs with the low, giving U+10000 as
    // F0 90 80 80. Literals are split before "b" because a hex escape would take that letter as
    // another digit.
    const struct {
        const char* pszName;
        std::u16string wide;
        std::string question, replacement, keep;
    } cases[] = {
        {"high alone", u"a\xd83d" "b", "a?b", "a\xef\xbf\xbd" "b", "a\xed\xa0\xbd" "b"},
        {"low alone", u"\xde00", "?", "\xef\xbf\xbd", "\xed\xb8\x80"},
        {"high at the end", u"x\xd800", "x?", "x\xef\xbf\xbd", "x\xed\xa0\x80"},
        {"two highs, then a low", u"\xd800\xd800\xdc00", "?\xf0\x90\x80\x80", "\xef\xbf\xbd\xf0\x90\x80\x80",
         "\xed\xa0\x80\xf0\x90\x80\x80"},
        {"low before high", u"\xdc00\xd800", "??", "\xef\xbf\xbd\xef\xbf\xbd", "\xed\xb0\x80\xed\xa0\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Encode(c.wide, ELoneSurrogate::Question), c.question) << c.pszName;
        EXPECT_EQ(Encode(c.wide, ELoneSurrogate::Replacement), c.replacement) << c.pszName;
        EXPECT_EQ(Encode(c.wide, ELoneSurrogate::Keep), c.keep) << c.pszName;
        // Kept, it comes back unchanged: a local name loses nothing.
        EXPECT_EQ(Decode(c.keep, ELoneSurrogate::Keep), c.wide) << c.pszName;
    }
}

TEST(Utf8, ReadsEachBrokenPieceAsOneReplacementCharacter)
{
    const std::u16string r = u"\uFFFD";
    // A piece is the longest run that could still begin a character. E6 97 before "a" is such a
    // run and gives one U+FFFD. In E0 80 AF the 80 may not follow E0, so the three bytes count
    // singly; the same holds for 90 after F4 and A0 after ED.
    const struct {
        const char* pszName;
        std::string narrow;
        std::u16string wide;
    } cases[] = {
        {"a Latin-1 byte", "caf\xe9.txt", u"caf" + r + u".txt"},
        {"a lone continuation byte", "a\x80z", u"a" + r + u"z"},
        {"bytes that begin nothing", "\xc0\xc1\xf5\xff", r + r + r + r},
        {"overlong slash", "\xc0\xaf", r + r},
        {"overlong three-byte form", "\xe0\x80\xaf", r + r + r},
        {"a character cut short", "\xe6\x97" "a", r + u"a"},
        {"a four-byte character cut short", "\xf0\x9f\x98", r},
        {"cut short at the end", "ok\xe6", u"ok" + r},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
        {"a surrogate's three-byte form", "\xed\xa0\x80", r + r + r},
        {"line ends survive", "\xff\r\n\xfe\r\n", r + u"\r\n" + r + u"\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decode(c.narrow, ELoneSurrogate::Replacement), c.wide) << c.pszName;
        // The Question rule concerns writing only: broken bytes still read as U+FFFD, not as a
        // question mark.
        EXPECT_EQ(Decode(c.narrow, ELoneSurrogate::Question), c.wide) << c.pszName;
    }
    // Where the ANSI code page is UTF-8's stand-in, each byte of a broken piece is one U+FFFD, as it always was.
    std::u16string each;
    // The six bytes are E6 97, "a" and F0 9F 98, so counting by byte gives two and three U+FFFD
    // where the table above has one for each run.
    plat::utf8::Decode("\xe6\x97" "a\xf0\x9f\x98", 6, ELoneSurrogate::Replacement, each,
                       plat::utf8::EBrokenSequence::EachByte);
    EXPECT_EQ(each, r + r + u"a" + r + r + r);
    // Kept surrogates read back as units; everything else is broken the same way.
    EXPECT_EQ(Decode("\xed\xa0\x80", ELoneSurrogate::Keep), u"\xd800");
    // With Keep, ED A0 is the start of an acceptable three-byte form, so the cut-off pair is one
    // piece, while the table above counts ED and A0 apart.
    EXPECT_EQ(Decode("\xed\xa0", ELoneSurrogate::Keep), r);
    EXPECT_EQ(Decode("caf\xe9", ELoneSurrogate::Keep), u"caf" + r);
}

// The platform's code pages that are the component's own give the same
// bytes on every system, Windows and Wine included.
TEST(Utf8, IsWhatThePlatformsUtf8CodePagesGive)
{
    // The unpaired surrogate at the end is what tells the two code pages apart: Utf8 replaces it
    // and LocalPath keeps it.
    const std::u16string wide = u"\u00e9\u03b1\u65e5\U0001F600\xd800";
    std::string narrow;
    ASSERT_TRUE(plat::WideToNarrow(wide.data(), wide.size(), plat::ECodePage::Utf8, narrow));
    EXPECT_EQ(narrow, Encode(wide, ELoneSurrogate::Replacement));
    ASSERT_TRUE(plat::WideToNarrow(wide.data(), wide.size(), plat::ECodePage::LocalPath, narrow));
    EXPECT_EQ(narrow, Encode(wide, ELoneSurrogate::Keep));
    std::u16string back;
    // This must follow the LocalPath conversion, whose bytes are still in narrow; those of Utf8
    // hold U+FFFD in place of the surrogate and could not give the text back.
    ASSERT_TRUE(plat::NarrowToWide(narrow.data(), narrow.size(), plat::ECodePage::LocalPath, back));
    EXPECT_EQ(back, wide);
    // E9 lacks its continuation bytes and is one piece; ED, A0 and 80 are one each, so four U+FFFD
    // stand between "a" and "z".
    const std::string broken = "a\xe9\xed\xa0\x80z";
    ASSERT_TRUE(plat::NarrowToWide(broken.data(), broken.size(), plat::ECodePage::Utf8, back));
    EXPECT_EQ(back, Decode(broken, ELoneSurrogate::Replacement));
}

}  // namespace
