#include "FtpLog.h"

#include <cstdio>

using plat::CScopedLock;

namespace {

// Lines end as the protocol's and the hosts' text files do.
const char kLineEnd[] = "\r\n";

// Appends the text with every C0 control and DEL written as \xNN: a
// server's bare CR, LF or escape sequence can neither start a line of its
// own nor steer the terminal that shows the file. Bytes from 0x80 on (UTF-8)
// stay as they are.
void AppendEscaped(const char* p, std::size_t n, std::string& strOut)
{
    static const char kHex[] = "0123456789abcdef";
    for (const char* const pEnd = p + n; p < pEnd; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7F) {
            strOut += *p;
            continue;
        }
        const char acEscape[] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        strOut.append(acEscape, sizeof acEscape);
    }
}

}  // namespace

HRESULT CFtpLog::Open(const char* pszPath)
{
    CScopedLock lock(m_cs);
    m_bOpen.store(false, std::memory_order_release);
    m_file.Close();
    m_strPath.clear();
    if (!*pszPath)
        return S_OK;
    if (!m_file.Open(pszPath))
        return FTP_E_LOCAL_CREATE_FAILED;
    m_strPath = pszPath;
    m_bOpen.store(true, std::memory_order_release);
    return S_OK;
}

std::string CFtpLog::Path() const
{
    CScopedLock lock(m_cs);
    return m_strPath;
}

void CFtpLog::Write(char cMark, const char* pText, std::size_t nText)
{
    const plat::SUtcTime t = plat::UtcNow();
    char acHead[96];
    const int nHead = std::snprintf(acHead, sizeof acHead, "%04d-%02d-%02dT%02d:%02d:%02dZ %u.%u %c ", t.nYear,
                                    t.nMonth, t.nDay, t.nHour, t.nMinute, t.nSecond,
                                    static_cast<unsigned>(plat::ProcessId()), static_cast<unsigned>(m_nObject), cMark);
    if (nHead <= 0 || nHead >= static_cast<int>(sizeof acHead))
        return;
    CScopedLock lock(m_cs);
    if (!m_file.IsOpen())
        return;
    m_strLine.assign(acHead, static_cast<std::size_t>(nHead));
    AppendEscaped(pText, nText, m_strLine);
    m_strLine += kLineEnd;
    m_file.Append(m_strLine.data(), static_cast<std::uint32_t>(m_strLine.size()));
}
