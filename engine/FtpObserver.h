// IFtpObserver: the one narrow way an engine object tells whoever watches it
// what happens on its connections. Plain C++, no COM: the COM layer implements
// it and turns each call into events; a host of the engine alone may too.
//
// Every call comes on the thread that called the engine's operation, while
// that operation runs (m_csCommand held). An observer must not call back into
// an operation of the same engine object that sends a command; reading the
// transfer status and Abort are fine. Texts are 8-bit text in the
// connection's code page, valid only during the call; secrets are masked
// before any call (PASS and ACCT arguments arrive as "****").
#pragma once

#include <cstddef>
#include <cstdint>

class IFtpObserver {
public:
    // A command line as sent, without its CR LF.
    virtual void OnCommandSent(const char* pszLine) = 0;
    // A whole reply: its code and all of its lines, CR LF between them and
    // none after the last.
    virtual void OnReplyReceived(int nCode, const char* pszText, std::size_t nText) = 0;
    // A transfer's progress, the figures GetTransferStatus gives, in 64 bits
    // (qwTotal 0 when the size is unknown): once as the data starts (0
    // bytes), then at most ten times a second, and once when the last byte
    // has moved. True cancels the transfer, exactly as Abort would.
    virtual bool OnProgress(std::uint64_t qwDone, std::uint64_t qwTotal, std::uint32_t dwPercent) = 0;
    // One line of fact for a log: a connection made, a TLS handshake, a data
    // connection, a finished transfer.
    virtual void OnNote(const char* pszLine) = 0;

protected:
    ~IFtpObserver() = default;
};
