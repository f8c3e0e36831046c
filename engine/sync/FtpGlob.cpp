/*
 * Matches a path against glob patterns by dynamic programming instead of backtracking. A pattern
 * is cut into tokens, and each token turns one row of prefix matches into the next, so only two
 * rows are held at a time. The path matches when the last cell, the one for its whole length, is
 * set after the final token. The list form trims each piece and stops at the first that matches.
 */
#include "sync/FtpGlob.h"

#include <vector>

namespace ftpsync {

namespace {

enum class EToken { Byte, One, Star, Stars, StarsSlash };

struct SToken {
    EToken eKind;
    // Read for Byte tokens only; the other kinds carry 0.
    char c;
};

char Fold(char c, bool bFoldCase)
{
    return bFoldCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::vector<SToken> Tokens(const char* p, std::size_t n)
{
    std::vector<SToken> vTokens;
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == '?') {
            vTokens.push_back({EToken::One, 0});
        } else if (p[i] != '*') {
            vTokens.push_back({EToken::Byte, p[i]});
        } else if (i + 1 < n && p[i + 1] == '*') {
            while (i + 1 < n && p[i + 1] == '*')
                ++i;  // three stars or more are two
            const bool bSlash = i + 1 < n && p[i + 1] == '/';
            i += bSlash ? 1 : 0;
            vTokens.push_back({bSlash ? EToken::StarsSlash : EToken::Stars, 0});
        } else {
            vTokens.push_back({EToken::Star, 0});
        }
    }
    return vTokens;
}

// One row of the match table: abNow[j] is whether the tokens so far match
// the path's first j bytes; abNext becomes the row after one more token.
void Step(const SToken& t, const char* pPath, std::size_t nPath, bool bFoldCase, const std::vector<char>& abNow,
          std::vector<char>& abNext)
{
    // Only the star kinds can match nothing, so any other token clears the empty prefix.
    abNext[0] = t.eKind == EToken::Star || t.eKind == EToken::Stars || t.eKind == EToken::StarsSlash ? abNow[0] : 0;
    bool bAnyBefore = abNow[0] != 0;  // for "**/": some shorter prefix matched
    for (std::size_t j = 1; j <= nPath; ++j) {
        const char c = pPath[j - 1];
        switch (t.eKind) {
        case EToken::Byte:
            abNext[j] = abNow[j - 1] && Fold(c, bFoldCase) == Fold(t.c, bFoldCase);
            break;
        case EToken::One:
            abNext[j] = abNow[j - 1] && c != '/';
            break;
        case EToken::Star:
            // Either the star takes nothing here, or it already reached j - 1 and takes one more
            // byte.
            abNext[j] = abNow[j] || (abNext[j - 1] && c != '/');
            break;
        case EToken::Stars:
            abNext[j] = abNow[j] || abNext[j - 1];
            break;
        case EToken::StarsSlash:
            abNext[j] = abNow[j] || (c == '/' && bAnyBefore);
            bAnyBefore = bAnyBefore || abNow[j];
            break;
        }
    }
}

}  // namespace

bool GlobMatch(const char* pPattern, std::size_t nPattern, const char* pPath, std::size_t nPath, bool bFolder,
               bool bFoldCase)
{
    if (nPattern == 0)
        return false;
    if (pPattern[nPattern - 1] == '/') {
        if (!bFolder)
            return false;
        --nPattern;
    }
    const bool bAnchored = nPattern > 0 && pPattern[0] == '/';
    std::vector<SToken> vTokens = Tokens(pPattern + (bAnchored ? 1 : 0), nPattern - (bAnchored ? 1 : 0));
    if (!bAnchored)
        vTokens.insert(vTokens.begin(), SToken{EToken::StarsSlash, 0});
    std::vector<char> abNow(nPath + 1, 0), abNext(nPath + 1, 0);
    abNow[0] = 1;
    for (const SToken& t : vTokens) {
        Step(t, pPath, nPath, bFoldCase, abNow, abNext);
        // Step writes every cell of abNext, so the old row needs no clearing.
        abNow.swap(abNext);
    }
    return abNow[nPath] != 0;
}

bool GlobListMatches(const std::string& strList, const std::string& strPath, bool bFolder, bool bFoldCase)
{
    std::size_t nStart = 0;
    // At nStart == size the last piece is empty, which GlobMatch rejects; nEnd + 1 then ends the
    // loop.
    while (nStart <= strList.size()) {
        std::size_t nEnd = strList.find(';', nStart);
        if (nEnd == std::string::npos)
            nEnd = strList.size();
        std::size_t nFirst = nStart, nLast = nEnd;
        while (nFirst < nLast && strList[nFirst] == ' ')
            ++nFirst;
        while (nLast > nFirst && strList[nLast - 1] == ' ')
            --nLast;
        if (GlobMatch(strList.data() + nFirst, nLast - nFirst, strPath.data(), strPath.size(), bFolder, bFoldCase))
            return true;
        nStart = nEnd + 1;
    }
    return false;
}

}  // namespace ftpsync
