// UTF-8 and UTF-16, converted by the component itself: the systems' own
// converters differ in what they make of broken text (Windows, Wine and the
// C library each have their rules), and these rules must be the same on every
// system. Pure functions over a range; no allocation beyond the output.
#pragma once

#include <cstddef>
#include <string>

namespace plat {
namespace utf8 {

// What becomes of a UTF-16 unit from the surrogate range without its partner,
// which no character of UTF-8 can stand for.
enum class ELoneSurrogate {
    Question,     // "?", a code page's default character
    Replacement,  // U+FFFD
    Keep,         // its own three-byte form (ED A0 80 ... ED BF BF), read back by Decode
};

void Encode(const char16_t* pch, std::size_t nLength, ELoneSurrogate eLone, std::string& out);

// How much of an ill-formed sequence one U+FFFD stands for.
enum class EBrokenSequence {
    MaximalPart,  // each byte that cannot begin a character, or the longest start of one that breaks off
    EachByte,     // each byte of it (the rule the POSIX stand-in for the ANSI code page has always had)
};

// Every ill-formed sequence becomes U+FFFD by eBroken, so nothing is dropped
// and no line is cut. With Keep, the three-byte form of a surrogate reads
// back as that unit.
void Decode(const char* pch, std::size_t nLength, ELoneSurrogate eLone, std::u16string& out,
            EBrokenSequence eBroken = EBrokenSequence::MaximalPart);

}  // namespace utf8
}  // namespace plat
