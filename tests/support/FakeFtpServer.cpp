/*
 * Plays a scripted FTP server on a thread of its own. The constructor listens and starts the
 * thread, which accepts a control connection, runs the steps in order against one session and then
 * records further commands until the client closes. The step builders in namespace fake call the
 * session to read commands, send replies and move data; a passive listener or a PORT or EPRT
 * argument has to come before the data connection is opened. The test and server threads share the
 * command list and the first failure under a mutex, and a stop flag that the waiting loops poll.
 */
#include "FakeFtpServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Length of one wait or sleep in the polling loops, after which they look at the stop flag again.
constexpr unsigned kSliceMs = 50;
constexpr unsigned kAcceptWaitMs = 60000;
constexpr unsigned kDrainWaitMs = 20000;

}  // namespace

// Listening starts before the constructor returns, so a client can connect at once even if the
// thread has not reached its accept yet. On failure no thread is started; Failure() gives the
// reason, and Finish and the destructor skip the join.
CFakeFtpServer::CFakeFtpServer(std::vector<Step> script, const char* pszListenAddr, std::uint16_t nListenPort)
    : m_script(std::move(script)), m_strListenAddr(pszListenAddr)
{
    plat::SSockAddr bound;
    if (!plat::ParseNumericAddress(pszListenAddr, nListenPort, &m_listenAddr)) {
        m_strFailure = "cannot read the listening address";
        return;
    }
    m_listen.Reset(plat::SockCreateTcp(m_listenAddr.eFamily));
    if (nListenPort != 0)
        plat::SockSetReuseAddr(m_listen.Get());  // the last run's closed connections may still hold the port
    if (!m_listen.IsValid() || !plat::SockBind(m_listen.Get(), m_listenAddr) ||
        !plat::SockListen(m_listen.Get(), 8) || !plat::SockGetLocalAddress(m_listen.Get(), &bound)) {
        m_strFailure = "cannot listen";
        return;
    }
    m_nPort = bound.nPort;
    m_listenAddr.nPort = 0;  // the data ports are the system's choice
    m_thread = std::thread([this] { Run(); });
}

CFakeFtpServer::~CFakeFtpServer()
{
    // Set before the join: a thread still waiting for a client then gives up after a slice instead
    // of the full 60 seconds.
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
}

std::string CFakeFtpServer::Address() const
{
    const bool bIpv6 = m_listenAddr.eFamily == plat::EAddrFamily::V6;
    // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" with port
    // 2121 gives "[::1]:2121".
    return (bIpv6 ? "[" + m_strListenAddr + "]" : m_strListenAddr) + ":" + std::to_string(m_nPort);
}

// Joins without setting the stop flag, so the rest of the script runs and the list is complete.
// Close the client first, or the join also waits for the drain in Run to time out.
std::vector<std::string> CFakeFtpServer::Finish()
{
    if (m_thread.joinable())
        m_thread.join();
    return Commands();
}

std::vector<std::string> CFakeFtpServer::Commands()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

std::string CFakeFtpServer::Failure()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strFailure;
}

void CFakeFtpServer::Run()
{
    CFakeSession session(*this, FTP_INVALID_SOCKET);
    session.AcceptControl();
    for (Step& step : m_script) {
        // A failure takes effect between steps: the step that reported it runs to its own end, the
        // later ones are skipped, and the drain below still records commands.
        if (m_bStop || !Failure().empty())
            break;
        step(session);
    }
    // Record whatever else the client sends, until it closes.
    const std::uint64_t nEnd = plat::MonotonicMs() + kDrainWaitMs;
    // The deadline is checked between commands only, so a read begun just before it can still wait
    // its own 20 seconds.
    while (!m_bStop && plat::MonotonicMs() < nEnd) {
        std::string strLine = session.ReadCommand(kDrainWaitMs);
        if (strLine.empty())
            break;
    }
}

// The deadline is looked at after each slice, so waits round up: 120 ms ends after about 150, and
// 0 still waits one slice. Any result but 0 counts as readable, so the caller's next socket call
// has to check for errors.
bool CFakeSession::WaitReadable(FTPSOCKET s, unsigned nTimeoutMs)
{
    const std::uint64_t nEnd = plat::MonotonicMs() + nTimeoutMs;
    while (!m_server.m_bStop) {
        if (plat::SockWaitReadable(s, static_cast<int>(kSliceMs)) != 0)
            return true;
        if (plat::MonotonicMs() >= nEnd)
            return false;
    }
    return false;
}

// Keeps the first reason only, as later failures often follow from it. It takes the mutex, so it
// must not be called with the mutex held.
void CFakeSession::Fail(const std::string& strWhy)
{
    std::lock_guard<std::mutex> lock(m_server.m_mutex);
    if (m_server.m_strFailure.empty())
        m_server.m_strFailure = strWhy;
}

void CFakeSession::AcceptControl()
{
    m_control.Close();
    if (!WaitReadable(m_server.m_listen.Get(), kAcceptWaitMs)) {
        Fail("no control connection");
        return;
    }
    m_control.Reset(plat::SockAccept(m_server.m_listen.Get(), nullptr));
    if (!m_control.IsValid())
        Fail("accept failed");
}

bool CFakeSession::ControlReadable(unsigned nTimeoutMs)
{
    // TLS may already hold bytes it has read from the socket; waiting on the socket alone could
    // then time out with data at hand.
    return (m_pControlTls && m_pControlTls->Pending()) || WaitReadable(m_control.Get(), nTimeoutMs);
}

bool CFakeSession::DataReadable(unsigned nTimeoutMs)
{
    return (m_pDataTls && m_pDataTls->Pending()) || WaitReadable(m_data.Get(), nTimeoutMs);
}

bool CFakeSession::StartControlTls(unsigned nTimeoutMs)
{
    m_pControlTls = CFakeTls::Accept(m_control.Get(), nTimeoutMs);
    return m_pControlTls != nullptr;
}

bool CFakeSession::AcceptDataTls(unsigned nTimeoutMs, bool bResumes)
{
    m_pDataTls = CFakeTls::Accept(m_data.Get(), nTimeoutMs, false, bResumes);
    return m_pDataTls != nullptr;
}

void CFakeSession::DataSendRaw(const std::string& strBytes)
{
    // Goes past m_pDataTls, so even on a protected connection these bytes leave unencrypted.
    plat::SockSend(m_data.Get(), strBytes.data(), static_cast<int>(strBytes.size()));
}

void CFakeSession::Send(const std::string& strBytes)
{
    std::size_t nPos = 0;
    while (nPos < strBytes.size()) {
        const int nLeft = static_cast<int>(strBytes.size() - nPos);
        int r = m_pControlTls ? m_pControlTls->Send(strBytes.data() + nPos, nLeft)
                              : plat::SockSend(m_control.Get(), strBytes.data() + nPos, nLeft);
        if (r <= 0)
            return;  // the client may have gone; the test judges what it saw
        // A send may take fewer bytes than offered; the loop offers the rest.
        nPos += static_cast<std::size_t>(r);
    }
}

// anAt holds ascending offsets into strBytes, not lengths: "220 Hi\r\n" cut at 3 and 7 goes out as
// "220", " Hi\r" and "\n". No offset may lie past the end, since substr would throw on the server
// thread.
void CFakeSession::SendSplit(const std::string& strBytes, const std::vector<std::size_t>& anAt, unsigned nPauseMs)
{
    std::size_t nFrom = 0;
    for (std::size_t nAt : anAt) {
        Send(strBytes.substr(nFrom, nAt - nFrom));
        Pause(nPauseMs);
        nFrom = nAt;
    }
    Send(strBytes.substr(nFrom));
}

void CFakeSession::SendBytewise(const std::string& strBytes)
{
    for (char c : strBytes) {
        Send(std::string(1, c));
        Pause(2);
    }
}

// Takes one byte at a time so that nothing after the newline is consumed; a TLS handshake that
// follows must find its bytes still in the socket. The time-out applies to each byte, and a line
// cut short by a time-out or close is neither returned nor recorded.
std::string CFakeSession::ReadCommand(unsigned nTimeoutMs)
{
    if (!m_control.IsValid())
        return std::string();
    std::string strLine;
    for (;;) {
        if (!ControlReadable(nTimeoutMs))
            return std::string();
        char c;
        if ((m_pControlTls ? m_pControlTls->Recv(&c, 1) : plat::SockRecv(m_control.Get(), &c, 1)) != 1)
            return std::string();
        if (c == '\n')
            break;
        strLine += c;
    }
    if (!strLine.empty() && strLine.back() == '\r')
        strLine.pop_back();
    // Kept for ConnectActive, which runs after further commands such as TYPE or RETR have been
    // read.
    if (strLine.compare(0, 5, "PORT ") == 0 || strLine.compare(0, 5, "EPRT ") == 0)
        m_strLastPort = strLine.substr(5);
    std::lock_guard<std::mutex> lock(m_server.m_mutex);
    m_server.m_commands.push_back(strLine);
    // An empty return means a time-out or a closed connection, so a blank line comes back as one
    // space, while the recorded command stays empty.
    return strLine.empty() ? std::string(" ") : strLine;
}

void CFakeSession::CloseControl()
{
    // The TLS object works on this socket, so it goes first.
    m_pControlTls.reset();
    m_control.Close();
}

// Ends early once the client closes. It peeks instead of reading, which leaves a command sent
// meanwhile for the next ReadCommand.
void CFakeSession::PauseWhileOpen(unsigned nMs)
{
    const std::uint64_t nEnd = plat::MonotonicMs() + nMs;
    while (!m_server.m_bStop && m_control.IsValid() && plat::MonotonicMs() < nEnd) {
        char c;
        // Readable with nothing to peek at: the client has closed.
        if (plat::SockWaitReadable(m_control.Get(), static_cast<int>(kSliceMs)) == 1 &&
            plat::SockPeek(m_control.Get(), &c, 1) <= 0)
            return;
        // Without this sleep the wait above would return at once for the unread command and the
        // loop would spin.
        if (plat::SockWaitReadable(m_control.Get(), 0) == 1)
            plat::SleepMs(kSliceMs);  // a command waits unread: not ours to take
    }
}

void CFakeSession::Pause(unsigned nMs)
{
    const std::uint64_t nEnd = plat::MonotonicMs() + nMs;
    // A pause under 50 ms sleeps in steps of its own length, so the 2 ms between the bytes of
    // SendBytewise do not grow to a slice.
    while (!m_server.m_bStop && plat::MonotonicMs() < nEnd)
        plat::SleepMs(nMs < kSliceMs ? nMs : kSliceMs);
}

// The listener is open before its port is announced, so the client may connect as soon as it reads
// the reply. m_listenAddr carries port 0, so the system picks the port and SockGetLocalAddress
// reads it back.
std::uint16_t CFakeSession::OpenPassiveListener()
{
    m_dataListen.Reset(plat::SockCreateTcp(m_server.m_listenAddr.eFamily));
    plat::SSockAddr bound;
    if (!plat::SockBind(m_dataListen.Get(), m_server.m_listenAddr) || !plat::SockListen(m_dataListen.Get(), 4) ||
        !plat::SockGetLocalAddress(m_dataListen.Get(), &bound))
        Fail("cannot open a passive data port");
    return bound.nPort;
}

bool CFakeSession::OpenData()
{
    // An open passive listener decides the mode. AcceptPassive closes it, or a later PORT would
    // still be served as passive.
    if (!(m_dataListen.IsValid() ? AcceptPassive() : ConnectActive()))
        return false;
    return !m_nDataReceiveBuffer || plat::SockSetReceiveBuffer(m_data.Get(), m_nDataReceiveBuffer);
}

std::string CFakeSession::OpenPassive(const char* pszAnnounce)
{
    std::uint16_t nPort = OpenPassiveListener();
    std::uint32_t nAddr = plat::InetAddr(m_server.m_strListenAddr.c_str());
    // pszAnnounce changes only the address shown in the reply; the listener stays on the server's
    // own address.
    std::uint32_t nShown = pszAnnounce ? plat::InetAddr(pszAnnounce) : nAddr;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&nShown);
    char ac[96];
    // The port goes out as high and low byte: 50000 becomes 195,80, as 195 * 256 + 80 = 50000.
    std::snprintf(ac, sizeof ac, "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u).\r\n", b[0], b[1], b[2], b[3],
                  nPort >> 8, nPort & 0xFF);
    return ac;
}

std::string CFakeSession::OpenExtendedPassive()
{
    return "229 Entering Extended Passive Mode (|||" + std::to_string(OpenPassiveListener()) + "|)\r\n";
}

bool CFakeSession::AcceptPassive(unsigned nTimeoutMs)
{
    // A time-out leaves the listener open for another try; after an accept it is closed, so one
    // listener serves one data connection.
    if (!WaitReadable(m_dataListen.Get(), nTimeoutMs))
        return false;
    m_data.Reset(plat::SockAccept(m_dataListen.Get(), nullptr));
    m_dataListen.Close();
    return m_data.IsValid();
}

bool CFakeSession::LastPortAddress(plat::SSockAddr* pAddr) const
{
    const std::string& str = m_strLastPort;
    if (!str.empty() && str[0] == '|') {
        // EPRT: |protocol|address|port|
        const std::size_t nAddr = str.find('|', 1), nPort = str.find('|', nAddr + 1);
        // Without a second bar, nAddr + 1 wraps to 0 and the next search finds the first bar, so
        // checking nPort alone would not do. In "|2|::1|5282|" the bars found are at 2 and 6, with
        // "::1" between them; the protocol field is not looked at.
        if (nAddr == std::string::npos || nPort == std::string::npos)
            return false;
        // strtoul stops at the closing bar. The range check comes before the cast, which would
        // turn 65536 into port 0.
        const unsigned long n = std::strtoul(str.c_str() + nPort + 1, nullptr, 10);
        return n <= 65535 && plat::ParseNumericAddress(str.substr(nAddr + 1, nPort - nAddr - 1).c_str(),
                                                        static_cast<std::uint16_t>(n), pAddr);
    }
    unsigned h1, h2, h3, h4, p1, p2;
    if (std::sscanf(str.c_str(), "%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
        return false;
    char acHost[32];
    std::snprintf(acHost, sizeof acHost, "%u.%u.%u.%u", h1, h2, h3, h4);
    return plat::ParseNumericAddress(acHost, static_cast<std::uint16_t>(p1 * 256 + p2), pAddr);
}

// Needs a PORT or EPRT read earlier by ReadCommand, and only its absence is recorded as a failure
// here; a refused connection just returns false. Binding first fixes the source address the client
// sees: the server's own, or pszFrom.
bool CFakeSession::ConnectActive(const char* pszFrom)
{
    plat::SSockAddr target, from = m_server.m_listenAddr;
    if (!LastPortAddress(&target)) {
        Fail("no PORT argument to connect to");
        return false;
    }
    if (pszFrom && !plat::ParseNumericAddress(pszFrom, 0, &from))
        return false;
    from.nPort = 0;
    plat::CSocket s(plat::SockCreateTcp(target.eFamily));
    if (!plat::SockBind(s.Get(), from) || !plat::SockConnect(s.Get(), target))
        return false;
    // Handed over only once connected, so a failed try leaves m_data as it was.
    m_data.Reset(s.Release());
    return true;
}

// Unlike Send, tells the caller when the connection broke. Transfer ignores the result, so a
// download the client aborts still gets its final reply.
bool CFakeSession::DataSend(const std::string& strBytes)
{
    std::size_t nPos = 0;
    while (nPos < strBytes.size()) {
        const int nLeft = static_cast<int>(strBytes.size() - nPos);
        int r = m_pDataTls ? m_pDataTls->Send(strBytes.data() + nPos, nLeft)
                           : plat::SockSend(m_data.Get(), strBytes.data() + nPos, nLeft);
        if (r <= 0)
            return false;
        nPos += static_cast<std::size_t>(r);
    }
    return true;
}

std::string CFakeSession::DataReceiveAll(unsigned nTimeoutMs, unsigned nPauseMs)
{
    if (!nPauseMs)
        return DataReceivePaced(65536, nullptr, nTimeoutMs);
    // The pause follows each read of at most 16384 bytes, so 1 MB takes at least 64 pauses.
    return DataReceivePaced(16384, [nPauseMs](std::size_t) { return nPauseMs; }, nTimeoutMs);
}

// Returns what has arrived when the client closes, a read fails or times out, or nLimit is
// reached. No read asks for more than the limit leaves: with pieces of 16384 and a limit of 20000,
// a full first read leaves 3616 for the second. fnPauseMs gets the total so far and may be empty.
std::string CFakeSession::DataReceivePaced(std::size_t nPiece, const std::function<unsigned(std::size_t)>& fnPauseMs,
                                           unsigned nTimeoutMs, std::size_t nLimit)
{
    std::string strAll;
    char ac[65536];
    const std::size_t nMost = nPiece < sizeof ac ? nPiece : sizeof ac;
    m_bDataCloseNotify = false;
    while (strAll.size() < nLimit && DataReadable(nTimeoutMs)) {
        const int nRead = static_cast<int>(nLimit - strAll.size() < nMost ? nLimit - strAll.size() : nMost);
        int r = m_pDataTls ? m_pDataTls->Recv(ac, nRead) : plat::SockRecv(m_data.Get(), ac, nRead);
        // True only when a TLS read returns 0; a plain close, an error or a time-out leaves it
        // false.
        m_bDataCloseNotify = r == 0 && m_pDataTls;
        if (r <= 0)
            break;
        strAll.append(ac, static_cast<std::size_t>(r));
        const unsigned nPauseMs = fnPauseMs ? fnPauseMs(strAll.size()) : 0;
        if (nPauseMs)
            Pause(nPauseMs);
    }
    return strAll;
}

void CFakeSession::CloseData()
{
    if (m_pDataTls)
        m_pDataTls->Shutdown();
    m_pDataTls.reset();
    m_data.Close();
}

// Leaves out the Shutdown that CloseData calls first, so a protected transfer is cut off instead
// of ended in order.
void CFakeSession::CutData()
{
    m_pDataTls.reset();
    m_data.Close();
}

namespace fake {

CFakeFtpServer::Step Send(std::string strBytes)
{
    // Captured by value, because the step runs later on the server thread, when the builder's
    // argument is gone.
    return [strBytes](CFakeSession& s) { s.Send(strBytes); };
}

CFakeFtpServer::Step Read(std::string strExpected)
{
    return [strExpected](CFakeSession& s) {
        std::string strGot = s.ReadCommand();
        // The whole line must match, case included; a time-out shows up as an empty string.
        if (strGot != strExpected)
            s.Fail("expected \"" + strExpected + "\", got \"" + strGot + "\"");
    };
}

CFakeFtpServer::Step Reply(std::string strExpected, std::string strReply)
{
    CFakeFtpServer::Step read = Read(strExpected);
    return [read, strReply](CFakeSession& s) {
        // A mismatch does not hold the reply back: the client still gets its answer, and the
        // script stops before the next step.
        read(s);
        s.Send(strReply);
    };
}

CFakeFtpServer::Step Answer(std::string strReply)
{
    return [strReply](CFakeSession& s) {
        // Accepts any command; ReadCommand records it, so the test can still check it in the
        // command list.
        s.ReadCommand();
        s.Send(strReply);
    };
}

CFakeFtpServer::Step Close()
{
    return [](CFakeSession& s) { s.CloseControl(); };
}

CFakeFtpServer::Step Pause(unsigned nMs)
{
    return [nMs](CFakeSession& s) { s.Pause(nMs); };
}

CFakeFtpServer::Step Do(std::function<void(CFakeSession&)> fn) { return fn; }

CFakeFtpServer::Step Passive(const char* pszAnnounce)
{
    // The text is copied, since the pointer may no longer be valid when the step runs; empty
    // stands for no address given.
    std::string strAnnounce = pszAnnounce ? pszAnnounce : "";
    return [strAnnounce](CFakeSession& s) {
        std::string strGot = s.ReadCommand();
        if (strGot != "PASV")
            s.Fail("expected PASV, got \"" + strGot + "\"");
        s.Send(s.OpenPassive(strAnnounce.empty() ? nullptr : strAnnounce.c_str()));
    };
}

CFakeFtpServer::Step ExtendedPassive()
{
    return [](CFakeSession& s) {
        std::string strGot = s.ReadCommand();
        if (strGot != "EPSV")
            s.Fail("expected EPSV, got \"" + strGot + "\"");
        s.Send(s.OpenExtendedPassive());
    };
}

CFakeFtpServer::Step ExtendedPort()
{
    return [](CFakeSession& s) {
        std::string strGot = s.ReadCommand();
        // Only the verb is checked here; ReadCommand has stored the address, and the connection is
        // made later by OpenData.
        if (strGot.compare(0, 5, "EPRT ") != 0)
            s.Fail("expected EPRT, got \"" + strGot + "\"");
        s.Send("200 EPRT command successful.\r\n");
    };
}

// pszType is the whole expected command line. The script wants it before PASV but after PORT, and
// a client that sends the two the other way round fails the step.
std::vector<CFakeFtpServer::Step> OpenDataSteps(bool bPassive, const char* pszType)
{
    if (!pszType)
        return {bPassive ? Passive() : Port()};
    if (bPassive)
        return {Reply(pszType, "200 Type set.\r\n"), Passive()};
    return {Port(), Reply(pszType, "200 Type set.\r\n")};
}

CFakeFtpServer::Step Port()
{
    return [](CFakeSession& s) {
        std::string strGot = s.ReadCommand();
        if (strGot.compare(0, 5, "PORT ") != 0)
            s.Fail("expected PORT, got \"" + strGot + "\"");
        s.Send("200 PORT command successful.\r\n");
    };
}

namespace {

// Reads the command, takes the data connection, sends the preliminary reply,
// moves the data and sends the final reply once the data connection is closed.
CFakeFtpServer::Step DataExchange(std::string strCommand, std::string strPreliminary, std::string strFinal,
                                  std::function<void(CFakeSession&)> moveData)
{
    CFakeFtpServer::Step read = Read(strCommand);
    return [=](CFakeSession& s) {
        read(s);
        // Runs before the preliminary reply, so the client must connect, or be listening, without
        // waiting for that reply.
        if (!s.OpenData()) {
            s.Fail("no data connection");
            return;
        }
        s.Send(strPreliminary);
        // The handshake follows the preliminary reply, as a client that starts TLS only after
        // reading it would otherwise never answer.
        if (s.DataProtected() && !s.AcceptDataTls()) {
            s.Fail("no TLS on the data connection");
            return;
        }
        moveData(s);
        // Closing marks the end of the data for a downloading client, so it comes before the final
        // reply.
        s.CloseData();
        s.Send(strFinal);
    };
}

}  // namespace

CFakeFtpServer::Step Transfer(std::string strCommand, std::string strData, std::string strPreliminary,
                              std::string strFinal)
{
    return DataExchange(strCommand, strPreliminary, strFinal, [strData](CFakeSession& s) { s.DataSend(strData); });
}

// *pReceived is written on the server thread; read it after Finish, whose join makes the write
// visible to the test.
CFakeFtpServer::Step Upload(std::string strCommand, std::shared_ptr<std::string> pReceived,
                            std::string strPreliminary, std::string strFinal)
{
    return DataExchange(strCommand, strPreliminary, strFinal,
                        [pReceived](CFakeSession& s) { *pReceived = s.DataReceiveAll(); });
}

}  // namespace fake
