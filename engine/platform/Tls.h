// The TLS client of the platform seam: one side of a TLS connection where we
// are the client, over a connected TCP socket the caller owns. tls_openssl.cpp
// implements it with OpenSSL, tls_schannel.cpp with Schannel (SSPI). Nothing
// above engine/platform/ sees either library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform.h"

namespace plat {

// What the engine distinguishes of a failed TLS step.
//   Failed:     no TLS came of it (the peer sent no TLS, a protocol or cipher
//               we refuse, a broken record, a refused session, a local error).
//   Untrusted:  the handshake went through, but the certificate is not the
//               one we accept (chain, name, date, pin, or for a data
//               connection not the control connection's).
//   TimedOut:   the time given ran out before the step could finish; for
//               Send and Recv nothing was taken or given, and the call may be
//               made again (Send with the same bytes).
//   Closed:     the peer closed the TCP connection without close_notify
//               (also with part of a record received): the data may be cut.
enum class ETlsError { None, Failed, Untrusted, TimedOut, Closed };

// False when this build has no working TLS backend (its callers then refuse
// TLS host strings with FTP_E_TLS_FAILED).
bool TlsAvailable();

// Which session a data connection's handshake offers.
//   Newest:   the newest ticket not offered yet (tls_openssl.cpp says which).
//   Control:  the control connection's own session: under TLS 1.2 the
//             session of its handshake, under TLS 1.3 the first ticket that
//             came on it. Kept apart from the other tickets, never evicted.
enum class ETlsSession { Newest, Control };

// What a data connection's handshake did with a session, also when it
// failed (then bResumed is false).
struct STlsResumption {
    bool bOffered = false;         // it offered one
    bool bControlSession = false;  // the one offered was the control connection's own
    bool bResumed = false;         // the server resumed it
};

// True where the client chooses the session a data connection offers and
// tells what became of it (OpenSSL). Schannel keeps its own cache and says
// nothing: there every STlsResumption is empty.
bool TlsChoosesSessions();

// How long a handshake that has been told to stop goes on waiting for a
// server that sends nothing (CTlsClient::Handshake).
constexpr int kTlsStopSilenceMs = 1000;

// Length of a certificate pin: SHA-256 over the certificate's DER encoding.
constexpr int kTlsPinSize = 32;

// Why a handshake refused the server's certificate (Untrusted).
enum class ECertProblem {
    None,
    SelfSigned,     // issued by itself, and not an authority trusted here
    UnknownIssuer,  // not issued by a trusted authority; strDetail: the issuer's name
    NameMismatch,   // issued for other names; strDetail: the names it holds, ", " between them
    Expired,        // strDetail: the end of its validity, "2020-02-01 00:00 UTC"
    NotYetValid,    // strDetail: the start of its validity, in the same form
    Revoked,
    PinMismatch,    // not the certificate pinned
    NotControl,     // a data connection's certificate that is not the control connection's
    Other,          // strDetail: the system's or the TLS library's reason
};
struct SCertRefusal {
    ECertProblem eProblem = ECertProblem::None;
    std::string strDetail;  // UTF-8
};

// What PlainTextReceived makes of the first bytes a peer sent: "" when they
// can begin a TLS record (a content type from 20 to 23), else those before
// the first line end.
inline std::string PlainTextOf(const std::string& strFirst)
{
    if (strFirst.empty() || (strFirst[0] >= 0x14 && strFirst[0] <= 0x17))
        return std::string();
    return strFirst.substr(0, strFirst.find_first_of("\r\n"));
}

class CTlsClient {
public:
    CTlsClient();
    ~CTlsClient();  // frees the TLS state; never closes the socket, sends nothing
    CTlsClient(const CTlsClient&) = delete;
    CTlsClient& operator=(const CTlsClient&) = delete;

    // The handshake over the connected socket s, which the client puts into
    // non-blocking mode (unless bNonBlocking says it is so already) and uses
    // until it is destroyed. Every wait is bounded:
    // the whole handshake takes at most nTimeoutMs.
    // pszHost: the host as the user gave it (a name, or an IPv4/IPv6 literal
    // without brackets); the certificate must name it; a name (no literal) is
    // also sent as the server name indication.
    // pabPin: null, or kTlsPinSize bytes: then exactly the certificate whose
    // SHA-256 matches is accepted, whoever issued it, and nothing else about
    // it is checked.
    // pResume: null for a control connection; for a data connection the
    // control connection's client (handshaken, alive for the whole of this
    // client's life, used on the same thread only): its session is resumed,
    // and the data connection's certificate must be the control
    // connection's. Sessions the server gives on a data connection serve the
    // later ones (TLS 1.3 servers may take each ticket only once).
    // eSession: which session a data connection offers (where the backend
    // chooses: TlsChoosesSessions).
    // pStop, where given: the handshake also ends (TimedOut) once it is set
    // and the server has sent nothing for kTlsStopSilenceMs. A handshake the
    // server is answering, however slowly, goes on to its end: some servers
    // (vsftpd) end the whole session when a data connection's handshake is cut.
    // Only TLS 1.2 and 1.3. None, or why not; after a failure the client is
    // unusable and the caller closes the socket.
    ETlsError Handshake(FTPSOCKET s, const char* pszHost, const std::uint8_t* pabPin,
                        const CTlsClient* pResume, int nTimeoutMs, ETlsSession eSession = ETlsSession::Newest,
                        bool bNonBlocking = false, const CManualResetEvent* pStop = nullptr);
    // What the last Handshake of a data connection did with its session.
    STlsResumption Resumption() const;

    // Encrypts and sends: the count of bytes taken (1..n), or -1 (LastError).
    // Waits at most nTimeoutMs (0: not at all) for the socket to take them.
    // After TimedOut, call again with the same bytes from the same position.
    int Send(const void* pData, int nLength, int nTimeoutMs);
    // Receives and decrypts: the count (1..n), 0 at the peer's close_notify,
    // or -1 (LastError; Closed when the TCP connection ended without
    // close_notify). Plaintext already decrypted comes first without a
    // wait; else waits at most nTimeoutMs (0: not at all).
    int Recv(void* pData, int nLength, int nTimeoutMs);
    // Plaintext is decrypted and waiting: Recv returns it without a wait
    // (the socket may show nothing to read).
    bool HasBufferedData() const;
    // Sends close_notify (after anything Send still holds), waiting at most
    // nTimeoutMs. Does not wait for the peer's close_notify.
    bool Shutdown(int nTimeoutMs);
    // Why the last Handshake, Send or Recv failed.
    ETlsError LastError() const;
    // The protocol the handshake agreed ("TLS 1.2", "TLS 1.3"), for the log;
    // "TLS" when the system does not say, "" before a handshake.
    const char* Protocol() const;

    // The server's certificate, once a handshake got that far (also when it
    // was refused): its SHA-256 over DER and its subject as one line of text.
    bool PeerCertificate(std::uint8_t (&abSha256)[kTlsPinSize], std::string& strSubject) const;

    // Authorities trusted besides the system's, for a control connection's
    // next Handshake and its data connections: the certificates of a PEM
    // file (platform path text), read at the handshake. "" for none. A file
    // that cannot be read, or holds no certificate, fails the handshake
    // (Failed, FailureText says why).
    void SetTrustFile(const std::string& strPemFile);
    // Why the last Handshake refused the certificate (it gave Untrusted).
    SCertRefusal CertificateRefusal() const;
    // Why the last Handshake failed otherwise (Failed): the TLS library's or
    // the system's reason in UTF-8, "" where it gave none.
    std::string FailureText() const;
    // When the last Handshake failed because the peer's first bytes were no
    // TLS record: those bytes up to the first line end (at most 64), as
    // they came; else "". A plain FTP server's greeting shows so.
    std::string PlainTextReceived() const;

    struct SImpl;  // each backend's own

private:
    std::unique_ptr<SImpl> m_p;
    std::string m_strTrustFile;  // SetTrustFile's
};

}  // namespace plat
