// A proxy for the tests: SOCKS5 (with or without user and password), SOCKS4a
// or HTTP CONNECT on 127.0.0.1, which plays each step of its handshakes
// right, or commits one fault at one step of one connection, and then relays
// the connection to the server it was asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FtpProxyUrl.h"
#include "platform/Platform.h"

// The steps of a handshake the proxy answers: SOCKS5's method choice, its
// answer to the user and password, and the connect reply of each kind.
enum class EFakeProxyStep { Method, Login, Connect };

enum class EFakeProxyFault {
    None,
    Closed,    // the proxy closes the connection instead of answering
    Silence,   // it answers nothing, until the client goes or 12 seconds pass
    Garbage,   // it answers bytes that are no reply of its protocol
    Refusal,   // it refuses, as its protocol says
    Bytewise,  // the right answer, a byte at a time
};

class CFakeProxy {
public:
    // With bLogin a SOCKS5 proxy asks for user and password (and takes any);
    // the fault strikes at eStep of the nConnection-th connection (1 first).
    CFakeProxy(EFtpProxyKind eKind, bool bLogin = false, int nConnection = 0,
               EFakeProxyStep eStep = EFakeProxyStep::Connect, EFakeProxyFault fault = EFakeProxyFault::None);
    ~CFakeProxy();
    CFakeProxy(const CFakeProxy&) = delete;
    CFakeProxy& operator=(const CFakeProxy&) = delete;

    // The proxy URL for CFtpAPI::SetProxy.
    std::string Url() const;
    // The targets asked for so far, "HOST:PORT" as each request named it.
    std::vector<std::string> Targets();

private:
    void Run();
    void Serve(FTPSOCKET sClient, int nConnection);
    // The fault at this step of this connection, or None.
    EFakeProxyFault FaultAt(int nConnection, EFakeProxyStep eStep) const;

    EFtpProxyKind m_eKind;
    bool m_bLogin;
    int m_nConnection;
    EFakeProxyStep m_eStep;
    EFakeProxyFault m_fault;
    plat::CSocket m_listen;
    std::uint16_t m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_targets;
    std::vector<std::thread> m_sessions;  // Run's alone
    std::thread m_thread;
};
