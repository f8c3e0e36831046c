// Why an operation failed, in words: the causes the engine notes for the
// description of a failure (FtpFailure.h) where it returns it. Each helper
// returns the result it describes, so that the note and the return are one.
#include <cstdio>
#include <cstring>
#include <string>

#include "FtpAPI.h"
#include "FtpFailure.h"
#include "FtpHostString.h"
#include "FtpParse.h"

namespace {

// ": the system's message", or nothing where it gave none.
std::string WithReason(const std::string& strReason) { return strReason.empty() ? "" : ": " + strReason; }

// The certificate's fingerprint as the fingerprint option takes it.
std::string Fingerprint(const CFtpChannel& channel)
{
    // The subject that PeerCertificate fills in is dropped here. Where it reports no certificate,
    // "?" stands in, so that the sentence around the fingerprint still reads.
    std::uint8_t ab[plat::kTlsPinSize];
    std::string strSubject;
    return channel.PeerCertificate(ab, strSubject) ? ftpparse::FormatFingerprint(ab) : std::string("?");
}

// A reply line of three digits and a blank or hyphen: what a plain FTP server greets with.
bool LooksLikeReply(const std::string& str)
{
    // The size test comes first because str[3] is read further on: "220 Welcome" passes, while a
    // bare "220" has only three characters and fails.
    return str.size() >= 4 && ftpparse::ReplyCode(str.c_str()) >= 100 && (str[3] == ' ' || str[3] == '-');
}

}  // namespace

// pszWhat is the verb after "cannot": "open" and "a.txt" give "cannot open a.txt", then the
// system's reason. That reason is the last file error, so call this straight after the failed file
// operation, before another one can replace it.
HRESULT CFtpAPI::LocalFailure(HRESULT hr, const char* pszWhat, const char* pszPath)
{
    // The text is built only where a frame listens; hr goes back either way.
    if (CFtpFailureFrame::Listening())
        CFtpFailureFrame::Note(hr, std::string("cannot ") + pszWhat + " " + pszPath + WithReason(plat::FileLastErrorText()));
    return hr;
}

// The unit follows the number: 1 gives "1 second", while 0 and 30 give "0 seconds" and "30
// seconds".
std::string CFtpAPI::TimeoutText() const
{
    const int n = GetTimeout();
    return std::to_string(n) + (n == 1 ? " second" : " seconds");
}

HRESULT CFtpAPI::Aborted()
{
    // The text is a constant, so asking Listening first, as the longer helpers do, would save no
    // work here.
    CFtpFailureFrame::Note(FTP_E_TRANSFER_ABORTED, "the transfer was aborted (by Abort or an event handler)");
    return FTP_E_TRANSFER_ABORTED;
}

HRESULT CFtpAPI::TargetRefused(HRESULT hr, plat::ETargetKind eKind, const char* pszPath)
{
    // The last arm takes every kind but the three named above it. A kind added to ETargetKind
    // would be described as a dangling link until it gets an arm of its own.
    const char* pszWhy = eKind == plat::ETargetKind::Folder     ? "is a folder"
                         : eKind == plat::ETargetKind::ReadOnly ? "is a file this user may not write"
                         : eKind == plat::ETargetKind::Special  ? "is a device, FIFO or socket"
                                                                : "is a link that leads nowhere";
    CFtpFailureFrame::NoteFormat(hr, "cannot write %s: it %s", pszPath, pszWhy);
    return hr;
}

// Call this only for an argument that has already failed its check. The reason is found by
// elimination: a line end, then an empty string, and whatever is left counts as too long without
// being measured. A text that is both too long and holds a CR is therefore reported for its line
// end.
HRESULT CFtpAPI::ArgumentRefused(const char* pszWhat, const char* pszArg, std::size_t nMax)
{
    if (ftpparse::HasLineEnd(pszArg))
        CFtpFailureFrame::NoteFormat(E_INVALIDARG, "the %s holds a line end (CR or LF)", pszWhat);
    else if (!*pszArg)
        CFtpFailureFrame::NoteFormat(E_INVALIDARG, "the %s is empty", pszWhat);
    else
        CFtpFailureFrame::NoteFormat(E_INVALIDARG, "the %s is longer than %u bytes", pszWhat,
                                     static_cast<unsigned>(nMax));
    return E_INVALIDARG;
}

// nRead is the result of the receive that failed: 0 for a close by the server, otherwise the
// control channel's last error decides. Call it before m_control is used again, or that error may
// belong to something else. On a TLS channel the system's socket text is left out.
HRESULT CFtpAPI::LostReply(int nRead, HRESULT hr)
{
    if (!CFtpFailureFrame::Listening())
        return hr;
    const std::string strCommand = CFtpFailureFrame::LastCommand();
    // With no command noted yet, the reply being waited for can only be the greeting.
    const std::string strWaited = strCommand.empty() ? std::string("the server's greeting") : "the reply to " + strCommand;
    const plat::ESockError e = m_control.LastError();
    // The close is tested before the error code, because an orderly close is not a socket error
    // and e would say nothing about it.
    if (nRead == 0)
        CFtpFailureFrame::Note(hr, "the server closed the connection before " + strWaited);
    else if (e == plat::ESockError::TimedOut || e == plat::ESockError::WouldBlock)
        CFtpFailureFrame::NoteFormat(hr, "%s did not come within %s", strWaited.c_str(), TimeoutText().c_str());
    else
        CFtpFailureFrame::Note(hr, "the connection broke while waiting for " + strWaited +
                                       WithReason(m_control.IsTls() ? "" : plat::SockLastErrorText()));
    return hr;
}

HRESULT CFtpAPI::LostSend(const char* pszCommand, HRESULT hr)
{
    if (!CFtpFailureFrame::Listening())
        return hr;
    // The command is noted first, so that LastCommand below names the one that could not be sent
    // and not the one before it.
    CFtpFailureFrame::NoteCommand(pszCommand, IsUtf8());
    CFtpFailureFrame::Note(hr, "cannot send " + CFtpFailureFrame::LastCommand() + " to the server" +
                                   WithReason(m_control.IsTls() ? "" : plat::SockLastErrorText()));
    return hr;
}

// Keeps the cause of a failed data connection without a result code, since the code is known only
// further up. DataConnectionFailure later joins the two. A later cause replaces an earlier one.
void CFtpAPI::NoteDataFailure(const std::string& strWhy)
{
    if (CFtpFailureFrame::Listening())
        m_strDataFailure = strWhy;
}

void CFtpAPI::NoteDataRefusal()
{
    // Takes the last command and its reply as the cause, so it must run before another command is
    // exchanged.
    if (CFtpFailureFrame::Listening())
        m_strDataFailure = CFtpFailureFrame::LastExchange();
}

void CFtpAPI::NoteDataSocketFailure(const char* pszWhat)
{
    // The reason is the last socket error, so this has to follow the failed socket call directly.
    if (CFtpFailureFrame::Listening())
        m_strDataFailure = std::string("cannot ") + pszWhat + WithReason(plat::SockLastErrorText());
}

HRESULT CFtpAPI::DataConnectionFailure(HRESULT hr)
{
    // An empty text means that no cause was kept; then nothing is noted and hr alone tells of the
    // failure.
    if (!m_strDataFailure.empty())
        CFtpFailureFrame::Note(hr, m_strDataFailure);
    return hr;
}

HRESULT CFtpAPI::ConnectFailure(HRESULT hr, const plat::SSockAddr& addr)
{
    if (!CFtpFailureFrame::Listening())
        return hr;
    char acAddress[plat::kAddrTextSize];
    // Both branches below print acAddress, so it must hold a string even where the address cannot
    // be formatted.
    if (!plat::FormatAddress(addr, acAddress))
        std::strcpy(acAddress, "?");
    if (hr == FTP_E_CONNECT_TIMEOUT)
        CFtpFailureFrame::NoteFormat(hr, "no answer from %s port %u within %s", acAddress,
                                     static_cast<unsigned>(addr.nPort), TimeoutText().c_str());
    else
        CFtpFailureFrame::Note(hr, std::string("cannot connect to ") + acAddress + " port " +
                                       std::to_string(addr.nPort) + WithReason(plat::SockLastErrorText()));
    return hr;
}

// Sorts the failure in stages: timeout, close, any other handshake error, and last a refused
// certificate, the one case that reads TlsRefusal. pTarget may be null: the host name then comes
// from m_strTlsHost, and a pinned fingerprint is shown as "?".
HRESULT CFtpAPI::TlsFailure(HRESULT hr, plat::ETlsError e, const CFtpChannel& channel, bool bData,
                            const SFtpHostString* pTarget)
{
    if (!CFtpFailureFrame::Listening())
        return hr;
    const char* const pszWhose = bData ? "the data connection's" : "the server's";
    if (e == plat::ETlsError::TimedOut) {
        CFtpFailureFrame::NoteFormat(hr, "%s TLS handshake was not done within %s", pszWhose, TimeoutText().c_str());
        return hr;
    }
    if (e == plat::ETlsError::Closed) {
        CFtpFailureFrame::NoteFormat(hr, "the server closed the connection in %s TLS handshake",
                                     bData ? "the data connection's" : "the");
        return hr;
    }
    if (e != plat::ETlsError::Untrusted) {
        // A plain greeting where the handshake's answer should be: the server
        // speaks explicit TLS, or none.
        const std::string strPlain = channel.TlsPlainText();
        // Asked for the control connection only, where a server's greeting such as "220 ready" can
        // arrive in place of the handshake. Other plain text falls through to the general message
        // below.
        if (!bData && LooksLikeReply(strPlain)) {
            CFtpFailureFrame::Note(hr, "the server expects explicit TLS: use ftpes:// (it greeted in plain text: " +
                                           CFtpFailureFrame::Clean(strPlain.data(), strPlain.size(), false, 120) +
                                           ")");
            return hr;
        }
        CFtpFailureFrame::Note(hr, std::string(bData ? "the data connection's" : "the") + " TLS handshake failed" +
                                       WithReason(channel.TlsFailureText()));
        return hr;
    }
    const plat::SCertRefusal& refusal = channel.TlsRefusal();
    const std::string strCertificate = std::string(pszWhose) + " certificate";
    const std::string strHost = pTarget ? pTarget->strHost : m_strTlsHost;
    std::string str;
    switch (refusal.eProblem) {
    case plat::ECertProblem::SelfSigned:
        str = strCertificate + " is not issued by a trusted authority: it is self-signed";
        break;
    case plat::ECertProblem::UnknownIssuer:
        // The issuer's name is optional: the text reads "its issuer X is unknown", or "its issuer
        // is unknown" where there is no detail.
        str = strCertificate + " is not issued by a trusted authority: its issuer" +
              (refusal.strDetail.empty() ? "" : " " + refusal.strDetail) + " is unknown";
        break;
    case plat::ECertProblem::NameMismatch:
        str = strCertificate + " is issued for other names (" + refusal.strDetail + "), not " + strHost;
        break;
    case plat::ECertProblem::Expired: str = strCertificate + " expired on " + refusal.strDetail; break;
    case plat::ECertProblem::NotYetValid: str = strCertificate + " is not valid before " + refusal.strDetail; break;
    case plat::ECertProblem::Revoked: str = strCertificate + " is revoked"; break;
    case plat::ECertProblem::PinMismatch: {
        std::string strPinned = "?";
        if (pTarget && pTarget->bHasFingerprint)
            strPinned = ftpparse::FormatFingerprint(pTarget->abFingerprint);
        // Both fingerprints are shown in the same format, the presented one first, so that they
        // can be compared by eye.
        str = strCertificate + " " + Fingerprint(channel) + " does not match the pinned certificate " + strPinned;
        break;
    }
    case plat::ECertProblem::NotControl:
        str = strCertificate + " " + Fingerprint(channel) + " is not the control connection's";
        break;
    // Keeps the note from being empty for a problem without a case of its own.
    default: str = strCertificate + " is not trusted" + WithReason(refusal.strDetail); break;
    }
    CFtpFailureFrame::Note(hr, str);
    return hr;
}
