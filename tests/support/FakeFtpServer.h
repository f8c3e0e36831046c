// A scriptable FTP server for the tests: it plays exact reply bytes, controls
// how they are segmented, falls silent or closes when told, drives data
// connections in both modes, and records every command line it receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeTls.h"
#include "platform/Platform.h"

class CFakeSession;

class CFakeFtpServer {
public:
    using Step = std::function<void(CFakeSession&)>;

    // Listens on 127.0.0.1 (or pszListenAddr, IPv4 or IPv6) at a free port;
    // the script runs on the server's own thread once the first control
    // connection arrives.
    // A port may be asked for; see Failure() for whether it could be had.
    explicit CFakeFtpServer(std::vector<Step> script, const char* pszListenAddr = "127.0.0.1",
                            std::uint16_t nListenPort = 0);
    ~CFakeFtpServer();

    // "127.0.0.1:PORT" or "[::1]:PORT", for CFtpAPI::Connect.
    std::string Address() const;
    std::uint16_t Port() const { return m_nPort; }

    // Waits until the script has run and the client has closed the control
    // connection (or a drain time-out passed), then gives every command line
    // received, without its CR LF.
    std::vector<std::string> Finish();
    // The command lines received so far.
    std::vector<std::string> Commands();
    // Empty when every step went as scripted, else what went wrong.
    std::string Failure();

private:
    friend class CFakeSession;
    void Run();

    std::vector<Step> m_script;
    plat::CSocket m_listen;
    std::string m_strListenAddr;
    plat::SSockAddr m_listenAddr;
    std::uint16_t m_nPort = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::string m_strFailure;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// What a script step can do. Every wait is bounded and ends early when the
// server is stopped.
class CFakeSession {
public:
    CFakeSession(CFakeFtpServer& server, FTPSOCKET sControl) : m_server(server), m_control(sControl) {}

    // Control connection.
    void Send(const std::string& strBytes);
    void SendBytewise(const std::string& strBytes);
    // Sends the bytes in pieces split at the given offsets, pausing between them.
    void SendSplit(const std::string& strBytes, const std::vector<std::size_t>& anAt, unsigned nPauseMs = 50);
    // Reads one command line (recorded); empty when the client closed or nothing came.
    std::string ReadCommand(unsigned nTimeoutMs = 30000);
    void CloseControl();
    void AcceptControl();  // takes the next control connection on the listening socket
    void Pause(unsigned nMs);
    // Falls silent for up to nMs, or until the client closes the control connection.
    void PauseWhileOpen(unsigned nMs);
    void Fail(const std::string& strWhy);

    // TLS (where CFakeTls is available): the server's handshake on the
    // control connection, after a 234; and from then on on every data
    // connection, by AcceptDataTls, once protection is on (after PROT P).
    bool StartControlTls(unsigned nTimeoutMs = 15000);
    void ProtectData() { m_bProtectData = true; }
    bool DataProtected() const { return m_bProtectData; }
    // bResumes false: the client's session is never resumed (a context of its own).
    bool AcceptDataTls(unsigned nTimeoutMs = 15000, bool bResumes = true);
    // Writes raw bytes on the data connection, under any TLS.
    void DataSendRaw(const std::string& strBytes);
    // The last DataReceiveAll ended with the client's close_notify.
    bool DataEndedWithCloseNotify() const { return m_bDataCloseNotify; }

    // Data connections.
    // Opens a listening data socket and gives the 227 reply that announces it.
    std::string OpenPassive(const char* pszAnnounce = nullptr);
    // Opens a listening data socket and gives the 229 reply that announces it.
    std::string OpenExtendedPassive();
    // Opens a listening data socket and gives its port, for replies of other shapes.
    std::uint16_t OpenPassiveListener();
    // Takes the data connection of a transfer: accepts it after PASV or EPSV,
    // or connects to the PORT or EPRT address otherwise.
    bool OpenData();
    bool AcceptPassive(unsigned nTimeoutMs = 15000);
    // Connects to the address of the last PORT or EPRT command, from pszFrom
    // (the server's own address when null).
    bool ConnectActive(const char* pszFrom = nullptr);
    // False when the client closed or the send failed.
    bool DataSend(const std::string& strBytes);
    // Receives until the client closes; with nPauseMs, slowly, a little at a time.
    std::string DataReceiveAll(unsigned nTimeoutMs = 30000, unsigned nPauseMs = 0);
    // Receives until the client closes, at most nPiece bytes at a time, each
    // receive followed by the pause fnPauseMs gives for the count so far.
    // With nLimit, it stops once it has that many bytes (and leaves the rest unread).
    std::string DataReceivePaced(std::size_t nPiece, const std::function<unsigned(std::size_t)>& fnPauseMs,
                                 unsigned nTimeoutMs = 30000, std::size_t nLimit = SIZE_MAX);
    void CloseData();
    // Gives each data connection taken from now on a receive buffer of
    // about nBytes, so that little more than that waits unread in it.
    void LimitDataReceiveBuffer(int nBytes) { m_nDataReceiveBuffer = nBytes; }
    // Closes the data connection with no close_notify, as a cut on the way would.
    void CutData();
    // The argument of the last PORT or EPRT command.
    const std::string& LastPortArgument() const { return m_strLastPort; }
    // The address and port of that argument; false when it cannot be read.
    bool LastPortAddress(plat::SSockAddr* pAddr) const;

private:
    bool WaitReadable(FTPSOCKET s, unsigned nTimeoutMs);
    bool ControlReadable(unsigned nTimeoutMs);
    bool DataReadable(unsigned nTimeoutMs);

    CFakeFtpServer& m_server;
    plat::CSocket m_control;
    plat::CSocket m_dataListen;
    plat::CSocket m_data;
    std::string m_strLastPort;
    std::unique_ptr<CFakeTls> m_pControlTls;
    std::unique_ptr<CFakeTls> m_pDataTls;
    bool m_bProtectData = false;
    bool m_bDataCloseNotify = false;
    int m_nDataReceiveBuffer = 0;
};

// What the system reports of a socket's receive queue (Linux: twice what was
// asked, for its bookkeeping); -1 when it does not tell (TestOs_posix.cpp,
// TestOs_win32.cpp).
int ReadSocketReceiveBuffer(FTPSOCKET s);

// Script steps for the common cases.
namespace fake {
CFakeFtpServer::Step Send(std::string strBytes);
// Reads one command, checks it is strExpected, and answers with strReply.
CFakeFtpServer::Step Reply(std::string strExpected, std::string strReply);
// Reads one command without answering it.
CFakeFtpServer::Step Read(std::string strExpected);
// Reads whatever command comes and answers with strReply.
CFakeFtpServer::Step Answer(std::string strReply);
CFakeFtpServer::Step Close();
CFakeFtpServer::Step Pause(unsigned nMs);
CFakeFtpServer::Step Do(std::function<void(CFakeSession&)> fn);
// Reads PASV and announces a passive data port (at pszAnnounce, if given).
CFakeFtpServer::Step Passive(const char* pszAnnounce = nullptr);
// Reads EPSV and announces a passive data port in a 229 reply.
CFakeFtpServer::Step ExtendedPassive();
// Reads a PORT command and accepts it.
CFakeFtpServer::Step Port();
// Reads an EPRT command and accepts it.
CFakeFtpServer::Step ExtendedPort();
// What opens an IPv4 data connection of type pszType ("TYPE A N", "TYPE I"):
// TYPE then PASV in passive mode, PORT then TYPE in active mode. A null
// pszType: the type in force already, no TYPE.
std::vector<CFakeFtpServer::Step> OpenDataSteps(bool bPassive, const char* pszType);
// Reads the transfer command strCommand, takes the data connection, and
// sends strPreliminary, the data, and strFinal once the data connection is closed.
CFakeFtpServer::Step Transfer(std::string strCommand, std::string strData,
                              std::string strPreliminary = "150 Here it comes.\r\n",
                              std::string strFinal = "226 Done.\r\n");
// Reads the upload command strCommand, takes the data connection, sends
// strPreliminary, receives everything into *pReceived and sends strFinal.
CFakeFtpServer::Step Upload(std::string strCommand, std::shared_ptr<std::string> pReceived,
                            std::string strPreliminary = "150 Ok to send data.\r\n",
                            std::string strFinal = "226 Transfer complete.\r\n");
}  // namespace fake
