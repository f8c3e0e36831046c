// The TLS client natively: OpenSSL 3 over the caller's socket. The socket is
// driven non-blocking through a BIO of our own (send with MSG_NOSIGNAL, so a
// peer that has gone never raises SIGPIPE), and every wait is a bounded poll.
#include "Tls.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace plat {

struct CTlsClient::SImpl {
    SSL_CTX* pCtx = nullptr;  // shared by a control connection and its data connections
    SSL* pSsl = nullptr;
    int fd = -1;
    const CManualResetEvent* pStop = nullptr;  // ends the waits of a handshake
    bool bEof = false;        // the TCP connection ended
    bool bReady = false;      // the handshake succeeded and the certificate was accepted
    ETlsError eLast = ETlsError::None;
    // The sessions the server gave on this connection and its data
    // connections, newest last, each with whether a data connection has
    // offered it (see TakeSession).
    struct SSession {
        SSL_SESSION* p;
        bool bOffered;
    };
    std::vector<SSession> sessions;
    // A control connection's own session (the first it was given), apart
    // from the store: a data connection whose ticket was refused offers it.
    SSL_SESSION* pOwnSession = nullptr;
    SImpl* pControl = nullptr;  // a data connection's control connection
    STlsResumption resumption;  // a data connection's
    bool bHavePeer = false;
    std::uint8_t abPeer[kTlsPinSize] = {};
    std::string strSubject;
    // Why the last handshake failed: the certificate's problem, the
    // library's reason, and the peer's first bytes (until the handshake is
    // done), which tell a peer that speaks no TLS.
    SCertRefusal refusal;
    std::string strFailure;
    std::string strFirstBytes;

    ~SImpl()
    {
        if (pSsl)
            SSL_free(pSsl);
        for (const SSession& s : sessions)
            SSL_SESSION_free(s.p);
        if (pOwnSession)
            SSL_SESSION_free(pOwnSession);
        if (pCtx)
            SSL_CTX_free(pCtx);
    }
};

namespace {

using SImpl = CTlsClient::SImpl;

SImpl* ImplOf(BIO* pBio) { return static_cast<SImpl*>(BIO_get_data(pBio)); }

int BioWrite(BIO* pBio, const char* p, int n)
{
    BIO_clear_retry_flags(pBio);
    ssize_t r;
    do {
        r = ::send(ImplOf(pBio)->fd, p, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_write(pBio);
    return r < 0 ? -1 : static_cast<int>(r);
}

// The first bytes a peer sends that PlainTextReceived may show.
constexpr std::size_t kFirstBytesKept = 64;

int BioRead(BIO* pBio, char* p, int n)
{
    BIO_clear_retry_flags(pBio);
    SImpl& m = *ImplOf(pBio);
    ssize_t r;
    do {
        r = ::recv(m.fd, p, static_cast<std::size_t>(n), 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        BIO_set_retry_read(pBio);
    if (r == 0)
        m.bEof = true;
    if (r > 0 && !m.bReady && m.strFirstBytes.size() < kFirstBytesKept)
        m.strFirstBytes.append(p, std::min<std::size_t>(static_cast<std::size_t>(r),
                                                        kFirstBytesKept - m.strFirstBytes.size()));
    return r < 0 ? -1 : static_cast<int>(r);
}

long BioCtrl(BIO*, int nCmd, long, void*) { return nCmd == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* pBio)
{
    BIO_set_init(pBio, 1);
    return 1;
}

const BIO_METHOD* SocketBioMethod()
{
    static BIO_METHOD* s_pMethod = [] {
        BIO_METHOD* p = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ftp socket");
        if (p) {
            BIO_meth_set_write(p, BioWrite);
            BIO_meth_set_read(p, BioRead);
            BIO_meth_set_ctrl(p, BioCtrl);
            BIO_meth_set_create(p, BioCreate);
        }
        return p;
    }();
    return s_pMethod;
}

// The client that owns an SSL, for the session callback.
int ImplIndex()
{
    static const int s_nIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return s_nIndex;
}

constexpr std::size_t kMaxSessions = 8;

// Keeps a copy of a session the server gave, for the next data connection:
// under TLS 1.3 it comes after the handshake, with the first records read.
// A copy, as OpenSSL marks the connection's own session spent when the
// connection ends without our close_notify (an abort, a broken transfer).
int OnNewSession(SSL* pSsl, SSL_SESSION* pSession)
{
    SImpl* p = static_cast<SImpl*>(SSL_get_ex_data(pSsl, ImplIndex()));
    SSL_SESSION* pCopy = p ? SSL_SESSION_dup(pSession) : nullptr;
    if (!pCopy)
        return 0;
    SImpl& owner = p->pControl ? *p->pControl : *p;
    if (!p->pControl && !owner.pOwnSession)
        owner.pOwnSession = SSL_SESSION_dup(pSession);
    if (owner.sessions.size() == kMaxSessions) {
        SSL_SESSION_free(owner.sessions.front().p);
        owner.sessions.erase(owner.sessions.begin());
    }
    owner.sessions.push_back({pCopy, false});
    return 0;  // the connection keeps its own reference
}

// The session a data connection resumes: the newest one not offered yet,
// else the newest, whichever connection brought it. Always a copy: once a
// TLS 1.3 handshake that offered a session ends, OpenSSL marks that session
// as spent and never offers it again, and a data connection with nothing to
// offer makes a full handshake, which a server that insists on session reuse
// refuses. A server may take a ticket twice (vsftpd does), so when the
// tickets run out (an upload that ended before its ticket came) the newest
// is offered again rather than none.
SSL_SESSION* TakeSession(SImpl& control)
{
    if (control.sessions.empty())
        return nullptr;
    auto it = control.sessions.rbegin();
    while (it != control.sessions.rend() && it->bOffered)
        ++it;
    if (it == control.sessions.rend())
        it = control.sessions.rbegin();
    it->bOffered = true;
    return SSL_SESSION_dup(it->p);
}

// The control connection's own session, as a copy to offer (see TakeSession).
SSL_SESSION* TakeOwnSession(const SImpl& control)
{
    return control.pOwnSession ? SSL_SESSION_dup(control.pOwnSession) : nullptr;
}

// One session and another carry the same secret: under TLS 1.2 the same
// session (a renewed ticket included), under TLS 1.3 the same ticket.
bool SameSecret(const SSL_SESSION* pA, const SSL_SESSION* pB)
{
    // Room for any secret: 48 bytes under TLS 1.2, the hash's size under TLS 1.3.
    unsigned char abA[64], abB[64];
    if (!pA || !pB)
        return false;
    const std::size_t nA = SSL_SESSION_get_master_key(pA, abA, sizeof abA);
    const std::size_t nB = SSL_SESSION_get_master_key(pB, abB, sizeof abB);
    const bool bSame = nA != 0 && nA == nB && CRYPTO_memcmp(abA, abB, nA) == 0;
    OPENSSL_cleanse(abA, sizeof abA);
    OPENSSL_cleanse(abB, sizeof abB);
    return bSame;
}

// Lets OpenSSL read what has arrived (session tickets on a connection we
// only write to) without waiting.
void TakeArrivedRecords(SImpl& m)
{
    char c;
    std::size_t n = 0;
    ERR_clear_error();
    SSL_peek_ex(m.pSsl, &c, 1, &n);
    ERR_clear_error();
}

// The library's reason for the error it queued last, or "".
std::string LibraryReason()
{
    const unsigned long e = ERR_peek_last_error();
    const char* psz = e ? ERR_reason_error_string(e) : nullptr;
    return psz ? psz : "";
}

// The system's authorities and, where strTrustFile names a file, its
// certificates besides them (m.strFailure says why one cannot be read).
SSL_CTX* NewContext(SImpl& m, const std::string& strTrustFile)
{
    SSL_CTX* pCtx = SSL_CTX_new(TLS_client_method());
    if (!pCtx)
        return nullptr;
    // TLS 1.2 and 1.3. Under TLS 1.3 a data connection resumes a ticket the
    // server gave on the control connection or on an earlier data connection
    // (see TakeSession).
    if (!SSL_CTX_set_min_proto_version(pCtx, TLS1_2_VERSION) || !SSL_CTX_set_max_proto_version(pCtx, TLS1_3_VERSION) ||
        !SSL_CTX_set_default_verify_paths(pCtx)) {
        SSL_CTX_free(pCtx);
        return nullptr;
    }
    ERR_clear_error();
    if (!strTrustFile.empty() && SSL_CTX_load_verify_locations(pCtx, strTrustFile.c_str(), nullptr) != 1) {
        const std::string strReason = LibraryReason();
        m.strFailure = "the trusted certificates in " + strTrustFile + " cannot be read" +
                       (strReason.empty() ? "" : ": " + strReason);
        SSL_CTX_free(pCtx);
        return nullptr;
    }
    // Verified after the handshake, so that a bad certificate is told from a failed handshake.
    SSL_CTX_set_verify(pCtx, SSL_VERIFY_NONE, nullptr);

    // A renegotiation could present another certificate after ours was checked: refused.
    SSL_CTX_set_options(pCtx, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(pCtx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_session_cache_mode(pCtx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(pCtx, OnNewSession);
    SSL_CTX_set_read_ahead(pCtx, 1);
    return pCtx;
}

bool IsIpLiteral(const char* psz)
{
    unsigned char ab[16];
    return ::inet_pton(AF_INET, psz, ab) == 1 || ::inet_pton(AF_INET6, psz, ab) == 1;
}

// A name as one line of text ("CN=localhost,O=Example").
std::string NameText(const X509_NAME* pName)
{
    std::string str;
    BIO* pMem = BIO_new(BIO_s_mem());
    if (pMem && X509_NAME_print_ex(pMem, pName, 0, XN_FLAG_RFC2253) >= 0) {
        char* pText = nullptr;
        long nText = BIO_get_mem_data(pMem, &pText);
        if (nText > 0)
            str.assign(pText, static_cast<std::size_t>(nText));
    }
    BIO_free(pMem);
    return str;
}

// The certificate's SHA-256 and subject, kept for checks and for the user.
void KeepPeer(SImpl& m)
{
    X509* pCert = SSL_get0_peer_certificate(m.pSsl);
    if (!pCert)
        return;
    unsigned n = 0;
    m.bHavePeer = X509_digest(pCert, EVP_sha256(), m.abPeer, &n) == 1 && n == kTlsPinSize;
    m.strSubject = NameText(X509_get_subject_name(pCert));
}

// The names a certificate is issued for: its subject's other names (DNS
// names and addresses), else its common name.
std::string CertificateNames(X509* pCert)
{
    std::string str;
    auto add = [&str](const std::string& strName) { str += (str.empty() ? "" : ", ") + strName; };
    GENERAL_NAMES* pNames =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(pCert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; pNames && i < sk_GENERAL_NAME_num(pNames); ++i) {
        const GENERAL_NAME* pName = sk_GENERAL_NAME_value(pNames, i);
        if (pName->type == GEN_DNS) {
            const ASN1_STRING* p = pName->d.dNSName;
            add(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(p)),
                            static_cast<std::size_t>(ASN1_STRING_length(p))));
        } else if (pName->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* p = pName->d.iPAddress;
            const int nLength = ASN1_STRING_length(p);
            char acText[INET6_ADDRSTRLEN] = "";
            if ((nLength == 4 || nLength == 16) &&
                ::inet_ntop(nLength == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(p), acText, sizeof acText))
                add(acText);
        }
    }
    GENERAL_NAMES_free(pNames);
    if (str.empty()) {
        const X509_NAME* pSubject = X509_get_subject_name(pCert);
        const int nAt = X509_NAME_get_index_by_NID(pSubject, NID_commonName, -1);
        const X509_NAME_ENTRY* pEntry = nAt >= 0 ? X509_NAME_get_entry(pSubject, nAt) : nullptr;
        const ASN1_STRING* p = pEntry ? X509_NAME_ENTRY_get_data(pEntry) : nullptr;
        if (p)
            str.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(p)),
                       static_cast<std::size_t>(ASN1_STRING_length(p)));
    }
    return str;
}

std::string TimeText(const ASN1_TIME* pTime)
{
    struct tm t = {};
    if (!pTime || ASN1_TIME_to_tm(pTime, &t) != 1)
        return std::string();
    char acText[64];
    std::snprintf(acText, sizeof acText, "%04d-%02d-%02d %02d:%02d UTC", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min);
    return acText;
}

// Why the chain, the name or the dates of a verified certificate are refused.
SCertRefusal VerifyRefusal(long nResult, X509* pCert)
{
    SCertRefusal refusal;
    switch (nResult) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: refusal.eProblem = ECertProblem::SelfSigned; break;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        refusal.eProblem = ECertProblem::UnknownIssuer;
        refusal.strDetail = NameText(X509_get_issuer_name(pCert));
        break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        refusal.eProblem = ECertProblem::NameMismatch;
        refusal.strDetail = CertificateNames(pCert);
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        refusal.eProblem = ECertProblem::Expired;
        refusal.strDetail = TimeText(X509_get0_notAfter(pCert));
        break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        refusal.eProblem = ECertProblem::NotYetValid;
        refusal.strDetail = TimeText(X509_get0_notBefore(pCert));
        break;
    case X509_V_ERR_CERT_REVOKED: refusal.eProblem = ECertProblem::Revoked; break;
    default:
        refusal.eProblem = ECertProblem::Other;
        refusal.strDetail = X509_verify_cert_error_string(nResult);
        break;
    }
    return refusal;
}

std::uint64_t Deadline(int nTimeoutMs) { return MonotonicMs() + static_cast<std::uint64_t>(nTimeoutMs > 0 ? nTimeoutMs : 0); }

// Runs one OpenSSL call until it gets somewhere or the deadline passes:
// its result when positive, 0 at close_notify, -1 with m.eLast set.
template <class F>
int Drive(SImpl& m, std::uint64_t nDeadline, F call)
{
    int nQuietMs = 0;  // how long the waits have brought nothing, in a row
    for (;;) {
        ERR_clear_error();
        const int r = call();
        if (r > 0)
            return r;
        const int e = SSL_get_error(m.pSsl, r);
        if (e == SSL_ERROR_ZERO_RETURN)
            return 0;
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            m.eLast = m.bEof ? ETlsError::Closed : ETlsError::Failed;
            m.strFailure = m.bEof ? std::string("the server closed the connection") : LibraryReason();
            return -1;
        }
        int nSliceMs = 0;
        if (!NextWaitSlice(nDeadline, nQuietMs >= kTlsStopSilenceMs ? m.pStop : nullptr, &nSliceMs)) {
            m.eLast = ETlsError::TimedOut;
            return -1;
        }
        if (m.pStop && nSliceMs > kWaitSliceMs)
            nSliceMs = kWaitSliceMs;
        pollfd pfd;
        pfd.fd = m.fd;
        pfd.events = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        pfd.revents = 0;
        const int nPolled = ::poll(&pfd, 1, nSliceMs);
        if (nPolled < 0 && errno != EINTR) {
            m.eLast = ETlsError::Failed;
            return -1;
        }
        nQuietMs = nPolled == 0 ? nQuietMs + nSliceMs : 0;
    }
}

bool PeerClosed(const SImpl& m) { return (SSL_get_shutdown(m.pSsl) & SSL_RECEIVED_SHUTDOWN) != 0; }

// Our close_notify in answer to the peer's: a server that sees the
// connection end without it may take the session for a broken one and
// refuse to resume it on the next data connection.
void AnswerClose(SImpl& m)
{
    if (SSL_get_shutdown(m.pSsl) & SSL_SENT_SHUTDOWN)
        return;
    ERR_clear_error();
    SSL_shutdown(m.pSsl);
    ERR_clear_error();
}

}  // namespace

bool TlsAvailable() { return SocketBioMethod() != nullptr; }

bool TlsChoosesSessions() { return true; }

CTlsClient::CTlsClient() : m_p(new SImpl) {}
CTlsClient::~CTlsClient() = default;

ETlsError CTlsClient::Handshake(FTPSOCKET s, const char* pszHost, const std::uint8_t* pabPin,
                                const CTlsClient* pResume, int nTimeoutMs, ETlsSession eSession, bool bNonBlocking,
                                const CManualResetEvent* pStop)
{
    SImpl& m = *m_p;
    const std::uint64_t nDeadline = Deadline(nTimeoutMs);
    m.eLast = ETlsError::Failed;
    m.resumption = STlsResumption();
    m.refusal = SCertRefusal();
    m.strFailure.clear();
    m.strFirstBytes.clear();
    if (m.pSsl || !SocketBioMethod() || (!bNonBlocking && !SockSetNonBlocking(s, true)))
        return m.eLast;
    m.fd = static_cast<int>(s);
    // The control connection's session store changes as data connections use it.
    SImpl* pControl = pResume ? pResume->m_p.get() : nullptr;
    m.pControl = pControl;
    if (pControl) {
        if (!pControl->pCtx || !pControl->bHavePeer || !SSL_CTX_up_ref(pControl->pCtx))
            return m.eLast;
        m.pCtx = pControl->pCtx;
    } else if (!(m.pCtx = NewContext(m, m_strTrustFile))) {
        return m.eLast;
    }
    m.pSsl = SSL_new(m.pCtx);
    BIO* pBio = m.pSsl ? BIO_new(SocketBioMethod()) : nullptr;
    if (!pBio)
        return m.eLast;
    BIO_set_data(pBio, &m);
    SSL_set_bio(m.pSsl, pBio, pBio);
    SSL_set_ex_data(m.pSsl, ImplIndex(), &m);
    const bool bLiteral = IsIpLiteral(pszHost);
    if (!bLiteral && !SSL_set_tlsext_host_name(m.pSsl, pszHost))
        return m.eLast;
    if (!pabPin && !pControl) {
        const int nOk = bLiteral ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m.pSsl), pszHost)
                                 : SSL_set1_host(m.pSsl, pszHost);
        if (nOk != 1)
            return m.eLast;
    }
    SSL_SESSION* pSession = !pControl                          ? nullptr
                            : eSession == ETlsSession::Control ? TakeOwnSession(*pControl)
                                                               : TakeSession(*pControl);
    if (pSession) {
        m.resumption.bOffered = SSL_set_session(m.pSsl, pSession) == 1;
        m.resumption.bControlSession = m.resumption.bOffered && SameSecret(pSession, pControl->pOwnSession);
        SSL_SESSION_free(pSession);
    }

    m.pStop = pStop;
    const int nConnected = Drive(m, nDeadline, [&] { return SSL_connect(m.pSsl); });
    m.pStop = nullptr;
    if (nConnected <= 0) {
        KeepPeer(m);  // what the server showed, if it got that far
        if (m.eLast == ETlsError::None)
            m.eLast = ETlsError::Failed;
        return m.eLast;
    }
    KeepPeer(m);
    m.resumption.bResumed = m.resumption.bOffered && SSL_session_reused(m.pSsl) == 1;
    bool bTrusted;
    X509* pCert = SSL_get0_peer_certificate(m.pSsl);
    if (pControl) {
        bTrusted = m.bHavePeer && CRYPTO_memcmp(m.abPeer, pControl->abPeer, kTlsPinSize) == 0;
        m.refusal.eProblem = ECertProblem::NotControl;
    } else if (pabPin) {
        bTrusted = m.bHavePeer && CRYPTO_memcmp(m.abPeer, pabPin, kTlsPinSize) == 0;
        m.refusal.eProblem = ECertProblem::PinMismatch;
    } else {
        const long nVerified = SSL_get_verify_result(m.pSsl);
        bTrusted = m.bHavePeer && nVerified == X509_V_OK;
        if (!bTrusted && pCert)
            m.refusal = VerifyRefusal(nVerified, pCert);
        else if (!bTrusted)
            m.refusal.eProblem = ECertProblem::Other;
    }
    if (bTrusted)
        m.refusal = SCertRefusal();
    m.eLast = bTrusted ? ETlsError::None : ETlsError::Untrusted;
    m.bReady = bTrusted;
    return m.eLast;
}

int CTlsClient::Send(const void* pData, int nLength, int nTimeoutMs)
{
    SImpl& m = *m_p;
    if (!m.bReady || nLength <= 0) {
        m.eLast = ETlsError::Failed;
        return -1;
    }
    const int r = Drive(m, Deadline(nTimeoutMs), [&] { return SSL_write(m.pSsl, pData, nLength); });
    if (r == 0) {  // the peer said close_notify: nothing more goes
        m.eLast = ETlsError::Closed;
        return -1;
    }
    return r;
}

int CTlsClient::Recv(void* pData, int nLength, int nTimeoutMs)
{
    SImpl& m = *m_p;
    if (!m.bReady || nLength <= 0) {
        m.eLast = ETlsError::Failed;
        return -1;
    }
    if (PeerClosed(m)) {
        AnswerClose(m);
        return 0;
    }
    char* p = static_cast<char*>(pData);
    int nGot = Drive(m, Deadline(nTimeoutMs), [&] { return SSL_read(m.pSsl, p, nLength); });
    // As one receive of a plain socket: whatever is at hand already, without a wait.
    while (nGot > 0 && nGot < nLength && SSL_has_pending(m.pSsl)) {
        std::size_t n = 0;
        ERR_clear_error();
        if (SSL_read_ex(m.pSsl, p + nGot, static_cast<std::size_t>(nLength - nGot), &n) != 1 || n == 0)
            break;
        nGot += static_cast<int>(n);
    }
    if (nGot == 0)
        m.eLast = ETlsError::None;
    if (PeerClosed(m))
        AnswerClose(m);
    return nGot;
}

bool CTlsClient::HasBufferedData() const
{
    // A close_notify already read counts: the next Recv gives 0 at once.
    return m_p->bReady && (SSL_has_pending(m_p->pSsl) || PeerClosed(*m_p));
}

bool CTlsClient::Shutdown(int nTimeoutMs)
{
    SImpl& m = *m_p;
    if (!m.bReady)
        return false;
    if (SSL_get_shutdown(m.pSsl) & SSL_SENT_SHUTDOWN)
        return true;
    // 0 means our close_notify is out and the peer's has not come: enough.
    const std::uint64_t nDeadline = Deadline(nTimeoutMs);
    TakeArrivedRecords(m);
    for (;;) {
        ERR_clear_error();
        const int r = SSL_shutdown(m.pSsl);
        if (r >= 0)
            return true;
        const int e = SSL_get_error(m.pSsl, r);
        const std::uint64_t nNow = MonotonicMs();
        if (e != SSL_ERROR_WANT_WRITE || nNow >= nDeadline)
            return false;
        pollfd pfd;
        pfd.fd = m.fd;
        pfd.events = POLLOUT;
        pfd.revents = 0;
        if (::poll(&pfd, 1, static_cast<int>(nDeadline - nNow)) < 0 && errno != EINTR)
            return false;
    }
}

ETlsError CTlsClient::LastError() const { return m_p->eLast; }

STlsResumption CTlsClient::Resumption() const { return m_p->resumption; }

const char* CTlsClient::Protocol() const
{
    if (!m_p->bReady)
        return "";
    switch (SSL_version(m_p->pSsl)) {
    case TLS1_2_VERSION: return "TLS 1.2";
    case TLS1_3_VERSION: return "TLS 1.3";
    default: return "TLS";
    }
}

bool CTlsClient::PeerCertificate(std::uint8_t (&abSha256)[kTlsPinSize], std::string& strSubject) const
{
    if (!m_p->bHavePeer)
        return false;
    std::memcpy(abSha256, m_p->abPeer, kTlsPinSize);
    strSubject = m_p->strSubject;
    return true;
}

void CTlsClient::SetTrustFile(const std::string& strPemFile) { m_strTrustFile = strPemFile; }

SCertRefusal CTlsClient::CertificateRefusal() const { return m_p->refusal; }

std::string CTlsClient::FailureText() const { return m_p->strFailure; }

std::string CTlsClient::PlainTextReceived() const
{
    return PlainTextOf(m_p->strFirstBytes);
}

}  // namespace plat
