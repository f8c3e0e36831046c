// One connection of the engine, plain or TLS: the socket it owns and, once a
// handshake has made one, the TLS client every byte then passes through. The
// reply reading, the chunk loops and their fault rules are written once over
// this type, whichever it carries.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Platform.h"
#include "platform/Tls.h"

class CFtpChannel {
public:
    CFtpChannel() = default;
    ~CFtpChannel() { Close(); }
    CFtpChannel(const CFtpChannel&) = delete;
    CFtpChannel& operator=(const CFtpChannel&) = delete;

    FTPSOCKET Socket() const { return m_socket.Get(); }
    bool IsValid() const { return m_socket.IsValid(); }
    bool IsTls() const { return m_pTls != nullptr; }
    // A plain connection over s, which the channel owns from now on;
    // bNonBlocking: s is in non-blocking mode already.
    void Reset(FTPSOCKET s, bool bNonBlocking = false);
    // Gives up the socket of a plain channel.
    FTPSOCKET Release();
    // Drops the TLS state (nothing is sent) and closes the socket.
    void Close();

    // The TLS handshake over the socket (plat::CTlsClient::Handshake); nWaitMs
    // bounds it and, afterwards, every send. pControl: null for a control
    // connection, else the control connection whose session a data connection
    // resumes, and eSession which of its sessions. The refused certificate's
    // details stay in the channel, and what became of the session offered.
    // pStop, where given, ends the handshake's waits too (TimedOut).
    plat::ETlsError StartTls(const char* pszHost, const std::uint8_t* pabPin, const CFtpChannel* pControl,
                             int nWaitMs, plat::ETlsSession eSession = plat::ETlsSession::Newest,
                             const plat::CManualResetEvent* pStop = nullptr);
    // What the last handshake did with the session it offered.
    const plat::STlsResumption& TlsResumption() const { return m_resumption; }
    // Authorities a control connection's handshakes trust besides the
    // system's: a PEM file (plat::CTlsClient::SetTrustFile); "" none.
    void SetTrustFile(const std::string& strPemFile) { m_strTrustFile = strPemFile; }
    // Why the last handshake failed, kept after the failure: the refused
    // certificate's problem (for Untrusted), the library's reason, and the
    // plain text the peer sent instead of TLS (plat::CTlsClient says more).
    const plat::SCertRefusal& TlsRefusal() const { return m_tlsRefusal; }
    const std::string& TlsFailureText() const { return m_strTlsFailure; }
    const std::string& TlsPlainText() const { return m_strTlsPlainText; }
    // Sends what a data connection still gathers, then close_notify, on a
    // TLS channel; true for a plain one.
    bool EndTls(int nWaitMs);
    // The protocol of the channel's TLS ("TLS 1.3"), "" for a plain one.
    const char* TlsProtocol() const { return m_pTls ? m_pTls->Protocol() : ""; }
    // The server certificate of the last handshake (false when there was none).
    bool PeerCertificate(std::uint8_t (&ab)[plat::kTlsPinSize], std::string& strSubject) const;
    // Drops it: a new connection has shown none yet.
    void ForgetPeer();

    // 1 when a receive finds data at once (or the end of the connection), 0
    // when nothing came within nTimeoutMs, -1 when the wait failed.
    int WaitReadable(int nTimeoutMs);
    // One receive: the count (1 or more), 0 at the end of the data, -1 on
    // error (LastError). The end is the peer's close on a plain channel and
    // its close_notify on a TLS one: a TLS connection that ends without one
    // (a bare TCP close, perhaps inside a record) may have been cut by anyone
    // on the way, so it is an error, and EndedShort says so. A TLS channel,
    // and a plain one in non-blocking mode, wait at most nTimeoutMs, and only
    // when nothing is at hand; a plain blocking one receives as its socket's
    // time-out says. With nTimeoutMs 0 and nothing at hand: -1 and WouldBlock.
    int Receive(void* pData, int nLength, int nTimeoutMs);
    // The last receive failed because the TLS connection ended without close_notify.
    bool EndedShort() const { return m_bEndedShort; }
    // As Receive, but the bytes stay to be received again; waits at most
    // nTimeoutMs for them. On a plain channel one receive of the socket fills
    // the lookahead that later receives take from: a peek of the socket and
    // a receive of the same bytes would cost two calls per line, and a wait
    // before them a third (under Wine each a round trip to its server).
    int Peek(void* pData, int nLength, int nTimeoutMs);
    // One receive that waits at most nTimeoutMs (above 0) for data, on a
    // blocking socket: what the lookahead holds first, else by the socket's
    // own receive time-out, set once for as long as nTimeoutMs stays the
    // same, and by a wait before the receive only where the system refuses
    // that time-out. -1 also when nothing came in time.
    int ReceiveWithin(void* pData, int nLength, int nTimeoutMs);
    // One send: the count taken, or -1 (LastError). A TLS data connection
    // gathers small sends into full records (the server reads and writes
    // each record on its own); EndTls sends the rest. A TLS channel waits as
    // SetSendTimeout said; with 0, nothing at all (then -1 and WouldBlock).
    int Send(const void* pData, int nLength);
    // A send that cannot go on for this long fails.
    bool SetSendTimeout(int nTimeoutMs);
    // Sends that never wait (then WouldBlock): a plain socket's mode, set
    // only where it is not so already; a TLS channel's socket is non-blocking
    // already, its sends stop waiting.
    bool SetNonBlocking(bool bNonBlocking);
    // Receives wait at most this long: a plain blocking socket's own
    // time-out; a TLS channel and a non-blocking one wait as each Receive
    // says anyway.
    bool SetReceiveTimeout(int nTimeoutMs);
    // 1 when a send can take bytes, 0 when the time ran out, -1 when the wait failed.
    int WaitWritable(int nTimeoutMs);
    // The bytes on the socket the peer has not acknowledged yet (over TLS,
    // records, not plaintext); false where the system does not tell.
    bool Unacknowledged(std::uint64_t* pqwBytes) const;
    // Bounds what the socket queues for sending from now on.
    bool SetSendBuffer(int nBytes);
    // The receive queue that lets a download's data connection take the
    // qwBytes it will carry in a few receives instead of one per window
    // (each receive under Wine two round trips to its server), or 0 for
    // none. Only between kLeastReceiveRoom and kMostReceiveRoom: a fixed
    // queue then never holds the sender back, which is all the system's own
    // sizing could do for it; below, the system's first queue covers the
    // bytes already, and above, its sizing stays, which can grow with the
    // network. Fixed only on a socket not yet connected (see
    // CFtpAPI::MakeDataSocket).
    static int ReceiveRoomFor(std::uint64_t qwBytes);
    static constexpr std::uint64_t kLeastReceiveRoom = 128u << 10;
    static constexpr std::uint64_t kMostReceiveRoom = 4u << 20;
    // Drops what the socket still queues and resets the connection (nothing
    // more is sent, close_notify neither).
    void CloseReset();
    plat::ESockError LastError() const;

private:
    // The lookahead of a plain channel, made on first use; false without memory.
    bool HaveLookahead();
    bool FillLookahead(int nTimeoutMs);
    int TakeLookahead(void* pData, int nLength);
    int ReceivePlainWithin(void* pData, int nLength, int nTimeoutMs);
    // A receive of the non-blocking socket, and a wait only when it found nothing.
    int ReceiveNonBlocking(void* pData, int nLength, int nTimeoutMs);
    void ForgetLookahead();
    int SendTls(const void* pData, int nLength, int nWaitMs);
    bool FlushGathered(int nWaitMs);

    plat::CSocket m_socket;
    bool m_bNonBlocking = false;  // the plain socket's mode
    std::unique_ptr<plat::CTlsClient> m_pTls;
    int m_nSendWaitMs = 0;
    plat::ESockError m_eTlsError = plat::ESockError::None;
    bool m_bEndedShort = false;
    // Bytes a peek has seen and no receive has taken yet (decrypted ones on a TLS channel).
    std::unique_ptr<char[]> m_pLookahead;
    int m_nLookahead = 0;
    int m_nLookaheadPos = 0;
    // The receive time-out the plain socket has (ReceiveWithin, SetReceiveTimeout); 0 none set.
    int m_nReceiveTimeoutMs = 0;
    bool m_bReceiveTimeoutRefused = false;
    // A data connection's sends, gathered into one record.
    std::unique_ptr<char[]> m_pGather;
    int m_nGathered = 0;
    int m_nGatherSent = 0;  // of those, already sent
    // The certificate the last handshake saw, kept after a refusal.
    bool m_bHavePeer = false;
    std::uint8_t m_abPeer[plat::kTlsPinSize] = {};
    std::string m_strPeerSubject;
    // What the last handshake did with the session it offered, kept after a refusal too.
    plat::STlsResumption m_resumption;
    std::string m_strTrustFile;
    plat::SCertRefusal m_tlsRefusal;
    std::string m_strTlsFailure;
    std::string m_strTlsPlainText;
};
