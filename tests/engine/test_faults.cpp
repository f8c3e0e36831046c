// The fault matrix: every engine operation that talks to the server, every
// step of its exchange, every fault a broken or hostile server can commit.
// Each case is generated from the tables below and checked for the result
// code, pnRes, the control connection afterwards, the sockets left open,
// the local file of a download, and the time it took.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "EngineTestUtil.h"
#include "FakeProxy.h"
#include "RealServerTest.h"
#include "platform/Tls.h"

namespace {

// ---- The server's side ---------------------------------------------------

// The cuts end a data connection without close_notify (over TLS: at once,
// after whole records, or inside a record) and then report 226. A session
// refusal takes a data connection's handshake without resuming the session
// offered, then ends it with close_notify and answers 522; and then, as
// vsftpd does, may end the session too.
enum class EFault {
    Closed, Silence, NotANumber, Long, Refusal, Bytewise, CutEmpty, CutAtRecord, CutInRecord, SessionRefused,
    SessionRefusedEnds
};
const EFault kFaults[] = {EFault::Closed,         EFault::Silence,           EFault::NotANumber, EFault::Long,
                          EFault::Refusal,        EFault::Bytewise,          EFault::CutEmpty,   EFault::CutAtRecord,
                          EFault::CutInRecord,    EFault::SessionRefused,    EFault::SessionRefusedEnds};

bool IsSessionRefusal(EFault f) { return f == EFault::SessionRefused || f == EFault::SessionRefusedEnds; }

bool IsCut(EFault f) { return f == EFault::CutEmpty || f == EFault::CutAtRecord || f == EFault::CutInRecord; }

const char* FaultName(EFault f)
{
    switch (f) {
    case EFault::Closed: return "closed";
    case EFault::Silence: return "silence";
    case EFault::NotANumber: return "not-a-number";
    case EFault::Long: return "1024-no-eol";
    case EFault::Refusal: return "refusal";
    case EFault::Bytewise: return "bytewise";
    case EFault::CutEmpty: return "cut-0";
    case EFault::CutAtRecord: return "cut-at-record";
    case EFault::CutInRecord: return "cut-in-record";
    case EFault::SessionRefused: return "session-refused";
    case EFault::SessionRefusedEnds: return "session-refused-ends";
    }
    return "?";
}

// Where in an exchange a fault strikes.
// Handshake: the TLS handshake that follows a 234 to AUTH TLS, or the
// preliminary reply on a protected data connection. Drain: an upload's end,
// when the client has sent its last byte and the server has yet to read the
// last of them (kDrainUpload bytes, all but kDrainTail of them read). Proxy:
// a proxy's answer in the handshake of a connection (the step's word names
// the answer: "method", "login", "connect"; its occurrence the connection, 1
// the control connection, 2 the first data connection).
enum class EPhase { Reply, Preliminary, Accept, Chunk, Final, Handshake, Drain, Proxy };

const char* PhaseName(EPhase p)
{
    switch (p) {
    case EPhase::Reply: return "reply";
    case EPhase::Preliminary: return "preliminary";
    case EPhase::Accept: return "accept";
    case EPhase::Chunk: return "chunk";
    case EPhase::Final: return "final";
    case EPhase::Handshake: return "handshake";
    case EPhase::Drain: return "drain";
    case EPhase::Proxy: return "proxy";
    }
    return "?";
}

// What a step is to its operation: its own, or part of a download's size
// query (the SIZE exchange, or a listing of the fallback after it).
enum class ERole { Own, SizeCommand, SizeListing };

struct SStep {
    std::string strWord;  // the command word ("" for the greeting)
    int nOccurrence;      // 1 for the first time the operation sends it
    EPhase phase;
    ERole role = ERole::Own;
};

const std::string kListing = "-rw-r--r--    1 ftp      ftp         20000 Mar 15 10:30 f\r\n";
const std::string kFileData = PatternBytes(20000, 3);
const std::string kNormalFinal = "226 Done.\r\n";
const std::size_t kDrainUpload = 1u << 20;
const std::size_t kDrainTail = 256u << 10;
// What the server's data socket holds unread in the drain cases, about.
const int kDrainServerBuffer = 32768;

// What a data connection carries for the command: a listing line for the
// listings, the file's bytes otherwise.
const std::string& DataFor(const std::string& strWord)
{
    return strWord == "LIST" || strWord == "MLSD" ? kListing : kFileData;
}

std::string NormalReply(const std::string& strWord)
{
    static const std::map<std::string, std::string> replies = {
        {"", "220 ready\r\n"},          {"USER", "331 Password please.\r\n"}, {"PASS", "230 Logged in.\r\n"},
        {"CWD", "250 Changed.\r\n"},    {"PWD", "257 \"/home\" is cwd\r\n"},  {"MKD", "257 \"d\" created\r\n"},
        {"RMD", "250 Removed.\r\n"},    {"DELE", "250 Deleted.\r\n"},         {"RNFR", "350 Go on.\r\n"},
        {"RNTO", "250 Renamed.\r\n"},   {"NOOP", "200 Fine.\r\n"},            {"QUIT", "221 Bye.\r\n"},
        {"TYPE", "200 Type set.\r\n"},  {"PORT", "200 Port set.\r\n"},        {"LIST", "150 Listing.\r\n"},
        {"EPRT", "200 Port set.\r\n"},  {"MLSD", "150 Listing.\r\n"},
        {"RETR", "150 Sending.\r\n"},   {"STOR", "150 Receiving.\r\n"}, {"SIZE", "213 20000\r\n"},
        {"AUTH", "234 Go ahead.\r\n"},  {"PBSZ", "200 PBSZ=0\r\n"},         {"PROT", "200 Protection set.\r\n"},
    };
    auto it = replies.find(strWord);
    return it == replies.end() ? "502 What?\r\n" : it->second;
}

// The text a fault puts where a reply belongs.
std::string FaultText(EFault f, const std::string& strNormal)
{
    switch (f) {
    case EFault::NotANumber: return "Hello there\r\n";
    case EFault::Long: return "999 " + std::string(1020, 'x');
    case EFault::Refusal: return "550 Refused.\r\n";
    default: return strNormal;
    }
}

// A server that answers by command, committing one fault at one step.
class CFaultyServer {
public:
    // bKnowsSize: SIZE is answered with the size, else as an unknown command.
    // bAnnouncesSize: a 150 to RETR carries the size.
    CFaultyServer(const SStep& at, EFault fault, std::shared_ptr<std::string> pUploaded, bool bKnowsSize,
                  bool bAnnouncesSize, const char* pszListen)
        : m_at(at), m_fault(fault), m_pUploaded(std::move(pUploaded)), m_bKnowsSize(bKnowsSize),
          m_bAnnouncesSize(bAnnouncesSize), m_srv({fake::Do([this](CFakeSession& s) { Serve(s); })}, pszListen)
    {
    }
    std::string Address() const { return m_srv.Address(); }
    void Finish() { m_srv.Finish(); }

private:
    bool At(const std::string& strWord, int nOccurrence, EPhase phase) const
    {
        return m_at.strWord == strWord && m_at.nOccurrence == nOccurrence && m_at.phase == phase;
    }

    // Sends a reply, or the fault in its place. False when the session ends here.
    bool Answer(CFakeSession& s, const std::string& strWord, int nOccurrence, EPhase phase, const std::string& strNormal)
    {
        if (!At(strWord, nOccurrence, phase)) {
            s.Send(strNormal);
            return true;
        }
        switch (m_fault) {
        case EFault::Closed:
            s.CloseData();
            s.CloseControl();
            return false;
        case EFault::Silence:
            s.PauseWhileOpen(12000);
            s.CloseData();
            s.CloseControl();
            return false;
        case EFault::Bytewise:
            s.Send(strNormal.substr(0, 1));
            s.Pause(300);  // the first receive sees the first byte alone
            s.SendBytewise(strNormal.substr(1));
            return true;
        default:
            s.Send(FaultText(m_fault, strNormal));
            return true;
        }
    }

    bool Transfer(CFakeSession& s, const std::string& strWord, int n)
    {
        if (At(strWord, n, EPhase::Accept)) {
            s.Send(NormalReply(strWord));
            s.PauseWhileOpen(12000);  // and never connects
            return false;
        }
        const bool bDrainFault = At(strWord, n, EPhase::Drain);
        if (bDrainFault)
            s.LimitDataReceiveBuffer(kDrainServerBuffer);
        if (!s.OpenData()) {
            s.Fail("no data connection");
            return false;
        }
        const std::string strPreliminary = strWord == "RETR" && m_bAnnouncesSize
                                               ? "150 Sending f (" + std::to_string(kFileData.size()) + " bytes).\r\n"
                                               : NormalReply(strWord);
        if (!Answer(s, strWord, n, EPhase::Preliminary, strPreliminary))
            return false;
        if (m_fault != EFault::Bytewise && At(strWord, n, EPhase::Preliminary)) {
            s.CloseData();  // refused: no data follows
            return true;
        }
        bool bGoOn = true;
        if (s.DataProtected() && !DataHandshake(s, strWord, n, &bGoOn))
            return bGoOn;
        const bool bChunkFault = At(strWord, n, EPhase::Chunk);
        if (bDrainFault)
            return Drain(s, strWord, n);
        if (bChunkFault && IsCut(m_fault)) {
            const std::string& strData = DataFor(strWord);
            if (m_fault != EFault::CutEmpty)
                s.DataSend(strData.substr(0, strData.size() / 2));
            if (m_fault == EFault::CutInRecord)
                s.DataSendRaw(std::string("\x17\x03\x03\x40\x00", 5) + std::string(100, 'c'));
            s.CutData();
            return Answer(s, strWord, n, EPhase::Final, kNormalFinal);
        }
        if (strWord == "STOR") {
            *m_pUploaded = bChunkFault ? std::string() : s.DataReceiveAll();
        } else {
            const std::string& strData = DataFor(strWord);
            s.DataSend(bChunkFault ? strData.substr(0, strData.size() / 2) : strData);
        }
        if (bChunkFault && m_fault == EFault::Closed) {
            s.CloseData();
            s.CloseControl();
            return false;
        }
        if (bChunkFault)
            s.Pause(11000);  // the data connection falls silent, then the server goes on
        s.CloseData();
        return Answer(s, strWord, n, EPhase::Final, kNormalFinal);
    }

    // The upload's end: the server reads all but the tail, then closes, or
    // reads nothing for 11 seconds and then goes on.
    bool Drain(CFakeSession& s, const std::string& strWord, int n)
    {
        *m_pUploaded = s.DataReceivePaced(65536, nullptr, 30000, kDrainUpload - kDrainTail);
        if (m_fault == EFault::Closed) {
            s.CloseData();
            s.CloseControl();
            return false;
        }
        s.Pause(11000);
        *m_pUploaded += s.DataReceiveAll();
        s.CloseData();
        return Answer(s, strWord, n, EPhase::Final, kNormalFinal);
    }

    // The control connection's handshake after a 234, or the fault in its place.
    bool Handshake(CFakeSession& s, int n)
    {
        if (!At("AUTH", n, EPhase::Handshake))
            return s.StartControlTls();
        if (m_fault == EFault::NotANumber)
            s.Send(FaultText(m_fault, ""));
        if (m_fault != EFault::Closed)
            s.PauseWhileOpen(12000);
        s.CloseControl();
        return false;
    }

    // A protected data connection's handshake, or the fault in its place:
    // then the server closes it and reports the transfer done.
    bool DataHandshake(CFakeSession& s, const std::string& strWord, int n, bool* pbGoOn)
    {
        if (!At(strWord, n, EPhase::Handshake))
            return s.AcceptDataTls() || (s.Fail("no TLS on the data connection"), false);
        if (IsSessionRefusal(m_fault)) {
            *pbGoOn = s.AcceptDataTls(15000, false);
            if (!*pbGoOn)
                s.Fail("no TLS on the refused data connection");
            s.CloseData();
            s.Send("522 SSL connection failed: session reuse required\r\n");
            if (m_fault == EFault::SessionRefusedEnds) {
                s.CloseControl();
                *pbGoOn = false;
            }
            return false;
        }
        if (m_fault == EFault::NotANumber)
            s.DataSendRaw(FaultText(m_fault, ""));
        s.Pause(m_fault == EFault::Silence ? 12000 : 300);
        s.CloseData();
        *pbGoOn = Answer(s, strWord, n, EPhase::Final, kNormalFinal);
        return false;
    }

    void Serve(CFakeSession& s)
    {
        if (!Answer(s, "", 1, EPhase::Reply, NormalReply("")))
            return;
        std::map<std::string, int> counts;
        for (;;) {
            std::string strLine = s.ReadCommand(30000);
            if (strLine.empty())
                return;
            std::string strWord = strLine.substr(0, strLine.find(' '));
            int n = ++counts[strWord];
            bool bGoOn;
            if (strWord == "PASV")
                bGoOn = Answer(s, strWord, n, EPhase::Reply, s.OpenPassive());
            else if (strWord == "AUTH")
                bGoOn = Answer(s, strWord, n, EPhase::Reply, NormalReply(strWord)) && Handshake(s, n);
            else if (strWord == "PROT" && !At(strWord, n, EPhase::Reply)) {
                bGoOn = Answer(s, strWord, n, EPhase::Reply, NormalReply(strWord));
                s.ProtectData();
            }
            else if (strWord == "EPSV")
                bGoOn = Answer(s, strWord, n, EPhase::Reply, s.OpenExtendedPassive());
            else if (strWord == "LIST" || strWord == "MLSD" || strWord == "RETR" || strWord == "STOR")
                bGoOn = Transfer(s, strWord, n);
            else if (strWord == "SIZE" && !m_bKnowsSize)
                bGoOn = Answer(s, strWord, n, EPhase::Reply, NormalReply("?"));
            else
                bGoOn = Answer(s, strWord, n, EPhase::Reply, NormalReply(strWord));
            if (!bGoOn)
                return;
        }
    }

    SStep m_at;
    EFault m_fault;
    std::shared_ptr<std::string> m_pUploaded;
    bool m_bKnowsSize;
    bool m_bAnnouncesSize;
    CFakeFtpServer m_srv;
};

// ---- The client's side ---------------------------------------------------

struct SOutcome {
    HRESULT hr;
    int nRes;
    bool bConnected;
    int nWaits;          // ten-second waits the case must sit out
    int nResAlso = -99;  // a second pnRes the timing of the server may give
};

bool operator==(const SOutcome& a, const SOutcome& b)
{
    return a.hr == b.hr && (a.nRes == b.nRes || a.nRes == b.nResAlso || a.nResAlso == b.nRes) &&
           a.bConnected == b.bConnected;
}

void PrintTo(const SOutcome& o, std::ostream* pOut)
{
    *pOut << (FtpResultName(o.hr) ? FtpResultName(o.hr) : "?") << " pnRes " << o.nRes
          << (o.bConnected ? " connected" : " closed");
}

enum class EKind { Command, Listing, Upload, Download };

struct SOperation {
    const char* pszName;
    EKind kind;
    std::vector<SStep> steps;
    std::function<HRESULT(CFtpAPI&, const std::string& strLocal, int*)> run;
    bool bServerKnowsSize = true;
    const char* pszScheme = "";  // how Connect names the server
    bool bServerAnnouncesSize = false;  // its 150s to RETR carry the size
    EFtpProxyKind eProxy = EFtpProxyKind::None;  // every connection through a fake proxy of this kind
    bool bProxyLogin = false;                     // which asks for user and password (SOCKS5)
};

// The steps of a proxy's handshake on connection nConnection.
std::vector<SStep> ProxySteps(EFtpProxyKind eKind, bool bLogin, int nConnection)
{
    std::vector<SStep> steps;
    if (eKind == EFtpProxyKind::Socks5)
        steps.push_back({"method", nConnection, EPhase::Proxy});
    if (bLogin)
        steps.push_back({"login", nConnection, EPhase::Proxy});
    steps.push_back({"connect", nConnection, EPhase::Proxy});
    return steps;
}

EFakeProxyStep FakeProxyStep(const std::string& strWord)
{
    return strWord == "method" ? EFakeProxyStep::Method
           : strWord == "login" ? EFakeProxyStep::Login
                                : EFakeProxyStep::Connect;
}

EFakeProxyFault FakeProxyFault(EFault f)
{
    switch (f) {
    case EFault::Closed: return EFakeProxyFault::Closed;
    case EFault::Silence: return EFakeProxyFault::Silence;
    case EFault::NotANumber: return EFakeProxyFault::Garbage;
    case EFault::Refusal: return EFakeProxyFault::Refusal;
    case EFault::Bytewise: return EFakeProxyFault::Bytewise;
    default: return EFakeProxyFault::None;
    }
}

// The steps of one transfer or listing: the nOpen-th data connection, the
// n-th transfer command, and the nType-th TYPE before it (0: the type is in
// force already and no TYPE goes out).
std::vector<SStep> DataSteps(const char* pszWord, int n, int nOpen, ERole role = ERole::Own, int nType = -1)
{
    std::vector<SStep> steps;
    if (nType != 0)
        steps.push_back({"TYPE", nType < 0 ? nOpen : nType, EPhase::Reply, role});
    steps.insert(steps.end(), {{"PASV", nOpen, EPhase::Reply, role},
                               {pszWord, n, EPhase::Preliminary, role},
                               {pszWord, n, EPhase::Chunk, role},
                               {pszWord, n, EPhase::Final, role}});
    if (std::string(pszWord) == "STOR")  // an upload's end, after its last send
        steps.push_back({pszWord, n, EPhase::Drain, role});
    return steps;
}

// A download's SIZE exchange: binary type, then SIZE.
const std::vector<SStep> kSizeCommandSteps = {{"TYPE", 1, EPhase::Reply, ERole::SizeCommand},
                                              {"SIZE", 1, EPhase::Reply, ERole::SizeCommand}};

std::vector<SStep> TlsDataSteps(const char* pszWord)
{
    std::vector<SStep> steps = {{"PBSZ", 1, EPhase::Reply},
                                {"PROT", 1, EPhase::Reply},
                                {pszWord, 1, EPhase::Handshake},
                                {pszWord, 1, EPhase::Chunk}};
    if (std::string(pszWord) == "STOR")  // after close_notify too
        steps.push_back({pszWord, 1, EPhase::Drain});
    return steps;
}

std::vector<SStep> Concat(std::vector<std::vector<SStep>> parts)
{
    std::vector<SStep> all;
    for (auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A whole GetFile first (its file put aside), then the GetFile the case is about.
HRESULT SecondGetFile(CFtpAPI& f, const std::string& strLocal, int* pnRes)
{
    const std::string strFirst = strLocal + ".first";
    int nFirst = 0;
    EXPECT_EQ(f.GetFile("f", strFirst.c_str(), &nFirst), S_OK);
    std::remove(strFirst.c_str());
    return f.GetFile("f", strLocal.c_str(), pnRes);
}

// A listing through one of the engine's listing methods, its text dropped.
template <HRESULT (CFtpAPI::*pList)(const char*, char**, int*)>
HRESULT RunListing(CFtpAPI& f, const std::string&, int* pnRes)
{
    char* psz = nullptr;
    const HRESULT hr = (f.*pList)("", &psz, pnRes);
    delete[] psz;
    return hr;
}

const std::vector<SOperation>& Operations()
{
    static const std::vector<SOperation> ops = {
        {"Connect", EKind::Command, {{"", 1, EPhase::Reply}}, nullptr},
        {"ConnectTls", EKind::Command, {{"AUTH", 1, EPhase::Reply}, {"AUTH", 1, EPhase::Handshake}}, nullptr, true,
         "ftpes://"},
        // Over TLS: the protection commands, and the data connection's handshake.
        {"GetFileListTls", EKind::Listing, TlsDataSteps("LIST"),
         RunListing<&CFtpAPI::GetFileList>,
         true, "ftpes://"},
        {"GetMachineListTls", EKind::Listing, TlsDataSteps("MLSD"),
         RunListing<&CFtpAPI::GetMachineList>,
         true, "ftpes://"},
        {"PutFileTls", EKind::Upload, TlsDataSteps("STOR"),
         [](CFtpAPI& f, const std::string& strLocal, int* p) { return f.PutFile(strLocal.c_str(), "f", p); }, true,
         "ftpes://"},
        {"GetFileSimpleTls", EKind::Download, TlsDataSteps("RETR"),
         [](CFtpAPI& f, const std::string& strLocal, int* p) { return f.GetFileSimple("f", strLocal.c_str(), p); },
         true, "ftpes://"},
        {"GetFileTls", EKind::Download, {{"RETR", 1, EPhase::Chunk}},
         [](CFtpAPI& f, const std::string& strLocal, int* p) { return f.GetFile("f", strLocal.c_str(), p); }, true,
         "ftpes://"},
        {"Login", EKind::Command, {{"USER", 1, EPhase::Reply}, {"PASS", 1, EPhase::Reply}, {"FEAT", 1, EPhase::Reply}},
         [](CFtpAPI& f, const std::string&, int* p) { return f.Login("user", "pw", p); }},
        {"SetUserName", EKind::Command, {{"USER", 1, EPhase::Reply}},
         [](CFtpAPI& f, const std::string&, int* p) { return f.SetUserName("user", p); }},
        {"SetPassword", EKind::Command, {{"PASS", 1, EPhase::Reply}, {"FEAT", 1, EPhase::Reply}},
         [](CFtpAPI& f, const std::string&, int* p) { return f.SetPassword("pw", p); }},
        {"SetWorkingDirectory", EKind::Command, {{"CWD", 1, EPhase::Reply}},
         [](CFtpAPI& f, const std::string&, int* p) { return f.SetWorkingDirectory("d", p); }},
        {"GetWorkingDirectory", EKind::Command, {{"PWD", 1, EPhase::Reply}},
         [](CFtpAPI& f, const std::string&, int* p) {
             char* psz = nullptr;
             HRESULT hr = f.GetWorkingDirectory(&psz, p);
             delete[] psz;
             return hr;
         }},
        {"CreateDirectory", EKind::Command, {{"MKD", 1, EPhase::Reply}},
         [](CFtpAPI& f, const std::string&, int* p) { return f.CreateDirectory("d", p); }},
        {"RemoveDirectory", EKind::Command, {{"RMD", 1, EPhase::Reply}},
         [](CFtpAPI& f, const std::string&, int* p) { return f.RemoveDirectory("d", p); }},
        {"RenameFile", EKind::Command, {{"RNFR", 1, EPhase::Reply}, {"RNTO", 1, EPhase::Reply}},
         [](CFtpAPI& f, const std::string&, int* p) { return f.RenameFile("a", "b", p); }},
        {"DeleteFile", EKind::Command, {{"DELE", 1, EPhase::Reply}},
         [](CFtpAPI& f, const std::string&, int* p) { return f.DeleteFile("f", p); }},
        {"NoOperation", EKind::Command, {{"NOOP", 1, EPhase::Reply}},
         [](CFtpAPI& f, const std::string&, int* p) { return f.NoOperation(p); }},
        {"Disconnect", EKind::Command, {{"QUIT", 1, EPhase::Reply}},
         [](CFtpAPI& f, const std::string&, int*) { return f.Disconnect(); }},
        {"GetFileList", EKind::Listing, DataSteps("LIST", 1, 1),
         RunListing<&CFtpAPI::GetFileList>},
        // The machine listing the enumeration reads where the server has MLST.
        {"GetMachineList", EKind::Listing, DataSteps("MLSD", 1, 1),
         RunListing<&CFtpAPI::GetMachineList>},
        {"IfFileExist", EKind::Listing, DataSteps("LIST", 1, 1),
         [](CFtpAPI& f, const std::string&, int* p) { return f.IfFileExist("f", p); }},
        {"GetFileSize", EKind::Listing, Concat({DataSteps("LIST", 1, 1), DataSteps("LIST", 2, 2, ERole::Own, 0)}),
         [](CFtpAPI& f, const std::string&, int* p) {
             std::uint32_t dwSize = 0;
             HRESULT hr = f.GetFileSize("f", &dwSize, p);
             EXPECT_EQ(dwSize, hr == S_OK ? 20000u : 0u);
             return hr;
         }},
        {"PutFile", EKind::Upload, DataSteps("STOR", 1, 1),
         [](CFtpAPI& f, const std::string& strLocal, int* p) { return f.PutFile(strLocal.c_str(), "f", p); }},
        {"GetFileSimple", EKind::Download, DataSteps("RETR", 1, 1),
         [](CFtpAPI& f, const std::string& strLocal, int* p) { return f.GetFileSimple("f", strLocal.c_str(), p); }},
        // Binary is in force after SIZE: no second TYPE.
        {"GetFile", EKind::Download, Concat({kSizeCommandSteps, DataSteps("RETR", 1, 1, ERole::Own, 0)}),
         [](CFtpAPI& f, const std::string& strLocal, int* p) { return f.GetFile("f", strLocal.c_str(), p); }},
        // A server without SIZE: the size comes from the two listings, as before SIZE was asked.
        {"GetFileListed", EKind::Download,
         Concat({DataSteps("LIST", 1, 1, ERole::SizeListing, 2), DataSteps("LIST", 2, 2, ERole::SizeListing, 0),
                 DataSteps("RETR", 1, 3, ERole::Own, 3)}),
         [](CFtpAPI& f, const std::string& strLocal, int* p) { return f.GetFile("f", strLocal.c_str(), p); }, false},
        // A second GetFile in the session: binary is in force, so SIZE comes without TYPE.
        {"GetFileAgain", EKind::Download,
         Concat({{{"SIZE", 2, EPhase::Reply, ERole::SizeCommand}}, DataSteps("RETR", 2, 2, ERole::Own, 0)}),
         SecondGetFile},
        // The same where the first 150 announced the size: no SIZE either, only PASV and RETR.
        {"GetFileAnnounced", EKind::Download, DataSteps("RETR", 2, 2, ERole::Own, 0), SecondGetFile, true, "",
         true},
        // Through a proxy: each of its answers to the control connection,
        // and to a data connection.
        {"ConnectSocks5", EKind::Command, ProxySteps(EFtpProxyKind::Socks5, true, 1), nullptr, true, "", false,
         EFtpProxyKind::Socks5, true},
        {"ConnectSocks4a", EKind::Command, ProxySteps(EFtpProxyKind::Socks4a, false, 1), nullptr, true, "", false,
         EFtpProxyKind::Socks4a},
        {"ConnectHttp", EKind::Command, ProxySteps(EFtpProxyKind::HttpConnect, false, 1), nullptr, true, "", false,
         EFtpProxyKind::HttpConnect},
        {"GetFileListSocks5", EKind::Listing, ProxySteps(EFtpProxyKind::Socks5, false, 2),
         RunListing<&CFtpAPI::GetFileList>, true, "", false, EFtpProxyKind::Socks5},
        {"GetFileSimpleSocks5", EKind::Download, ProxySteps(EFtpProxyKind::Socks5, true, 2),
         [](CFtpAPI& f, const std::string& strLocal, int* p) { return f.GetFileSimple("f", strLocal.c_str(), p); },
         true, "", false, EFtpProxyKind::Socks5, true},
        {"PutFileHttp", EKind::Upload, ProxySteps(EFtpProxyKind::HttpConnect, false, 2),
         [](CFtpAPI& f, const std::string& strLocal, int* p) { return f.PutFile(strLocal.c_str(), "f", p); }, true,
         "", false, EFtpProxyKind::HttpConnect},
    };
    return ops;
}

int FaultCode(EFault f, const std::string& strNormal)
{
    switch (f) {
    case EFault::NotANumber: return 0;
    case EFault::Long: return 999;
    case EFault::Refusal: return 550;
    case EFault::Bytewise: return strNormal[0] - '0';  // the first receive holds one digit
    default: return 0;
    }
}

const SOutcome kSuccess{S_OK, 226, true, 0};

// What a fault at one step of a single exchange gives, by the rules of that
// step alone: the control connection's, the data connection's, the transfer's.
SOutcome StepOutcome(const SOperation& op, const SStep& step, EFault fault)
{
    const bool bLost = fault == EFault::Closed || fault == EFault::Silence;
    const int nWaits = fault == EFault::Silence ? 1 : 0;
    // The passive reply over IPv4 and over IPv6 follow the same rules.
    const bool bPassiveWord = step.strWord == "PASV" || step.strWord == "EPSV";
    const std::string strNormal = bPassiveWord                  ? (step.strWord == "PASV" ? "227" : "229")
                                  : step.phase == EPhase::Final ? kNormalFinal
                                                                : NormalReply(step.strWord);
    const int nCode = FaultCode(fault, strNormal);
    if (step.phase == EPhase::Proxy) {
        // A proxy's answer a byte at a time is read whole; any fault of the
        // proxy fails the connection it was opening, and no other.
        if (fault == EFault::Bytewise)
            return op.run ? kSuccess : SOutcome{S_OK, 220, true, 0};
        if (step.nOccurrence == 1)
            return {FTP_E_PROXY_FAILED, 0, false, nWaits};
        return {FTP_E_PROXY_FAILED, -1, true, nWaits};
    }
    if (step.strWord.empty())  // the greeting
        return {FTP_E_CONNECTION_LOST, bLost ? 0 : nCode, false, nWaits};
    if (step.strWord == "QUIT")  // Disconnect ends the same whatever the reply
        return {S_OK, 0, false, nWaits};
    if (step.strWord == "PBSZ" || step.strWord == "PROT") {  // no protection, no data connection
        if (bLost)
            return {FTP_E_CONNECTION_LOST, 0, false, nWaits};
        return {FTP_E_TLS_REFUSED, nCode, true, 0};
    }
    if (fault == EFault::SessionRefused)  // tried once more with the control connection's session
        return kSuccess;
    // The retry finds the session over: the refusal as it was.
    if (fault == EFault::SessionRefusedEnds)
        return {CFtpAPI::MapReplyCode(522), 522, false, 0};
    if (step.phase == EPhase::Handshake && step.strWord != "AUTH")  // the data connection's
        return {FTP_E_TLS_FAILED, 150, true, nWaits};
    if (step.strWord == "AUTH") {  // no TLS, no connection: never plain text in its place
        if (step.phase == EPhase::Handshake)
            return {FTP_E_TLS_FAILED, 234, false, nWaits};
        return {bLost ? FTP_E_CONNECTION_LOST : FTP_E_TLS_REFUSED, bLost ? 0 : nCode, false, nWaits};
    }
    if (step.strWord == "FEAT")  // the log-in stands; a lost reply closes the connection all the same
        return {S_OK, 230, !bLost, nWaits};
    switch (step.phase) {
    case EPhase::Reply:
        if (bLost)
            return {FTP_E_CONNECTION_LOST, 0, false, nWaits};
        if (step.strWord == "TYPE" || bPassiveWord)  // a data connection that cannot be opened
            return {FTP_E_CONNECTION_LOST, nCode, false, 0};
        if (step.strWord == "MKD" && nCode == 550)
            return {FTP_E_DIRECTORY_NOT_CREATED, 550, true, 0};
        return {CFtpAPI::MapReplyCode(nCode), nCode, true, 0};
    case EPhase::Preliminary:
        if (bLost)
            return {FTP_E_CONNECTION_LOST, 0, false, nWaits};
        if (fault == EFault::Bytewise)  // read by line: the whole line counts
            return kSuccess;
        return {CFtpAPI::MapReplyCode(nCode), nCode, true, 0};
    case EPhase::Accept:
        return {FTP_E_CONNECTION_LOST, 150, false, 1};
    case EPhase::Chunk:
        if (IsCut(fault))  // the server's 226 read, and refused
            return {FTP_E_TRANSFER_INCOMPLETE, 226, true, 0};
        if (fault == EFault::Closed)
            return {FTP_E_CONNECTION_LOST, 150, false, 0};
        if (op.kind == EKind::Upload)  // the server stops reading: the final reply comes too late
            return {FTP_E_CONNECTION_LOST, 150, false, 1};
        return {E_FAIL, 226, true, 1};  // a silent data connection, then the final reply
    case EPhase::Drain:
        if (fault == EFault::Closed)
            return {FTP_E_CONNECTION_LOST, 150, false, 0};
        // The server stops taking bytes: the upload is cut after 10 seconds,
        // and the final reply still read.
        return {E_FAIL, 226, true, 1};
    case EPhase::Final:
        if (bLost)
            return {FTP_E_CONNECTION_LOST, 150, false, nWaits};
        return {CFtpAPI::MapReplyCode(nCode), nCode, true, 0};
    case EPhase::Handshake:
    case EPhase::Proxy:
        break;
    }
    return {};
}

// The whole operation's outcome: the size query's listings feed the later steps.
SOutcome ExpectedOutcome(const SOperation& op, const SStep& step, EFault fault, bool bPassive)
{
    const SOutcome o = StepOutcome(op, step, fault);
    const std::string strName = op.pszName;
    // The existence test failed: a name not there is an invalid argument, a
    // connection lost on the way is reported as itself.
    if (strName == "GetFileSize" && step.nOccurrence == 1 && o.hr != S_OK && o.bConnected)
        return {E_INVALIDARG, o.nRes, o.bConnected, o.nWaits};
    if (step.role == ERole::SizeCommand) {
        // Any reply but a size falls back to the listings. A lost connection
        // leaves the download none to open; so does the rest of a split reply,
        // which answers the listing's TYPE.
        if (fault == EFault::Closed || fault == EFault::Silence || fault == EFault::Bytewise)
            return {FTP_E_CONNECTION_LOST, bPassive ? 0 : -1, false, o.nWaits};
        return {S_OK, 226, true, 0};
    }
    if (step.role == ERole::SizeListing) {
        // A failed size query does not stop the download, unless it lost the
        // connection: then the download's data connection cannot open (in active
        // mode the control socket has no address left to announce).
        if (!o.bConnected)
            return {FTP_E_CONNECTION_LOST, bPassive ? 0 : -1, false, o.nWaits};
        // The rest of the split reply, "26 Done.", answers the download's TYPE,
        // as far as it has arrived: "2" or "26".
        if (fault == EFault::Bytewise && step.phase == EPhase::Final)
            return {FTP_E_CONNECTION_LOST, 26, false, 0, 2};
        return {S_OK, 226, true, o.nWaits};
    }
    return o;
}

struct SCase {
    const SOperation* pOp;
    SStep step;
    EFault fault;
    bool bPassive;
    bool bIpv6 = false;  // the server on ::1: EPSV and EPRT
    std::string Name() const
    {
        std::string str = std::string(pOp->pszName) + "_" + (step.strWord.empty() ? "greeting" : step.strWord) +
                          std::to_string(step.nOccurrence) + "_" + PhaseName(step.phase) + "_" + FaultName(fault) +
                          (bPassive ? "" : "_active") + (bIpv6 ? "_ipv6" : "");
        for (char& c : str)
            if (c == '-')
                c = '_';
        return str;
    }
};

void PrintTo(const SCase& c, std::ostream* pOut) { *pOut << c.Name(); }

// A download that learns the size first (SIZE, or the listings after it).
bool LearnsSize(const SOperation& op)
{
    return op.kind == EKind::Download && std::any_of(op.steps.begin(), op.steps.end(),
                                                     [](const SStep& s) { return s.role != ERole::Own; });
}

bool Applies(const SOperation& op, const SStep& step, EFault fault)
{
    // Only a data connection's handshake has a session to refuse.
    if (IsSessionRefusal(fault))
        return step.phase == EPhase::Handshake && step.strWord != "AUTH";
    // A cut shows only over TLS (without close_notify), or on a download
    // that knows how many bytes should have come; never on an upload.
    if (IsCut(fault))
        return step.phase == EPhase::Chunk && op.kind != EKind::Upload && step.role == ERole::Own &&
               (*op.pszScheme ? true : LearnsSize(op) && fault != EFault::CutInRecord);
    // A proxy's answer can be cut, silent, garbled, a refusal or split.
    if (step.phase == EPhase::Proxy)
        return fault == EFault::Closed || fault == EFault::Silence || fault == EFault::NotANumber ||
               fault == EFault::Refusal || fault == EFault::Bytewise;
    // Data chunks carry no reply to mangle: only closes and silence.
    if (step.phase == EPhase::Chunk || step.phase == EPhase::Drain)
        return fault == EFault::Closed || fault == EFault::Silence;
    // A handshake is no reply: it can end, fall silent, or be no TLS at all.
    if (step.phase == EPhase::Handshake)
        return fault == EFault::Closed || fault == EFault::Silence || fault == EFault::NotANumber;
    return true;
}

// A listing, an upload and a download once more with the server on ::1: the
// same faults at the same steps end as over IPv4, EPSV in the place of PASV.
void AddIpv6Cases(std::vector<SCase>* pCases)
{
    std::map<int, bool> seen;
    for (const SOperation& op : Operations()) {
        const std::string strName = op.pszName;
        if (strName != "GetFileList" && strName != "PutFile" && strName != "GetFileSimple")
            continue;
        for (SStep step : op.steps) {
            if (step.strWord == "PASV")
                step.strWord = "EPSV";
            for (EFault fault : kFaults) {
                // Under Wine a representative subset: every fault once.
                if (!Applies(op, step, fault) || (kUnderWine && seen[static_cast<int>(fault)]))
                    continue;
                seen[static_cast<int>(fault)] = true;
                pCases->push_back({&op, step, fault, true, true});
            }
            if (step.phase == EPhase::Chunk && !kUnderWine)
                pCases->push_back(
                    {&op, {step.strWord, step.nOccurrence, EPhase::Accept, step.role}, EFault::Silence, false, true});
        }
    }
}

std::vector<SCase> Cases()
{
    std::vector<SCase> cases;
    std::map<std::pair<std::string, int>, bool> seen;
    for (const SOperation& op : Operations()) {
        // The TLS cases need a TLS backend, and beyond the handshake of the
        // control connection, a fake server that speaks TLS (natively only).
        const bool bFakeTls = op.pszName != std::string("ConnectTls");
        if (*op.pszScheme && (!plat::TlsAvailable() || (bFakeTls && !CFakeTls::Available())))
            continue;
        for (const SStep& step : op.steps)
            for (EFault fault : kFaults) {
                if (!Applies(op, step, fault))
                    continue;
                // Under Wine a representative subset: every fault once per operation.
                if (kUnderWine && seen[{op.pszName, static_cast<int>(fault)}])
                    continue;
                seen[{op.pszName, static_cast<int>(fault)}] = true;
                cases.push_back({&op, step, fault, true});
            }
        // Active mode: the server never connects back (through a proxy, active mode is refused).
        if (op.kind != EKind::Command && !kUnderWine && op.eProxy == EFtpProxyKind::None)
            for (const SStep& step : op.steps)
                if (step.phase == EPhase::Chunk)
                    cases.push_back(
                        {&op, {step.strWord, step.nOccurrence, EPhase::Accept, step.role}, EFault::Silence, false});
    }
    AddIpv6Cases(&cases);
    return cases;
}

class FaultMatrix : public ::testing::TestWithParam<SCase> {};

TEST_P(FaultMatrix, EndsAsTheRulesSay)
{
    const SCase& c = GetParam();
    const SOperation& op = *c.pOp;
    const SOutcome expected = ExpectedOutcome(op, c.step, c.fault, c.bPassive);
    CTempDir dir;
    const std::string strLocal = dir.Path("local");
    WriteLocalFile(strLocal, op.kind != EKind::Upload        ? std::string("precious")
                             : c.step.phase == EPhase::Drain ? PatternBytes(kDrainUpload, 9)
                                                             : PatternBytes(20000, 9));
    const int nDescriptors = OpenDescriptors();

    SOutcome got{E_FAIL, -99, false, 0};
    std::uint64_t nMs = 0;
    {
        auto pUploaded = std::make_shared<std::string>();
        CFaultyServer srv(c.step, c.fault, pUploaded, op.bServerKnowsSize, op.bServerAnnouncesSize,
                          c.bIpv6 ? "::1" : "127.0.0.1");
        const bool bProxyStep = c.step.phase == EPhase::Proxy;
        std::unique_ptr<CFakeProxy> pProxy;
        if (op.eProxy != EFtpProxyKind::None)
            pProxy = std::make_unique<CFakeProxy>(op.eProxy, op.bProxyLogin, bProxyStep ? c.step.nOccurrence : 0,
                                                  FakeProxyStep(c.step.strWord), FakeProxyFault(c.fault));
        {
            CFtpAPI ftp;
            ftp.SetDataTransferMode(c.bPassive ? 1 : 0);
            if (pProxy) {
                ASSERT_EQ(ftp.SetProxy(pProxy->Url().c_str()), S_OK);
            }
            nMs = MillisecondsOf([&] {
                got.nRes = -99;
                // The fake server's certificate is self-signed: pinned where there is one.
                const std::string strPin = CFakeTls::Pin();
                const std::string strHost = op.pszScheme + srv.Address() + (*op.pszScheme && !strPin.empty() ? "?fingerprint=" + strPin : "");
                if (!op.run) {
                    got.hr = ftp.Connect(strHost.c_str(), &got.nRes);
                } else {
                    int nConnect = 0;
                    ASSERT_EQ(ftp.Connect(strHost.c_str(), &nConnect), S_OK);
                    got.hr = op.run(ftp, strLocal, &got.nRes);
                }
            });
            got.bConnected = ftp.IsConnected() == S_OK;
            if (std::string(op.pszName) == "Disconnect")
                got.nRes = 0;  // it has no pnRes
        }
        // A control connection the proxy never opened: the server has no session to finish.
        if (!(bProxyStep && c.step.nOccurrence == 1 && expected.hr < 0))
            srv.Finish();
    }

    EXPECT_EQ(got, expected);
    // Within the time-outs, and no quicker than the waits it had to sit out.
    EXPECT_LE(nMs, expected.nWaits * 10500u + 4000u);
    EXPECT_GE(nMs + 1000, expected.nWaits * 10000u);
    if (nDescriptors >= 0) {
        EXPECT_EQ(OpenDescriptors(), nDescriptors) << "a socket or file was left open";
    }
    if (op.kind == EKind::Download) {
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"local"});
        EXPECT_TRUE(ReadLocalFile(strLocal) == (got.hr == S_OK ? kFileData : std::string("precious")));
    }

    // One cell of the grid that the run prints at its end.
    {
        std::ofstream out(std::string(FTPTEST_FAULT_GRID) + "/" + c.Name() + ".cell");
        out << op.pszName << '\t' << (c.step.strWord.empty() ? "greeting" : c.step.strWord) << c.step.nOccurrence
            << ' ' << PhaseName(c.step.phase) << (c.bPassive ? "" : " (active)") << (c.bIpv6 ? " ipv6" : "") << '\t'
            << FaultName(c.fault) << '\t'
            << (FtpResultName(got.hr) ? FtpResultName(got.hr) : "?") << ' ' << got.nRes
            << (got.bConnected ? "" : " closed") << (::testing::Test::HasFailure() ? " MISMATCH" : "") << '\n';
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SCase>& info) { return info.param.Name(); });

}  // namespace
