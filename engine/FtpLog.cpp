#include "FtpLog.h"

#include <cstdio>

using plat::CScopedLock;

namespace {

// Lines end as the protocol's and the hosts' text files do.
const char kLineEnd[] = "\r\n";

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
    m_strLine.append(pText, nText);
    m_strLine += kLineEnd;
    m_file.Append(m_strLine.data(), static_cast<std::uint32_t>(m_strLine.size()));
}
