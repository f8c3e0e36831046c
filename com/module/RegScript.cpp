/*
 * Turns the text of a registration script into a tree of keys in two layers: a tokenizer cuts the
 * text into words, texts and punctuation, and a recursive-descent parser builds the tree from
 * them. The parser looks one token ahead: the current token is the next one not yet used, and a
 * helper that accepts it moves on to the following one. Replacements are made after a token has
 * been cut out, so a path with spaces or braces in it cannot change the structure. Any failure
 * ends the whole parse with false.
 */
#include "RegScript.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

struct SToken {
    enum class EKind { End, Open, Close, Equals, Word, Text };

    EKind eKind = EKind::End;
    std::string strText;  // of a word or a text, as written
};

class CTokenizer {
public:
    // Keeps a reference, so the script must outlive the tokenizer.
    explicit CTokenizer(const std::string& strScript) : m_str(strScript) {}

    // False for a text without its closing quote.
    bool Next(SToken* pToken)
    {
        // Comments are recognised only here, between tokens; "//" inside a word or a text is part
        // of it.
        SkipSpaceAndComments();
        *pToken = SToken();
        // The end of the script is a token of kind End, not a failure, and asking again gives it
        // again.
        if (m_nPos == m_str.size())
            return true;
        const char c = m_str[m_nPos];
        if (c == '\'')
            return ReadText(pToken);
        if (c == '{' || c == '}' || c == '=') {
            pToken->eKind = c == '{' ? SToken::EKind::Open : c == '}' ? SToken::EKind::Close : SToken::EKind::Equals;
            ++m_nPos;
            return true;
        }
        ReadWord(pToken);
        return true;
    }

private:
    void SkipSpaceAndComments()
    {
        while (m_nPos < m_str.size()) {
            // The cast matters: isspace is undefined for a negative char.
            if (std::isspace(static_cast<unsigned char>(m_str[m_nPos])))
                ++m_nPos;
            else if (m_str.compare(m_nPos, 2, "//") == 0)
                m_nPos = std::min(m_str.find('\n', m_nPos), m_str.size());
            else
                return;
        }
    }
    bool ReadText(SToken* pToken)
    {
        // There is no escape for a quote: a text runs to the very next one, across lines if need
        // be, and '' is an empty text.
        const std::size_t nClose = m_str.find('\'', m_nPos + 1);
        if (nClose == std::string::npos)
            return false;
        pToken->eKind = SToken::EKind::Text;
        pToken->strText = m_str.substr(m_nPos + 1, nClose - m_nPos - 1);
        m_nPos = nClose + 1;
        return true;
    }
    void ReadWord(SToken* pToken)
    {
        // Never empty: Next has already dealt with white space, quotes and punctuation at this
        // position.
        const std::size_t nStart = m_nPos;
        while (m_nPos < m_str.size() && !IsWordEnd(m_str[m_nPos]))
            ++m_nPos;
        pToken->eKind = SToken::EKind::Word;
        pToken->strText = m_str.substr(nStart, m_nPos - nStart);
    }
    static bool IsWordEnd(char c)
    {
        return std::isspace(static_cast<unsigned char>(c)) || c == '{' || c == '}' || c == '=' || c == '\'';
    }

    const std::string& m_str;
    std::size_t m_nPos = 0;
};

class CParser {
public:
    CParser(const std::string& strScript, const std::vector<SRegReplacement>& replacements)
        : m_tokens(strScript), m_replacements(replacements)
    {
    }

    bool Parse(std::vector<SRegKey>* pKeys)
    {
        // The first Advance loads the token that every later check relies on.
        if (!Advance() || !IsWord("HKCR") || !Advance() || !Expect(SToken::EKind::Open))
            return false;
        while (m_token.eKind != SToken::EKind::Close) {
            // HKEY_CLASSES_ROOT itself takes no values.
            if (IsWord("val"))
                return false;
            pKeys->emplace_back();
            // The key is filled in place. The reference stays good because ParseKey adds only to
            // that key's own vectors, not to the one holding it.
            if (!ParseKey(&pKeys->back()))
                return false;
        }
        // Nothing but space and comments may follow the closing brace.
        return Advance() && m_token.eKind == SToken::EKind::End;
    }

private:
    bool ParseKey(SRegKey* pKey)
    {
        // Marks and "val" count only as bare words, so a key with such a name is written in
        // quotes.
        if (IsWord("ForceRemove") || IsWord("NoRemove")) {
            pKey->eMark = IsWord("ForceRemove") ? SRegKey::EMark::ForceRemove : SRegKey::EMark::NoRemove;
            if (!Advance())
                return false;
        }
        if (!TakeName(&pKey->strName))
            return false;
        if (m_token.eKind == SToken::EKind::Equals) {
            // Tells = '' (an empty default value is written) from no default at all.
            pKey->bHasDefault = true;
            if (!Advance() || !TakeText(&pKey->strDefault))
                return false;
        }
        // A key without braces is complete; the current token already belongs to its parent.
        if (m_token.eKind != SToken::EKind::Open)
            return true;
        if (!Advance())
            return false;
        // A script that ends inside the braces does not loop here: End is no name, so ParseKey
        // fails.
        while (m_token.eKind != SToken::EKind::Close) {
            if (!(IsWord("val") ? ParseValue(pKey) : ParseSubkey(pKey)))
                return false;
        }
        return Advance();
    }
    bool ParseSubkey(SRegKey* pKey)
    {
        pKey->subkeys.emplace_back();
        return ParseKey(&pKey->subkeys.back());
    }
    bool ParseValue(SRegKey* pKey)
    {
        SRegValue value;
        if (!Advance() || !TakeName(&value.strName) || !Expect(SToken::EKind::Equals) || !TakeText(&value.strData))
            return false;
        pKey->values.push_back(std::move(value));
        return true;
    }

    // A name is a word or a text; a text alone may be a value.
    bool TakeName(OleString* pstr)
    {
        if (m_token.eKind != SToken::EKind::Word && m_token.eKind != SToken::EKind::Text)
            return false;
        // Expansion comes first, since Advance overwrites the token's text.
        return Expand(m_token.strText, pstr) && Advance();
    }
    bool TakeText(OleString* pstr)
    {
        return m_token.eKind == SToken::EKind::Text && Expand(m_token.strText, pstr) && Advance();
    }
    bool Expect(SToken::EKind eKind) { return m_token.eKind == eKind && Advance(); }
    bool IsWord(const char* pszWord) const
    {
        return m_token.eKind == SToken::EKind::Word && m_token.strText == pszWord;
    }
    bool Advance() { return m_tokens.Next(&m_token); }

    // The script is ASCII; each character widens as it stands.
    bool Expand(const std::string& strText, OleString* pstr) const
    {
        pstr->clear();
        for (std::size_t n = 0; n < strText.size(); ++n) {
            if (strText[n] != '%') {
                pstr->push_back(static_cast<OLECHAR>(static_cast<unsigned char>(strText[n])));
                continue;
            }
            // For "a%%b", n is 1 and nEnd is 2: the name between them is empty, which stands for a
            // single %. A lone %, as in "100%", fails.
            const std::size_t nEnd = strText.find('%', n + 1);
            if (nEnd == std::string::npos)
                return false;
            const OleString* pValue = Replacement(strText.substr(n + 1, nEnd - n - 1));
            if (!pValue)
                return false;
            pstr->append(*pValue);
            // The loop's own ++n steps past the closing %. The inserted value is not scanned
            // again, so a % in a module path stays as it is.
            n = nEnd;
        }
        return true;
    }
    // The result points into the caller's list or at the static percent string; null means an
    // unknown name.
    const OleString* Replacement(const std::string& strName) const
    {
        static const OleString kPercent(1, static_cast<OLECHAR>('%'));
        if (strName.empty())
            return &kPercent;
        for (const SRegReplacement& r : m_replacements)
            if (r.strName == strName)
                return &r.strValue;
        return nullptr;
    }

    CTokenizer m_tokens;
    const std::vector<SRegReplacement>& m_replacements;
    SToken m_token;
};

}  // namespace

bool ParseRegScript(const std::string& strScript, const std::vector<SRegReplacement>& replacements,
                    std::vector<SRegKey>* pKeys)
{
    std::vector<SRegKey> keys;
    if (!CParser(strScript, replacements).Parse(&keys))
        return false;
    *pKeys = std::move(keys);
    return true;
}
