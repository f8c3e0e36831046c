/*
 * Turns bytes into lower-case hex hashes and reads the same form out of FTP servers' replies, so
 * that the two strings compare directly. One table gives both halves their names, commands and
 * digit counts. CHasher goes from Begin through its Updates to Finish, over the CRC-32 here or the
 * platform's digest; CFileHasher sits on it and sorts out repeated and missing blocks by their
 * offsets. The parsers of hash replies share one path: find the final line, check its code, then
 * read it word by word.
 */
#include "FtpHash.h"

#include <cstring>

#include "FtpParse.h"

namespace ftphash {

namespace {

struct SAlgInfo {
    const char* pszName;
    const char* pszXCommand;
    std::size_t nHexLength;
};

// Indexed by EHashAlg.
const SAlgInfo kAlgs[kHashAlgCount] = {
    {"SHA-256", "XSHA256", 64},
    {"SHA-1", "XSHA1", 40},
    {"MD5", "XMD5", 32},
    {"CRC32", "XCRC", 8},
};

// There is no range check: the table needs one row for each enumerator, in the enumerators' order.
const SAlgInfo& Info(EHashAlg e) { return kAlgs[static_cast<int>(e)]; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f'); }
// The range from '\t' to '\r' is the codes 9 to 13, so CR and LF count as white space too.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// True when p..p+n is the name pszName in any case.
bool SameName(const char* p, std::size_t n, const char* pszName)
{
    // The lengths are compared first, so the loop may index both names and p needs no NUL after
    // its n characters.
    if (std::strlen(pszName) != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (AsciiLower(p[i]) != AsciiLower(pszName[i]))
            return false;
    return true;
}

// The last line of a reply: servers that take a while to hash send a
// line of progress first ("213-Computing SHA-1 digest").
const char* FinalLine(const char* pReply)
{
    // Line ends at the very end are stepped over, or the final line would come out empty. The
    // result still runs on through them: for "213-Wait\r\n213 x\r\n" it points at "213 x\r\n", so
    // whoever reads a value must accept CR or LF after it.
    const char* pEnd = pReply + std::strlen(pReply);
    while (pEnd > pReply && (pEnd[-1] == '\n' || pEnd[-1] == '\r'))
        --pEnd;
    const char* p = pEnd;
    while (p > pReply && p[-1] != '\n')
        --p;
    return p;
}

// The final line of the reply: the three-digit code and one blank; the
// text after them through *ppText.
bool FinalLineWithCode(const char* pReply, int nCode, const char** ppText)
{
    const char* p = FinalLine(pReply);
    // The length is tested before p[3] is read. Asking for a blank there refuses "213-", which
    // marks a line with more to follow.
    if (ftpparse::ReplyCode(p) != nCode || std::strlen(p) < 4 || p[3] != ' ')
        return false;
    *ppText = p + 4;
    return true;
}

// A value of e's length at p (a CRC-32 may have dropped its leading zeros):
// lower case, padded, to *pstrHex; the character after it through *ppEnd.
bool ReadHexValue(const char* p, EHashAlg e, std::string* pstrHex, const char** ppEnd)
{
    const char* q = p;
    while (IsHexDigit(*q))
        ++q;
    const std::size_t n = static_cast<std::size_t>(q - p), nWant = Info(e).nHexLength;
    // Only a CRC-32 may be short: "1a2b" has 4 of 8 digits and becomes "00001a2b". Too many digits
    // fail for every algorithm.
    if (n == 0 || n > nWant || (n < nWant && e != EHashAlg::Crc32))
        return false;
    std::string strHex(nWant - n, '0');
    for (const char* pc = p; pc < q; ++pc)
        strHex += AsciiLower(*pc);
    *pstrHex = strHex;
    *ppEnd = q;
    return true;
}

// What may follow a value or a name: the end, white space to the end, or a
// blank and any text.
bool EndsWord(const char* p) { return *p == '\0' || *p == ' ' || IsSpace(*p); }

// The value that ends a hash reply's line, after its blanks: e's length of
// hex digits and nothing more in its word.
bool ReadReplyValue(const char* p, EHashAlg e, std::string* pstrHex)
{
    while (*p == ' ')
        ++p;
    // A local takes the value first, because ReadHexValue can succeed while the word goes on
    // ("12345678x" for CRC-32); *pstrHex must then stay as it was.
    std::string strHex;
    const char* pEnd = nullptr;
    if (!ReadHexValue(p, e, &strHex, &pEnd) || !EndsWord(pEnd))
        return false;
    *pstrHex = strHex;
    return true;
}


// A decimal of 1 to 20 digits (no sign) into *pqw; false past 64 bits.
bool ReadDecimal(const char** pp, std::uint64_t* pqw)
{
    const char* p = *pp;
    std::uint64_t qw = 0;
    int nDigits = 0;
    for (; IsDigit(*p); ++p, ++nDigits) {
        const unsigned nDigit = static_cast<unsigned>(*p - '0');
        // Tested before the multiplication, so qw cannot wrap: after 1844674407370955161 a digit 5
        // still fits, giving UINT64_MAX, and a 6 is refused.
        if (qw > (UINT64_MAX - nDigit) / 10)
            return false;
        qw = qw * 10 + nDigit;
    }
    *pp = p;
    *pqw = qw;
    return nDigits > 0;
}

}  // namespace

const char* HashAlgName(EHashAlg e) { return Info(e).pszName; }
std::size_t HashHexLength(EHashAlg e) { return Info(e).nHexLength; }
const char* HashXCommand(EHashAlg e) { return Info(e).pszXCommand; }

bool ParseHashAlgName(const char* pszName, EHashAlg* pe)
{
    for (EHashAlg e : kStrongestFirst)
        if (SameName(pszName, std::strlen(pszName), HashAlgName(e))) {
            *pe = e;
            return true;
        }
    return false;
}

std::uint32_t Crc32Update(std::uint32_t nCrc, const void* pData, std::size_t n)
{
    struct STable {
        std::uint32_t an[256];
        STable()
        {
            // Each entry is the effect of one byte value on the CRC, worked out bit by bit from
            // the low end, so the main loop needs one look-up per byte.
            for (std::uint32_t i = 0; i < 256; ++i) {
                std::uint32_t c = i;
                for (int k = 0; k < 8; ++k)
                    c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                an[i] = c;
            }
        }
    };
    // Built once, on the first call, even when several threads arrive together; only read
    // afterwards.
    static const STable kTable;
    const std::uint8_t* pb = static_cast<const std::uint8_t*>(pData);
    // This complement undoes the one at the return, so one piece's result can be passed in for the
    // next. A start of 0 becomes 0xFFFFFFFF, and with n 0 nCrc comes back unchanged.
    std::uint32_t c = ~nCrc;
    for (std::size_t i = 0; i < n; ++i)
        c = kTable.an[(c ^ pb[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

void ToHex(const std::uint8_t* pb, std::size_t n, std::string* pstrHex)
{
    static const char kDigits[] = "0123456789abcdef";
    pstrHex->resize(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        (*pstrHex)[2 * i] = kDigits[pb[i] >> 4];
        (*pstrHex)[2 * i + 1] = kDigits[pb[i] & 0xF];
    }
}

bool CHasher::Begin(EHashAlg e)
{
    m_eAlg = e;
    m_nCrc = 0;
    // m_bOk decides whether Update and Finish do anything, so a digest that could not begin makes
    // both return false. CRC-32 needs no platform object and cannot fail here.
    switch (e) {
    case EHashAlg::Sha256: m_bOk = m_digest.Begin(plat::EDigest::Sha256); break;
    case EHashAlg::Sha1: m_bOk = m_digest.Begin(plat::EDigest::Sha1); break;
    case EHashAlg::Md5: m_bOk = m_digest.Begin(plat::EDigest::Md5); break;
    case EHashAlg::Crc32: m_bOk = true; break;
    }
    return m_bOk;
}

bool CHasher::Update(const void* pData, std::size_t n)
{
    if (!m_bOk)
        return false;
    if (m_eAlg == EHashAlg::Crc32)
        m_nCrc = Crc32Update(m_nCrc, pData, n);
    else
        m_bOk = m_digest.Update(pData, n);
    return m_bOk;
}

bool CHasher::Finish(std::string* pstrHex)
{
    if (!m_bOk)
        return false;
    // Cleared before the value is made: a second Finish, or an Update after this one, returns
    // false until the next Begin.
    m_bOk = false;
    if (m_eAlg == EHashAlg::Crc32) {
        // High byte first, so that the hex reads as the number does: 0x00001A2B gives "00001a2b",
        // the form to which ReadHexValue pads.
        const std::uint8_t ab[4] = {static_cast<std::uint8_t>(m_nCrc >> 24), static_cast<std::uint8_t>(m_nCrc >> 16),
                                    static_cast<std::uint8_t>(m_nCrc >> 8), static_cast<std::uint8_t>(m_nCrc)};
        ToHex(ab, sizeof ab, pstrHex);
        return true;
    }
    std::uint8_t ab[plat::kMaxDigestSize];
    std::size_t n = 0;
    if (!m_digest.Finish(ab, &n))
        return false;
    ToHex(ab, n, pstrHex);
    return true;
}

bool CFileHasher::Begin(EHashAlg e)
{
    m_eAlg = e;
    m_qwLength = 0;
    m_bActive = m_hasher.Begin(e);
    return m_bActive;
}

void CFileHasher::Feed(std::uint64_t qwOffset, const void* pData, std::size_t n)
{
    if (!m_bActive || n == 0)
        return;
    if (qwOffset > m_qwLength) {
        m_bActive = false;  // a gap: the bytes between were never seen
        return;
    }
    // The offset is not above m_qwLength here, so this cannot wrap. With 100 bytes hashed, a block
    // of 50 at offset 80 has 20 seen: these are skipped, 30 are hashed and the length becomes 130.
    // A block of 20 at that offset is passed over whole.
    const std::uint64_t qwSeen = m_qwLength - qwOffset;
    if (qwSeen >= n)
        return;
    const std::size_t nSkip = static_cast<std::size_t>(qwSeen);
    m_bActive = m_hasher.Update(static_cast<const char*>(pData) + nSkip, n - nSkip);
    m_qwLength += n - nSkip;
}

bool CFileHasher::Finish(std::string* pstrHex)
{
    if (!m_bActive)
        return false;
    m_bActive = false;
    return m_hasher.Finish(pstrHex);
}

bool ParseHashFeature(const char* pReply, std::size_t n, SHashFeature* pFeature)
{
    std::string strList;
    if (!ftpparse::FeatureArgument(pReply, n, "HASH", &strList))
        return false;
    SHashFeature feature;
    const char* p = strList.c_str();
    // One item per turn: "SHA-256;SHA-1*;MD5" sets the bits 1, 2 and 4, so nOffered is 7, and
    // SHA-1 is the current one. An empty item matches no name.
    while (*p) {
        const char* pEnd = std::strchr(p, ';');
        if (!pEnd)
            pEnd = p + std::strlen(p);
        const char* pNameEnd = pEnd;
        while (pNameEnd > p && pNameEnd[-1] == ' ')
            --pNameEnd;
        const bool bCurrent = pNameEnd > p && pNameEnd[-1] == '*';
        if (bCurrent)
            --pNameEnd;
        // Blanks may also stand before the "*", as in "SHA-1 *", so the end is trimmed again.
        while (pNameEnd > p && pNameEnd[-1] == ' ')
            --pNameEnd;
        const char* pName = p;
        while (pName < pNameEnd && *pName == ' ')
            ++pName;
        for (EHashAlg e : kStrongestFirst)
            if (SameName(pName, static_cast<std::size_t>(pNameEnd - pName), HashAlgName(e))) {
                feature.nOffered |= HashAlgBit(e);
                if (bCurrent) {
                    feature.bCurrentKnown = true;
                    feature.eCurrent = e;
                }
            }
        // Steps over the ";", or stays on the NUL after the last item, which ends the loop.
        p = *pEnd ? pEnd + 1 : pEnd;
    }
    *pFeature = feature;
    return true;
}

bool ParseOptsHashReply(const char* pBlock, EHashAlg e)
{
    const char* p = nullptr;
    if (!FinalLineWithCode(pBlock, 200, &p))
        return false;
    while (*p == ' ')
        ++p;
    const char* pName = p;
    while (*p && !IsSpace(*p))
        ++p;
    return SameName(pName, static_cast<std::size_t>(p - pName), HashAlgName(e));
}

bool ParseHashReply(const char* pBlock, EHashAlg e, std::string* pstrHex)
{
    const char* p = nullptr;
    if (!FinalLineWithCode(pBlock, 213, &p))
        return false;
    while (*p == ' ')
        ++p;
    const char* pName = p;
    while (*p && !IsSpace(*p))
        ++p;
    if (!SameName(pName, static_cast<std::size_t>(p - pName), HashAlgName(e)) || *p != ' ')
        return false;
    while (*p == ' ')
        ++p;
    std::uint64_t qwStart = 0, qwEnd = 0;
    // The tests must run in this order, as each ReadDecimal moves p to the character tested next.
    // "0-1023 " passes; "512-1023 " fails, since its value covers only a part of the file.
    if (!ReadDecimal(&p, &qwStart) || *p++ != '-' || !ReadDecimal(&p, &qwEnd) || qwStart != 0 || qwEnd < qwStart ||
        *p != ' ')
        return false;
    return ReadReplyValue(p, e, pstrHex);
}

bool ParseXHashReply(const char* pBlock, EHashAlg e, std::string* pstrHex)
{
    const char* p = nullptr;
    // Either code will do; a failed first try leaves p alone for the second.
    if (!FinalLineWithCode(pBlock, 250, &p) && !FinalLineWithCode(pBlock, 213, &p))
        return false;
    return ReadReplyValue(p, e, pstrHex);
}

}  // namespace ftphash
