#include "FtpFailure.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "FtpParse.h"
#include "platform/Platform.h"

namespace {

// The innermost frame of each thread; a plain pointer, so that a thread
// pays nothing for it until a frame is made.
thread_local CFtpFailureFrame* t_pTop = nullptr;

// What the words quote of the server: a command line and a reply's first
// line, each at most this long; a whole description at most kMaxCause.
constexpr std::size_t kMaxQuoted = 300;
constexpr std::size_t kMaxCause = 1000;
constexpr std::size_t kNoteSize = 512;

// What a masked secret shows in place of its argument, as in the log.
const char kMasked[] = " ****";

bool IsBlank(char c) { return c == ' '; }

}  // namespace

CFtpFailureFrame::CFtpFailureFrame() noexcept : m_pOuter(t_pTop) { t_pTop = this; }

CFtpFailureFrame::~CFtpFailureFrame() { t_pTop = m_pOuter; }

CFtpFailureFrame* CFtpFailureFrame::Top() { return t_pTop; }

bool CFtpFailureFrame::Listening() { return t_pTop != nullptr; }

void CFtpFailureFrame::Note(HRESULT hrFor, const std::string& strCause)
{
    CFtpFailureFrame* p = Top();
    if (!p)
        return;
    p->m_bCause = true;
    p->m_hrCause = hrFor;
    p->m_strCause = Clean(strCause.data(), strCause.size(), true, kMaxCause);
}

void CFtpFailureFrame::NoteFormat(HRESULT hrFor, const char* pszFormat, ...)
{
    if (!Listening())
        return;
    char acNote[kNoteSize];
    va_list args;
    va_start(args, pszFormat);
    const int n = std::vsnprintf(acNote, sizeof acNote, pszFormat, args);
    va_end(args);
    if (n >= 0)
        Note(hrFor, acNote);
}

void CFtpFailureFrame::NoteCommand(const char* pszLine, bool bUtf8)
{
    CFtpFailureFrame* p = Top();
    if (!p)
        return;
    if (ftpparse::HidesArgument(pszLine)) {
        p->m_strCommand.assign(pszLine, 4);
        p->m_strCommand += kMasked;
    } else {
        p->m_strCommand = pszLine;
    }
    p->m_bCommandUtf8 = bUtf8;
    p->m_nReplyCode = 0;
    p->m_strReply.clear();
}

void CFtpFailureFrame::NoteReply(int nCode, const char* pRaw, std::size_t nRaw, bool bUtf8)
{
    CFtpFailureFrame* p = Top();
    if (!p)
        return;
    const void* pLf = std::memchr(pRaw, '\n', nRaw);
    const std::size_t nLine = pLf ? static_cast<std::size_t>(static_cast<const char*>(pLf) - pRaw) : nRaw;
    p->m_nReplyCode = nCode;
    p->m_strReply.assign(pRaw, nLine < kMaxQuoted * 2 ? nLine : kMaxQuoted * 2);
    p->m_bReplyUtf8 = bUtf8;
}

std::string CFtpFailureFrame::LastCommand()
{
    const CFtpFailureFrame* p = Top();
    if (!p)
        return std::string();
    return Clean(p->m_strCommand.data(), p->m_strCommand.size(), p->m_bCommandUtf8, kMaxQuoted);
}

std::string CFtpFailureFrame::LastReply()
{
    const CFtpFailureFrame* p = Top();
    if (!p)
        return std::string();
    return Clean(p->m_strReply.data(), p->m_strReply.size(), p->m_bReplyUtf8, kMaxQuoted);
}

std::string CFtpFailureFrame::LastExchange()
{
    const CFtpFailureFrame* p = Top();
    return p ? p->ExchangeText() : std::string();
}

std::string CFtpFailureFrame::Describe(HRESULT hr) const
{
    if (m_bCause && (m_hrCause == hr || m_hrCause == S_OK))
        return m_strCause;
    // A refusal is a reply of 4xx or 5xx to a command of this call; a reply
    // the operation did not expect is quoted whatever its code.
    const bool bRefusal = m_nReplyCode >= 400 && m_nReplyCode <= 599;
    if (FtpResultFromReply(hr) && (bRefusal || hr == FTP_E_UNEXPECTED_REPLY) && !m_strReply.empty())
        return ExchangeText();
    const char* pszText = FtpResultText(hr);
    if (pszText && *pszText)
        return pszText;
    char acText[48];
    std::snprintf(acText, sizeof acText, "failed with 0x%08X", static_cast<unsigned>(hr));
    return acText;
}

std::string CFtpFailureFrame::ExchangeText() const
{
    if (m_strReply.empty())
        return std::string();
    const bool bRefusal = m_nReplyCode >= 400 && m_nReplyCode <= 599;
    const std::string strReply = Clean(m_strReply.data(), m_strReply.size(), m_bReplyUtf8, kMaxQuoted);
    const std::string strCommand = Clean(m_strCommand.data(), m_strCommand.size(), m_bCommandUtf8, kMaxQuoted);
    if (strCommand.empty())
        return (bRefusal ? "the server refused the session: " : "the server greeted with: ") + strReply;
    if (bRefusal)
        return "the server refused " + strCommand + ": " + strReply;
    return "the server answered " + strCommand + " unexpectedly: " + strReply;
}

std::string CFtpFailureFrame::Clean(const char* p, std::size_t n, bool bUtf8, std::size_t nMaxBytes)
{
    std::u16string strWide;
    std::string strUtf8;
    if (!plat::NarrowToWide(p, n, bUtf8 ? plat::ECodePage::Utf8 : plat::ECodePage::Conversion, strWide) ||
        !plat::WideToNarrow(strWide.data(), strWide.size(), plat::ECodePage::Utf8, strUtf8))
        strUtf8.clear();
    std::string strOut;
    strOut.reserve(strUtf8.size());
    for (std::size_t i = 0; i < strUtf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(strUtf8[i]);
        // C0 controls, DEL, and the C1 controls (U+0080..U+009F, C2 80..C2 9F).
        const bool bC1 = c == 0xC2 && i + 1 < strUtf8.size() && static_cast<unsigned char>(strUtf8[i + 1]) < 0xA0;
        char cOut = c < 0x20 || c == 0x7F || bC1 ? ' ' : strUtf8[i];
        if (bC1)
            ++i;
        if (IsBlank(cOut) && (strOut.empty() || IsBlank(strOut.back())))
            continue;
        strOut += cOut;
    }
    while (!strOut.empty() && IsBlank(strOut.back()))
        strOut.pop_back();
    if (strOut.size() > nMaxBytes) {
        std::size_t nCut = nMaxBytes;
        // Never inside a character: back to the first byte of one.
        while (nCut > 0 && (static_cast<unsigned char>(strOut[nCut]) & 0xC0) == 0x80)
            --nCut;
        strOut.resize(nCut);
        strOut += "...";
    }
    return strOut;
}
