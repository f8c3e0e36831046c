// What an engine object tells its observer and its log file, and the
// settings that go with them: the time-out and the last reply's text.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "FtpAPI.h"
#include "FtpFailure.h"
#include "FtpHostString.h"
#include "FtpParse.h"

using plat::CScopedLock;

namespace {

// What a masked secret shows in place of its argument.
const char kMask[] = " ****";
// A note's room: an address, a certificate's SHA-256 in hex, a few words.
constexpr std::size_t kNoteSize = 256;

}  // namespace

void CFtpAPI::SetObserver(IFtpObserver* pObserver)
{
    m_pObserver.store(pObserver, std::memory_order_release);
}

HRESULT CFtpAPI::SetTimeout(int nSeconds)
{
    if (nSeconds < kMinTimeoutSeconds || nSeconds > kMaxTimeoutSeconds) {
        CFtpFailureFrame::NoteFormat(E_INVALIDARG, "the time-out must be %d to %d seconds, not %d", kMinTimeoutSeconds,
                                     kMaxTimeoutSeconds, nSeconds);
        return E_INVALIDARG;
    }
    m_nWaitMs.store(nSeconds * 1000, std::memory_order_relaxed);
    return S_OK;
}

int CFtpAPI::GetTimeout() const
{
    return WaitMs() / 1000;
}

std::string CFtpAPI::LastReplyText() const
{
    CScopedLock lock(m_csReply);
    return m_strLastReply;
}

HRESULT CFtpAPI::SetLogFile(const char* pszLocalPath)
{
    const HRESULT hr = m_log.Open(pszLocalPath);
    return hr < 0 ? LocalFailure(hr, "open the log file", pszLocalPath) : hr;
}

std::string CFtpAPI::LogFile() const
{
    return m_log.Path();
}

void CFtpAPI::ReportCommand(const char* pszLine)
{
    if (!Watched())
        return;
    // The one place a secret is masked, before anyone sees the line.
    char acMasked[sizeof "PASS" + sizeof kMask];
    if (ftpparse::HidesArgument(pszLine)) {
        std::memcpy(acMasked, pszLine, 4);
        std::memcpy(acMasked + 4, kMask, sizeof kMask);
        pszLine = acMasked;
    }
    if (IFtpObserver* pObserver = m_pObserver.load(std::memory_order_acquire))
        pObserver->OnCommandSent(pszLine);
    if (m_log.IsOpen())
        m_log.Write('>', pszLine, std::strlen(pszLine));
}

void CFtpAPI::ReportReply(int nCode, const char* pRaw, std::size_t nRaw)
{
    // Kept whoever listens: a host asks for it after an error.
    ftpparse::JoinReplyLines(pRaw, nRaw, m_strReplyWork);
    {
        CScopedLock lock(m_csReply);
        m_strLastReply.swap(m_strReplyWork);
    }
    // Only this thread writes m_strLastReply: reading it here needs no lock.
    const std::string& strText = m_strLastReply;
    if (IFtpObserver* pObserver = m_pObserver.load(std::memory_order_acquire))
        pObserver->OnReplyReceived(nCode, strText.c_str(), strText.size());
    if (!m_log.IsOpen())
        return;
    for (std::size_t nStart = 0; nStart <= strText.size();) {
        std::size_t nEnd = strText.find("\r\n", nStart);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        m_log.Write('<', strText.data() + nStart, nEnd - nStart);
        nStart = nEnd + 2;
    }
}

void CFtpAPI::ReportNote(const char* pszFormat, ...)
{
    if (!Watched())
        return;
    char acNote[kNoteSize];
    va_list args;
    va_start(args, pszFormat);
    const int n = std::vsnprintf(acNote, sizeof acNote, pszFormat, args);
    va_end(args);
    if (n < 0)
        return;
    if (IFtpObserver* pObserver = m_pObserver.load(std::memory_order_acquire))
        pObserver->OnNote(acNote);
    if (m_log.IsOpen())
        m_log.Write('*', acNote, std::strlen(acNote));
}

void CFtpAPI::ReportAddress(const char* pszWhat, const plat::SSockAddr& addr)
{
    if (!Watched())
        return;
    char acAddress[plat::kAddrTextSize];
    if (!plat::FormatAddress(addr, acAddress))
        std::strcpy(acAddress, "?");
    ReportNote("%s %s port %u", pszWhat, acAddress, static_cast<unsigned>(addr.nPort));
}

void CFtpAPI::ReportTls(const char* pszWhich, const CFtpChannel& channel, bool bAccepted)
{
    if (!Watched())
        return;
    // The fingerprint in the form the fingerprint option takes, so that a
    // user can copy it from the log into a URL.
    std::uint8_t abSha256[plat::kTlsPinSize];
    std::string strSubject;
    const std::string strFingerprint =
        channel.PeerCertificate(abSha256, strSubject) ? ftpparse::FormatFingerprint(abSha256) : std::string("?");
    if (bAccepted)
        ReportNote("%s connection: %s, certificate %s", pszWhich, channel.TlsProtocol(), strFingerprint.c_str());
    else
        ReportNote("%s connection: certificate refused, %s", pszWhich, strFingerprint.c_str());
}

void CFtpAPI::ReportTransferDone(std::uint64_t qwBytes)
{
    if (!Watched())
        return;
    const std::uint64_t qwMs = m_qwTransferStartMs ? plat::MonotonicMs() - m_qwTransferStartMs : 0;
    ReportNote("transfer finished: %llu bytes in %.3f seconds", static_cast<unsigned long long>(qwBytes),
               static_cast<double>(qwMs) / 1000.0);
}
