// The BSTR memory layout com/ relies on: a 4-byte length in bytes before the
// characters and a 2-byte NUL after them. Natively this checks the compat
// layer; under Wine the same test holds the system's BSTRs to it.
#include <cstring>

#include "ComTestUtil.h"

namespace {

std::uint32_t PrefixOf(BSTR bstr)
{
    std::uint32_t nBytes = 0;
    std::memcpy(&nBytes, reinterpret_cast<const unsigned char*>(bstr) - sizeof nBytes, sizeof nBytes);
    return nBytes;
}

TEST(Bstr, HoldsItsByteLengthBeforeAndANulAfterItsCharacters)
{
    const struct {
        const char* pszName;
        std::u16string text;
    } cases[] = {
        {"empty", u""}, {"ascii", u"abc"}, {"inner NUL", std::u16string(u"a\0b", 3)}, {"surrogate pair", u"\U0001F600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        CBstr bstr = MakeBstr(c.text);
        ASSERT_NE(bstr.Get(), nullptr);
        EXPECT_EQ(PrefixOf(bstr.Get()), 2 * c.text.size());
        EXPECT_EQ(SysStringByteLen(bstr.Get()), 2 * c.text.size());
        EXPECT_EQ(SysStringLen(bstr.Get()), c.text.size());
        EXPECT_EQ(bstr.Get()[c.text.size()], 0);
        EXPECT_EQ(BstrText(bstr.Get()), c.text);
    }
}

TEST(Bstr, TreatsNullAsTheEmptyString)
{
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
    CBstr copy(SysAllocString(AsOleChars(u"ab\0cd")));  // up to the NUL
    EXPECT_EQ(BstrText(copy.Get()), u"ab");
    CBstr blank(SysAllocStringLen(nullptr, 3));
    ASSERT_NE(blank.Get(), nullptr);
    EXPECT_EQ(blank.Length(), 3u);
    EXPECT_EQ(blank.Get()[3], 0);
}

}  // namespace
