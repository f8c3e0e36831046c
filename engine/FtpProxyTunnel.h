// The proxy's part of opening a connection: over a socket connected to the
// proxy, the handshake that asks it for the FTP server (FtpProxyHandshake.h
// builds and reads its messages), after which every byte on the socket is the
// server's. Below the channel: the reply reading and TLS never know it ran.
#pragma once

#include <cstdint>
#include <string>

#include "FtpProxyHandshake.h"
#include "FtpProxyUrl.h"
#include "platform/Platform.h"

enum class ETunnel {
    Open,     // the socket now carries the server's bytes, none of the proxy's left unread
    Failed,   // the proxy refused, answered what is no reply, closed, or fell silent
    Stopped,  // the stop event came while it waited
};

namespace ftpproxy {

// Runs the whole handshake over s (blocking or non-blocking, connected to
// the proxy). Each reply is waited for at most nStepMs after its request
// went out; pStop, where given, ends every wait within plat::kWaitSliceMs.
// Not a byte of what follows the proxy's last reply is taken from the socket.
// On Failed, *pstrReason says why in English, never with the password.
ETunnel OpenTunnel(FTPSOCKET s, const SFtpProxyUrl& proxy, const SProxyTarget& target, int nStepMs,
                   const plat::CManualResetEvent* pStop, std::string* pstrReason);

// The proxy as the log names it: its kind and address, no user, no password
// ("socks5://127.0.0.1:1080").
std::string ProxyDisplayName(const SFtpProxyUrl& proxy);

// Overwrites a secret's bytes before its memory goes back.
void WipeSecret(std::string& str);

}  // namespace ftpproxy
