#include "Utf8.h"

namespace plat {
namespace utf8 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// What a lead byte begins: the length of its sequence (0 when it begins
// none) and the range its second byte must lie in, which rules out overlong
// forms, surrogates (unless kept) and values beyond U+10FFFF.
struct SLead {
    std::size_t nLength;
    unsigned char nLow, nHigh;
};

SLead Lead(unsigned char b, bool bSurrogates)
{
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if (b == 0xED)
        return {3, 0x80, static_cast<unsigned char>(bSurrogates ? 0xBF : 0x9F)};
    if (b >= 0xE1 && b <= 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

void Encode(const char16_t* pch, std::size_t nLength, ELoneSurrogate eLone, std::string& out)
{
    out.clear();
    out.reserve(nLength);
    for (std::size_t i = 0; i < nLength; ++i) {
        char32_t c = pch[i];
        if (IsHighSurrogate(c) && i + 1 < nLength && IsLowSurrogate(pch[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (pch[i + 1] - 0xDC00);
            ++i;
        } else if (IsSurrogate(c)) {
            if (eLone == ELoneSurrogate::Question)
                c = '?';
            else if (eLone == ELoneSurrogate::Replacement)
                c = kReplacement;
        }
        AppendUtf8(out, c);
    }
}

void Decode(const char* pch, std::size_t nLength, ELoneSurrogate eLone, std::u16string& out,
            EBrokenSequence eBroken)
{
    out.clear();
    out.reserve(nLength);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pch);
    const bool bSurrogates = eLone == ELoneSurrogate::Keep;
    std::size_t i = 0;
    while (i < nLength) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        const SLead lead = Lead(b, bSurrogates);
        if (lead.nLength == 0) {
            out += static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        char32_t c = b & (0x7F >> lead.nLength);
        std::size_t k = 1;
        for (; k < lead.nLength && i + k < nLength; ++k) {
            const unsigned char t = p[i + k];
            if (t < (k == 1 ? lead.nLow : 0x80) || t > (k == 1 ? lead.nHigh : 0xBF))
                break;
            c = (c << 6) | (t & 0x3F);
        }
        if (k == lead.nLength) {
            AppendUtf16(out, c);
            i += k;
        } else {
            out += static_cast<char16_t>(kReplacement);
            i += eBroken == EBrokenSequence::EachByte ? 1 : k;
        }
    }
}

}  // namespace utf8
}  // namespace plat
