#include "FtpListParse.h"

#include <cstring>

#include "FtpParse.h"

namespace ftplist {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::uint64_t kVmsBlock = 512;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\a'; }
bool IsHigh(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
char Lower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// A run of bytes within one line.
struct SText {
    const char* p = nullptr;
    std::size_t n = 0;
    char operator[](std::size_t i) const { return i < n ? p[i] : '\0'; }
    const char* End() const { return p + n; }
};

bool Equals(const SText& t, const char* psz)
{
    std::size_t i = 0;
    for (; psz[i]; ++i)
        if (i >= t.n || t.p[i] != psz[i])
            return false;
    return i == t.n;
}

bool EqualsNoCase(const SText& t, const char* psz)
{
    std::size_t i = 0;
    for (; psz[i]; ++i)
        if (i >= t.n || Lower(t.p[i]) != psz[i])
            return false;
    return i == t.n;
}

bool StartsWith(const SText& t, const char* psz)
{
    for (std::size_t i = 0; psz[i]; ++i)
        if (i >= t.n || t.p[i] != psz[i])
            return false;
    return true;
}

bool AllBlank(const SText& t)
{
    for (std::size_t i = 0; i < t.n; ++i)
        if (!IsBlank(t.p[i]))
            return false;
    return true;
}

// The blank-separated tokens of one line, one at a time.
class CTokens {
public:
    explicit CTokens(SText line) : m_p(line.p), m_pEnd(line.End()) {}

    bool Next(SText* pToken)
    {
        while (m_p != m_pEnd && IsBlank(*m_p))
            ++m_p;
        if (m_p == m_pEnd)
            return false;
        const char* pStart = m_p;
        while (m_p != m_pEnd && !IsBlank(*m_p))
            ++m_p;
        *pToken = {pStart, static_cast<std::size_t>(m_p - pStart)};
        return true;
    }
    // The rest of the line after every blank here.
    SText Rest()
    {
        while (m_p != m_pEnd && IsBlank(*m_p))
            ++m_p;
        return {m_p, static_cast<std::size_t>(m_pEnd - m_p)};
    }
    // The rest of the line after the one blank that ends the last token:
    // further blanks belong to it (a Unix name may begin with blanks).
    SText RestAfterOneBlank()
    {
        if (m_p != m_pEnd)
            ++m_p;
        return {m_p, static_cast<std::size_t>(m_pEnd - m_p)};
    }

private:
    const char* m_p;
    const char* m_pEnd;
};

// The token as an unsigned decimal (its digits only, or digits with the
// given group separators); saturated at 64 bits.
bool Number(const SText& t, std::uint64_t* pqw, const char* pszSeparators = "")
{
    if (t.n == 0 || !IsDigit(t.p[0]))
        return false;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < t.n; ++i) {
        const char c = t.p[i];
        if (IsDigit(c)) {
            const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
            n = n > (UINT64_MAX - d) / 10 ? UINT64_MAX : n * 10 + d;
            continue;
        }
        bool bSeparator = false;
        for (const char* s = pszSeparators; *s; ++s)
            bSeparator = bSeparator || c == *s;
        if (!bSeparator || !IsDigit(t[i + 1]))
            return false;
    }
    *pqw = n;
    return true;
}

// nMin to nMax digits at *pi of t; their value, *pi moved past them.
bool Digits(const SText& t, std::size_t* pi, std::size_t nMin, std::size_t nMax, int* pn)
{
    std::size_t k = 0;
    int n = 0;
    while (k < nMax && IsDigit(t[*pi + k]))
        n = n * 10 + (t[*pi + k++] - '0');
    if (k < nMin || IsDigit(t[*pi + k]))
        return false;
    *pi += k;
    *pn = n;
    return true;
}

// ---- Dates -------------------------------------------------------------------

int DaysInMonth(int nYear, int nMonth)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool bLeap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
    return nMonth == 2 && bLeap ? 29 : kDays[nMonth - 1];
}

// A civil date and time as milliseconds from 1970; false for one that cannot be.
bool CivilMs(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond, std::int64_t* pllMs)
{
    if (nYear < 1 || nYear > 9999 || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > DaysInMonth(nYear, nMonth) ||
        nHour < 0 || nHour > 23 || nMinute < 0 || nMinute > 59 || nSecond < 0 || nSecond > 59)
        return false;
    const std::int64_t llDays = ftpparse::DaysFromCivil(nYear, static_cast<unsigned>(nMonth), static_cast<unsigned>(nDay));
    *pllMs = ((llDays * 24 + nHour) * 60 + nMinute) * 60000 + static_cast<std::int64_t>(nSecond) * 1000;
    return true;
}

// A date as a line shows it; nYear 0 where the line gives none.
struct SDate {
    int nYear = 0, nMonth = 0, nDay = 0, nHour = 0, nMinute = 0, nSecond = 0;
    bool bDateOnly = false;  // no time of day shown
};

// A year-less date (ls shows the time of day only for recent files): the
// latest such date not more than a day ahead of now.
bool RecentMs(const SDate& d, const plat::SUtcTime& now, std::int64_t* pllMs)
{
    std::int64_t llNow = 0;
    if (!CivilMs(now.nYear, now.nMonth, now.nDay, now.nHour, now.nMinute, 0, &llNow))
        return false;
    if (CivilMs(now.nYear, d.nMonth, d.nDay, d.nHour, d.nMinute, d.nSecond, pllMs) && *pllMs <= llNow + kMsPerDay)
        return true;
    return CivilMs(now.nYear - 1, d.nMonth, d.nDay, d.nHour, d.nMinute, d.nSecond, pllMs);
}

// Sets the entry's time from the date a line showed, where the date can be.
void SetLocalTime(const SDate& d, const plat::SUtcTime& now, SListEntry* pEntry)
{
    const bool bValid = d.nYear == 0 ? RecentMs(d, now, &pEntry->llTimeMs)
                                     : CivilMs(d.nYear, d.nMonth, d.nDay, d.nHour, d.nMinute, d.nSecond, &pEntry->llTimeMs);
    pEntry->eTime = bValid ? ETimeKind::ServerLocal : ETimeKind::None;
    pEntry->bDateOnly = bValid && d.bDateOnly;
}

// Month names as listings carry them, in lower case: English, German,
// French, Spanish, Hungarian. "?" stands for one letter beyond ASCII (é, ä,
// á...), in UTF-8 or in a single-byte code page.
struct SMonthName {
    const char* pszName;
    int nMonth;
};
const SMonthName kMonthNames[] = {
    {"jan", 1},   {"feb", 2},   {"mar", 3},   {"apr", 4},   {"may", 5},   {"jun", 6},    {"jul", 7},
    {"aug", 8},   {"sep", 9},   {"oct", 10},  {"nov", 11},  {"dec", 12},  {"m?r", 3},    {"m?rz", 3},
    {"mai", 5},   {"okt", 10},  {"dez", 12},  {"janv", 1},  {"f?vr", 2},  {"mars", 3},   {"avr", 4},
    {"juin", 6},  {"juil", 7},  {"ao?t", 8},  {"sept", 9},  {"d?c", 12},  {"ene", 1},    {"abr", 4},
    {"ago", 8},   {"dic", 12},  {"febr", 2},  {"m?rc", 3},  {"?pr", 4},   {"m?j", 5},    {"j?n", 6},
    {"j?l", 7},   {"szept", 9},
};

// The token is the pattern, in any case, with an optional "." after it.
bool MatchesMonthName(const SText& t, const char* pszPattern)
{
    std::size_t i = 0;
    for (const char* q = pszPattern; *q; ++q) {
        if (i >= t.n)
            return false;
        if (*q == '?') {
            if (!IsHigh(t.p[i++]))
                return false;
            while (i < t.n && (static_cast<unsigned char>(t.p[i]) & 0xC0) == 0x80)
                ++i;  // the rest of a UTF-8 character
        } else if (Lower(t.p[i++]) != *q) {
            return false;
        }
    }
    return i == t.n || (i + 1 == t.n && t.p[i] == '.');
}

// One or two digits of 1..nMax, then nothing, a ".", or a marker beyond
// ASCII (the 月 and 日 of Chinese and Japanese, the 월 and 일 of Korean).
int NumberWithMarker(const SText& t, int nMax)
{
    std::size_t i = 0;
    int n = 0;
    if (!Digits(t, &i, 1, 2, &n) || n < 1 || n > nMax)
        return 0;
    if (i == t.n || (i + 1 == t.n && t.p[i] == '.'))
        return n;
    for (; i < t.n; ++i)
        if (!IsHigh(t.p[i]))
            return 0;
    return n;
}

int MonthOf(const SText& t)
{
    if (t.n < 3)
        return 0;
    if (IsDigit(t.p[0])) {
        // A number is a month only with its marker ("9月"), never alone.
        return IsHigh(t.p[t.n - 1]) ? NumberWithMarker(t, 12) : 0;
    }
    for (const SMonthName& m : kMonthNames)
        if (MatchesMonthName(t, m.pszName))
            return m.nMonth;
    return 0;
}

int DayOf(const SText& t) { return NumberWithMarker(t, 31); }

// "10:59" or "10:59:30": the hour and minute (and second) as shown.
bool TimeOfDay(const SText& t, SDate* pDate)
{
    std::size_t i = 0;
    if (!Digits(t, &i, 1, 2, &pDate->nHour) || t[i++] != ':' || !Digits(t, &i, 2, 2, &pDate->nMinute))
        return false;
    pDate->nSecond = 0;
    if (t[i] == ':') {
        ++i;
        if (!Digits(t, &i, 2, 2, &pDate->nSecond))
            return false;
    }
    return i == t.n;
}

// The third field of an ls date: a time of day (year-less) or a year.
bool TimeOrYear(const SText& t, SDate* pDate)
{
    if (t.n == 4 && IsDigit(t.p[0]) && IsDigit(t.p[1]) && IsDigit(t.p[2]) && IsDigit(t.p[3])) {
        pDate->nYear = (t.p[0] - '0') * 1000 + (t.p[1] - '0') * 100 + (t.p[2] - '0') * 10 + (t.p[3] - '0');
        pDate->nHour = pDate->nMinute = pDate->nSecond = 0;
        pDate->bDateOnly = true;
        return true;
    }
    pDate->nYear = 0;
    pDate->bDateOnly = false;  // an earlier reading of other tokens may have set it
    return TimeOfDay(t, pDate);
}

// Three tokens of an ls date: "Sep 27 10:59", "27 sept. 2011" (day first),
// "9月 27日 10:59".
bool ThreeTokenDate(const SText& a, const SText& b, const SText& c, SDate* pDate)
{
    if (!TimeOrYear(c, pDate))
        return false;
    if ((pDate->nMonth = MonthOf(a)) != 0 && (pDate->nDay = DayOf(b)) != 0)
        return true;
    return (pDate->nDay = DayOf(a)) != 0 && (pDate->nMonth = MonthOf(b)) != 0;
}

// "2011-09-27" (ls --time-style=long-iso), then "10:59".
bool IsoDate(const SText& a, const SText& b, SDate* pDate)
{
    std::size_t i = 0;
    return Digits(a, &i, 4, 4, &pDate->nYear) && a[i++] == '-' && Digits(a, &i, 2, 2, &pDate->nMonth) &&
           a[i++] == '-' && Digits(a, &i, 2, 2, &pDate->nDay) && i == a.n && TimeOfDay(b, pDate);
}

// A size before a date: digits (device files show "major, minor" there).
bool IsSizeToken(const SText& t)
{
    std::uint64_t qw = 0;
    return Number(t, &qw, ",");
}

// Reads tokens until a size followed by a date (the anchor of ls-like
// lines, wherever owner and group with their blanks end); nBefore tokens
// were read already and come before the size.
bool FindSizeAndDate(CTokens& tokens, std::size_t nBefore, SText* pSize, SDate* pDate)
{
    SText last[4];  // the latest tokens, by count modulo 4
    SText t;
    for (std::size_t k = nBefore; tokens.Next(&t);) {
        last[k++ % 4] = t;
        if (k >= nBefore + 4 && ThreeTokenDate(last[(k - 3) % 4], last[(k - 2) % 4], t, pDate) &&
            IsSizeToken(last[(k - 4) % 4])) {
            *pSize = last[(k - 4) % 4];
            return true;
        }
        if (k >= nBefore + 3 && IsoDate(last[(k - 2) % 4], t, pDate) && IsSizeToken(last[(k - 3) % 4])) {
            *pSize = last[(k - 3) % 4];
            return true;
        }
    }
    return false;
}

// ---- Unix ls -l, and the lines that read like it -------------------------------

// "-rw-r--r--", "drwxr-x---+" (an ACL), "drwxr-x---+1464" (a link count run
// into it): a type and nine permission characters.
bool IsUnixPermissions(const SText& t)
{
    if (t.n < 10)
        return false;
    switch (t.p[0]) {
    case '-': case 'd': case 'l': case 'b': case 'c': case 'p': case 's': case 'D': case 'n': case '?':
        break;
    default:
        return false;
    }
    for (std::size_t i = 1; i < 10; ++i) {
        switch (t.p[i]) {
        case '-': case 'r': case 'w': case 'x': case 's': case 'S': case 't': case 'T': case 'l': case 'L': case '?':
            break;
        default:
            return false;
        }
    }
    return true;
}

void SetName(const SText& name, SListEntry* pEntry)
{
    pEntry->pName = name.p;
    pEntry->nName = name.n;
}

// A link's line shows "name -> target": the name is the part before.
void SplitLink(const SText& name, SListEntry* pEntry)
{
    for (std::size_t i = 1; i + 4 <= name.n; ++i) {
        if (name.p[i] == ' ' && name.p[i + 1] == '-' && name.p[i + 2] == '>' && name.p[i + 3] == ' ') {
            pEntry->nName = i;
            pEntry->pTarget = name.p + i + 4;
            pEntry->nTarget = name.n - i - 4;
            return;
        }
    }
}

// "-rw-r--r-- 1 owner group 1234 Sep 27 10:59 name", with owners and groups
// of any number of words or none, "major, minor" of device files, localized
// or ISO dates; the name after the one blank that follows the date. Where
// the first word is no set of permissions (bPermissions false) the date
// alone anchors the line, and only a "d" first makes a folder.
bool ParseUnixLine(const SText& line, const plat::SUtcTime& now, bool bPermissions, SListEntry* pEntry)
{
    CTokens tokens(line);
    SText perms, size;
    SDate date;
    if (!tokens.Next(&perms) || (bPermissions && !IsUnixPermissions(perms)) || !FindSizeAndDate(tokens, 1, &size, &date))
        return false;
    const SText name = tokens.RestAfterOneBlank();
    if (name.n == 0)
        return false;
    const char cType = perms.p[0];
    pEntry->bFolder = cType == 'd';
    pEntry->bLink = cType == 'l';
    pEntry->bReadOnly = perms[2] == '-';
    if (cType != 'b' && cType != 'c')
        Number(size, &pEntry->qwSize, ",");
    SetLocalTime(date, now, pEntry);
    SetName(name, pEntry);
    if (pEntry->bLink)
        SplitLink(name, pEntry);
    return true;
}

// NetWare: "d [RWCEAFMS] owner 512 Sep 27 10:59    name" (the name after
// every blank).
bool ParseNetWareLine(const SText& line, const plat::SUtcTime& now, SListEntry* pEntry)
{
    CTokens tokens(line);
    SText type, rights, size;
    SDate date;
    if (!tokens.Next(&type) || !(Equals(type, "d") || Equals(type, "-")) || !tokens.Next(&rights) ||
        rights.p[0] != '[' || !FindSizeAndDate(tokens, 2, &size, &date))
        return false;
    const SText name = tokens.Rest();
    if (name.n == 0)
        return false;
    pEntry->bFolder = type.p[0] == 'd';
    bool bWrite = false;
    for (std::size_t i = 0; i < rights.n; ++i)
        bWrite = bWrite || rights.p[i] == 'W';
    pEntry->bReadOnly = !bWrite;
    Number(size, &pEntry->qwSize);
    SetLocalTime(date, now, pEntry);
    SetName(name, pEntry);
    return true;
}

// ---- MS-DOS / IIS, OS/2 --------------------------------------------------------

// "MM-DD-YY", "MM-DD-YYYY", "MM/DD/YY", "YYYY-MM-DD", "DD.MM.YYYY"; years of
// two digits are 1970..2069, of three (OS/2) counted from 1900.
bool DosDate(const SText& t, SDate* pDate)
{
    std::size_t i = 0;
    int a = 0, b = 0, c = 0;
    if (!Digits(t, &i, 1, 4, &a))
        return false;
    const std::size_t nFirst = i;
    const char cSep = t[i++];
    if ((cSep != '-' && cSep != '/' && cSep != '.') || !Digits(t, &i, 1, 2, &b) || t[i++] != cSep)
        return false;
    const std::size_t nStart = i;
    if (!Digits(t, &i, nFirst == 4 ? 1 : 2, nFirst == 4 ? 2 : 4, &c) || i != t.n)
        return false;
    const std::size_t nLast = i - nStart;
    if (nFirst == 4) {
        pDate->nYear = a, pDate->nMonth = b, pDate->nDay = c;
        return true;
    }
    if (nFirst > 2)
        return false;
    pDate->nYear = nLast == 2 ? c + (c < 70 ? 2000 : 1900) : nLast == 3 ? c + 1900 : c;
    if (cSep == '.')
        pDate->nDay = a, pDate->nMonth = b;
    else
        pDate->nMonth = a, pDate->nDay = b;
    return true;
}

// "11:59PM", "11:59a" (12-hour) or "23:59" (24-hour, Windows CE and others).
bool DosTime(const SText& t, SDate* pDate)
{
    std::size_t i = 0;
    if (!Digits(t, &i, 1, 2, &pDate->nHour) || t[i++] != ':' || !Digits(t, &i, 2, 2, &pDate->nMinute))
        return false;
    if (t[i] == ':' && (++i, !Digits(t, &i, 2, 2, &pDate->nSecond)))
        return false;
    if (i == t.n)
        return true;
    const char cHalf = Lower(t[i++]);
    if (cHalf != 'a' && cHalf != 'p')
        return false;
    if (Lower(t[i]) == 'm')
        ++i;
    if (i != t.n)
        return false;
    // 12:05AM is just after midnight, 12:05PM just after noon; 13:05PM is no time.
    pDate->nHour = pDate->nHour > 12 ? 24 : pDate->nHour % 12 + (cHalf == 'p' ? 12 : 0);
    return true;
}

// "09-27-11  10:59AM  <DIR>  name" or "2011-09-27  22:59  9,730  name".
bool ParseDosLine(const SText& line, const plat::SUtcTime& now, SListEntry* pEntry)
{
    CTokens tokens(line);
    SText dateToken, timeToken, sizeOrDir;
    SDate date;
    if (!tokens.Next(&dateToken) || !DosDate(dateToken, &date) || !tokens.Next(&timeToken) ||
        !DosTime(timeToken, &date) || !tokens.Next(&sizeOrDir))
        return false;
    if (Equals(sizeOrDir, "<DIR>"))
        pEntry->bFolder = true;
    else if (!Number(sizeOrDir, &pEntry->qwSize, ",."))
        return false;
    const SText name = tokens.Rest();
    if (name.n == 0)
        return false;
    SetLocalTime(date, now, pEntry);
    SetName(name, pEntry);
    return true;
}

// OS/2: "   36611      A    04-23-103   10:57  OS2KRNL", "  0  DIR  05-12-97  16:44  PSFONTS".
bool ParseOs2Line(const SText& line, const plat::SUtcTime& now, SListEntry* pEntry)
{
    CTokens tokens(line);
    SText size, t;
    SDate date;
    if (!tokens.Next(&size) || !Number(size, &pEntry->qwSize))
        return false;
    for (int nAttributes = 0;; ++nAttributes) {
        if (!tokens.Next(&t) || nAttributes > 3)
            return false;
        if (DosDate(t, &date))
            break;
        for (std::size_t i = 0; i < t.n; ++i)
            if (!IsUpper(t.p[i]))
                return false;
        pEntry->bFolder = pEntry->bFolder || Equals(t, "DIR");
    }
    if (!tokens.Next(&t) || !TimeOfDay(t, &date))
        return false;
    const SText name = tokens.Rest();
    if (name.n == 0)
        return false;
    SetLocalTime(date, now, pEntry);
    SetName(name, pEntry);
    return true;
}

// ---- EPLF ----------------------------------------------------------------------

// "+i8388621.48594,m825718503,r,s280,up755<TAB>name": facts, a tab, the name.
bool ParseEplfLine(const SText& line, SListEntry* pEntry)
{
    std::size_t nTab = 1;
    while (nTab < line.n && line.p[nTab] != '\t')
        ++nTab;
    if (nTab + 1 >= line.n)
        return false;
    for (std::size_t i = 1; i < nTab;) {
        std::size_t nEnd = i;
        while (nEnd < nTab && line.p[nEnd] != ',')
            ++nEnd;
        const SText fact{line.p + i, nEnd - i}, value{line.p + i + 1, nEnd > i ? nEnd - i - 1 : 0};
        std::uint64_t qw = 0;
        if (fact[0] == '/')
            pEntry->bFolder = true;
        else if (fact[0] == 's' && Number(value, &qw))
            pEntry->qwSize = qw;
        else if (fact[0] == 'm' && value.n <= 12 && Number(value, &qw)) {
            pEntry->eTime = ETimeKind::Utc;
            pEntry->llTimeMs = static_cast<std::int64_t>(qw) * 1000;
        }
        i = nEnd + 1;
    }
    SetName({line.p + nTab + 1, line.n - nTab - 1}, pEntry);
    return true;
}

// ---- VMS -----------------------------------------------------------------------

bool IsVmsNoEntry(const SText& line)
{
    return StartsWith(line, "Directory ") || StartsWith(line, "Total of ") || StartsWith(line, "Grand total of ");
}

// "NAME.TYPE;7": a name, ";", the version.
bool IsVmsName(const SText& t, std::size_t* pnSemicolon)
{
    std::size_t i = t.n;
    while (i > 0 && IsDigit(t.p[i - 1]))
        --i;
    if (i == t.n || i < 2 || t.p[i - 1] != ';')
        return false;
    *pnSemicolon = i - 1;
    return true;
}

// "27-SEP-2011".
bool VmsDate(const SText& t, SDate* pDate)
{
    std::size_t i = 0;
    if (!Digits(t, &i, 1, 2, &pDate->nDay) || t[i++] != '-' || i + 4 > t.n)
        return false;
    const SText month{t.p + i, 3};
    i += 3;
    pDate->nMonth = 0;
    for (int m = 0; m < 12 && pDate->nMonth == 0; ++m)
        if (EqualsNoCase(month, kMonthNames[m].pszName))
            pDate->nMonth = kMonthNames[m].nMonth;
    return pDate->nMonth != 0 && t[i++] == '-' && Digits(t, &i, 4, 4, &pDate->nYear) && i == t.n;
}

// "10:59", "10:59:01", "10:59:01.25" (hundredths dropped).
bool VmsTime(SText t, SDate* pDate)
{
    for (std::size_t i = 0; i < t.n; ++i)
        if (t.p[i] == '.')
            t.n = i;
    return TimeOfDay(t, pDate);
}

// The fields after a VMS name: "213/216  29-JAN-1996 03:33:12  [OWNER]  (RWED,RWED,,)",
// the size in blocks used (and allocated), which may be missing.
bool VmsFields(const SText& fields, const plat::SUtcTime& now, SListEntry* pEntry)
{
    CTokens tokens(fields);
    SText t;
    SDate date;
    if (!tokens.Next(&t))
        return false;
    if (IsDigit(t.p[0]) && !VmsDate(t, &date)) {
        std::size_t i = 0;
        int nUsed = 0, nAllocated = 0;
        if (!Digits(t, &i, 1, 9, &nUsed) || (t[i] == '/' && (++i, !Digits(t, &i, 1, 9, &nAllocated))) || i != t.n)
            return false;
        pEntry->qwSize = static_cast<std::uint64_t>(nUsed) * kVmsBlock;
        if (!tokens.Next(&t))
            return false;
    }
    if (!VmsDate(t, &date) || !tokens.Next(&t) || !VmsTime(t, &date))
        return false;
    SetLocalTime(date, now, pEntry);
    return true;
}

// "NAME.TYPE;1  fields", or the name alone with its fields on the next
// line (long names). Folders are NAME.DIR; the name is given without its
// version and a folder's without ".DIR". The lines taken, 0 for no entry.
int ParseVmsEntry(const SText& line, const SText& next, const plat::SUtcTime& now, SListEntry* pEntry)
{
    CTokens tokens(line);
    SText name;
    std::size_t nSemicolon = 0;
    if (IsBlank(line.p[0]) || !tokens.Next(&name) || !IsVmsName(name, &nSemicolon))
        return 0;
    SText fields = tokens.Rest();
    int nLines = 1;
    if (fields.n == 0) {
        if (next.n == 0 || !IsBlank(next.p[0]))
            return 0;
        fields = next;
        nLines = 2;
    }
    if (!VmsFields(fields, now, pEntry))
        return 0;
    name.n = nSemicolon;
    if (name.n > 4 && EqualsNoCase({name.p + name.n - 4, 4}, ".dir")) {
        pEntry->bFolder = true;
        name.n -= 4;
    }
    SetName(name, pEntry);
    return nLines;
}

// ---- IBM i (OS/400) ----------------------------------------------------------------

// "QSYS  77824 02/23/00 15:09:55 *DIR  QSYS/", or without size and date:
// "QSYS  *MEM  MYLIB.FILE/MBR.MBR". Folders are *DIR, *LIB, *FLR, *DDIR or a
// name ending in "/" (left out of the name).
bool ParseOs400Line(const SText& line, const plat::SUtcTime& now, SListEntry* pEntry)
{
    CTokens tokens(line);
    SText owner, t;
    SDate date;
    if (!tokens.Next(&owner) || !tokens.Next(&t))
        return false;
    bool bDated = false;
    if (t.p[0] != '*') {
        if (!Number(t, &pEntry->qwSize) || !tokens.Next(&t) || !DosDate(t, &date) || !tokens.Next(&t) ||
            !TimeOfDay(t, &date) || !tokens.Next(&t) || t.p[0] != '*')
            return false;
        bDated = true;
    }
    const SText type = t;
    SText name = tokens.Rest();
    if (name.n == 0 || type.n < 2)
        return false;
    pEntry->bFolder = Equals(type, "*DIR") || Equals(type, "*LIB") || Equals(type, "*FLR") || Equals(type, "*DDIR");
    if (name.n > 1 && name.p[name.n - 1] == '/') {
        pEntry->bFolder = true;
        --name.n;
    }
    if (bDated)
        SetLocalTime(date, now, pEntry);
    SetName(name, pEntry);
    return true;
}

// ---- z/OS (MVS) ------------------------------------------------------------------

bool IsMvsNoEntry(const SText& line)
{
    CTokens tokens(line);
    SText a, b;
    if (!tokens.Next(&a) || !tokens.Next(&b))
        return false;
    return (Equals(a, "Volume") && Equals(b, "Unit")) || (Equals(a, "Name") && Equals(b, "VV.MM"));
}

// "2003/05/21".
bool MvsDate(const SText& t, SDate* pDate)
{
    std::size_t i = 0;
    return Digits(t, &i, 4, 4, &pDate->nYear) && t[i++] == '/' && Digits(t, &i, 2, 2, &pDate->nMonth) &&
           t[i++] == '/' && Digits(t, &i, 2, 2, &pDate->nDay) && i == t.n;
}

// A data set: "WYOSPT 3420 2003/05/21 1 200 FB 80 8053 PS BROWSE" (the
// partitioned ones, Dsorg PO, are folders), a migrated one
// ("Migrated  NAME"), or a member of a partitioned one:
// "MEMBER1  01.03 2002/09/12 2011/09/27 10:59  57  57  0 USERID".
// Sizes are in tracks or records, so none is given.
bool ParseMvsLine(const SText& line, const plat::SUtcTime& now, SListEntry* pEntry)
{
    CTokens tokens(line);
    SText t[5], last, beforeLast;
    std::size_t nTokens = 0;
    for (SText tok; tokens.Next(&tok); ++nTokens) {
        if (nTokens < 5)
            t[nTokens] = tok;
        beforeLast = last;
        last = tok;
    }
    SDate date;
    if (nTokens == 2 && Equals(t[0], "Migrated")) {
        SetName(last, pEntry);
        return true;
    }
    if (nTokens >= 5 && IsDigit(t[1].p[0]) && t[1].n == 5 && t[1].p[2] == '.' && MvsDate(t[2], &date) &&
        MvsDate(t[3], &date) && TimeOfDay(t[4], &date)) {
        SetLocalTime(date, now, pEntry);
        SetName(t[0], pEntry);
        return true;
    }
    if (nTokens >= 5 && MvsDate(t[2], &date)) {
        date.bDateOnly = true;
        pEntry->bFolder = StartsWith(beforeLast, "PO");
        SetLocalTime(date, now, pEntry);
        SetName(last, pEntry);
        return true;
    }
    return false;
}

// ---- The shapes ----------------------------------------------------------------------

// "total 8" (in German "insgesamt 8"): the blocks of the listing, no entry.
bool IsSummary(const SText& line)
{
    CTokens tokens(line);
    SText word, count, more;
    std::uint64_t qw = 0;
    return tokens.Next(&word) && (Equals(word, "total") || Equals(word, "insgesamt")) && tokens.Next(&count) &&
           Number(count, &qw) && !tokens.Next(&more);
}

// The line at the start of p..pEnd after any line ends, and where the
// text after its line end starts.
SText TakeLine(const char* p, const char* pEnd, const char** ppAfter)
{
    while (p != pEnd && IsLineEnd(*p))
        ++p;
    const char* pStart = p;
    while (p != pEnd && !IsLineEnd(*p))
        ++p;
    *ppAfter = p == pEnd ? p : p + 1;
    return {pStart, static_cast<std::size_t>(p - pStart)};
}

// A VMS entry at the line, whose fields may follow on the next line (the
// text after it, up to pEnd): *ppAfter is moved past that line then.
bool ReadVmsEntry(const SText& line, const SText& first, const char** ppAfter, const char* pEnd,
                  const plat::SUtcTime& now, SListEntry* pEntry)
{
    if (!AllBlank({first.End(), static_cast<std::size_t>(line.End() - first.End())}))
        return ParseVmsEntry(line, SText(), now, pEntry) == 1;
    const char* pAfterNext = nullptr;
    const SText next = TakeLine(*ppAfter, pEnd, &pAfterNext);
    if (ParseVmsEntry(line, next, now, pEntry) != 2)
        return false;
    *ppAfter = pAfterNext;
    return true;
}

// Last of all, an ls-like line whose first word is no set of permissions.
bool ParseLsLikeLine(const SText& line, const plat::SUtcTime& now, SListEntry* pEntry)
{
    return ParseUnixLine(line, now, false, pEntry);
}

// Reads one line by its shape: the common shapes by their first word, then
// the rarer ones in turn, each from an empty entry (a failed try may have
// written part of it). A VMS entry may take the next line too (the text
// after the line, up to pEnd): *ppAfter is moved past it then.
ERead ReadLine(const SText& line, const char** ppAfter, const char* pEnd, const plat::SUtcTime& now, SListEntry* pEntry)
{
    CTokens tokens(line);
    SText first;
    SDate date;
    if (!tokens.Next(&first))
        return ERead::NoEntry;
    if (IsUnixPermissions(first))
        return ParseUnixLine(line, now, true, pEntry) ? ERead::Entry : ERead::Unreadable;
    if (line.p[0] == '+')
        return ParseEplfLine(line, pEntry) ? ERead::Entry : ERead::Unreadable;
    if (IsSummary(line) || IsVmsNoEntry(line) || IsMvsNoEntry(line))
        return ERead::NoEntry;
    if (IsDigit(first.p[0]) && DosDate(first, &date))
        return ParseDosLine(line, now, pEntry) ? ERead::Entry : ERead::Unreadable;
    using FShape = bool (*)(const SText&, const plat::SUtcTime&, SListEntry*);
    for (FShape fShape : {ParseOs2Line, ParseNetWareLine}) {
        *pEntry = SListEntry();
        if (fShape(line, now, pEntry))
            return ERead::Entry;
    }
    *pEntry = SListEntry();
    if (ReadVmsEntry(line, first, ppAfter, pEnd, now, pEntry))
        return ERead::Entry;
    for (FShape fShape : {ParseOs400Line, ParseMvsLine, ParseLsLikeLine}) {
        *pEntry = SListEntry();
        if (fShape(line, now, pEntry))
            return ERead::Entry;
    }
    *pEntry = SListEntry();
    return ERead::Unreadable;
}

// ---- MLSD ----------------------------------------------------------------------------

// The facts of one MLSD entry that the entry takes.
struct SMlsdFacts {
    SText type, size, modify, perm, unique;
};

// Splits "fact=value;fact=value;" into the facts the entry takes; false
// when the text is no list of facts (a fact without "=" or without its ";").
bool ReadFacts(const SText& facts, SMlsdFacts* pFacts)
{
    std::size_t i = 0;
    while (i < facts.n) {
        const std::size_t nStart = i;
        while (i < facts.n && facts.p[i] != ';')
            ++i;
        if (i == facts.n)
            return false;  // the last fact lacks its ";"
        const SText fact{facts.p + nStart, i - nStart};
        ++i;
        std::size_t nEq = 0;
        while (nEq < fact.n && fact.p[nEq] != '=')
            ++nEq;
        if (nEq == 0 || nEq == fact.n)
            return false;
        const SText name{fact.p, nEq}, value{fact.p + nEq + 1, fact.n - nEq - 1};
        if (EqualsNoCase(name, "type"))
            pFacts->type = value;
        else if (EqualsNoCase(name, "size"))
            pFacts->size = value;
        else if (EqualsNoCase(name, "modify"))
            pFacts->modify = value;
        else if (EqualsNoCase(name, "perm"))
            pFacts->perm = value;
        else if (EqualsNoCase(name, "unique"))
            pFacts->unique = value;
        // Every other fact (unix.mode, lang, ...) is no part of the entry.
    }
    return true;
}

// A size fact: decimal digits only, within 64 bits.
bool FactSize(const SText& s, std::uint64_t* pqw)
{
    if (s.n == 0 || s.n > 20)
        return false;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < s.n; ++i) {
        if (!IsDigit(s.p[i]))
            return false;
        const std::uint64_t d = static_cast<std::uint64_t>(s.p[i] - '0');
        if (n > (UINT64_MAX - d) / 10)
            return false;
        n = n * 10 + d;
    }
    *pqw = n;
    return true;
}

bool HasLetter(const SText& s, char c)
{
    for (std::size_t i = 0; i < s.n; ++i)
        if (Lower(s.p[i]) == c)
            return true;
    return false;
}

// A link's type: "OS.unix=slink" or "OS.unix=symlink" (ProFTPD's), each
// with ":" and the target after it where the server names one.
bool IsLinkType(const SText& type, SText* pTarget)
{
    *pTarget = SText();
    for (const char* pszType : {"os.unix=slink", "os.unix=symlink"}) {
        const std::size_t nType = std::strlen(pszType);
        if (type.n < nType || !EqualsNoCase({type.p, nType}, pszType) || (type.n > nType && type.p[nType] != ':'))
            continue;
        if (type.n > nType)
            *pTarget = {type.p + nType + 1, type.n - nType - 1};
        return true;
    }
    return false;
}

ERead ParseMlsdLine(const SText& line, SListEntry* pEntry)
{
    // The facts run to the first blank; the name is everything after it.
    std::size_t nBlank = 0;
    while (nBlank < line.n && line.p[nBlank] != ' ')
        ++nBlank;
    if (nBlank + 1 >= line.n)
        return nBlank == 0 || AllBlank(line) ? ERead::NoEntry : ERead::Unreadable;
    SMlsdFacts facts;
    if (!ReadFacts({line.p, nBlank}, &facts))
        return ERead::Unreadable;
    pEntry->pUnique = facts.unique.p;
    pEntry->nUnique = facts.unique.n;
    if (EqualsNoCase(facts.type, "cdir")) {
        pEntry->bSelf = true;
        return ERead::NoEntry;  // the folder itself is no entry
    }
    if (EqualsNoCase(facts.type, "pdir"))
        return ERead::NoEntry;
    pEntry->bFolder = EqualsNoCase(facts.type, "dir");
    SText target;
    pEntry->bLink = IsLinkType(facts.type, &target);
    pEntry->pTarget = target.p;
    pEntry->nTarget = target.n;
    // A file the user may neither write nor append to, as LIST's missing owner "w".
    pEntry->bReadOnly = !pEntry->bFolder && facts.perm.n > 0 && !HasLetter(facts.perm, 'w') && !HasLetter(facts.perm, 'a');
    if (!FactSize(facts.size, &pEntry->qwSize))
        pEntry->qwSize = 0;  // missing or unreadable: no size
    if (facts.modify.n > 0 && ftpparse::ParseTimeVal(facts.modify.p, facts.modify.End(), &pEntry->llTimeMs))
        pEntry->eTime = ETimeKind::Utc;
    SetName({line.p + nBlank + 1, line.n - nBlank - 1}, pEntry);
    return ERead::Entry;
}

}  // namespace

ERead ReadListEntry(const char* p, std::size_t n, const plat::SUtcTime& now, SListEntry* pEntry, std::size_t* pnUsed)
{
    *pEntry = SListEntry();
    const char* const pEnd = p + n;
    const char* pAfter = nullptr;
    const SText line = TakeLine(p, pEnd, &pAfter);
    if (line.n == 0) {
        *pnUsed = n;
        return ERead::End;
    }
    const ERead eRead = ReadLine(line, &pAfter, pEnd, now, pEntry);
    *pnUsed = static_cast<std::size_t>(pAfter - p);
    return eRead;
}

ERead ReadMlsdEntry(const char* p, std::size_t n, SListEntry* pEntry, std::size_t* pnUsed)
{
    *pEntry = SListEntry();
    const char* pAfter = nullptr;
    const SText line = TakeLine(p, p + n, &pAfter);
    *pnUsed = static_cast<std::size_t>(pAfter - p);
    if (line.n == 0) {
        *pnUsed = n;
        return ERead::End;
    }
    const ERead eRead = ParseMlsdLine(line, pEntry);
    if (eRead != ERead::Entry && !pEntry->bSelf) {
        *pEntry = SListEntry();
    } else if (eRead != ERead::Entry) {
        SListEntry self;
        self.bSelf = true;
        self.pUnique = pEntry->pUnique;
        self.nUnique = pEntry->nUnique;
        *pEntry = self;
    }
    return eRead;
}

}  // namespace ftplist
