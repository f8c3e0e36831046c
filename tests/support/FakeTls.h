// The fake server's side of TLS, so that faults after a handshake can be
// scripted: natively OpenSSL with a self-signed certificate made once per
// process (the client pins it); none in the Windows builds.
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"

class CFakeTls {
public:
    static bool Available();
    // The certificate's fingerprint, as a host string's fingerprint option takes it.
    static std::string Pin();
    // The server's handshake over s (a blocking socket), within nTimeoutMs; null when it failed.
    // bTls12: TLS 1.2 at most (the last version with a renegotiation).
    // bResumes false: no session the client offers is resumed.
    static std::unique_ptr<CFakeTls> Accept(FTPSOCKET s, unsigned nTimeoutMs, bool bTls12 = false,
                                            bool bResumes = true);

    virtual ~CFakeTls() = default;
    // As SockSend and SockRecv; Recv waits for a record as the socket's receive time-out allows.
    virtual int Send(const void* pData, int nLength) = 0;
    virtual int Recv(void* pData, int nLength) = 0;
    // Decrypted bytes wait, whatever the socket shows.
    virtual bool Pending() const = 0;
    virtual void Shutdown() = 0;  // close_notify
    // Asks for a renegotiation (TLS 1.2: a hello request); the rest of it
    // happens in later receives.
    virtual bool Renegotiate() = 0;
};
