#include "FtpChannel.h"

#include <cstring>
#include <new>

namespace {

constexpr int kLookaheadSize = 1024;
constexpr int kRecordSize = 16384;  // the largest TLS record

plat::ESockError SockErrorOf(plat::ETlsError e)
{
    return e == plat::ETlsError::TimedOut ? plat::ESockError::TimedOut : plat::ESockError::Other;
}

}  // namespace

void CFtpChannel::Reset(FTPSOCKET s, bool bNonBlocking)
{
    Close();
    m_socket.Reset(s);
    m_bNonBlocking = bNonBlocking;
}

FTPSOCKET CFtpChannel::Release()
{
    m_pTls.reset();
    ForgetLookahead();
    m_bNonBlocking = false;
    return m_socket.Release();
}

void CFtpChannel::ForgetLookahead()
{
    m_pLookahead.reset();
    m_nLookahead = m_nLookaheadPos = 0;
    m_nReceiveTimeoutMs = 0;
    m_bReceiveTimeoutRefused = false;
}

void CFtpChannel::Close()
{
    m_pTls.reset();
    ForgetLookahead();
    m_pGather.reset();
    m_nGathered = m_nGatherSent = 0;
    m_bEndedShort = false;
    m_bNonBlocking = false;
    m_socket.Close();
}

plat::ETlsError CFtpChannel::StartTls(const char* pszHost, const std::uint8_t* pabPin, const CFtpChannel* pControl,
                                      int nWaitMs, plat::ETlsSession eSession, const plat::CManualResetEvent* pStop)
{
    ForgetPeer();
    m_resumption = plat::STlsResumption();
    m_tlsRefusal = plat::SCertRefusal();
    m_strTlsFailure.clear();
    m_strTlsPlainText.clear();
    std::unique_ptr<plat::CTlsClient> pTls(new (std::nothrow) plat::CTlsClient);
    std::unique_ptr<char[]> pLookahead(new (std::nothrow) char[kLookaheadSize]);
    // Plain bytes received beyond the reply that asked for TLS are refused,
    // not read as replies after the handshake: anyone on the way could have
    // put them there.
    if (!pTls || !pLookahead || !m_socket.IsValid() || m_pTls || m_nLookaheadPos < m_nLookahead)
        return plat::ETlsError::Failed;
    m_nLookahead = m_nLookaheadPos = 0;
    const plat::CTlsClient* pResume = pControl ? pControl->m_pTls.get() : nullptr;
    if (pControl && !pResume)
        return plat::ETlsError::Failed;
    // A data connection's socket is non-blocking already: no second switch
    // (under Wine two round trips to its server).
    if (!pControl)
        pTls->SetTrustFile(m_strTrustFile);
    const plat::ETlsError e =
        pTls->Handshake(m_socket.Get(), pszHost, pabPin, pResume, nWaitMs, eSession, m_bNonBlocking, pStop);
    m_bHavePeer = pTls->PeerCertificate(m_abPeer, m_strPeerSubject);
    m_resumption = pTls->Resumption();
    if (e == plat::ETlsError::Untrusted)
        m_tlsRefusal = pTls->CertificateRefusal();
    if (e != plat::ETlsError::None) {
        m_strTlsFailure = pTls->FailureText();
        m_strTlsPlainText = pTls->PlainTextReceived();
    }
    if (e != plat::ETlsError::None)
        return e;
    if (pControl && !(m_pGather = std::unique_ptr<char[]>(new (std::nothrow) char[kRecordSize])))
        return plat::ETlsError::Failed;
    m_pTls = std::move(pTls);
    m_pLookahead = std::move(pLookahead);
    m_nSendWaitMs = nWaitMs;
    return e;
}

bool CFtpChannel::EndTls(int nWaitMs) { return !m_pTls || (FlushGathered(nWaitMs) && m_pTls->Shutdown(nWaitMs)); }

void CFtpChannel::ForgetPeer()
{
    m_bHavePeer = false;
    m_strPeerSubject.clear();
}

bool CFtpChannel::PeerCertificate(std::uint8_t (&ab)[plat::kTlsPinSize], std::string& strSubject) const
{
    if (!m_bHavePeer)
        return false;
    std::memcpy(ab, m_abPeer, sizeof ab);
    strSubject = m_strPeerSubject;
    return true;
}

int CFtpChannel::WaitReadable(int nTimeoutMs)
{
    if (m_nLookaheadPos < m_nLookahead || (m_pTls && m_pTls->HasBufferedData()))
        return 1;
    return plat::SockWaitReadable(m_socket.Get(), nTimeoutMs);
}

int CFtpChannel::TakeLookahead(void* pData, int nLength)
{
    const int n = m_nLookahead - m_nLookaheadPos < nLength ? m_nLookahead - m_nLookaheadPos : nLength;
    std::memcpy(pData, m_pLookahead.get() + m_nLookaheadPos, static_cast<std::size_t>(n));
    m_nLookaheadPos += n;
    return n;
}

int CFtpChannel::ReceiveWithin(void* pData, int nLength, int nTimeoutMs)
{
    if (m_pTls || m_nLookaheadPos < m_nLookahead)
        return Receive(pData, nLength, nTimeoutMs);
    return ReceivePlainWithin(pData, nLength, nTimeoutMs);
}

int CFtpChannel::ReceivePlainWithin(void* pData, int nLength, int nTimeoutMs)
{
    if (m_bNonBlocking)
        return ReceiveNonBlocking(pData, nLength, nTimeoutMs);
    // A time-out of 0 would make the socket wait for ever.
    if (nTimeoutMs > 0 && nTimeoutMs != m_nReceiveTimeoutMs && !m_bReceiveTimeoutRefused) {
        if (plat::SockSetReceiveTimeout(m_socket.Get(), nTimeoutMs))
            m_nReceiveTimeoutMs = nTimeoutMs;
        else
            m_bReceiveTimeoutRefused = true;
    }
    if (nTimeoutMs <= 0 || nTimeoutMs != m_nReceiveTimeoutMs) {
        const int r = plat::SockWaitReadable(m_socket.Get(), nTimeoutMs);
        if (r <= 0)
            return -1;
    }
    return plat::SockRecv(m_socket.Get(), pData, nLength);
}

int CFtpChannel::Receive(void* pData, int nLength, int nTimeoutMs)
{
    if (m_nLookaheadPos < m_nLookahead)
        return TakeLookahead(pData, nLength);
    if (!m_pTls)
        return m_bNonBlocking ? ReceiveNonBlocking(pData, nLength, nTimeoutMs)
                              : plat::SockRecv(m_socket.Get(), pData, nLength);
    const int r = m_pTls->Recv(pData, nLength, nTimeoutMs);
    if (r >= 0)
        return r;
    const plat::ETlsError e = m_pTls->LastError();
    m_bEndedShort = e == plat::ETlsError::Closed;
    m_eTlsError = e == plat::ETlsError::TimedOut && nTimeoutMs == 0 ? plat::ESockError::WouldBlock : SockErrorOf(e);
    return -1;
}

int CFtpChannel::ReceiveNonBlocking(void* pData, int nLength, int nTimeoutMs)
{
    // Data at hand costs one call, not a wait and a receive (under Wine
    // each a round trip to its server).
    const int r = plat::SockRecv(m_socket.Get(), pData, nLength);
    if (r >= 0 || plat::SockLastError() != plat::ESockError::WouldBlock || nTimeoutMs <= 0)
        return r;
    if (plat::SockWaitReadable(m_socket.Get(), nTimeoutMs) <= 0)
        return -1;
    return plat::SockRecv(m_socket.Get(), pData, nLength);
}

bool CFtpChannel::FillLookahead(int nTimeoutMs)
{
    if (m_nLookaheadPos < m_nLookahead)
        return true;
    m_nLookahead = m_nLookaheadPos = 0;
    const int r = m_pTls ? m_pTls->Recv(m_pLookahead.get(), kLookaheadSize, nTimeoutMs)
                         : ReceivePlainWithin(m_pLookahead.get(), kLookaheadSize, nTimeoutMs);
    if (r <= 0) {
        m_eTlsError = r == 0 ? plat::ESockError::None : m_pTls ? SockErrorOf(m_pTls->LastError()) : plat::ESockError::Other;
        return false;
    }
    m_nLookahead = r;
    return true;
}

bool CFtpChannel::HaveLookahead()
{
    if (!m_pLookahead)
        m_pLookahead.reset(new (std::nothrow) char[kLookaheadSize]);
    return m_pLookahead != nullptr;
}

int CFtpChannel::Peek(void* pData, int nLength, int nTimeoutMs)
{
    if (!m_pTls && !HaveLookahead()) {
        if (plat::SockWaitReadable(m_socket.Get(), nTimeoutMs) <= 0)
            return -1;
        return plat::SockPeek(m_socket.Get(), pData, nLength);
    }
    if (!FillLookahead(nTimeoutMs))
        return m_eTlsError == plat::ESockError::None ? 0 : -1;
    const int n = m_nLookahead - m_nLookaheadPos < nLength ? m_nLookahead - m_nLookaheadPos : nLength;
    std::memcpy(pData, m_pLookahead.get() + m_nLookaheadPos, static_cast<std::size_t>(n));
    return n;
}

int CFtpChannel::Send(const void* pData, int nLength)
{
    if (!m_pTls)
        return plat::SockSend(m_socket.Get(), pData, nLength);
    if (!m_pGather)
        return SendTls(pData, nLength, m_nSendWaitMs);
    // A full record goes first; until it has, nothing more is taken.
    if (m_nGathered == kRecordSize && !FlushGathered(m_nSendWaitMs))
        return -1;
    if (m_nGathered == 0 && nLength >= kRecordSize)
        return SendTls(pData, nLength, m_nSendWaitMs);
    const int n = kRecordSize - m_nGathered < nLength ? kRecordSize - m_nGathered : nLength;
    std::memcpy(m_pGather.get() + m_nGathered, pData, static_cast<std::size_t>(n));
    m_nGathered += n;
    return n;
}

int CFtpChannel::SendTls(const void* pData, int nLength, int nWaitMs)
{
    const int r = m_pTls->Send(pData, nLength, nWaitMs);
    if (r < 0) {
        const plat::ETlsError e = m_pTls->LastError();
        m_eTlsError = e == plat::ETlsError::TimedOut && nWaitMs == 0 ? plat::ESockError::WouldBlock : SockErrorOf(e);
    }
    return r;
}

bool CFtpChannel::FlushGathered(int nWaitMs)
{
    // The same bytes from the same place until they are out, as a TLS send
    // that could not finish wants them again.
    while (m_nGatherSent < m_nGathered) {
        const int r = SendTls(m_pGather.get() + m_nGatherSent, m_nGathered - m_nGatherSent, nWaitMs);
        if (r < 0)
            return false;
        m_nGatherSent += r;
    }
    m_nGathered = m_nGatherSent = 0;
    return true;
}

bool CFtpChannel::SetSendTimeout(int nTimeoutMs)
{
    if (m_pTls) {
        m_nSendWaitMs = nTimeoutMs;
        return true;
    }
    return plat::SockSetSendTimeout(m_socket.Get(), nTimeoutMs);
}

bool CFtpChannel::SetNonBlocking(bool bNonBlocking)
{
    if (!m_pTls) {
        if (bNonBlocking && m_bNonBlocking)
            return true;
        if (!plat::SockSetNonBlocking(m_socket.Get(), bNonBlocking))
            return false;
        m_bNonBlocking = bNonBlocking;
        return true;
    }
    if (bNonBlocking)
        m_nSendWaitMs = 0;
    return bNonBlocking;
}

bool CFtpChannel::SetReceiveTimeout(int nTimeoutMs)
{
    if (m_pTls || m_bNonBlocking)
        return true;
    if (!plat::SockSetReceiveTimeout(m_socket.Get(), nTimeoutMs))
        return false;
    m_nReceiveTimeoutMs = nTimeoutMs;
    return true;
}

int CFtpChannel::ReceiveRoomFor(std::uint64_t qwBytes)
{
    if (qwBytes <= kLeastReceiveRoom || qwBytes > kMostReceiveRoom)
        return 0;
    // Room for TLS's framing too: a few bytes a record, records of 16 KiB.
    return static_cast<int>(qwBytes + qwBytes / 256 + 4096);
}

int CFtpChannel::WaitWritable(int nTimeoutMs) { return plat::SockWaitWritable(m_socket.Get(), nTimeoutMs); }

plat::ESockError CFtpChannel::LastError() const { return m_pTls ? m_eTlsError : plat::SockLastError(); }

bool CFtpChannel::Unacknowledged(std::uint64_t* pqwBytes) const
{
    return plat::SockUnacknowledged(m_socket.Get(), pqwBytes);
}

bool CFtpChannel::SetSendBuffer(int nBytes) { return plat::SockSetSendBuffer(m_socket.Get(), nBytes); }

void CFtpChannel::CloseReset()
{
    if (m_socket.IsValid())
        plat::SockSetResetOnClose(m_socket.Get());
    Close();
}
