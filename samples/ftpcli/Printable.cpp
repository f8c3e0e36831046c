/*
 * Copies server text byte by byte and writes control bytes as four-character escapes.
 * PrintableLines first cuts the text at each LF, so line ends are not escaped; AppendPrintable
 * does the escaping for both other functions.
 */
#include "Printable.h"

void AppendPrintable(const char* p, std::size_t n, std::string& strOut)
{
    static const char kHex[] = "0123456789abcdef";
    for (const char* const pEnd = p + n; p < pEnd; ++p) {
        // Unsigned, or UTF-8 bytes would compare as negative where char is signed and be escaped.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) {
            strOut += *p;
            continue;
        }
        const char acEscape[] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        strOut.append(acEscape, sizeof acEscape);
    }
}

std::string PrintableLine(const std::string& strLine)
{
    std::string strOut;
    strOut.reserve(strLine.size());
    AppendPrintable(strLine.data(), strLine.size(), strOut);
    return strOut;
}

std::string PrintableLines(const std::string& strText)
{
    std::string strOut;
    strOut.reserve(strText.size() + strText.size() / 16);
    for (std::size_t nStart = 0; nStart < strText.size();) {
        std::size_t nEnd = strText.find('\n', nStart);
        // Taken before nEnd steps back over a CR; a last line without LF ends at the text's end.
        const std::size_t nNext = nEnd == std::string::npos ? strText.size() : nEnd + 1;
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        else if (nEnd > nStart && strText[nEnd - 1] == '\r')
            --nEnd;
        AppendPrintable(strText.data() + nStart, nEnd - nStart, strOut);
        strOut += '\n';
        nStart = nNext;
    }
    return strOut;
}
