// Pure parsers over the bytes a server sends. No I/O, no state beyond the
// arguments: each is tested from a table and fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ftpparse {

// The reply code: the first three characters of a reply block read as a
// decimal number (white space skipped, an optional sign, digits up to the
// first non-digit); 0 when there are none.
int ReplyCode(const char* pBlock);

// True when an argument holds a CR or LF, which would end the command line.
bool HasLineEnd(const char* psz);

// True for a command line whose argument is a secret (PASS, ACCT: the
// command word in any case, then a blank or the end of the line): whatever
// shows or records it writes the word and "****" in place of the argument.
bool HidesArgument(const char* pszLine);

// The text of a whole reply as hosts see it: its lines (each ending at LF,
// a CR before that LF dropped, the last one also where no LF ends it) joined
// by CR LF, with none after the last. Replaces strOut.
void JoinReplyLines(const char* p, std::size_t n, std::string& strOut);

// True for the commands whose preliminary reply is read only up to its LF,
// so that a final reply sent right after it stays unread, and for FEAT,
// whose reply is read whole however the server cuts it into segments.
bool ReadsReplyByLine(const char* pszCommand);

// True when a reply starts as a multi-line reply: three digits and a hyphen.
bool IsMultiLineStart(const char* p, std::size_t n);

// Follows a multi-line reply byte by byte until the LF that ends its last
// line: a line that begins with the first line's code and a blank.
class CMultiLineReply {
public:
    explicit CMultiLineReply(const char* pFirstLine);
    void Feed(char c);
    bool IsComplete() const { return m_bComplete; }

private:
    char m_acCode[3];
    std::size_t m_nColumn = 0;
    bool m_bFirstLine = true;
    bool m_bMatches = true;
    bool m_bComplete = false;
};

// True when a FEAT reply (pReply, n bytes: the whole reply, every line)
// announces UTF-8 names: its code is 211 and one of its lines after the
// first, less any leading blanks, is the feature UTF8 in any case, alone up
// to its line end.
bool AnnouncesUtf8(const char* pReply, std::size_t n);

// True when a FEAT reply (as for AnnouncesUtf8) lists the feature pszWord
// (upper case): a line after the first whose first word, after leading
// blanks and in any case, is that word, followed by a blank or the line end.
bool ListsFeature(const char* pReply, std::size_t n, const char* pszWord);
// The same, and the text after the word on that line into *pstrArg (where
// not null): from the first character after the blanks that follow the
// word, up to the line end, a CR before it dropped.
bool FeatureArgument(const char* pReply, std::size_t n, const char* pszWord, std::string* pstrArg);

// Days from 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d);
// The civil date of a day count from 1970-01-01.
void CivilFromDays(std::int64_t z, std::int64_t* py, unsigned* pm, unsigned* pd);

// An RFC 3659 time-val, the whole of p..pEnd: YYYYMMDDHHMMSS in UTC, then
// optionally a dot and one or more digits of a fraction (milliseconds are
// kept, finer digits dropped). In milliseconds since 1970-01-01 00:00 UTC.
// False for any other text or a date or time that cannot be (a second of 60,
// for a leap second, is taken).
template <class TChar>
bool ParseTimeVal(const TChar* p, const TChar* pEnd, std::int64_t* pllMs)
{
    if (pEnd - p < 14)
        return false;
    int an[14];
    for (int i = 0; i < 14; ++i) {
        if (p[i] < static_cast<TChar>('0') || p[i] > static_cast<TChar>('9'))
            return false;
        an[i] = static_cast<int>(p[i] - static_cast<TChar>('0'));
    }
    const int nYear = an[0] * 1000 + an[1] * 100 + an[2] * 10 + an[3];
    const unsigned nMonth = static_cast<unsigned>(an[4] * 10 + an[5]), nDay = static_cast<unsigned>(an[6] * 10 + an[7]);
    const int nHour = an[8] * 10 + an[9], nMinute = an[10] * 10 + an[11], nSecond = an[12] * 10 + an[13];
    static const unsigned kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool bLeap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
    if (nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > kDays[nMonth - 1] || (nMonth == 2 && nDay == 29 && !bLeap) ||
        nHour > 23 || nMinute > 59 || nSecond > 60)
        return false;
    int nMs = 0;
    const TChar* q = p + 14;
    if (q != pEnd) {
        if (*q++ != static_cast<TChar>('.') || q == pEnd)
            return false;
        for (int nDigit = 0; q != pEnd; ++q, ++nDigit) {
            if (*q < static_cast<TChar>('0') || *q > static_cast<TChar>('9'))
                return false;
            if (nDigit < 3)
                nMs = nMs * 10 + static_cast<int>(*q - static_cast<TChar>('0'));
        }
        for (std::ptrdiff_t nDigits = pEnd - (p + 15); nDigits < 3; ++nDigits)
            nMs *= 10;
    }
    const std::int64_t llDays = DaysFromCivil(nYear, nMonth, nDay);
    *pllMs = ((llDays * 24 + nHour) * 60 + nMinute) * 60000 + nSecond * 1000 + nMs;
    return true;
}

// The reply to MDTM: "213 ", the time-val, then nothing but white space.
bool ParseMdtmReply(const char* pBlock, std::int64_t* pllMs);

// The time-val of a time, to the second (milliseconds dropped, toward the
// past): 14 digits and a NUL. False for years outside 0..9999.
bool FormatTimeVal(std::int64_t llMs, char (&acText)[15]);

// The directory of a PWD reply, cut out of the reply text (the reply from its
// fourth character) with the double quote as the only delimiter. Gives the
// offset and length of the directory within the text.
void SplitPwdText(const char* pszText, std::size_t* pnStart, std::size_t* pnLength);

// The six numbers of a PASV reply text: from its first digit,
// "h1,h2,h3,h4,p1,p2", one to three digits each, 0..255, blanks allowed
// after a comma. False when they cannot be read there.
bool ParsePasvNumbers(const char* pszText, int anNumbers[6]);

// The port of an extended passive (229) reply text: "(|||port|)" at the
// text's first "(", the delimiter any character from '!' to '~', the same
// four times, the port one to five digits of 1..65535. False when the text
// holds no such port (port 0 included).
bool ParseEpsvPort(const char* pszText, std::uint16_t* pnPort);

// True when a listing starts with a summary line (its first five characters
// are "total"). One rule for the engine's 8-bit text and the enumeration's
// UTF-16 text.
template <class TChar>
bool IsListingSummary(const TChar* p)
{
    static const char kTotal[] = "total";
    for (int i = 0; i < 5; ++i)
        if (p[i] != static_cast<TChar>(kTotal[i]))
            return false;
    return true;
}

// The size in a listing: the fifth blank-separated token of its first entry
// line (the line after a summary line, else the first line; lines end at LF),
// read as a signed decimal. 0..4294967295 exactly, larger values saturate,
// a minus sign gives the two's complement. False when the entry line has
// fewer than five tokens.
bool ScanListingSize(const char* pszText, std::uint32_t* pnSize);
// The same token read whole as an unsigned 64-bit decimal: false for a sign,
// any other character in it, or more than 64 bits.
bool ScanListingSize64(const char* pszText, std::uint64_t* pqwSize);

// The size in a reply to SIZE: a whole reply block "213", blanks, one or more
// decimal digits, then nothing but white space. Saturated to 32 bits as the
// listing's size is. False for any other reply, a sign, or other text.
bool ParseSizeReply(const char* pBlock, std::uint32_t* pnSize);
// The same reply read exactly in 64 bits; false where the digits exceed them.
bool ParseSizeReply64(const char* pBlock, std::uint64_t* pqwSize);

// The size a 150 reply to RETR announces, as vsftpd and proftpd send it:
// "150 ... (12345 bytes)". Over the reply's first line (p, n bytes, up to
// its first LF): the code 150 and a blank, then the last "(" that is
// followed by one or more decimal digits and " bytes)" (a file name may hold
// the same shape before it), read exactly in 64 bits. False when the line
// holds no such size, or its digits exceed 64 bits.
bool ParseAnnouncedSize(const char* p, std::size_t n, std::uint64_t* pqwSize);

}  // namespace ftpparse
