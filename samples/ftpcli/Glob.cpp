#include "Glob.h"

#include <cstddef>

namespace {

// The length of the UTF-8 character that begins at str[i]: ? takes a whole
// character, not a byte of one.
std::size_t CharLength(const std::string& str, std::size_t i)
{
    std::size_t n = 1;
    while (i + n < str.size() && (static_cast<unsigned char>(str[i + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

// A [set] at strPattern[i] ('[' there): whether c is in it, and in *pnEnd
// the index after its ']'. False with *pnEnd = npos when it is not closed,
// and the '[' is then an ordinary character.
bool InSet(const std::string& strPattern, std::size_t i, unsigned char c, std::size_t* pnEnd)
{
    std::size_t j = i + 1;
    const bool bNegated = j < strPattern.size() && (strPattern[j] == '!' || strPattern[j] == '^');
    if (bNegated)
        ++j;
    bool bFound = false;
    for (bool bFirst = true; j < strPattern.size(); bFirst = false) {
        if (strPattern[j] == ']' && !bFirst) {
            *pnEnd = j + 1;
            return bFound != bNegated;
        }
        unsigned char cLow = static_cast<unsigned char>(strPattern[j]);
        if (cLow == '\\' && j + 1 < strPattern.size())
            cLow = static_cast<unsigned char>(strPattern[++j]);
        ++j;
        unsigned char cHigh = cLow;
        if (j + 1 < strPattern.size() && strPattern[j] == '-' && strPattern[j + 1] != ']') {
            cHigh = static_cast<unsigned char>(strPattern[j + 1]);
            j += 2;
        }
        bFound = bFound || (c >= cLow && c <= cHigh);
    }
    *pnEnd = std::string::npos;
    return false;
}

}  // namespace

bool GlobMatch(const std::string& strPattern, const std::string& strName)
{
    if (!strName.empty() && strName[0] == '.' && (strPattern.empty() || strPattern[0] != '.'))
        return false;
    std::size_t p = 0, n = 0;
    // Where the last * was, and the name's place it last tried: a mismatch
    // lets that * take one character more. One * to go back to is enough.
    std::size_t nStarPattern = std::string::npos, nStarName = 0;
    while (n < strName.size()) {
        bool bStep = false;
        std::size_t nNextPattern = p, nNextName = n;
        if (p < strPattern.size()) {
            const char c = strPattern[p];
            if (c == '*') {
                nStarPattern = ++p;
                nStarName = n;
                continue;
            }
            if (c == '?') {
                bStep = true;
                nNextPattern = p + 1;
                nNextName = n + CharLength(strName, n);
            } else if (c == '[') {
                std::size_t nEnd = 0;
                const bool bIn = InSet(strPattern, p, static_cast<unsigned char>(strName[n]), &nEnd);
                if (nEnd != std::string::npos) {
                    bStep = bIn;
                    nNextPattern = nEnd;
                    nNextName = n + 1;
                } else {
                    bStep = strName[n] == '[';
                    nNextPattern = p + 1;
                    nNextName = n + 1;
                }
            } else {
                const std::size_t nLiteral = c == '\\' && p + 1 < strPattern.size() ? p + 1 : p;
                bStep = strPattern[nLiteral] == strName[n];
                nNextPattern = nLiteral + 1;
                nNextName = n + 1;
            }
        }
        if (bStep) {
            p = nNextPattern;
            n = nNextName;
        } else if (nStarPattern != std::string::npos) {
            p = nStarPattern;
            n = nStarName += CharLength(strName, nStarName);
        } else {
            return false;
        }
    }
    while (p < strPattern.size() && strPattern[p] == '*')
        ++p;
    return p == strPattern.size();
}

bool IsGlob(const std::string& strText) { return strText.find_first_of("*?[") != std::string::npos; }

void SplitGlob(const std::string& strGlob, std::string* pstrFolder, std::string* pstrPattern)
{
    const std::size_t nSlash = strGlob.find_last_of("/\\");
    if (nSlash == std::string::npos) {
        pstrFolder->clear();
        *pstrPattern = strGlob;
        return;
    }
    *pstrFolder = nSlash == 0 ? strGlob.substr(0, 1) : strGlob.substr(0, nSlash);
    *pstrPattern = strGlob.substr(nSlash + 1);
}
