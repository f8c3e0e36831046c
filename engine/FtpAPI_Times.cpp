// File modification times: MDTM to read one (RFC 3659), MFMT or SITE UTIME
// to set one, and the PreserveTime steps after a transfer.
#include <cstdio>

#include "FtpAPI.h"
#include "FtpParse.h"

using plat::CScopedLock;

namespace {

constexpr std::size_t kMaxTimeName = 260;  // "SITE UTIME " + name + three times and "UTC" in a line

// The reply codes by which a server says it does not know a command or a
// form of it (as opposed to refusing what it understood).
bool IsUnknownCommand(int nCode) { return nCode == 500 || nCode == 501 || nCode == 502 || nCode == 504; }

}  // namespace

HRESULT CFtpAPI::GetFileTime(const char* pszFileName, std::int64_t* pllModifiedMs, int* pnRes)
{
    *pnRes = 0;
    if (CheckArgument(pszFileName, true, kMaxTimeName, "file name") < 0)
        return E_INVALIDARG;
    CScopedLock lock(m_csCommand);
    if (IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    char acLine[kCommandLineSize];
    std::snprintf(acLine, sizeof acLine, "MDTM %s", pszFileName);
    char acBlock[kReplyBlockSize + 1];
    HRESULT hr = Exchange(acLine, acBlock, pnRes);
    if (hr < 0)
        return hr;
    if (*pnRes != 213)
        return MapReplyCode(*pnRes);
    std::int64_t llMs = 0;
    if (!ftpparse::ParseMdtmReply(acBlock, &llMs))
        return FTP_E_UNEXPECTED_REPLY;
    *pllModifiedMs = llMs;
    return S_OK;
}

HRESULT CFtpAPI::SetFileTime(const char* pszFileName, std::int64_t llModifiedMs, int* pnRes)
{
    *pnRes = 0;
    char acTime[15];
    if (CheckArgument(pszFileName, true, kMaxTimeName, "file name") < 0 || !ftpparse::FormatTimeVal(llModifiedMs, acTime))
        return E_INVALIDARG;
    CScopedLock lock(m_csCommand);
    if (IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    char acLine[kCommandLineSize];
    char acBlock[kReplyBlockSize + 1];
    if (m_bFeatMfmt.load(std::memory_order_relaxed)) {
        std::snprintf(acLine, sizeof acLine, "MFMT %s %s", acTime, pszFileName);
        HRESULT hr = Exchange(acLine, acBlock, pnRes);
        if (hr < 0)
            return hr;
        return *pnRes == 213 ? S_OK : MapReplyCode(*pnRes);
    }
    // SITE UTIME in its two forms: the name with access, modification and
    // creation times in UTC, or the time before the name. A server that
    // knows neither changes nothing.
    for (int nForm = 0; nForm < 2; ++nForm) {
        if (nForm == 0)
            std::snprintf(acLine, sizeof acLine, "SITE UTIME %s %s %s %s UTC", pszFileName, acTime, acTime, acTime);
        else
            std::snprintf(acLine, sizeof acLine, "SITE UTIME %s %s", acTime, pszFileName);
        HRESULT hr = Exchange(acLine, acBlock, pnRes);
        if (hr < 0)
            return hr;
        if (*pnRes == 200 || *pnRes == 213 || *pnRes == 250)
            return S_OK;
        if (!IsUnknownCommand(*pnRes))
            return MapReplyCode(*pnRes);
    }
    return FTP_E_NOT_SUPPORTED;
}

void CFtpAPI::PreserveDownloadTime(const char* pszRemoteFileName, const char* pszLocalFileName)
{
    if (!m_bPreserveTime.load(std::memory_order_relaxed))
        return;
    int nRes = 0;
    std::int64_t llMs = 0;
    if (GetFileTime(pszRemoteFileName, &llMs, &nRes) == S_OK)
        plat::SetLocalFileTime(pszLocalFileName, llMs);
}

void CFtpAPI::PreserveUploadTime(const char* pszLocalFileName, const char* pszRemoteFileName)
{
    if (!m_bPreserveTime.load(std::memory_order_relaxed))
        return;
    std::int64_t llMs = 0;
    int nRes = 0;
    if (plat::GetLocalFileTime(pszLocalFileName, &llMs))
        SetFileTime(pszRemoteFileName, llMs, &nRes);
}
