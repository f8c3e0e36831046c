#include "ListParser.h"

#include <cstdint>
#include <string>

#include "FtpParse.h"

namespace listparse {

namespace {

constexpr DWORD kAttrReadOnly = 0x01;     // FILE_ATTRIBUTE_READONLY
constexpr DWORD kAttrDirectory = 0x10;    // FILE_ATTRIBUTE_DIRECTORY
constexpr DWORD kAttrArchive = 0x20;      // FILE_ATTRIBUTE_ARCHIVE
constexpr std::uint64_t kFileTimeTicksPerSecond = 10000000;
constexpr std::int64_t kDaysFrom1601To1970 = 134774;

bool IsLineEnd(OLECHAR c) { return c == u'\r' || c == u'\n' || c == u'\a'; }
bool IsSpace(OLECHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool IsDigit(OLECHAR c) { return c >= u'0' && c <= u'9'; }

// A run of characters within a line.
struct SSpan {
    const OLECHAR* p = nullptr;
    std::size_t n = 0;
    OLECHAR operator[](std::size_t i) const { return i < n ? p[i] : u'\0'; }
};

bool SpanEquals(const SSpan& s, const char* psz)
{
    std::size_t i = 0;
    for (; psz[i]; ++i)
        if (i >= s.n || s.p[i] != static_cast<OLECHAR>(psz[i]))
            return false;
    return i == s.n;
}

// A signed decimal: an optional sign and digits. Its value modulo 2^32, so
// every narrower field takes the number's own low bits.
std::uint32_t DecimalValue(SSpan s)
{
    std::size_t i = 0;
    bool bNegative = false;
    if (s[0] == u'+' || s[0] == u'-')
        bNegative = s.p[i++] == u'-';
    std::uint32_t n = 0;
    for (; i < s.n && IsDigit(s.p[i]); ++i)
        n = n * 10u + static_cast<std::uint32_t>(s.p[i] - u'0');
    return bNegative ? 0u - n : n;
}

// Reads fields off a line the way formatted input does: white space before a
// field is skipped, a text field is a run of non-blanks, a decimal field an
// optional sign and at least one digit.
class CFieldReader {
public:
    explicit CFieldReader(const OLECHAR* psz) : m_p(psz) {}

    bool Text(SSpan* pField)
    {
        SkipSpace();
        const OLECHAR* pStart = m_p;
        while (*m_p && !IsSpace(*m_p))
            ++m_p;
        return Take(pStart, pField);
    }
    bool Decimal(SSpan* pField)
    {
        SkipSpace();
        const OLECHAR* pStart = m_p;
        if (*m_p == u'+' || *m_p == u'-')
            ++m_p;
        const OLECHAR* pDigits = m_p;
        while (IsDigit(*m_p))
            ++m_p;
        if (m_p == pDigits) {
            m_p = pStart;
            return false;
        }
        return Take(pStart, pField);
    }
    // The rest of the line after white space, blanks inside and at its end kept.
    bool Rest(SSpan* pField)
    {
        SkipSpace();
        const OLECHAR* pStart = m_p;
        while (*m_p)
            ++m_p;
        return Take(pStart, pField);
    }
    // Exactly these characters, here.
    bool Literal(OLECHAR c)
    {
        if (*m_p != c)
            return false;
        ++m_p;
        return true;
    }
    // One to nMax digits, here; their value.
    bool Digits(std::size_t nMin, std::size_t nMax, int* pn)
    {
        std::size_t n = 0;
        int nValue = 0;
        while (n < nMax && IsDigit(m_p[n]))
            nValue = nValue * 10 + (m_p[n++] - u'0');
        if (n < nMin || IsDigit(m_p[n]))
            return false;
        m_p += n;
        *pn = nValue;
        return true;
    }
    void SkipSpace()
    {
        while (IsSpace(*m_p))
            ++m_p;
    }
    OLECHAR Peek() const { return *m_p; }

private:
    bool Take(const OLECHAR* pStart, SSpan* pField)
    {
        if (m_p == pStart)
            return false;
        pField->p = pStart;
        pField->n = static_cast<std::size_t>(m_p - pStart);
        return true;
    }
    const OLECHAR* m_p;
};

// What a line yields before the record is written.
struct SEntry {
    DWORD dwAttributes = 0;
    std::uint32_t dwSizeLow = 0, dwSizeHigh = 0;
    bool bMonthKnown = true;
    bool bDateValid = false;
    FILETIME ftWrite{0, 0};
    SSpan name;
};

int DaysInMonth(int nYear, int nMonth)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool bLeap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
    return nMonth == 2 && bLeap ? 29 : kDays[nMonth - 1];
}

std::uint64_t FileTimeValue(const FILETIME& ft)
{
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

int MonthOf(const SSpan& field)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (SpanEquals(field, kMonths[i]))
            return i + 1;
    return 0;
}

// A piece of the time-or-year field as a number: white space and a sign
// accepted, digits up to the first non-digit, none giving 0.
int PieceValue(SSpan s)
{
    std::size_t i = 0;
    while (i < s.n && IsSpace(s.p[i]))
        ++i;
    return static_cast<int>(DecimalValue({s.p + i, s.n - i}));
}

// The date of a time-of-day entry: this year, unless that lies more than a
// day ahead of now (ls shows a time of day only for recent files).
bool RecentFileTime(int nMonth, int nDay, int nHour, int nMinute, const plat::SUtcTime& now, FILETIME* pft)
{
    FILETIME ftNow;
    if (!UtcToFileTime(now.nYear, now.nMonth, now.nDay, now.nHour, now.nMinute, &ftNow))
        return false;
    const std::uint64_t nLimit = FileTimeValue(ftNow) + 86400 * kFileTimeTicksPerSecond;
    FILETIME ft;
    if (UtcToFileTime(now.nYear, nMonth, nDay, nHour, nMinute, &ft) && FileTimeValue(ft) <= nLimit) {
        *pft = ft;
        return true;
    }
    return UtcToFileTime(now.nYear - 1, nMonth, nDay, nHour, nMinute, pft);
}

// "-rw-r--r-- 1 owner group 1234 Mar 15 10:30 name" (or a year for the time).
bool ParseUnixLine(const OLECHAR* pszLine, const plat::SUtcTime& now, SEntry* pEntry)
{
    CFieldReader reader(pszLine);
    SSpan perms, links, owner, group, size, month, day, timeOrYear, name;
    if (!reader.Text(&perms) || !reader.Decimal(&links) || !reader.Text(&owner) || !reader.Text(&group) ||
        !reader.Decimal(&size) || !reader.Text(&month) || !reader.Decimal(&day) || !reader.Text(&timeOrYear) ||
        !reader.Rest(&name))
        return false;
    pEntry->dwAttributes = perms[0] == u'd' ? kAttrDirectory : kAttrArchive;
    if (perms[2] == u'-')
        pEntry->dwAttributes |= kAttrReadOnly;
    pEntry->dwSizeLow = DecimalValue(size);
    pEntry->name = name;
    const int nMonth = MonthOf(month);
    if (nMonth == 0) {
        pEntry->bMonthKnown = false;
        return true;
    }

    // Pieces of the time-or-year field, split at runs of colons.
    SSpan pieces[2];
    int nPieces = 0;
    for (std::size_t i = 0; i < timeOrYear.n && nPieces < 2;) {
        while (i < timeOrYear.n && timeOrYear.p[i] == u':')
            ++i;
        const std::size_t nStart = i;
        while (i < timeOrYear.n && timeOrYear.p[i] != u':')
            ++i;
        if (i > nStart)
            pieces[nPieces++] = {timeOrYear.p + nStart, i - nStart};
    }
    const int nDay = static_cast<std::uint16_t>(DecimalValue(day));
    if (nPieces == 2) {
        const int nHour = static_cast<std::uint16_t>(PieceValue(pieces[0]));
        const int nMinute = static_cast<std::uint16_t>(PieceValue(pieces[1]));
        pEntry->bDateValid = RecentFileTime(nMonth, nDay, nHour, nMinute, now, &pEntry->ftWrite);
    } else {
        const int nYear = nPieces == 1 ? static_cast<std::uint16_t>(PieceValue(pieces[0])) : 0;
        pEntry->bDateValid = UtcToFileTime(nYear, nMonth, nDay, 0, 0, &pEntry->ftWrite);
    }
    return true;
}

// "MM-DD-YY  HH:MMAM  <DIR>  name" or "MM-DD-YYYY  HH:MMPM  size  name".
bool ParseDosLine(const OLECHAR* pszLine, SEntry* pEntry)
{
    CFieldReader reader(pszLine);
    int nMonth = 0, nDay = 0, nYear = 0, nHour = 0, nMinute = 0;
    reader.SkipSpace();
    if (!reader.Digits(1, 2, &nMonth) || !reader.Literal(u'-') || !reader.Digits(1, 2, &nDay) ||
        !reader.Literal(u'-') || !reader.Digits(2, 4, &nYear))
        return false;
    reader.SkipSpace();
    if (!reader.Digits(1, 2, &nHour) || !reader.Literal(u':') || !reader.Digits(2, 2, &nMinute))
        return false;
    const OLECHAR cHalf = reader.Peek();
    const bool bPm = cHalf == u'P' || cHalf == u'p';
    if (!bPm && cHalf != u'A' && cHalf != u'a')
        return false;
    reader.Literal(cHalf);
    if (!reader.Literal(u'M') && !reader.Literal(u'm'))
        return false;
    SSpan sizeOrDir, name;
    if (!reader.Text(&sizeOrDir) || !reader.Rest(&name))
        return false;
    if (SpanEquals(sizeOrDir, "<DIR>")) {
        pEntry->dwAttributes = kAttrDirectory;
    } else {
        std::uint64_t qwSize = 0;
        for (std::size_t i = 0; i < sizeOrDir.n; ++i) {
            if (!IsDigit(sizeOrDir.p[i]))
                return false;
            qwSize = qwSize * 10 + static_cast<std::uint64_t>(sizeOrDir.p[i] - u'0');
        }
        pEntry->dwAttributes = kAttrArchive;
        pEntry->dwSizeLow = static_cast<std::uint32_t>(qwSize);
        pEntry->dwSizeHigh = static_cast<std::uint32_t>(qwSize >> 32);
    }
    if (nYear < 100)
        nYear += nYear < 70 ? 2000 : 1900;
    if (nHour == 12)
        nHour = 0;  // 12:xxAM is just after midnight, 12:xxPM just after noon
    if (bPm)
        nHour += 12;
    pEntry->name = name;
    pEntry->bDateValid = UtcToFileTime(nYear, nMonth, nDay, nHour, nMinute, &pEntry->ftWrite);
    return true;
}

// ---- MLSD ----------------------------------------------------------------

constexpr std::int64_t kMsFrom1601To1970 = kDaysFrom1601To1970 * 86400 * 1000;

OLECHAR AsciiLower(OLECHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<OLECHAR>(c - u'A' + u'a') : c; }

bool SpanEqualsNoCase(const SSpan& s, const char* psz)
{
    std::size_t i = 0;
    for (; psz[i]; ++i)
        if (i >= s.n || AsciiLower(s.p[i]) != static_cast<OLECHAR>(psz[i]))
            return false;
    return i == s.n;
}

// The facts of one MLSD entry that the record takes.
struct SMlsdFacts {
    SSpan type, size, modify, perm;
};

// Splits "fact=value;fact=value;" into the facts the record takes; false
// when the text is no list of facts (a fact without "=" or without its ";").
bool ReadFacts(SSpan facts, SMlsdFacts* pFacts)
{
    std::size_t i = 0;
    while (i < facts.n) {
        const std::size_t nStart = i;
        while (i < facts.n && facts.p[i] != u';')
            ++i;
        if (i == facts.n)
            return false;  // the last fact lacks its ";"
        const SSpan fact{facts.p + nStart, i - nStart};
        ++i;
        std::size_t nEq = 0;
        while (nEq < fact.n && fact.p[nEq] != u'=')
            ++nEq;
        if (nEq == 0 || nEq == fact.n)
            return false;
        const SSpan name{fact.p, nEq}, value{fact.p + nEq + 1, fact.n - nEq - 1};
        if (SpanEqualsNoCase(name, "type"))
            pFacts->type = value;
        else if (SpanEqualsNoCase(name, "size"))
            pFacts->size = value;
        else if (SpanEqualsNoCase(name, "modify"))
            pFacts->modify = value;
        else if (SpanEqualsNoCase(name, "perm"))
            pFacts->perm = value;
        // Every other fact (unique, unix.mode, lang, ...) is no part of the record.
    }
    return true;
}

// A size fact: decimal digits only, within 64 bits.
bool FactSize(const SSpan& s, std::uint64_t* pqw)
{
    if (s.n == 0 || s.n > 20)
        return false;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < s.n; ++i) {
        if (!IsDigit(s.p[i]))
            return false;
        const std::uint64_t d = static_cast<std::uint64_t>(s.p[i] - u'0');
        if (n > (UINT64_MAX - d) / 10)
            return false;
        n = n * 10 + d;
    }
    *pqw = n;
    return true;
}

bool FactTime(const SSpan& s, FILETIME* pft)
{
    std::int64_t llMs = 0;
    if (!ftpparse::ParseTimeVal(s.p, s.p + s.n, &llMs) || llMs < -kMsFrom1601To1970)
        return false;
    const std::uint64_t qwTicks = static_cast<std::uint64_t>(llMs + kMsFrom1601To1970) * 10000;
    pft->dwLowDateTime = static_cast<DWORD>(qwTicks);
    pft->dwHighDateTime = static_cast<DWORD>(qwTicks >> 32);
    return true;
}

bool HasChar(const SSpan& s, OLECHAR c)
{
    for (std::size_t i = 0; i < s.n; ++i)
        if (AsciiLower(s.p[i]) == c)
            return true;
    return false;
}

}  // namespace

bool ParseMlsdLine(const OLECHAR* pszLine, FtpFileAttributes* pOut)
{
    // The facts run to the first blank; the name is everything after it.
    const OLECHAR* p = pszLine;
    while (*p && *p != u' ')
        ++p;
    if (!*p || !p[1])
        return false;
    SMlsdFacts facts;
    if (!ReadFacts({pszLine, static_cast<std::size_t>(p - pszLine)}, &facts))
        return false;
    const SSpan name{p + 1, std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(p + 1))};
    if (SpanEqualsNoCase(facts.type, "cdir") || SpanEqualsNoCase(facts.type, "pdir"))
        return false;  // the folder itself and its parent are no entries
    const bool bDirectory = SpanEqualsNoCase(facts.type, "dir");
    DWORD dwAttributes = bDirectory ? kAttrDirectory : kAttrArchive;
    // A file the user may neither write nor append to, as LIST's missing owner "w".
    if (!bDirectory && facts.perm.n > 0 && !HasChar(facts.perm, u'w') && !HasChar(facts.perm, u'a'))
        dwAttributes |= kAttrReadOnly;
    std::uint64_t qwSize = 0;
    if (!FactSize(facts.size, &qwSize))
        qwSize = 0;  // missing or unreadable: no size
    pOut->dwFileAttributes = dwAttributes;
    pOut->nFileSizeLow = static_cast<std::uint32_t>(qwSize);
    pOut->nFileSizeHigh = static_cast<std::uint32_t>(qwSize >> 32);
    pOut->ftCreationTime = FILETIME{0, 0};
    pOut->ftLastAccessTime = FILETIME{0, 0};
    FILETIME ft;
    if (FactTime(facts.modify, &ft))
        pOut->ftLastWriteTime = ft;  // missing or unreadable: the caller's value stays, as for LIST
    pOut->bstrFileName = SysAllocStringLen(name.p, static_cast<UINT>(name.n));
    return true;
}

OLECHAR* TakeLine(OLECHAR* pStart, OLECHAR** ppNext)
{
    OLECHAR* p = pStart;
    while (IsLineEnd(*p))
        ++p;
    if (!*p) {
        *ppNext = p;
        return nullptr;
    }
    OLECHAR* pLine = p;
    while (*p && !IsLineEnd(*p))
        ++p;
    if (*p) {
        *p = u'\0';
        ++p;
    }
    *ppNext = p;
    return pLine;
}

bool UtcToFileTime(int nYear, int nMonth, int nDay, int nHour, int nMinute, FILETIME* pft)
{
    if (nYear < 1601 || nYear > 30827 || nMonth < 1 || nMonth > 12 || nDay < 1 ||
        nDay > DaysInMonth(nYear, nMonth) || nHour < 0 || nHour > 23 || nMinute < 0 || nMinute > 59)
        return false;
    const std::int64_t nDays = ftpparse::DaysFromCivil(nYear, static_cast<unsigned>(nMonth), static_cast<unsigned>(nDay)) +
                               kDaysFrom1601To1970;
    const std::uint64_t nTicks =
        (static_cast<std::uint64_t>(nDays) * 86400 + static_cast<std::uint64_t>(nHour) * 3600 +
         static_cast<std::uint64_t>(nMinute) * 60) * kFileTimeTicksPerSecond;
    pft->dwLowDateTime = static_cast<DWORD>(nTicks);
    pft->dwHighDateTime = static_cast<DWORD>(nTicks >> 32);
    return true;
}

HRESULT ParseListLineAt(const OLECHAR* pszLine, FtpFileAttributes* pOut, int* piStatus, const plat::SUtcTime& now)
{
    *piStatus = 0;
    SEntry entry;
    CFieldReader probe(pszLine);
    probe.SkipSpace();
    const bool bParsed = IsDigit(probe.Peek()) ? ParseDosLine(pszLine, &entry) : ParseUnixLine(pszLine, now, &entry);
    if (!bParsed) {
        *piStatus = -1;  // not every field could be read: nothing is written
        return E_FAIL;
    }
    pOut->dwFileAttributes = entry.dwAttributes;
    pOut->nFileSizeLow = entry.dwSizeLow;
    pOut->nFileSizeHigh = entry.dwSizeHigh;
    pOut->ftCreationTime = FILETIME{0, 0};
    pOut->ftLastAccessTime = FILETIME{0, 0};
    if (!entry.bMonthKnown) {
        *piStatus = -1;
        return E_FAIL;
    }
    // A date that does not exist leaves the caller's value; the entry still counts.
    if (entry.bDateValid)
        pOut->ftLastWriteTime = entry.ftWrite;
    pOut->bstrFileName = SysAllocStringLen(entry.name.p, static_cast<UINT>(entry.name.n));
    return S_OK;
}

HRESULT ParseListLine(const OLECHAR* pszLine, FtpFileAttributes* pOut, int* piStatus)
{
    return ParseListLineAt(pszLine, pOut, piStatus, plat::UtcNow());
}

}  // namespace listparse
