#include "FtpParse.h"

#include <cstdio>
#include <cstring>

namespace ftpparse {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// White space as the C library's formatted input knows it.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

int ReplyCode(const char* pBlock)
{
    char ac[4] = {0, 0, 0, 0};
    for (int i = 0; i < 3 && pBlock[i] != '\0'; ++i)
        ac[i] = pBlock[i];
    const char* p = ac;
    while (IsSpace(*p))
        ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-')
        bNegative = *p++ == '-';
    int n = 0;
    while (IsDigit(*p))
        n = n * 10 + (*p++ - '0');
    return bNegative ? -n : n;
}

bool HasLineEnd(const char* psz)
{
    return std::strpbrk(psz, "\r\n") != nullptr;
}

namespace {

bool WordIs(const char* pszLine, const char* pszWord)
{
    for (std::size_t i = 0; pszWord[i]; ++i) {
        const char c = pszLine[i];
        if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != pszWord[i])
            return false;
    }
    const char cAfter = pszLine[std::strlen(pszWord)];
    return cAfter == ' ' || cAfter == '\0';
}

}  // namespace

bool HidesArgument(const char* pszLine)
{
    return WordIs(pszLine, "PASS") || WordIs(pszLine, "ACCT");
}

void JoinReplyLines(const char* p, std::size_t n, std::string& strOut)
{
    strOut.clear();
    std::size_t nStart = 0;
    while (nStart < n) {
        std::size_t nEnd = nStart;
        while (nEnd < n && p[nEnd] != '\n')
            ++nEnd;
        std::size_t nLineEnd = nEnd;
        if (nLineEnd > nStart && nEnd < n && p[nLineEnd - 1] == '\r')
            --nLineEnd;
        if (nStart > 0)
            strOut += "\r\n";
        strOut.append(p + nStart, nLineEnd - nStart);
        nStart = nEnd + 1;
    }
}

bool ReadsReplyByLine(const char* pszCommand)
{
    return std::strncmp(pszCommand, "RETR", 4) == 0 || std::strncmp(pszCommand, "LIST", 4) == 0 ||
           std::strncmp(pszCommand, "STOR", 4) == 0 || std::strncmp(pszCommand, "FEAT", 4) == 0 ||
           std::strncmp(pszCommand, "APPE", 4) == 0 || std::strncmp(pszCommand, "MLSD", 4) == 0;
}

namespace {

// One feature line of a FEAT reply, without its LF: UTF8 after blanks, then
// nothing but blanks and the CR.
bool IsUtf8FeatureLine(const char* p, const char* pEnd)
{
    while (p < pEnd && *p == ' ')
        ++p;
    static const char kFeature[] = "utf8";
    for (const char* pc = kFeature; *pc; ++pc, ++p)
        if (p == pEnd || AsciiLower(*p) != *pc)
            return false;
    while (p < pEnd && (*p == ' ' || *p == '\r'))
        ++p;
    return p == pEnd;
}

}  // namespace

bool AnnouncesUtf8(const char* pReply, std::size_t n)
{
    if (n < 3 || std::strncmp(pReply, "211", 3) != 0)
        return false;
    const char* pEnd = pReply + n;
    const char* pLine = static_cast<const char*>(std::memchr(pReply, '\n', n));
    while (pLine && ++pLine < pEnd) {
        const char* pLineEnd = static_cast<const char*>(std::memchr(pLine, '\n', static_cast<std::size_t>(pEnd - pLine)));
        if (IsUtf8FeatureLine(pLine, pLineEnd ? pLineEnd : pEnd))
            return true;
        pLine = pLineEnd;
    }
    return false;
}

bool IsMultiLineStart(const char* p, std::size_t n)
{
    return n >= 4 && IsDigit(p[0]) && IsDigit(p[1]) && IsDigit(p[2]) && p[3] == '-';
}

CMultiLineReply::CMultiLineReply(const char* pFirstLine)
{
    std::memcpy(m_acCode, pFirstLine, 3);
}

void CMultiLineReply::Feed(char c)
{
    if (m_bComplete)
        return;
    if (c == '\n') {
        m_bComplete = !m_bFirstLine && m_bMatches && m_nColumn >= 4;
        m_bFirstLine = false;
        m_nColumn = 0;
        m_bMatches = true;
        return;
    }
    if (m_nColumn < 3)
        m_bMatches = m_bMatches && c == m_acCode[m_nColumn];
    else if (m_nColumn == 3)
        m_bMatches = m_bMatches && c == ' ';
    if (m_nColumn < 4)
        ++m_nColumn;
}

bool ListsFeature(const char* pReply, std::size_t n, const char* pszWord)
{
    return FeatureArgument(pReply, n, pszWord, nullptr);
}

bool FeatureArgument(const char* pReply, std::size_t n, const char* pszWord, std::string* pstrArg)
{
    // The code's three bytes within the range: ReplyCode reads up to three.
    if (n < 3 || ReplyCode(pReply) != 211)
        return false;
    const char* p = pReply;
    const char* pEnd = pReply + n;
    const std::size_t nWord = std::strlen(pszWord);
    bool bFirst = true;
    while (p < pEnd) {
        const char* pLf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(pEnd - p)));
        const char* pLineEnd = pLf ? pLf : pEnd;
        if (!bFirst) {
            const char* q = p;
            while (q < pLineEnd && *q == ' ')
                ++q;
            std::size_t i = 0;
            while (i < nWord && q + i < pLineEnd && AsciiLower(q[i]) == AsciiLower(pszWord[i]))
                ++i;
            if (i == nWord && (q + i == pLineEnd || q[i] == ' ' || q[i] == '\r')) {
                if (pstrArg) {
                    const char* pArg = q + i;
                    while (pArg < pLineEnd && *pArg == ' ')
                        ++pArg;
                    const char* pArgEnd = pLineEnd;
                    if (pArgEnd > pArg && pArgEnd[-1] == '\r')
                        --pArgEnd;
                    pstrArg->assign(pArg, static_cast<std::size_t>(pArgEnd - pArg));
                }
                return true;
            }
        }
        bFirst = false;
        p = pLineEnd + 1;
    }
    return false;
}

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* py, unsigned* pm, unsigned* pd)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *pd = doy - (153 * mp + 2) / 5 + 1;
    *pm = mp < 10 ? mp + 3 : mp - 9;
    *py = static_cast<std::int64_t>(yoe) + era * 400 + (*pm <= 2);
}

bool ParseMdtmReply(const char* pBlock, std::int64_t* pllMs)
{
    if (std::strncmp(pBlock, "213 ", 4) != 0)
        return false;
    const char* p = pBlock + 4;
    const char* pEnd = p;
    while (*pEnd && !IsSpace(*pEnd))
        ++pEnd;
    for (const char* q = pEnd; *q; ++q)
        if (!IsSpace(*q))
            return false;
    return ParseTimeVal(p, pEnd, pllMs);
}

bool FormatTimeVal(std::int64_t llMs, char (&acText)[15])
{
    std::int64_t llSeconds = llMs / 1000;
    if (llMs % 1000 < 0)
        --llSeconds;
    std::int64_t llDays = llSeconds / 86400;
    std::int64_t llRest = llSeconds % 86400;
    if (llRest < 0) {
        llRest += 86400;
        --llDays;
    }
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(llDays, &y, &m, &d);
    if (y < 0 || y > 9999)
        return false;
    const unsigned h = static_cast<unsigned>(llRest / 3600), mi = static_cast<unsigned>(llRest / 60 % 60),
                   sec = static_cast<unsigned>(llRest % 60);
    std::snprintf(acText, sizeof acText, "%04u%02u%02u%02u%02u%02u", static_cast<unsigned>(y), m, d, h, mi, sec);
    return true;
}

void SplitPwdText(const char* pszText, std::size_t* pnStart, std::size_t* pnLength)
{
    const std::size_t nWhole = std::strlen(pszText);
    const char* p = pszText;
    while (*p == '"')
        ++p;
    const char* pFirstEnd = *p ? std::strchr(p, '"') : nullptr;
    if (!pFirstEnd) {
        // No quote ends a first piece: the whole text.
        *pnStart = 0;
        *pnLength = nWhole;
        return;
    }
    p = pFirstEnd + 1;
    while (*p == '"')
        ++p;
    if (!*p) {
        // No second piece: the text before the quote that ended the first.
        *pnStart = 0;
        *pnLength = static_cast<std::size_t>(pFirstEnd - pszText);
        return;
    }
    const char* pSecondEnd = std::strchr(p, '"');
    *pnStart = static_cast<std::size_t>(p - pszText);
    *pnLength = pSecondEnd ? static_cast<std::size_t>(pSecondEnd - p) : std::strlen(p);
}

bool ParsePasvNumbers(const char* pszText, int anNumbers[6])
{
    const char* p = pszText;
    while (*p && !IsDigit(*p))
        ++p;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (*p != ',')
                return false;
            ++p;
            while (*p == ' ' || *p == '\t')
                ++p;
        }
        int nDigits = 0, nValue = 0;
        while (IsDigit(*p)) {
            if (++nDigits > 3)
                return false;
            nValue = nValue * 10 + (*p++ - '0');
        }
        if (nDigits == 0 || nValue > 255)
            return false;
        anNumbers[i] = nValue;
    }
    return true;
}

bool ParseEpsvPort(const char* pszText, std::uint16_t* pnPort)
{
    const char* p = std::strchr(pszText, '(');
    if (!p)
        return false;
    const char cDelimiter = p[1];
    if (cDelimiter < '!' || cDelimiter > '~' || p[2] != cDelimiter || p[3] != cDelimiter)
        return false;
    p += 4;
    // A digit may be the delimiter too: the port then ends at its first occurrence.
    int nDigits = 0;
    std::uint32_t nValue = 0;
    for (; *p != cDelimiter; ++p) {
        if (!IsDigit(*p) || ++nDigits > 5)
            return false;
        nValue = nValue * 10 + static_cast<std::uint32_t>(*p - '0');
    }
    if (nDigits == 0 || nValue == 0 || nValue > 65535 || p[1] != ')')
        return false;
    *pnPort = static_cast<std::uint16_t>(nValue);
    return true;
}

namespace {

constexpr std::uint64_t kDecimalCap = 0x100000000ull;  // beyond every 32-bit result

// The digits from p on as a 64-bit value; false when they exceed 64 bits
// (p is then still left after all of them).
bool Decimal64(const char*& p, const char* pEnd, std::uint64_t* pn)
{
    std::uint64_t n = 0;
    bool bFits = true;
    while (p < pEnd && IsDigit(*p)) {
        const std::uint64_t d = static_cast<std::uint64_t>(*p++ - '0');
        if (n > (UINT64_MAX - d) / 10)
            bFits = false;
        else
            n = n * 10 + d;
    }
    *pn = n;
    return bFits;
}

// The digits from p on, capped at kDecimalCap; p is left after them.
std::uint64_t CappedDecimal(const char*& p, const char* pEnd)
{
    std::uint64_t n = 0;
    if (!Decimal64(p, pEnd, &n) || n > kDecimalCap)
        n = kDecimalCap;
    return n;
}

std::uint32_t Saturated32(std::uint64_t n) { return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n); }

// Signed decimal at the start of a token, as a 32-bit quantity.
std::uint32_t TokenSize(const char* p, const char* pEnd)
{
    bool bNegative = false;
    if (p < pEnd && (*p == '+' || *p == '-'))
        bNegative = *p++ == '-';
    std::uint64_t n = CappedDecimal(p, pEnd);
    if (!bNegative)
        return Saturated32(n);
    if (n > 0x80000000ull)
        n = 0x80000000ull;  // clamped to the smallest signed 32-bit value
    return static_cast<std::uint32_t>(0x100000000ull - n);
}

// The fifth blank-separated token of a listing's first entry line.
bool FindListingSizeToken(const char* pszText, const char** ppStart, const char** ppEnd)
{
    const char* p = pszText;
    if (IsListingSummary(p)) {
        const char* pLf = std::strchr(p, '\n');
        if (!pLf)
            return false;
        p = pLf + 1;
    }
    const char* pLineEnd = std::strchr(p, '\n');
    if (!pLineEnd)
        pLineEnd = p + std::strlen(p);
    for (int nToken = 1;; ++nToken) {
        while (p < pLineEnd && IsSpace(*p))
            ++p;
        if (p == pLineEnd)
            return false;
        const char* pStart = p;
        while (p < pLineEnd && !IsSpace(*p))
            ++p;
        if (nToken == 5) {
            *ppStart = pStart;
            *ppEnd = p;
            return true;
        }
    }
}

// "213", blanks, the digits (as Decimal64 reads them), then nothing but
// white space. pbFits tells whether they fit 64 bits.
bool ScanSizeReply(const char* pBlock, std::uint64_t* pn, bool* pbFits)
{
    if (std::strncmp(pBlock, "213 ", 4) != 0)
        return false;
    const char* p = pBlock + 4;
    const char* pEnd = p + std::strlen(p);
    while (p < pEnd && *p == ' ')
        ++p;
    const char* pDigits = p;
    *pbFits = Decimal64(p, pEnd, pn);
    if (p == pDigits)
        return false;
    while (p < pEnd && IsSpace(*p))
        ++p;
    return p == pEnd;
}

}  // namespace

bool ScanListingSize(const char* pszText, std::uint32_t* pnSize)
{
    const char *pStart = nullptr, *pEnd = nullptr;
    if (!FindListingSizeToken(pszText, &pStart, &pEnd))
        return false;
    *pnSize = TokenSize(pStart, pEnd);
    return true;
}

bool ScanListingSize64(const char* pszText, std::uint64_t* pqwSize)
{
    const char *pStart = nullptr, *pEnd = nullptr;
    if (!FindListingSizeToken(pszText, &pStart, &pEnd))
        return false;
    const char* p = pStart;
    std::uint64_t n = 0;
    if (!Decimal64(p, pEnd, &n) || p == pStart || p != pEnd)
        return false;
    *pqwSize = n;
    return true;
}

bool ParseSizeReply(const char* pBlock, std::uint32_t* pnSize)
{
    std::uint64_t n = 0;
    bool bFits = true;
    if (!ScanSizeReply(pBlock, &n, &bFits))
        return false;
    *pnSize = bFits ? Saturated32(n) : 0xFFFFFFFFu;
    return true;
}

bool ParseSizeReply64(const char* pBlock, std::uint64_t* pqwSize)
{
    std::uint64_t n = 0;
    bool bFits = true;
    if (!ScanSizeReply(pBlock, &n, &bFits) || !bFits)
        return false;
    *pqwSize = n;
    return true;
}

bool ParseAnnouncedSize(const char* p, std::size_t n, std::uint64_t* pqwSize)
{
    const char* pLf = static_cast<const char*>(std::memchr(p, '\n', n));
    const char* pEnd = pLf ? pLf : p + n;
    if (pEnd - p < 4 || std::memcmp(p, "150 ", 4) != 0)
        return false;
    static const char kUnit[] = " bytes)";
    const std::size_t nUnit = sizeof kUnit - 1;
    // From the line's end backwards: the last size wins over any in the name.
    for (const char* pOpen = pEnd; pOpen > p + 4;) {
        --pOpen;
        if (*pOpen != '(')
            continue;
        const char* pDigits = pOpen + 1;
        const char* q = pDigits;
        std::uint64_t qwValue = 0;
        const bool bFits = Decimal64(q, pEnd, &qwValue);
        if (q == pDigits || static_cast<std::size_t>(pEnd - q) < nUnit || std::memcmp(q, kUnit, nUnit) != 0)
            continue;
        if (!bFits)
            return false;  // the server's own figure, past 64 bits: no size at all
        *pqwSize = qwValue;
        return true;
    }
    return false;
}

}  // namespace ftpparse
