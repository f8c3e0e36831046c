// The Schannel backend (tls_schannel.cpp) natively, against the scripted
// Schannel of sspi/: the record sequences a Windows Schannel produces and
// Wine's never does (TLS 1.3 tickets and key updates, empty records, a
// certificate request, a TLS 1.2 renegotiation), over a socket pair whose
// other end is the test, writing the server's side of the script.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/Tls.h"
#include "sspi/ScriptedSchannel.h"

using fakesspi::EProtection;
using fakesspi::Record;
using plat::CTlsClient;
using plat::ETlsError;

namespace {

constexpr int kWaitMs = 5000;  // for what must come: never reached when it does
constexpr const char* kpszHost = "localhost";

const std::string kstrCloseNotify("\x01\x00", 2);

// The server's side of one connection in the script's records.
class CServer {
public:
    explicit CServer(char cVersion) : m_e(cVersion == '3' ? EProtection::Tls13 : EProtection::Tls12) {}

    // A whole first handshake presenting strCert; bAskCertificate: with a
    // certificate request, which the client answers without one.
    CServer& Handshake(const std::string& strCert, bool bAskCertificate = false)
    {
        const char cVersion = m_e == EProtection::Tls13 ? '3' : '2';
        m_str += Hs(EProtection::None, std::string("S") + cVersion) + Hs(EProtection::None, "C" + strCert);
        if (bAskCertificate)
            m_str += Hs(EProtection::None, "Q");
        m_str += Hs(EProtection::None, "D") + Hs(EProtection::None, "F");
        return *this;
    }
    // A TLS 1.2 renegotiation the server asks for, presenting strCert;
    // cbMaxMessage: the stream sizes' largest message after it (0: as before).
    CServer& Renegotiation(const std::string& strCert, unsigned cbMaxMessage = 0)
    {
        HelloRequest();
        return RenegotiationFlight(strCert, cbMaxMessage);
    }
    CServer& HelloRequest() { return Add(Hs(m_e, "R")); }
    CServer& RenegotiationFlight(const std::string& strCert, unsigned cbMaxMessage = 0)
    {
        m_str += Hs(m_e, "S2") + Hs(m_e, "C" + strCert);
        if (cbMaxMessage)
            m_str += Hs(m_e, std::string("Z") + char(cbMaxMessage >> 8) + char(cbMaxMessage & 0xFF));
        return Add(Hs(m_e, "D") + Hs(m_e, "F"));
    }
    CServer& Ticket() { return Add(Hs(m_e, "T")); }
    CServer& KeyUpdate(bool bRequested) { return Add(Hs(m_e, std::string("K") + char(bRequested ? 1 : 0))); }
    CServer& Data(const std::string& str) { return Add(Record(fakesspi::kbAppData, str, m_e)); }
    CServer& CloseNotify() { return Add(Record(fakesspi::kbAlert, kstrCloseNotify, m_e)); }

    const std::string& Bytes() const { return m_str; }
    // The client's record as this server receives it.
    std::string ClientRecord(unsigned char bType, const std::string& str) const { return Record(bType, str, m_e); }

private:
    static std::string Hs(EProtection e, const std::string& str) { return Record(fakesspi::kbHandshake, str, e); }
    CServer& Add(const std::string& str)
    {
        m_str += str;
        return *this;
    }

    EProtection m_e;
    std::string m_str;
};

// A connected socket pair: the client's end, and the test's as the server.
class CPair {
public:
    CPair()
    {
        int afd[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, afd), 0);
        m_fdClient = afd[0];
        m_fdServer = afd[1];
    }
    ~CPair()
    {
        ::close(m_fdClient);
        ::close(m_fdServer);
    }
    CPair(const CPair&) = delete;
    CPair& operator=(const CPair&) = delete;

    FTPSOCKET Client() const { return static_cast<FTPSOCKET>(m_fdClient); }
    void Write(const std::string& str) const
    {
        std::size_t cbDone = 0;
        while (cbDone < str.size()) {
            const ssize_t r = ::send(m_fdServer, str.data() + cbDone, str.size() - cbDone, MSG_NOSIGNAL);
            ASSERT_GT(r, 0);
            cbDone += static_cast<std::size_t>(r);
        }
    }
    // The server's TCP end, without close_notify unless the script sent one.
    void Close() const { ::shutdown(m_fdServer, SHUT_WR); }
    // What the client has sent so far.
    std::string Sent() const
    {
        std::string str;
        char ab[4096];
        for (;;) {
            const ssize_t r = ::recv(m_fdServer, ab, sizeof ab, MSG_DONTWAIT);
            if (r <= 0)
                return str;
            str.append(ab, static_cast<std::size_t>(r));
        }
    }

private:
    int m_fdClient = -1, m_fdServer = -1;
};

std::array<std::uint8_t, plat::kTlsPinSize> Pin(const std::string& strCert) { return fakesspi::Digest(strCert); }

// Everything Recv gives until it gives no more: the text, and the last result
// (0: close_notify, -1: see LastError).
struct SRead {
    std::string str;
    int nLast = 0;
};

SRead ReadAll(CTlsClient& client, int nTimeoutMs = kWaitMs)
{
    SRead read;
    char ab[7];  // small, so that records are taken in parts too
    for (;;) {
        read.nLast = client.Recv(ab, sizeof ab, nTimeoutMs);
        if (read.nLast <= 0)
            return read;
        read.str.append(ab, static_cast<std::size_t>(read.nLast));
    }
}

// What one Recv gives, up to cb bytes.
std::string ReadSome(CTlsClient& client, std::size_t cb, int nTimeoutMs = kWaitMs)
{
    std::vector<char> v(cb);
    const int r = client.Recv(v.data(), static_cast<int>(cb), nTimeoutMs);
    return r > 0 ? std::string(v.data(), static_cast<std::size_t>(r)) : std::string();
}

class SchannelScript : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Every context and every buffer the stand-in gave out was given back.
        EXPECT_EQ(fakesspi::LiveContexts(), 0);
        EXPECT_EQ(fakesspi::LiveAllocations(), 0);
    }
};

// TLS 1.3 servers send session tickets right after the handshake: the data
// behind them (an implicit-TLS greeting) is there at once, and a close behind
// the close_notify loses nothing.
TEST_F(SchannelScript, TicketsBeforeTheGreetingAndBeforeTheEnd)
{
    CPair pair;
    CServer server('3');
    server.Handshake("cert-A").Ticket().Ticket().Data("220 ready\r\n");
    pair.Write(server.Bytes());
    auto abPin = Pin("cert-A");
    CTlsClient client;
    ASSERT_EQ(client.Handshake(pair.Client(), kpszHost, abPin.data(), nullptr, kWaitMs), ETlsError::None);
    EXPECT_TRUE(client.HasBufferedData());
    EXPECT_EQ(ReadSome(client, 100, 0), "220 ready\r\n");

    CServer rest('3');
    rest.Ticket().Data("drwx a\r\n").Data("-rw- b\r\n").CloseNotify();
    pair.Write(rest.Bytes());
    pair.Close();
    SRead read = ReadAll(client);
    EXPECT_EQ(read.str, "drwx a\r\n-rw- b\r\n");
    EXPECT_EQ(read.nLast, 0);
}

// Records that yield no plaintext, then data, all in one receive: the data
// is there without a wait.
TEST_F(SchannelScript, RecordsWithoutPlaintextBeforeData)
{
    struct SCase {
        const char* pszName;
        char cVersion;
        void (*pfnBefore)(CServer&);
    };
    const SCase acases[] = {
        {"empty record, TLS 1.2", '2', [](CServer& s) { s.Data(""); }},
        {"empty record, TLS 1.3", '3', [](CServer& s) { s.Data(""); }},
        {"empty records and a ticket", '3', [](CServer& s) { s.Data("").Ticket().Data("").Data(""); }},
        {"key update", '3', [](CServer& s) { s.KeyUpdate(false); }},
        {"key update requested", '3', [](CServer& s) { s.KeyUpdate(true); }},
    };
    for (const SCase& c : acases) {
        SCOPED_TRACE(c.pszName);
        CPair pair;
        CServer server(c.cVersion);
        server.Handshake("cert-A");
        pair.Write(server.Bytes());
        auto abPin = Pin("cert-A");
        CTlsClient client;
        ASSERT_EQ(client.Handshake(pair.Client(), kpszHost, abPin.data(), nullptr, kWaitMs), ETlsError::None);
        pair.Sent();

        CServer rest(c.cVersion);
        c.pfnBefore(rest);
        rest.Data("150 go\r\n");
        pair.Write(rest.Bytes());
        EXPECT_EQ(ReadSome(client, 100, 2000), "150 go\r\n");
        EXPECT_FALSE(client.HasBufferedData());
        const bool bAnswers = std::strcmp(c.pszName, "key update requested") == 0;
        EXPECT_EQ(pair.Sent(), bAnswers ? server.ClientRecord(fakesspi::kbHandshake, "c-keyupdate") : "");
    }
}

// A server that asks for an optional client certificate: the client goes on
// with the same input and answers without one.
TEST_F(SchannelScript, CertificateRequestDuringTheHandshake)
{
    for (char cVersion : {'2', '3'}) {
        SCOPED_TRACE(cVersion);
        CPair pair;
        CServer server(cVersion);
        server.Handshake("cert-A", true).Data("220 ready\r\n");
        pair.Write(server.Bytes());
        auto abPin = Pin("cert-A");
        CTlsClient client;
        ASSERT_EQ(client.Handshake(pair.Client(), kpszHost, abPin.data(), nullptr, 2000), ETlsError::None);
        EXPECT_EQ(ReadSome(client, 100, 0), "220 ready\r\n");
    }
}

// A TLS 1.2 renegotiation may present another certificate: it is refused
// (what the client accepted was the first one), and nothing behind it is
// given. The same certificate again goes on.
TEST_F(SchannelScript, RenegotiationPresentingAnotherCertificate)
{
    enum class EMode { Pin, Chain, DataConnection };
    struct SCase {
        const char* pszName;
        EMode eMode;
        const char* pszFirst;
        const char* pszAfter;
        bool bAccepted;
    };
    const SCase acases[] = {
        {"pinned, same certificate", EMode::Pin, "cert-A", "cert-A", true},
        {"pinned, another certificate", EMode::Pin, "cert-A", "cert-B", false},
        {"trusted chain, another trusted certificate", EMode::Chain, "trusted:A", "trusted:B", false},
        {"trusted chain, same certificate", EMode::Chain, "trusted:A", "trusted:A", true},
        {"data connection, another certificate", EMode::DataConnection, "cert-A", "cert-B", false},
        {"data connection, same certificate", EMode::DataConnection, "cert-A", "cert-A", true},
    };
    for (const SCase& c : acases) {
        SCOPED_TRACE(c.pszName);
        auto abPin = Pin(c.pszFirst);
        CPair pairControl;
        CTlsClient control;
        if (c.eMode == EMode::DataConnection) {
            CServer server('2');
            server.Handshake(c.pszFirst);
            pairControl.Write(server.Bytes());
            ASSERT_EQ(control.Handshake(pairControl.Client(), kpszHost, abPin.data(), nullptr, kWaitMs),
                      ETlsError::None);
        }
        CPair pair;
        CServer server('2');
        server.Handshake(c.pszFirst).Data("before ").Renegotiation(c.pszAfter).Data("after");
        pair.Write(server.Bytes());
        pair.Close();
        CTlsClient client;
        const std::uint8_t* pabPin = c.eMode == EMode::Pin ? abPin.data() : nullptr;
        const CTlsClient* pResume = c.eMode == EMode::DataConnection ? &control : nullptr;
        ASSERT_EQ(client.Handshake(pair.Client(), kpszHost, pabPin, pResume, kWaitMs), ETlsError::None);
        SRead read = ReadAll(client);
        EXPECT_EQ(read.str, c.bAccepted ? "before after" : "before ");
        EXPECT_EQ(read.nLast, -1);  // the TCP end came without close_notify
        EXPECT_EQ(client.LastError(), c.bAccepted ? ETlsError::Closed : ETlsError::Untrusted);
        if (!c.bAccepted) {
            EXPECT_EQ(client.Send("x", 1, 0), -1);
        }
    }
}

// After a renegotiation the records sent are no larger than its stream sizes say.
TEST_F(SchannelScript, RenegotiationChangesTheStreamSizes)
{
    CPair pair;
    CServer server('2');
    server.Handshake("cert-A").Renegotiation("cert-A", 1024).Data("200 ok\r\n");
    pair.Write(server.Bytes());
    auto abPin = Pin("cert-A");
    CTlsClient client;
    ASSERT_EQ(client.Handshake(pair.Client(), kpszHost, abPin.data(), nullptr, kWaitMs), ETlsError::None);
    EXPECT_EQ(ReadSome(client, 100), "200 ok\r\n");
    const std::string strData(5000, 'u');
    EXPECT_EQ(client.Send(strData.data(), static_cast<int>(strData.size()), kWaitMs), 5000);
    std::string strSent = pair.Sent();
    // c-hello and c-finish of the handshake and of the renegotiation, then
    // the data in records of 1024 bytes at most.
    const std::string strRenegotiation = Record(fakesspi::kbHandshake, "c-hello", EProtection::None) +
                                         Record(fakesspi::kbHandshake, "c-finish", EProtection::None) +
                                         server.ClientRecord(fakesspi::kbHandshake, "c-hello") +
                                         server.ClientRecord(fakesspi::kbHandshake, "c-finish");
    ASSERT_EQ(strSent.compare(0, strRenegotiation.size(), strRenegotiation), 0);
    std::size_t nPos = strRenegotiation.size(), cbData = 0;
    while (nPos + fakesspi::kcbHeader <= strSent.size()) {
        const std::size_t cbBody = (std::size_t(static_cast<unsigned char>(strSent[nPos + 3])) << 8) |
                                   static_cast<unsigned char>(strSent[nPos + 4]);
        EXPECT_LE(cbBody, 1024 + fakesspi::kcbTrailer);
        cbData += cbBody - fakesspi::kcbTrailer;
        nPos += fakesspi::kcbHeader + cbBody;
    }
    EXPECT_EQ(nPos, strSent.size());
    EXPECT_EQ(cbData, strData.size());
}

// The caller's time bounds the whole call: a renegotiation the server starts
// and does not go on with takes no more of a call than it was given, and the
// connection goes on when the server does.
TEST_F(SchannelScript, RenegotiationWithinTheCallersTime)
{
    CPair pair;
    CServer server('2');
    server.Handshake("cert-A").HelloRequest();
    pair.Write(server.Bytes());
    auto abPin = Pin("cert-A");
    CTlsClient client;
    const auto tStart = std::chrono::steady_clock::now();
    ASSERT_EQ(client.Handshake(pair.Client(), kpszHost, abPin.data(), nullptr, 300), ETlsError::None);
    char ab[16];
    EXPECT_EQ(client.Recv(ab, sizeof ab, 300), -1);
    EXPECT_EQ(client.LastError(), ETlsError::TimedOut);
    // Well short of a fresh wait of its own (10 s) for the server's answer.
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(5));

    CServer rest('2');
    rest.RenegotiationFlight("cert-A").Data("late");
    pair.Write(rest.Bytes());
    EXPECT_EQ(ReadSome(client, 16), "late");
}

// A server that never stops sending records without plaintext does not keep
// a call past its time.
TEST_F(SchannelScript, EndlessEmptyRecordsWithinTheCallersTime)
{
    CPair pair;
    CServer server('3');
    server.Handshake("cert-A");
    pair.Write(server.Bytes());
    auto abPin = Pin("cert-A");
    CTlsClient client;
    ASSERT_EQ(client.Handshake(pair.Client(), kpszHost, abPin.data(), nullptr, kWaitMs), ETlsError::None);
    std::atomic<bool> bStop(false), bDone(false);
    std::thread writer([&] {
        CServer empties('3');
        for (int i = 0; i < 1000; ++i)
            empties.Data("");
        // Bounded all the same, so that a client that never returns fails rather than hangs.
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (!bStop && std::chrono::steady_clock::now() < tEnd)
            pair.Write(empties.Bytes());
        bDone = true;
    });
    const auto tStart = std::chrono::steady_clock::now();
    char ab[16];
    EXPECT_EQ(client.Recv(ab, sizeof ab, 300), -1);
    EXPECT_EQ(client.LastError(), ETlsError::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(4));
    bStop = true;
    // Takes what the writer still sends, so that it sees the stop.
    while (!bDone) {
        char abDrain[65536];
        ::recv(static_cast<int>(pair.Client()), abDrain, sizeof abDrain, MSG_DONTWAIT);
    }
    writer.join();
}

// Every script again with its bytes cut in two at every place, and once
// byte by byte: what the client makes of them is the same.
TEST_F(SchannelScript, RecordsSplitAtEveryByte)
{
    struct SCase {
        const char* pszName;
        CServer server;
        std::string strExpected;
    };
    std::vector<SCase> vcases;
    {
        CServer s('3');
        s.Handshake("cert-A").Ticket().Ticket().Data("220 ready\r\n");
        s.Data("").KeyUpdate(true).Data("list").CloseNotify();
        vcases.push_back({"TLS 1.3 tickets, greeting, key update, close_notify", s, "220 ready\r\nlist"});
    }
    {
        CServer s('2');
        s.Handshake("cert-A", true).Data("220 ").Renegotiation("cert-A").Data("").Data("ready").CloseNotify();
        vcases.push_back({"TLS 1.2 certificate request, renegotiation, close_notify", s, "220 ready"});
    }
    auto abPin = Pin("cert-A");
    auto run = [&](const SCase& c, const std::vector<std::size_t>& vnCuts) {
        CPair pair;
        const std::string& str = c.server.Bytes();
        std::thread writer([&] {
            std::size_t nPos = 0;
            for (std::size_t nCut : vnCuts) {
                pair.Write(str.substr(nPos, nCut - nPos));
                nPos = nCut;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            pair.Write(str.substr(nPos));
            pair.Close();
        });
        CTlsClient client;
        ETlsError e = client.Handshake(pair.Client(), kpszHost, abPin.data(), nullptr, kWaitMs);
        SRead read = ReadAll(client);
        writer.join();
        return e == ETlsError::None && read.str == c.strExpected && read.nLast == 0;
    };
    for (const SCase& c : vcases) {
        SCOPED_TRACE(c.pszName);
        const std::size_t cb = c.server.Bytes().size();
        for (std::size_t nCut = 1; nCut < cb; ++nCut)
            EXPECT_TRUE(run(c, {nCut})) << "cut at " << nCut << " of " << cb;
        std::vector<std::size_t> vnEvery;
        for (std::size_t n = 1; n < cb; ++n)
            vnEvery.push_back(n);
        EXPECT_TRUE(run(c, vnEvery)) << "byte by byte";
    }
}

// A cut of the TCP connection, before close_notify, loses none of the whole
// records before it and is told apart from the end.
TEST_F(SchannelScript, CloseAfterBufferedRecords)
{
    for (char cVersion : {'2', '3'}) {
        SCOPED_TRACE(cVersion);
        CPair pair;
        CServer server(cVersion);
        server.Handshake("cert-A").Data("").Data("").Data("part one ").Data("").Data("").Data("part two");
        std::string str = server.Bytes();
        CServer cut(cVersion);
        cut.Data("never whole");
        str += cut.Bytes().substr(0, 8);
        pair.Write(str);
        pair.Close();
        auto abPin = Pin("cert-A");
        CTlsClient client;
        ASSERT_EQ(client.Handshake(pair.Client(), kpszHost, abPin.data(), nullptr, kWaitMs), ETlsError::None);
        SRead read = ReadAll(client);
        EXPECT_EQ(read.str, "part one part two");
        EXPECT_EQ(read.nLast, -1);
        EXPECT_EQ(client.LastError(), ETlsError::Closed);
    }
}

}  // namespace
