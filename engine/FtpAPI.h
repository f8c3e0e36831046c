// CFtpAPI: the FTP protocol engine. One control connection, a fresh data
// connection for every transfer or listing, synchronous on the calling thread.
// Every operation returns a result code (FtpResult.h) and leaves the last FTP
// reply code in pnRes. Remote names, paths and the text that comes back are
// 8-bit text in the connection's code page (IsUtf8); local file names are
// platform path text (Platform.h).
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "FtpChannel.h"
#include "FtpHash.h"
#include "FtpLog.h"
#include "FtpObserver.h"
#include "FtpProxyHandshake.h"
#include "FtpProxyUrl.h"
#include "FtpResult.h"
#include "platform/Platform.h"

class CDownloadFile;
struct SFtpCommandRule;
struct SFtpHostString;

class CFtpAPI {
public:
    CFtpAPI();
    virtual ~CFtpAPI();
    CFtpAPI(const CFtpAPI&) = delete;
    CFtpAPI& operator=(const CFtpAPI&) = delete;

    // Control connection. pszHost is a host string (FtpHostString.h): a host
    // name or address with an optional ":PORT" (21 without one), or a URL.
    HRESULT Connect(const char* pszHost, int* pnRes);
    HRESULT Disconnect();
    HRESULT IsConnected();
    // The proxy (FtpProxyUrl.h) that the control connection and every data
    // connection go through from the next Connect on; "" for none, the
    // default. A URL that cannot be read: E_INVALIDARG, and nothing changes.
    // Through a proxy only passive mode opens data connections: a transfer
    // or listing in active mode is FTP_E_NOT_SUPPORTED with nothing sent. A
    // proxy that refuses, or answers what is no reply, is FTP_E_PROXY_FAILED
    // with its reason in LastReplyText.
    HRESULT SetProxy(const char* pszUrl);
    // As set, password and all: the host's own text.
    std::string Proxy() const;

    // Login and the remote file-system commands.
    HRESULT Login(const char* pszUserName, const char* pszPassword, int* pnRes);
    HRESULT SetUserName(const char* pszUserName, int* pnRes);
    HRESULT SetPassword(const char* pszPassword, int* pnRes);
    HRESULT SetWorkingDirectory(const char* pszPath, int* pnRes);
    // On S_OK *ppszPath is a new[] array the caller releases with delete[].
    HRESULT GetWorkingDirectory(char** ppszPath, int* pnRes);
    HRESULT CreateDirectory(const char* pszPath, int* pnRes);
    HRESULT RemoveDirectory(const char* pszPath, int* pnRes);
    HRESULT RenameFile(const char* pszExisting, const char* pszNew, int* pnRes);
    HRESULT DeleteFile(const char* pszFileName, int* pnRes);
    HRESULT NoOperation(int* pnRes);

    // Data connections: 0 selects active mode (PORT), anything else passive (PASV).
    HRESULT SetDataTransferMode(int usePassiveMode);
    bool IsPassive() const { return m_bPassiveMode.load(std::memory_order_relaxed) != 0; }

    // The code page of the connection's names and paths: true once the
    // server has announced UTF8 after the log-in (until the connection
    // closes), when every remote name, path and listing is UTF-8; otherwise
    // they are in the conversion code page. Local file names are always
    // platform path text (Platform.h).
    bool IsUtf8() const { return m_bUtf8.load(std::memory_order_acquire); }

    // Listings. On S_OK *ppszList is a new[] array the caller releases with delete[].
    HRESULT GetFileList(const char* pszPath, char** ppszList, int* pnRes);
    // The machine listing of a folder (MLSD, RFC 3659), as GetFileList gives
    // LIST's text; for servers whose FEAT lists MLST (HasMachineListings).
    HRESULT GetMachineList(const char* pszPath, char** ppszList, int* pnRes);
    bool HasMachineListings() const { return m_bFeatMlst.load(std::memory_order_relaxed); }
    // The facts of one name (MLST, RFC 3659) on the control connection: the
    // reply's entry line without its leading blank, as an MLSD line reads.
    HRESULT GetMachineEntry(const char* pszPath, std::string* pstrEntry, int* pnRes);
    HRESULT IfFileExist(const char* pszFileName, int* pnRes);
    HRESULT GetFileSize(const char* pszFileName, std::uint32_t* pdwFileSize, int* pnRes);
    // The exact size: SIZE in binary type, else the size one listing of the
    // name gives. On failure *pqwFileSize is left as it was.
    HRESULT GetFileSize64(const char* pszFileName, std::uint64_t* pqwFileSize, int* pnRes);

    // Transfers, progress and abort.
    // A transfer's names: a local one at all, a remote one that fits its
    // command line. Every transfer refuses others with E_INVALIDARG before
    // anything else; a caller may ask first.
    static bool TransferArgumentsValid(const char* pszLocalFileName, const char* pszRemoteFileName);
    HRESULT PutFile(const char* pszLocalFileName, const char* pszRemoteFileName, int* pnRes);
    HRESULT RetrieveFile(const char* pszRemoteFileName, const char* pszLocalFileName, int* pnRes,
                         bool bQuerySize);
    HRESULT GetFile(const char* pszRemoteFileName, const char* pszLocalFileName, int* pnRes);
    HRESULT GetFileSimple(const char* pszRemoteFileName, const char* pszLocalFileName, int* pnRes);
    // Resume: a download into an existing local file of N bytes continues at
    // byte N of the remote file (REST N, RETR) and appends; an upload sends
    // the local bytes from the remote size N on (REST N and STOR, else APPE).
    // No local file: the download starts at byte 0 into the target itself;
    // no remote file: an ordinary PutFile. Equal sizes: nothing is moved,
    // S_OK. The target larger, REST refused for a download, or more bytes
    // than the rest of a file of known size (REST ignored): FTP_E_RESUME_REFUSED,
    // with pnRes the server's code or 0, and the local file as it was. A
    // resumed download that fails keeps what arrived, whatever it started
    // from. A resumed upload after which SIZE gives other than the local
    // size: FTP_E_TRANSFER_INCOMPLETE.
    HRESULT ResumeFile(const char* pszRemoteFileName, const char* pszLocalFileName, int* pnRes);
    // ResumeFile where the remote size is known already (a listing gave it):
    // no SIZE is asked, and the transfer is measured by qwRemoteSize.
    HRESULT ResumeFileOfSize(const char* pszRemoteFileName, const char* pszLocalFileName, std::uint64_t qwRemoteSize,
                             int* pnRes);
    HRESULT ResumePutFile(const char* pszLocalFileName, const char* pszRemoteFileName, int* pnRes);

    // File times in milliseconds since 1970-01-01 00:00 UTC. GetFileTime asks
    // MDTM; SetFileTime uses MFMT where FEAT lists it, else SITE UTIME, else
    // gives FTP_E_NOT_SUPPORTED with nothing sent that could change the file.
    HRESULT GetFileTime(const char* pszFileName, std::int64_t* pllModifiedMs, int* pnRes);
    HRESULT SetFileTime(const char* pszFileName, std::int64_t llModifiedMs, int* pnRes);
    // When set, a finished download takes the server's modification time and
    // a finished upload gives the server the local file's; a server that
    // cannot does not fail the transfer.
    void SetPreserveTime(bool bPreserve) { m_bPreserveTime.store(bPreserve, std::memory_order_relaxed); }
    bool GetPreserveTime() const { return m_bPreserveTime.load(std::memory_order_relaxed); }

    // Hashes in lower-case hex. pszAlgorithm: "SHA-256", "SHA-1", "MD5",
    // "CRC32" (any case), or "" for the strongest on offer; any other:
    // E_INVALIDARG. GetFileHash asks the server: HASH where FEAT lists it
    // with the algorithm (OPTS HASH first when another is in force), else the
    // algorithm's X command (XSHA256, XSHA1, XMD5, XCRC); a command refused
    // with 500 or 502 is not sent again on the connection. "" takes the
    // strongest HASH lists, or where FEAT lists no HASH, the strongest X
    // command the server takes. FTP_E_NOT_SUPPORTED when the server has no
    // way (pnRes its refusal, or 0 when nothing was sent), FTP_E_UNEXPECTED_REPLY
    // for a reply of another algorithm, range or shape. pstrAlgorithm, where
    // given, gets the name of the algorithm used.
    HRESULT GetFileHash(const char* pszFileName, const char* pszAlgorithm, std::string* pstrHex, int* pnRes,
                        std::string* pstrAlgorithm = nullptr);
    // The same algorithms over a local file (platform path text; "" is
    // SHA-256): FTP_E_LOCAL_OPEN_FAILED when it cannot be opened, E_FAIL when
    // it cannot be read to its end or the system cannot make the digest.
    static HRESULT HashLocalFile(const char* pszLocalFileName, const char* pszAlgorithm, std::string* pstrHex);
    // The buffer HashLocalFile reads through.
    static constexpr std::uint32_t kHashReadSize = 1024 * 1024;
    static HRESULT HashLocalFile(const char* pszLocalFileName, ftphash::EHashAlg e, std::string* pstrHex);
    // The algorithm GetFileHash with "" asks this connection for first: the
    // strongest FEAT's HASH lists, else the strongest X command not refused
    // yet. False when the connection is known to give none. A comparison by
    // checksum hashes its local files with the algorithm GetFileHash reports.
    bool PreferredHashAlgorithm(ftphash::EHashAlg* pe);

    // When set, each GetFile, GetFileSimple, PutFile, ResumeFile and
    // ResumePutFile that succeeds ends by comparing the server's hash of the
    // file (GetFileHash with "") with the local file's, hashed as the bytes
    // move; where the server gives no hash, its SIZE with the local size. A
    // difference, or neither to compare by: FTP_E_VERIFY_FAILED, pnRes
    // keeping the transfer's final code. A download then leaves the target
    // as it was (a resumed one cut back to where it started); an upload
    // leaves the remote file as it is. Off, nothing is sent for it.
    void SetVerifyTransfers(bool bVerify) { m_bVerifyTransfers.store(bVerify, std::memory_order_relaxed); }
    bool GetVerifyTransfers() const { return m_bVerifyTransfers.load(std::memory_order_relaxed); }

    // The percentage goes to the first out-parameter, the bytes moved to the second.
    // The counters are 64-bit inside; the bytes moved saturate at 0xFFFFFFFF here.
    HRESULT GetTransferStatus(std::uint32_t* pdwPercent, std::uint32_t* pdwBytesTransferred);
    // The same moment's figures whole: bytes moved, the size (0 when unknown)
    // and the percentage.
    HRESULT GetTransferStatus64(std::uint64_t* pqwBytesDone, std::uint64_t* pqwBytesTotal, std::uint32_t* pdwPercent);
    HRESULT Abort(int* pnRes);

    // The certificate the server showed in the last TLS handshake of the
    // control connection (also one that was refused): its SHA-256 over DER
    // and its subject (UTF-8). False when no handshake got that far, or when
    // a connection attempt has begun since (the next Connect forgets it).
    // Never waits for a running operation: an event handler may ask.
    bool ServerCertificate(std::uint8_t (&abSha256)[plat::kTlsPinSize], std::string& strSubject);

    // A PEM file (platform path text) of authorities trusted besides the
    // system's on the TLS connections of later Connect calls; "" for none.
    // FTP_E_LOCAL_OPEN_FAILED, and nothing changes, when it cannot be
    // opened. A host string's cafile option wins for its own connection.
    HRESULT SetTrustedCertificates(const char* pszLocalPath);
    std::string TrustedCertificates() const;

    // Who is told of every command, reply, progress step and note (FtpObserver.h);
    // null for nobody. Set it while no operation runs; the observer must outlive
    // its setting.
    void SetObserver(IFtpObserver* pObserver);
    IFtpObserver* Observer() const { return m_pObserver.load(std::memory_order_acquire); }

    // Parallel sessions of one host (FtpAPI_Twin.cpp). With SetKeepCredentials,
    // the user name and password of the log-ins that follow are kept, in
    // memory only, until the connection closes or the setting goes off (then
    // they are wiped): nothing else can open a second session of the same
    // log-in. Off by default: nothing is kept.
    void SetKeepCredentials(bool bKeep);
    // What a second session of this one repeats: the same host string, over
    // TLS pinned to the certificate this connection showed; the same data
    // mode and time-out; the kept credentials; and this session's working
    // folder (where PWD tells it). The recipe wipes its copy of the
    // credentials when it goes. FTP_E_NOT_LOGGED_IN, nothing sent, where no
    // credentials are kept.
    class CTwinRecipe {
    public:
        CTwinRecipe() = default;
        ~CTwinRecipe();
        CTwinRecipe(const CTwinRecipe&) = delete;
        CTwinRecipe& operator=(const CTwinRecipe&) = delete;
        const std::string& WorkingFolder() const { return m_strWorking; }

    private:
        friend class CFtpAPI;
        std::string m_strHost, m_strUser, m_strPassword, m_strWorking;
        std::string m_strProxy, m_strTrusted;
        bool m_bVerify = false;
        int m_nPassive = 0;
        int m_nTimeoutSeconds = kDefaultTimeoutSeconds;
    };
    HRESULT PrepareTwin(CTwinRecipe* pRecipe, int* pnRes);
    // Connects and logs in a twin (not connected) by a recipe, and enters the
    // working folder; touches no other engine object, so that it may run
    // while this one works. pnRes is the twin's last reply: 421 from a server
    // that takes no more sessions.
    static HRESULT ConnectTwin(const CTwinRecipe& recipe, CFtpAPI& twin, int* pnRes);
    // The bound, in seconds, on connecting, on every reply and on a data
    // connection that moves nothing: kMinTimeoutSeconds..kMaxTimeoutSeconds,
    // else E_INVALIDARG and nothing changes. Operations that start later keep it.
    HRESULT SetTimeout(int nSeconds);
    int GetTimeout() const;
    // The whole text of the last reply on this object: all of its lines, CR LF
    // between them; empty before any.
    std::string LastReplyText() const;
    // Appends the dialogue to a local file (platform path text), one line per
    // fact (FtpLog.h); "" stops. FTP_E_LOCAL_CREATE_FAILED when the file cannot
    // be opened: logging is then off.
    HRESULT SetLogFile(const char* pszLocalPath);
    std::string LogFile() const;

    // The one map from an FTP reply code to a result code.
    static HRESULT MapReplyCode(int nReplyCode);

    // Fixed buffer sizes.
    static constexpr int kCommandLineSize = 300;      // text, CR LF, NUL
    static constexpr int kMaxCommandText = kCommandLineSize - 3;
    static constexpr int kReplyBlockSize = 1024;
    static constexpr int kChunkSize = 4096;
    // The most one receive of a download or a listing takes. Large: each
    // receive costs a fixed price (under Wine two round trips to its server)
    // whatever it brings, and a receive brings as much as the socket holds.
    static constexpr int kReceiveSize = 1024 * 1024;
    static constexpr int kDefaultTimeoutSeconds = 10;  // the bound of every wait (SetTimeout)
    static constexpr int kMinTimeoutSeconds = 1;
    static constexpr int kMaxTimeoutSeconds = 3600;
    static constexpr int kMultiLineLimitMs = 60000;   // the whole of a multi-line reply
    static constexpr int kMultiLineLimitBytes = 65536;
    static constexpr std::uint64_t kProgressIntervalMs = 100;  // at most ten progress reports a second
    // TCP keep-alive on the control connection, which carries nothing during
    // a long transfer: NAT routers and firewalls drop connections idle for a
    // few minutes, and the transfer's final reply would never come.
    static constexpr int kKeepAliveIdleSeconds = 60;
    static constexpr int kKeepAliveIntervalSeconds = 10;

protected:
    // The bound of every wait for the peer, in milliseconds (SetTimeout).
    int WaitMs() const { return m_nWaitMs.load(std::memory_order_relaxed); }
    // The control connection's socket, for tests that read its options.
    FTPSOCKET ControlSocket() const { return m_control.Socket(); }

    // The primitives every byte passes through. Visible to tests through a subclass.
    HRESULT Quit(int* pnRes);
    void CloseControlConnection();
    int ReceiveData(CFtpChannel& channel, char* pBuffer, int nLength);
    int ReceiveLine(CFtpChannel& channel, char* pBuffer, int nLength);
    int SendData(CFtpChannel& channel, const char* pBuffer, std::uint16_t nLength);
    HRESULT SendCommand(const char* pszCommand, int* pnRes);
    // On S_OK *ppszText is a new[] array the caller releases with delete[].
    HRESULT SendCommandGetText(const char* pszCommand, char** ppszText, int* pnRes);
    // A reply block's text after its code.
    static const char* ReplyText(const char* pBlock);

    // Data-connection steps; the caller holds m_csCommand.
    bool SetTransferType(int nType, int* pnRes);
    // PORT for an IPv4 control connection, EPRT for an IPv6 one: the data
    // address is the control connection's own, the port nPort.
    bool SendPort(const plat::SSockAddr& local, std::uint16_t nPort, int* pnRes);
    // nReceiveRoom (CFtpChannel::ReceiveRoomFor): the receive queue the data
    // connection is to have from its first segment on, or 0.
    bool OpenActiveDataConnection(FTPSOCKET* ps, int nType, int* pnRes, int nReceiveRoom);
    // The control connection's own address (m_controlLocal), asked once per connection.
    bool ControlLocalAddress(plat::SSockAddr* pAddr);
    // The socket comes back connected and non-blocking: S_OK;
    // FTP_E_PROXY_FAILED where the proxy refused (the control connection is
    // in step); else E_FAIL.
    HRESULT OpenPassiveDataConnection(FTPSOCKET* ps, int nType, int* pnRes, int nReceiveRoom);
    // The server's connection, non-blocking. False also when an abort came
    // while it waited (m_hAbortEvent tells).
    bool AcceptDataConnection(FTPSOCKET sListen, FTPSOCKET* ps);
    // The passive data connection's connect, within WaitMs(); false also when
    // an abort came while it waited.
    bool ConnectDataSocket(FTPSOCKET s, const plat::SSockAddr& peer);
    // A passive data connection's socket, all but connected: non-blocking,
    // left for the connect to bind. FTP_INVALID_SOCKET when any step fails.
    FTPSOCKET PrepareDataSocket(plat::EAddrFamily eFamily, int nReceiveRoom);
    // A fresh TCP socket for a data connection (or active mode's listening
    // socket, whose connection inherits it): with nReceiveRoom, one whose
    // receive queue holds that much, where the system gives it whole. Only
    // before the connection exists: a queue fixed once data has arrived
    // keeps the window at the system's first one, as the fixing also ends
    // the system's own sizing. A queue the system caps lower is not had:
    // that socket is dropped for a fresh one, and no room as large is asked
    // again of this object.
    FTPSOCKET MakeDataSocket(plat::EAddrFamily eFamily, int nReceiveRoom);
    // The size of a remote file by SIZE in binary type; false when the
    // server gives none. The caller holds m_csCommand.
    // meanwhile, where given, runs once: right after SIZE went out, or where
    // it could not, before the return.
    bool AskSize(const char* pszRemoteFileName, std::uint64_t* pqwSize,
                 const std::function<void()>& meanwhile = nullptr);

private:
    // Sends one command line and reads its reply into pBlock (kReplyBlockSize + 1 bytes);
    // with pstrRest, the lines of a multi-line reply beyond the block go there.
    HRESULT Exchange(const char* pszCommand, char* pBlock, int* pnRes, std::string* pstrRest = nullptr);
    // Exchange's two halves, for a caller with work to do while the server answers.
    HRESULT SendCommandLine(const char* pszCommand, int* pnRes);
    HRESULT ReadCommandReply(const char* pszCommand, char* pBlock, int* pnRes, std::string* pstrRest = nullptr);
    // Reads one reply into pBlock: one receive (or one line) and, for a
    // multi-line reply, the rest of it through its last line. <= 0 on failure.
    int ReadReply(char* pBlock, bool bByLine, std::string* pstrRest = nullptr);
    bool FinishMultiLineReply(const char* pBlock, int nRead, std::string* pstrRest);
    // After a log-in (230): once per connection, FEAT, and OPTS UTF8 ON when
    // the server announces UTF8. Leaves pnRes and the log-in's result alone.
    void AskForUtf8();
    // pTarget is null for a host string that cannot be read.
    HRESULT ConnectSocket(const SFtpHostString* pTarget);
    // TLS on the control connection: the handshake at once (implicit), or
    // AUTH TLS and then the handshake (explicit). On failure the connection is closed.
    HRESULT StartControlTls(const SFtpHostString& target, int* pnRes);
    HRESULT HandshakeControl(const SFtpHostString& target);
    HRESULT RequestTls(int* pnRes);
    // PBSZ 0 and PROT P, once per TLS connection before its first data connection.
    HRESULT ProtectData(int* pnRes);
    // The data connection's handshake, resuming the control connection's session.
    HRESULT HandshakeData(CFtpChannel& data);
    // One attempt: a socket of the address's family connected to it, in
    // m_control; the note names it as pszWhat says.
    HRESULT ConnectControlSocket(const plat::SSockAddr& addr, const char* pszWhat = "connected to");
    // The control connection through m_proxy: to the proxy, then its
    // handshake for the server; on failure the connection is closed.
    HRESULT ConnectThroughProxy(const SFtpHostString& target);
    // The connection's proxy, read from the setting as Connect begins.
    void TakeProxySetting();
    bool Proxied() const { return m_proxy.eKind != EFtpProxyKind::None; }
    // The proxy's handshake for the server at nPort on a socket connected to
    // the proxy (pStop ends its waits); FTP_E_PROXY_FAILED with the reason
    // kept as LastReplyText, E_FAIL when stopped.
    HRESULT OpenProxyTunnel(FTPSOCKET s, std::uint16_t nPort, const plat::CManualResetEvent* pStop);
    // A data operation in active mode through a proxy: FTP_E_NOT_SUPPORTED.
    HRESULT CheckDataMode(bool bPassive) const;
    // A reason that is no reply, as LastReplyText gives it.
    void KeepReason(const std::string& strReason);
    // An argument holds no line end, is not empty where required, and fits
    // its buffer; pszWhat names it in the words of a refusal.
    static HRESULT CheckArgument(const char* pszArg, bool bRequired, std::size_t nMax,
                                 const char* pszWhat = "argument");
    // Under m_csCommand, the start every transfer shares: a fresh abort flag,
    // then the connection (FTP_E_NOT_CONNECTED), then the mode (CheckDataMode).
    HRESULT StartTransfer(bool bPassive);
    static HRESULT JudgeReply(const SFtpCommandRule& rule, int nCode);
    // Sends the command word followed by its argument.
    // With pBlock (kReplyBlockSize + 1 bytes), the reply is left there.
    HRESULT SendArgCommand(const char* pszWord, const char* pszArgument, int* pnRes, char* pBlock = nullptr);
    // The whole course of a single-command operation.
    HRESULT RunCommand(const SFtpCommandRule& rule, const char* pszArgument, int* pnRes);
    // As OpenPassiveDataConnection gives it, for either mode.
    HRESULT OpenDataConnection(bool bPassive, FTPSOCKET* ps, int nType, int* pnRes, int nReceiveRoom);
    // What a reply's code says about the connection's state: after a 421
    // nothing the server accepted before is taken for granted.
    void NoteReplyCode(int nCode);
    // What the server accepted on this connection before: forgotten on a new
    // connection, after a 421, and when a new USER may start the session afresh.
    void ForgetSessionState();
    // Reads the final reply of a transfer or listing and gives its code;
    // false when it did not come (the control connection is then closed).
    bool ReadFinalReply(int* pnCode);
    // The common ending of a transfer or listing, in its order of judgement:
    // the final reply read, then a local failure (hrLocal), the abort, and
    // the final code. S_OK for 226 when nothing before it decided.
    HRESULT EndTransfer(bool bAborted, HRESULT hrLocal, int* pnRes);
    // Opens the data connection of the given type, sends the transfer or
    // listing command and takes the server's connection in active mode.
    // S_OK with the data socket in data; any other result ends the operation.
    // With qwRestart, REST goes before the command (FTP_E_RESUME_REFUSED
    // when the server does not answer 350). With pAnnounced, the size a 150
    // to the command announced, if any. qwExpected: the bytes a download
    // knows it will receive before its data connection exists, or 0.
    struct SAnnouncedSize {
        bool bKnown = false;
        std::uint64_t qwSize = 0;
    };
    HRESULT OpenTransfer(bool bPassive, int nType, const char* pszWord, const char* pszArgument,
                         CFtpChannel& data, int* pnRes, std::uint64_t qwRestart = 0,
                         SAnnouncedSize* pAnnounced = nullptr, std::uint64_t qwExpected = 0);
    HRESULT SendRestart(std::uint64_t qwRestart, int* pnRes);
    // Runs one attempt of a data operation (attempt(false)) and, where the
    // server refused its data connection for the TLS session it offered,
    // one more (attempt(true)) offering the control connection's own
    // session: the refusal is a 522 to a data connection that offered some
    // other session, was not resumed and brought no data. A retry that
    // finds the control connection ended before any reply gives the
    // refusal as it was.
    HRESULT RetryRefusedSession(const std::function<HRESULT(bool bRetry)>& attempt, int* pnRes);
    // The transfer itself, once the local file is open: from byte qwRestart
    // on, into (out of) the file, with the common ending. bSizeFrom150: a
    // size the 150 announces is the one the percentage is measured by.
    // pAlong, for a verified transfer: the hash fed with the bytes as they
    // move (begun by BeginHashAlong, the part before qwRestart in it
    // already); a download is then verified before it is kept.
    HRESULT ReceiveFile(bool bPassive, const char* pszRemoteFileName, CDownloadFile& local, std::uint64_t qwRestart,
                        int* pnRes, bool bSizeFrom150, ftphash::CFileHasher* pAlong);
    HRESULT ReceiveFileOnce(bool bPassive, const char* pszRemoteFileName, CDownloadFile& local, char* pBuffer,
                            std::uint64_t qwRestart, int* pnRes, bool bSizeFrom150, ftphash::CFileHasher* pAlong);
    // A download from qwRestart that received more than the rest of the
    // file: the local file cut back to qwRestart, FTP_E_RESUME_REFUSED.
    HRESULT RefuseIgnoredRestart(CDownloadFile& local, std::uint64_t qwRestart);
    HRESULT SendFile(bool bPassive, plat::CLocalFile& file, std::uint64_t qwSize, std::uint64_t qwRestart,
                     const char* pszRemoteFileName, int* pnRes, ftphash::CFileHasher* pAlong);
    HRESULT SendFileOnce(bool bPassive, plat::CLocalFile& file, char* pBulk, std::uint64_t qwSize,
                         std::uint64_t qwRestart, const char* pszRemoteFileName, int* pnRes,
                         ftphash::CFileHasher* pAlong);
    // A listing by pszWord ("LIST ", "MLSD ") over a data connection.
    HRESULT ReceiveListing(const char* pszWord, const char* pszPath, char** ppszList, int* pnRes);
    HRESULT ReceiveListingOnce(bool bPassive, const char* pszWord, const char* pszPath, char** ppszList, int* pnRes);
    // The remote size by SIZE, else by the listings; false when neither gives
    // one. With pbBySize, whether SIZE gave it. An abort during SIZE ends it
    // there (*phrListing FTP_E_TRANSFER_ABORTED).
    bool QuerySize(const char* pszRemoteFileName, std::uint64_t* pqwSize, HRESULT* phrListing,
                   bool* pbBySize = nullptr);
    // ResumeFile's course; pqwKnownSize, where given, the remote size.
    HRESULT ResumeFileWith(const char* pszRemoteFileName, const char* pszLocalFileName,
                           const std::uint64_t* pqwKnownSize, int* pnRes);
    // After a resumed upload: false only when SIZE gives a size other than qwSize.
    bool RemoteSizeIs(const char* pszRemoteFileName, std::uint64_t qwSize);
    // While a transfer's size query runs, its listings leave the abort signal
    // as it is: an abort of the transfer must not be cleared by them.
    class CSizeQuery {
    public:
        explicit CSizeQuery(CFtpAPI& ftp) : m_nQueries(ftp.m_nSizeQueries) { ++m_nQueries; }
        ~CSizeQuery() { --m_nQueries; }
        CSizeQuery(const CSizeQuery&) = delete;
        CSizeQuery& operator=(const CSizeQuery&) = delete;

    private:
        int& m_nQueries;
    };
    int m_nSizeQueries = 0;  // size queries under way (m_csCommand)
    // PreserveTime after a finished transfer; failures are ignored.
    void PreserveDownloadTime(const char* pszRemoteFileName, const char* pszLocalFileName);
    void PreserveUploadTime(const char* pszLocalFileName, const char* pszRemoteFileName);
    // One receive of a download or a listing, waiting up to WaitMs() for data:
    // when bTimed, as the channel waits (SetReceiveTimeout), else by a wait before it.
    // -1 also when an abort came while it waited.
    int ReceiveBlock(CFtpChannel& data, char* pBuffer, int nLength, bool bTimed);
    // One slice of that: a receive that waits at most nWaitMs, as ReceiveBlock
    // receives; kNothingYet when nothing came in that time.
    int ReceiveSlice(CFtpChannel& data, char* pBuffer, int nLength, bool bTimed, int nWaitMs);
    static constexpr int kNothingYet = -2;
    // The download's receive buffer (FtpAPI_Transfer.cpp sizes it); null when there is no memory for it.
    char* ReceiveBuffer();
    // An upload's bytes: those handed to the data connection, and those of
    // them counted, which never run ahead of what the server has taken where
    // the system tells; and the figure shown (a resumed upload's counts on).
    struct SUpload {
        std::uint64_t qwHanded = 0;
        std::uint64_t qwCounted = 0;
        std::uint64_t qwShown = 0;
        bool bBlockSent = false;  // every byte read from the file so far is handed over
    };
    // A download that brought less than the size it learned (see the source).
    bool FewerBytesThanAnnounced(std::uint64_t qwReceived);
    // Reads what the server still sends on an upload's TLS connection (see the source).
    void AwaitTlsEnd(CFtpChannel& data);
    // One send of an upload: as much as the socket takes, once it takes any.
    // The count sent; 0 when an abort came while the socket was full; -1 when
    // the send failed or the socket took nothing for WaitMs().
    int SendSome(CFtpChannel& data, const char* pData, int nLength, bool bNonBlocking, SUpload& up);
    enum class ESendResult { Sent, Aborted, Failed };
    // Sends one block of an upload and counts it chunk by chunk, testing
    // for an abort after each chunk.
    ESendResult SendBlock(CFtpChannel& data, const char* pBlock, std::uint32_t nBlock, bool bNonBlocking,
                          SUpload& up);
    // Counts the chunks the server has taken since the last count (the
    // file's short last chunk once it has all; with bAllTaken, all that was
    // handed over); false when an abort came.
    bool CountUpload(const CFtpChannel& data, SUpload& up, bool bAllTaken = false);
    // Counts one chunk; an upload of at most one chunk shows nothing.
    void CountUploadChunk(std::uint32_t nChunk, std::uint64_t& qwCounted);
    // After the last send: waits until the server has taken every byte, or
    // its final reply comes. Failed after WaitMs() in which it took nothing.
    ESendResult DrainUpload(CFtpChannel& data, SUpload& up);
    // The same where the system does not tell what the server has taken.
    ESendResult DrainBySendBuffer(CFtpChannel& data, const SUpload& up);
    // The size a download's percentage is measured by: the reply to SIZE, or
    // where the server gives none, the size its listings give; 0 when neither.
    // meanwhile runs once, as AskSize runs it (before any listing).
    std::uint64_t QueryDownloadSize(const char* pszRemoteFileName, const std::function<void()>& meanwhile);
    // The size in a listing of the name, the fifth field of its entry line:
    // bTestFirst lists it once more before, as GetFileSize does. 64 bits
    // where the field is a plain number, else its 32-bit reading.
    HRESULT ListedSize(const char* pszFileName, bool bTestFirst, std::uint64_t* pqwSize, int* pnRes);
    // The listing of one name, not empty (else FTP_E_FILE_NOT_FOUND), that
    // the size scans read; bTestFirst tests its existence first.
    HRESULT ListingOfName(const char* pszFileName, bool bTestFirst, std::unique_ptr<char[]>* pList, int* pnRes);
    // Under m_csStatus: the counters of a new transfer.
    void ResetCounters(std::uint64_t qwFileSize);
    // Under m_csStatus: qwDone bytes moved in all; the percentage follows
    // where the size is above one chunk.
    void SetTransferred(std::uint64_t qwDone);

    // Why an operation failed, noted for its description (FtpFailure.h,
    // FtpAPI_Failure.cpp); each returns the hr it describes. A local file
    // that could not be had, with the system's reason; a download's target
    // of a kind it may not write; an argument refused (what it is, its
    // limit); a reply that did not come (ReadReply's nRead), a command that
    // could not be sent; a connection that could not be made; a handshake
    // that failed or a certificate refused.
    static HRESULT LocalFailure(HRESULT hr, const char* pszWhat, const char* pszPath);
    static HRESULT TargetRefused(HRESULT hr, plat::ETargetKind eKind, const char* pszPath);
    static HRESULT ArgumentRefused(const char* pszWhat, const char* pszArg, std::size_t nMax);
    HRESULT LostReply(int nRead, HRESULT hr = FTP_E_CONNECTION_LOST);
    HRESULT LostSend(const char* pszCommand, HRESULT hr);
    HRESULT ConnectFailure(HRESULT hr, const plat::SSockAddr& addr);
    HRESULT TlsFailure(HRESULT hr, plat::ETlsError e, const CFtpChannel& channel, bool bData,
                       const SFtpHostString* pTarget);
    // A data connection's steps report bool: each failing step keeps why in
    // m_strDataFailure (the reply that refused, the system's reason, what
    // went wrong), which DataConnectionFailure notes once the operation ends.
    void NoteDataFailure(const std::string& strWhy);
    void NoteDataRefusal();
    void NoteDataSocketFailure(const char* pszWhat);
    HRESULT DataConnectionFailure(HRESULT hr);
    // After an ftpes:// greeting that never came: whether the server
    // answers a TLS handshake instead, as an implicit-TLS server does.
    bool SpeaksImplicitTls(const SFtpHostString& target);
    // The time-out in words: "1 second", "10 seconds".
    std::string TimeoutText() const;
    // FTP_E_TRANSFER_ABORTED, for an abort this side asked for.
    static HRESULT Aborted();
    std::string m_strDataFailure;

    // What the observer and the log are told (FtpAPI_Report.cpp). Each costs
    // one test and nothing more while nobody listens.
    bool Watched() const { return m_pObserver.load(std::memory_order_acquire) != nullptr || m_log.IsOpen(); }
    // A command line as sent (no CR LF), its secret masked (ftpparse::HidesArgument).
    void ReportCommand(const char* pszLine);
    // The reply just read: its text becomes LastReplyText, and is reported.
    void ReportReply(int nCode, const char* pRaw, std::size_t nRaw);
    // One note, formatted as printf would, only when someone listens.
    void ReportNote(const char* pszFormat, ...);
    void ReportAddress(const char* pszWhat, const plat::SSockAddr& addr);
    // A handshake's protocol and certificate; bAccepted false for a refused certificate.
    void ReportTls(const char* pszWhich, const CFtpChannel& channel, bool bAccepted = true);
    // Copies what the control connection's last handshake showed (or that
    // there was none) where ServerCertificate reads it.
    void KeepControlPeer();
    // A transfer's progress, qwMoved bytes so far: Start as the data starts,
    // Moving from the loops (passed on at most every kProgressIntervalMs),
    // Last once the last byte has moved. An observer that cancels sets the
    // abort event, which the loops test next.
    enum class EProgress { Start, Moving, Last };
    void ReportProgress(EProgress eWhen, std::uint64_t qwMoved);
    // The note of a finished transfer of qwBytes.
    void ReportTransferDone(std::uint64_t qwBytes);

    // Server hashes (FtpAPI_Hash.cpp), under m_csCommand. What FEAT's HASH
    // line says; forgetting it all with the connection.
    void NoteHashFeature(const std::string& strFeat);
    void ForgetHashState();
    // One way to the hash: HASH (after OPTS HASH where needed), or the X
    // command. *pbRefused (and S_OK) when the server does not know the way;
    // any other result ends the search.
    HRESULT AskHashCommand(const char* pszFileName, ftphash::EHashAlg e, std::string* pstrHex, int* pnRes,
                           bool* pbRefused);
    HRESULT AskXHash(const char* pszFileName, ftphash::EHashAlg e, std::string* pstrHex, int* pnRes, bool* pbRefused);
    // One command and its whole reply, every line, however long.
    HRESULT ExchangeWhole(const char* pszCommand, std::string* pstrReply, int* pnRes);
    // HASH is listed for e and has not been refused on this connection.
    bool HashOffers(ftphash::EHashAlg e) const;

    // Verification of a finished transfer (FtpAPI_Verify.cpp), under
    // m_csCommand. The hash made as the bytes move: begun for the algorithm
    // the server is likeliest to give, inactive when it offers none.
    void BeginHashAlong(ftphash::CFileHasher& along);
    // Feeds an active along the file's first qwLength bytes, read from its
    // start (a file that cannot be read that far leaves along inactive); the
    // file is left at qwLength. FTP_E_TRANSFER_ABORTED when an abort came,
    // FTP_E_LOCAL_OPEN_FAILED when the file cannot be put back at qwLength.
    HRESULT HashFilePart(plat::CLocalFile& file, std::uint64_t qwLength, ftphash::CFileHasher& along);
    // The local file of qwSize bytes compared with the remote one: by the
    // server's hash where it gives one (along's value where it is of that
    // algorithm and whole, else file read again from its start), else by
    // SIZE. S_OK when they agree.
    HRESULT VerifyTransfer(const char* pszRemoteFileName, plat::CLocalFile& file, std::uint64_t qwSize,
                           ftphash::CFileHasher& along);
    bool LocalHashOf(plat::CLocalFile& file, std::uint64_t qwSize, ftphash::EHashAlg e, ftphash::CFileHasher& along,
                     std::string* pstrHex);

    plat::CRecursiveLock m_csStatus;
    plat::CRecursiveLock m_csCommand;
    plat::CRecursiveLock m_csSend;
    // The progress counters (m_csStatus): exact past 4 GiB.
    std::uint64_t m_qwFileSize = 0;
    std::uint64_t m_qwBytesTransferred = 0;
    std::uint32_t m_dwPercent = 0;
    CFtpChannel m_control;
    std::string m_strTlsHost;  // the name the control connection's certificate was checked against
    bool m_bDataProtected = false;  // PBSZ and PROT have been accepted on this connection
    // A data connection's TLS session (RetryRefusedSession): the one the
    // next handshake offers; the data connection may be refused for its
    // session (it offered one not the control connection's, which was not
    // resumed, and no data has come); and it was, by the final reply.
    plat::ETlsSession m_eDataSession = plat::ETlsSession::Newest;
    bool m_bSessionRefusable = false;
    bool m_bSessionRefused = false;
    std::uint32_t m_nRepliesRead = 0;  // replies read so far, to tell whether a retry had one
    // The representation type the server last accepted with 200 on this
    // connection (1 ASCII, 2 binary); 0 when not known.
    int m_nTypeAccepted = 0;
    // A 150 to RETR has announced the file's size on this connection: GetFile
    // takes the size from each 150 and asks no SIZE.
    bool m_bSizeAnnounced = false;
    // The control connection's own address, once an active data connection
    // has asked for it: it stays the same for the connection's life.
    plat::SSockAddr m_controlLocal;
    bool m_bControlLocalKnown = false;
    // The proxy as set (m_csProxy), and the one this connection goes
    // through, read by Connect (m_csCommand): its password is overwritten
    // when the next Connect reads the setting again. The server as the proxy is to reach it,
    // and the proxy's address the control connection reached.
    mutable plat::CRecursiveLock m_csProxy;
    std::string m_strProxy;
    SFtpProxyUrl m_proxy;
    SProxyTarget m_proxyTarget;
    plat::SSockAddr m_proxyAddr;
    // The smallest receive queue the system would not give a data socket whole (MakeDataSocket).
    int m_nReceiveRoomRefused = INT_MAX;
    std::atomic<std::int32_t> m_bConnected{0};
    plat::CManualResetEvent m_hAbortEvent;
    std::atomic<std::int32_t> m_bPassiveMode{0};
    std::atomic<bool> m_bUtf8{false};           // the connection speaks UTF-8
    std::atomic<bool> m_bFeaturesAsked{false};  // FEAT went out on this connection
    std::atomic<bool> m_bFeatMlst{false};       // FEAT listed MLST (machine listings)
    std::atomic<bool> m_bFeatMfmt{false};       // FEAT listed MFMT
    std::atomic<bool> m_bPreserveTime{false};
    std::atomic<bool> m_bVerifyTransfers{false};
    bool m_bNetStarted = false;
    // What ConnectTwin repeats: the host string of the last successful
    // Connect, and where kept, the log-in (under m_csCommand).
    std::string m_strHostString;
    bool m_bKeepCredentials = false;
    bool m_bCredentialsKept = false;
    std::string m_strKeptUser, m_strKeptPassword;
    std::string m_strPendingUser;  // SetUserName's, until SetPassword
    // Remembers a log-in that succeeded; wipes what was kept before.
    void KeepCredentials(const char* pszUser, const char* pszPassword);
    void WipeCredentials();

    std::atomic<int> m_nWaitMs{kDefaultTimeoutSeconds * 1000};
    std::atomic<IFtpObserver*> m_pObserver{nullptr};
    CFtpLog m_log;
    // The last whole reply (LastReplyText) under m_csReply; m_strReplyWork is
    // where the next one is put together, then swapped in.
    mutable plat::CRecursiveLock m_csReply;
    // The control connection's certificate as ServerCertificate gives it,
    // under its own lock: m_csCommand is held for a whole operation.
    mutable plat::CRecursiveLock m_csPeer;
    bool m_bHavePeer = false;
    std::uint8_t m_abPeer[plat::kTlsPinSize] = {};
    std::string m_strPeerSubject;
    std::string m_strTrustFile;  // TrustedCertificates, under m_csPeer
    std::string m_strLastReply;
    std::string m_strReplyWork;
    std::string m_strReplyRaw;  // the reply's bytes as read, by ReadReply
    std::uint64_t m_qwNextProgressMs = 0;
    std::uint64_t m_qwUploadMoved = 0;  // an upload's bytes sent, whatever its size
    // A download's receive buffer (m_csCommand), kept from one download to
    // the next until Disconnect: a fresh one costs its pages again each time
    // (under Wine about 0.6 ms per megabyte).
    std::unique_ptr<char[]> m_pReceiveBuffer;
    std::uint64_t m_qwTransferStartMs = 0;
    // What this connection knows of hashes (m_csCommand): the algorithms
    // FEAT's HASH lists (HashAlgBit), the one in force there (-1: unknown),
    // and the commands refused: HashAlgBit of each X command, kHashRefused
    // for HASH itself.
    static constexpr unsigned kHashRefused = 1u << ftphash::kHashAlgCount;
    unsigned m_nHashOffered = 0;
    int m_nHashCurrent = -1;
    unsigned m_nHashRefusedSet = 0;
};
