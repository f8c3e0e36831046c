#include "Session.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "Console.h"
#include "EventSink.h"
#include "Figures.h"
#include "Password.h"
#include "Printable.h"
#include "Results.h"
#include "StdoutData.h"
#include "TimeText.h"
#include "TransferWatch.h"

// A command that takes any number of arguments.
constexpr std::size_t kAnyNumber = static_cast<std::size_t>(-1);

struct CSession::SCommandSpec {
    const char* pszName;
    std::size_t nMinArgs, nMaxArgs;
    const char* pszArgs;
    const char* pszHelp;
    bool (CSession::*pfnRun)(const SCommand&);
};

const CSession::SCommandSpec CSession::kCommands[] = {
    {"ls", 0, 1, "[PATH]", "the listing as the server sends it (GetFileList)", &CSession::List},
    {"dir", 0, 1, "[PATH]", "the listing entry by entry (FFirstFile, FNextFile)",
     &CSession::Dir},
    {"get", 1, 2, "REMOTE [LOCAL]", "download, asking the size first (GetFile); LOCAL - is standard output",
     &CSession::Get},
    {"getsimple", 1, 2, "REMOTE [LOCAL]", "download without asking the size (GetFileSimple)", &CSession::GetSimple},
    {"put", 1, 2, "LOCAL [REMOTE]", "upload (PutFile)", &CSession::Put},
    {"reget", 1, 2, "REMOTE [LOCAL]", "continue a download into the local file (ResumeFile)", &CSession::Reget},
    {"reput", 1, 2, "LOCAL [REMOTE]", "continue an upload into the remote file (ResumePutFile)", &CSession::Reput},
    {"cd", 1, 1, "PATH", "change the remote folder (SetWorkingDirectory)", &CSession::Cd},
    {"pwd", 0, 0, "", "print the remote folder (GetWorkingDirectory)", &CSession::Pwd},
    {"mkdir", 1, 1, "PATH", "make a remote folder (CreateDirectory)", &CSession::MkDir},
    {"rmdir", 1, 1, "PATH", "remove a remote folder (RemoveDirectory)", &CSession::RmDir},
    {"rm", 1, 1, "NAME", "delete a remote file (DeleteFile)", &CSession::Rm},
    {"mv", 2, 2, "OLD NEW", "rename a remote file (RenameFile)", &CSession::Mv},
    {"size", 1, 1, "NAME", "print the size of a remote file (GetFileSize64)", &CSession::Size},
    {"mtime", 1, 1, "NAME", "print a remote file's time, ISO 8601 UTC (GetFileTime)", &CSession::MTime},
    {"touch", 2, 2, "NAME TIME", "set a remote file's time, as 2026-12-25T10:30:00Z (SetFileTime)", &CSession::Touch},
    {"exists", 1, 1, "NAME", "succeed if a remote file exists (IfFileExist)", &CSession::Exists},
    {"hash", 1, 2, "NAME [ALG]", "print the server's checksum of a remote file: ALG HEX NAME (GetFileHash)",
     &CSession::Hash},
    {"lhash", 1, 2, "LOCAL [ALG]", "print a local file's checksum: ALG HEX LOCAL (HashLocalFile)", &CSession::LocalHash},
    {"noop", 0, 0, "", "one round trip to the server (NoOperation)", &CSession::Noop},
    {"cat", 1, 1, "REMOTE", "download to standard output, as get REMOTE - (GetFile)", &CSession::Cat},
    {"mget", 1, kAnyNumber, "GLOB...", "download the remote files a pattern matches (FFirstFile, GetFile)",
     &CSession::MGet},
    {"mput", 1, kAnyNumber, "GLOB...", "upload the local files a pattern matches (PutFile)", &CSession::MPut},
    {"lcd", 0, 1, "[PATH]", "change (or show) the local folder", &CSession::Lcd},
    {"mirror", 1, kAnyNumber, "[OPTIONS] REMOTE [LOCAL]",
     "a remote folder mirrored down, or with -R LOCAL [REMOTE] up (SyncFolders); see below", &CSession::Mirror},
    {"help", 0, 0, "", "this list", &CSession::Help},
};

namespace {

// A word as the user would type it again: quoted when it is empty or
// holds a blank.
std::string Quoted(const std::string& strWord)
{
    return strWord.empty() || strWord.find_first_of(" \t;") != std::string::npos ? '"' + strWord + '"' : strWord;
}

// The words of a command as its result line shows them; a name may hold
// control characters (copied from a listing, say), shown as in the listing.
std::string Label(const std::vector<std::string>& words)
{
    std::string strLabel;
    for (const std::string& strWord : words)
        strLabel += (strLabel.empty() ? "" : " ") + Quoted(strWord);
    return PrintableLine(strLabel);
}

std::string Label(const SCommand& c) { return Label(c.words); }

// Every call ends in one line: what was done, the result code by name, and
// pnRes. Returns whether the call succeeded (a non-negative result). The
// callers make the call first and pass its result: in one expression, pnRes
// could be read before the call has written it.
bool Report(const std::string& strLabel, HRESULT hr, int nRes, const std::string& strExtra = std::string())
{
    std::printf("%s: %s, pnRes %s%s\n", strLabel.c_str(), DescribeResult(hr).c_str(),
                DescribeReplyCode(nRes).c_str(), strExtra.c_str());
    std::fflush(stdout);
    return SUCCEEDED(hr);
}

// The component's own words for the failure of the call just made on this
// thread (its error object), "" where it left none: an FtpClient.dll
// without error objects. Read before any other call, which replaces them.
std::string TakeErrorDescription(IUnknown* pObject)
{
    CInterfacePtr<ISupportErrorInfo> support;
    if (FAILED(pObject->QueryInterface(IID_ISupportErrorInfo, support.ReceiveVoid())) ||
        support->InterfaceSupportsErrorInfo(IID_IFtpClient) != S_OK)
        return std::string();
    CInterfacePtr<IErrorInfo> info;
    if (GetErrorInfo(0, reinterpret_cast<IErrorInfo**>(info.ReceiveVoid())) != S_OK || !info)
        return std::string();
    CBstr description;
    if (FAILED(info->GetDescription(description.Receive())) || !description.Get())
        return std::string();
    return BstrText(description.Get());
}

// The last part of a path: the default name on the other side of a transfer.
std::string BaseName(const std::string& strPath)
{
    const std::size_t nSlash = strPath.find_last_of("/\\");
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

// Where a download goes: LOCAL, or the remote file's own name inside LOCAL
// when LOCAL is a folder, as cp does; without LOCAL, the remote file's own name.
std::string DownloadName(const SCommand& c)
{
    if (c.words.size() < 3)
        return BaseName(c.words[1]);
    const std::string& strLocal = c.words[2];
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::u8path(strLocal), ec))
        return strLocal;
    const bool bEndsInSeparator = strLocal.back() == '/' || strLocal.back() == '\\';
    return strLocal + (bEndsInSeparator ? "" : "/") + BaseName(c.words[1]);
}

// A listing from the server, line by line, its control characters shown
// as \xNN.
void PrintText(const std::string& strText) { std::fputs(PrintableLines(strText).c_str(), stdout); }

// One row of dir: type, size, date, name. Takes over the entry's name.
// Made in strRow, which the caller keeps from row to row (under Wine every
// allocation costs), and written by one fputs, which fills the stream's
// buffer: under Wine the C run time writes each printf, and each fputc of a
// line end, to a file at once, a write for every row.
void PrintEntry(FtpFileAttributes& entry, std::string& strRow)
{
    CBstr name(entry.bstrFileName);
    entry.bstrFileName = nullptr;
    const bool bFolder = (entry.dwFileAttributes & kAttributeDirectory) != 0;
    const unsigned long long qwSize = (static_cast<unsigned long long>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    char szColumns[64];  // at most 46: a 20-digit size, a 5-digit year
    std::snprintf(szColumns, sizeof szColumns, "%-4s %12llu  %-16s  ", bFolder ? "dir" : "file", qwSize,
                  FileTimeText(entry.ftLastWriteTime).c_str());
    strRow.assign(szColumns);
    const std::string strName = BstrText(name.Get());
    AppendPrintable(strName.data(), strName.size(), strRow);
    strRow += '\n';
    std::fputs(strRow.c_str(), stdout);
}

const char* StatusText(int nStatus)
{
    switch (nStatus) {
    case 0: return "an entry";
    case 1: return "end of the listing";
    case 2: return "no entries";
    default: return "failed";
    }
}

// " (3145728 bytes in 0.25 s, 12.0 MiB/s)" for a transfer: the bytes the
// 64-bit status counted, less those a resumed transfer found in place.
std::string TransferFigures(double dBytes, double dSeconds)
{
    const std::string strRate = ByteRate(dBytes, dSeconds);
    char sz[64];
    std::snprintf(sz, sizeof sz, " (%.0f bytes in %.2f s", dBytes, dSeconds);
    return sz + (strRate.empty() ? std::string() : ", " + strRate) + ")";
}

// The size of a local file, or -1 when there is none.
double LocalSize(const std::string& strLocalFile)
{
    std::error_code ec;
    const std::uintmax_t nBytes = std::filesystem::file_size(std::filesystem::u8path(strLocalFile), ec);
    return ec ? -1.0 : static_cast<double>(nBytes);
}

std::string ErrorText(std::errc e) { return std::make_error_code(e).message(); }

// Why the component could not use a local file, in the system's words: the
// component says only that it failed, so ftpcli looks at the file and its
// folder again. Empty when the look finds nothing wrong (for instance, no
// rights to write in the folder).
std::string LocalFileProblem(HRESULT hr, const std::string& strLocalFile)
{
    namespace fs = std::filesystem;
    if (!IsLocalFailure(hr))
        return std::string();
    if (hr == FTP_E_DISK_FULL)
        return ErrorText(std::errc::no_space_on_device);
    const fs::path path = fs::u8path(strLocalFile);
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return ErrorText(std::errc::is_a_directory);
    if (hr == FTP_E_LOCAL_OPEN_FAILED) {
        errno = 0;
        std::FILE* pFile = OpenForReading(strLocalFile);
        const int nError = errno;
        if (pFile) {
            std::fclose(pFile);
            return std::string();
        }
        return nError ? std::generic_category().message(nError) : std::string();
    }
    // A download's file is made in the target's folder.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const fs::file_status folderStatus = fs::status(folder, ec);
    if (folderStatus.type() == fs::file_type::not_found)
        return ErrorText(std::errc::no_such_file_or_directory);
    if (ec)
        return ec.message();
    if (!fs::is_directory(folderStatus))
        return ErrorText(std::errc::not_a_directory);
    return std::string();
}

}  // namespace

std::string CSession::LabelOf(const std::vector<std::string>& words) { return Label(words); }

const CSession::SCommandSpec* CSession::Find(const std::string& strName)
{
    for (const SCommandSpec& spec : kCommands)
        if (strName == spec.pszName)
            return &spec;
    return nullptr;
}

bool CheckCommand(const SCommand& command, std::string* pstrError)
{
    const CSession::SCommandSpec* pSpec = CSession::Find(command.words[0]);
    if (!pSpec) {
        *pstrError = "unknown command " + Quoted(command.words[0]) + " (help lists them)";
        return false;
    }
    const std::size_t nArgs = command.words.size() - 1;
    if (nArgs < pSpec->nMinArgs || nArgs > pSpec->nMaxArgs) {
        *pstrError = std::string("usage: ") + pSpec->pszName + (*pSpec->pszArgs ? " " : "") + pSpec->pszArgs;
        return false;
    }
    return true;
}

void PrintCommands(std::FILE* pOut)
{
    std::fprintf(pOut, "Commands:\n");
    for (const CSession::SCommandSpec& spec : CSession::kCommands) {
        const std::string strUsage = std::string(spec.pszName) + " " + spec.pszArgs;
        std::fprintf(pOut, "  %-26s %s\n", strUsage.c_str(), spec.pszHelp);
    }
    std::fprintf(pOut, "  %-26s %s\n", "quit", "at the prompt: disconnect and leave");
}

CSession::CSession(IFtpClientEx* pClient, bool bShowProgress, bool bVerbose)
    : m_pClient(pClient), m_bShowProgress(bShowProgress), m_bVerbose(bVerbose), m_pWatch(new CTransferWatch(pClient))
{
    // An older FtpClient.dll has no IFtpClient2 (or IFtpClient3); its commands then say so.
    m_pClient->QueryInterface(IID_IFtpClient2, m_client2.ReceiveVoid());
    m_pClient->QueryInterface(IID_IFtpClient3, m_client3.ReceiveVoid());
}

CSession::~CSession()
{
    m_pWatch.reset();  // its thread calls the object and the sink no more
    // The object holds the sink while it is advised: Unadvise breaks the circle.
    if (m_pSink) {
        m_pSink->Unadvise();
        m_pSink->Release();
    }
}

bool CSession::ListenToEvents()
{
    CEventSink* pSink = CEventSink::Create(m_bVerbose);
    const HRESULT hr = pSink ? pSink->Advise(m_pClient) : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        if (pSink)
            pSink->Release();
        std::printf("events: %s\n", DescribeResult(hr).c_str());
        return false;
    }
    m_pSink = pSink;
    return true;
}

bool CSession::SetTimeout(long nSeconds)
{
    BeginCall();
    const HRESULT hr = m_client2 ? m_client2->put_Timeout(nSeconds) : E_NOINTERFACE;
    std::printf("timeout %ld: %s\n", nSeconds, DescribeResult(hr).c_str());
    if (FAILED(hr))
        ShowDescription();
    return SUCCEEDED(hr);
}

bool CSession::SetLogFile(const std::string& strPath)
{
    CBstr path = MakeBstr(strPath);
    BeginCall();
    const HRESULT hr = m_client2 ? m_client2->put_LogFile(path.Get()) : E_NOINTERFACE;
    std::printf("%s: %s\n", Label({"log", strPath}).c_str(), DescribeResult(hr).c_str());
    if (FAILED(hr))
        ShowDescription();
    ShowLocalProblem(hr, strPath);
    return SUCCEEDED(hr);
}

bool CSession::SetTrustedCertificates(const std::string& strPath)
{
    CBstr path = MakeBstr(strPath);
    BeginCall();
    const HRESULT hr = m_client3 ? m_client3->put_TrustedCertificates(path.Get()) : E_NOINTERFACE;
    std::printf("%s: %s\n", Label({"cacert", strPath}).c_str(), DescribeResult(hr).c_str());
    if (FAILED(hr))
        ShowDescription();
    return SUCCEEDED(hr);
}

bool CSession::SetProxy(const std::string& strUrl)
{
    CBstr url = MakeBstr(strUrl);
    BeginCall();
    const HRESULT hr = m_client3 ? m_client3->put_Proxy(url.Get()) : E_NOINTERFACE;
    std::printf("%s: %s\n", Label({"proxy", ProxyForDisplay(strUrl)}).c_str(), DescribeResult(hr).c_str());
    if (FAILED(hr))
        ShowDescription();
    return SUCCEEDED(hr);
}

void CSession::BeginCall()
{
    m_nRepliesBefore = m_pSink ? m_pSink->Replies() : 0;
    m_callStart = std::chrono::steady_clock::now();
    m_bDescribed = false;
}

bool CSession::ShowDescription()
{
    const std::string strDescription = TakeErrorDescription(m_pClient);
    m_bDescribed = !strDescription.empty();
    if (m_bDescribed) {
        std::printf("  %s\n", PrintableLine(strDescription).c_str());
        std::fflush(stdout);
    }
    return m_bDescribed;
}

bool CSession::Done(const std::string& strLabel, HRESULT hr, int nRes, const std::string& strExtra)
{
    const bool bOk = Report(strLabel, hr, nRes, strExtra);
    if (!bOk)
        ExplainFailure(hr);
    return bOk;
}

void CSession::ExplainFailure(HRESULT hr)
{
    // The component's words say it all; without them, what ftpcli can tell.
    if (ShowDescription())
        return;
    if (hr == FTP_E_PROXY_FAILED)
        ShowProxyRefusal();
    else if (!ShowServerRefusal(hr))
        ShowSilence(hr);
}

// The proxy's reason, which the object keeps as the last reply text (it
// never holds the proxy's password).
void CSession::ShowProxyRefusal()
{
    CBstr text;
    if (m_client2 && SUCCEEDED(m_client2->get_LastReplyText(text.Receive())))
        std::printf("  proxy: %s\n", PrintableLine(BstrText(text.Get())).c_str());
}

// What the server said, as a host shows its user after an error: only a
// reply of this call, and only when it is why the call failed (after a
// local failure or a refused certificate the last reply is a success).
bool CSession::ShowServerRefusal(HRESULT hr)
{
    if (!m_pSink || !m_client2 || m_pSink->Replies() == m_nRepliesBefore)
        return false;
    CBstr text;
    if (FAILED(m_client2->get_LastReplyText(text.Receive())))
        return false;
    const std::string strText = BstrText(text.Get());
    if (!IsServerRefusal(hr, ReplyCodeOf(strText)))
        return false;
    const char* pszLead = "  server: ";
    for (std::size_t nStart = 0; nStart < strText.size();) {
        std::size_t nEnd = strText.find("\r\n", nStart);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        std::printf("%s%s\n", pszLead, PrintableLine(strText.substr(nStart, nEnd - nStart)).c_str());
        pszLead = "          ";
        nStart = nEnd + 2;
    }
    std::fflush(stdout);
    return true;
}

// A wait for the server that ran out: nothing came, no reply and no byte,
// for the whole Timeout before the call gave up. The events tell when the
// server was last heard; without them nothing can be told.
void CSession::ShowSilence(HRESULT hr)
{
    if (!m_pSink || IsLocalFailure(hr) || hr == FTP_E_CONNECT_TIMEOUT || hr == E_INVALIDARG)
        return;
    LONG nSeconds = 10;  // an FtpClient.dll without Timeout waits 10 s
    if (m_client2 && FAILED(m_client2->get_Timeout(&nSeconds)))
        return;
    const auto now = std::chrono::steady_clock::now();
    const auto heard = m_pSink->LastEvent() > m_callStart ? m_pSink->LastEvent() : m_callStart;
    // The clocks of the wait and of this look differ by a tick at most.
    if (now - heard < std::chrono::seconds(nSeconds) - std::chrono::milliseconds(50))
        return;
    std::printf("  no data for %ld s\n", static_cast<long>(nSeconds));
    std::fflush(stdout);
}

void CSession::ShowLocalProblem(HRESULT hr, const std::string& strLocalFile)
{
    if (m_bDescribed)
        return;  // the component's words gave the system's reason already
    const std::string strReason = LocalFileProblem(hr, strLocalFile);
    if (strReason.empty())
        return;
    std::printf("  local: %s: %s\n", PrintableLine(strLocalFile).c_str(), strReason.c_str());
    std::fflush(stdout);
}

bool CSession::SetPreserveTime()
{
    const HRESULT hr = m_client2 ? m_client2->put_PreserveTime(VARIANT_TRUE) : E_NOINTERFACE;
    std::printf("preserve times: %s\n", DescribeResult(hr).c_str());
    return SUCCEEDED(hr);
}

bool CSession::SetVerifyTransfers()
{
    const HRESULT hr = m_client3 ? m_client3->put_VerifyTransfers(VARIANT_TRUE) : E_NOINTERFACE;
    std::printf("verify transfers: %s\n", DescribeResult(hr).c_str());
    return SUCCEEDED(hr);
}

bool CSession::SetDataMode(bool bPassive, bool bShow)
{
    const HRESULT hr = m_pClient->SetDataTransferMode(bPassive ? 1 : 0);
    if (bShow || FAILED(hr))
        std::printf("%s mode: %s\n", bPassive ? "passive" : "active", DescribeResult(hr).c_str());
    return SUCCEEDED(hr);
}

namespace {

// The host string as ftpcli shows it: a pinned fingerprint is not repeated.
std::string ShownHost(const std::string& strHost)
{
    static const std::string kPin = "fingerprint=";
    std::string strShown = strHost;
    for (std::size_t n = strShown.find(kPin); n != std::string::npos; n = strShown.find(kPin, n + 1)) {
        if (n == 0 || (strShown[n - 1] != '?' && strShown[n - 1] != '&'))
            continue;
        const std::size_t nValue = n + kPin.size(), nEnd = strShown.find('&', nValue);
        strShown.replace(nValue, nEnd == std::string::npos ? std::string::npos : nEnd - nValue, "...");
    }
    return strShown;
}

// True when the host string pins a certificate (its fingerprint option).
bool PinsACertificate(const std::string& strHost)
{
    const std::size_t nQuery = strHost.find('?');
    for (std::size_t n = nQuery; n != std::string::npos; n = strHost.find('&', n + 1))
        if (strHost.compare(n + 1, 12, "fingerprint=") == 0)
            return true;
    return false;
}

// True when the host string has options besides a fingerprint (which the
// pin shown replaces).
bool HasOtherOptions(const std::string& strHost)
{
    const std::size_t nQuery = strHost.find('?');
    if (nQuery == std::string::npos)
        return false;
    for (std::size_t n = nQuery; n != std::string::npos; n = strHost.find('&', n + 1)) {
        if (strHost.compare(n + 1, 12, "fingerprint=") != 0)
            return true;
    }
    return false;
}

// A certificate's subject as one line of plain characters, bounded.
std::string PrintableSubject(const std::string& str)
{
    std::string strOut;
    for (char c : str.substr(0, 200))
        strOut += c >= 0x20 && c < 0x7F ? c : '?';
    return strOut;
}

}  // namespace

bool CSession::Connect(const std::string& strHost)
{
    CBstr host = MakeBstr(strHost);
    int nRes = 0;
    BeginCall();
    const HRESULT hr = m_pClient->Connect(host.Get(), &nRes);
    const bool bOk = Done(Label({"connect", ShownHost(strHost)}), hr, nRes);
    if (hr == FTP_E_CERTIFICATE_NOT_TRUSTED)
        ShowRefusedCertificate(strHost);
    return bOk;
}

// So that the user can check the refused certificate and pin it: the
// component keeps what the handshake showed (IFtpClient2).
void CSession::ShowRefusedCertificate(const std::string& strHost)
{
    CInterfacePtr<IFtpClient2> client2;
    BSTR bstrPin = nullptr, bstrSubject = nullptr;
    if (SUCCEEDED(m_pClient->QueryInterface(IID_IFtpClient2, client2.ReceiveVoid())) &&
        SUCCEEDED(client2->get_CertificateFingerprint(&bstrPin)))
        client2->get_CertificateSubject(&bstrSubject);
    CBstr pin(bstrPin), subject(bstrSubject);
    const std::string strPin = pin.Get() ? BstrText(pin.Get()) : std::string();
    if (strPin.empty()) {
        std::printf("  (the server's certificate could not be read)\n");
        return;
    }
    const std::string strSubject = subject.Get() ? BstrText(subject.Get()) : std::string();
    std::printf("  server certificate: %s\n  subject: %s\n", strPin.c_str(), PrintableSubject(strSubject).c_str());
    // A certificate other than the pinned one may be the server's new one,
    // or not the server's at all: no offer to pin it.
    if (PinsACertificate(strHost)) {
        if (!m_bDescribed)
            std::printf("  it does not match the pinned certificate\n");
        return;
    }
    // A host string with other options takes the pin as one more of them.
    const char* pszJoin = HasOtherOptions(strHost) ? "&" : "?";
    std::printf("  if it is the server's, connect with %sfingerprint=%s\n", pszJoin, strPin.c_str());
}

bool CSession::LogIn(const std::string& strUser, const CPassword& password)
{
    CBstr user = MakeBstr(strUser);
    CBstr secret = MakeBstr(password.Text(), password.Length());
    int nRes = 0;
    BeginCall();
    const HRESULT hr = m_pClient->Login(user.Get(), secret.Get(), &nRes);
    secret.Wipe();
    return Done(Label({"login", strUser}), hr, nRes);
}

bool CSession::LogInAnonymously()
{
    CBstr user = MakeBstr("anonymous");
    int nRes = 0;
    BeginCall();
    HRESULT hr = m_pClient->SetUserName(user.Get(), &nRes);
    if (!Done("user anonymous", hr, nRes) || hr != FTP_S_PASSWORD_REQUIRED)
        return SUCCEEDED(hr);
    // The server wants a password all the same. By convention any text will
    // do; the component refuses an empty one.
    CBstr anonymous = MakeBstr("ftpcli@");
    BeginCall();
    hr = m_pClient->SetPassword(anonymous.Get(), &nRes);
    return Done("password for anonymous", hr, nRes);
}

void CSession::Disconnect()
{
    const HRESULT hr = m_pClient->Disconnect();
    std::printf("disconnect: %s\n", DescribeResult(hr).c_str());
    std::fflush(stdout);
}

bool CSession::Run(const SCommand& command)
{
    m_bInterrupted = false;
    BeginCall();
    return (this->*Find(command.words[0])->pfnRun)(command);
}

bool CSession::List(const SCommand& c)
{
    CBstr path = MakeBstr(c.words.size() > 1 ? c.words[1] : std::string());
    CBstr list;
    int nRes = 0;
    HRESULT hr;
    {
        m_pWatch->Begin(m_pSink, CTransferWatch::EProgress::None);
        hr = m_pClient->GetFileList(path.Get(), list.Receive(), &nRes);
        m_bInterrupted = m_pWatch->End();
    }
    // A success without text (reply 202) leaves the BSTR null.
    if (SUCCEEDED(hr))
        PrintText(BstrText(list.Get()));
    return Done(Label(c), hr, nRes);
}

bool CSession::Dir(const SCommand& c)
{
    CBstr path = MakeBstr(c.words.size() > 1 ? c.words[1] : std::string());
    FtpFileAttributes entry = {};
    int nStatus = 0;
    HRESULT hr;
    {
        m_pWatch->Begin(m_pSink, CTransferWatch::EProgress::None);
        hr = m_pClient->FFirstFile(path.Get(), &entry, &nStatus);
        m_bInterrupted = m_pWatch->End();
    }
    int nEntries = 0;
    std::string strRow;
    if (SUCCEEDED(hr) && nStatus == 0)
        std::printf("%-4s %12s  %-16s  %s\n", "type", "size", "date (UTC)", "name");
    // Status 0: an entry is in the record; anything else ends the walk.
    while (SUCCEEDED(hr) && nStatus == 0) {
        PrintEntry(entry, strRow);
        ++nEntries;
        entry = FtpFileAttributes();
        hr = m_pClient->FNextFile(&entry, &nStatus);
    }
    CBstr leftover(entry.bstrFileName);  // none is written on failure; freed all the same
    char szExtra[48];
    std::snprintf(szExtra, sizeof szExtra, " (%s), %d %s", StatusText(nStatus), nEntries,
                  nEntries == 1 ? "entry" : "entries");
    std::printf("%s: %s, status %d%s\n", Label(c).c_str(), DescribeResult(hr).c_str(), nStatus, szExtra);
    std::fflush(stdout);
    if (FAILED(hr))
        ExplainFailure(hr);
    return SUCCEEDED(hr);
}

bool CSession::Get(const SCommand& c)
{
    if (c.words.size() == 3 && c.words[2] == "-")
        return ToStandardOutput(Label(c), c.words[1]);
    return Transfer(ETransfer::Get, c.words[1], DownloadName(c));
}

bool CSession::GetSimple(const SCommand& c)
{
    return Transfer(ETransfer::GetSimple, c.words[1], DownloadName(c));
}

bool CSession::Put(const SCommand& c)
{
    return Transfer(ETransfer::Put, c.words[1], c.words.size() > 2 ? c.words[2] : BaseName(c.words[1]));
}

bool CSession::Reget(const SCommand& c)
{
    return Transfer(ETransfer::Reget, c.words[1], DownloadName(c));
}

bool CSession::Reput(const SCommand& c)
{
    return Transfer(ETransfer::Reput, c.words[1], c.words.size() > 2 ? c.words[2] : BaseName(c.words[1]));
}

bool CSession::Transfer(ETransfer eTransfer, const std::string& strFrom, const std::string& strTo,
                        const SToStdout* pToStdout)
{
    static const char* const kNames[] = {"get", "getsimple", "put", "reget", "reput"};
    const char* pszName = kNames[static_cast<int>(eTransfer)];
    const std::string strLabel = pToStdout ? pToStdout->strLabel : Label({pszName, strFrom, strTo});
    const bool bResume = eTransfer == ETransfer::Reget || eTransfer == ETransfer::Reput;
    if (bResume && !m_client2)
        return Done(strLabel, E_NOINTERFACE, 0);
    CBstr from = MakeBstr(strFrom), to = MakeBstr(strTo);
    int nRes = 0;
    // What a resumed transfer finds in place is no part of its figures. An
    // upload's first Progress event tells where it went on from: ResumePutFile
    // asks the remote size itself, so it is asked here only of an object
    // without events.
    double dBefore = 0;
    if (eTransfer == ETransfer::Reget) {
        dBefore = LocalSize(strTo);
    } else if (eTransfer == ETransfer::Reput && !m_pSink) {
        int nSizeRes = 0;
        if (FAILED(m_client2->GetFileSize64(to.Get(), &dBefore, &nSizeRes)))
            dBefore = 0;
    }
    CTransferWatch::EProgress eProgress = CTransferWatch::EProgress::None;
    // No bar amid a file that goes to the same terminal.
    if (m_bShowProgress && !(pToStdout && DataIsTerminal()))
        eProgress = eTransfer == ETransfer::GetSimple ? CTransferWatch::EProgress::BytesOnly
                                                      : CTransferWatch::EProgress::WithPercentage;
    const auto start = std::chrono::steady_clock::now();
    HRESULT hr;
    {
        m_pWatch->Begin(m_pSink, eProgress);
        switch (eTransfer) {
        case ETransfer::Get: hr = m_pClient->GetFile(from.Get(), to.Get(), &nRes); break;
        case ETransfer::GetSimple: hr = m_pClient->GetFileSimple(from.Get(), to.Get(), &nRes); break;
        case ETransfer::Reget: hr = m_client2->ResumeFile(from.Get(), to.Get(), &nRes); break;
        case ETransfer::Reput: hr = m_client2->ResumePutFile(from.Get(), to.Get(), &nRes); break;
        default: hr = m_pClient->PutFile(from.Get(), to.Get(), &nRes); break;
        }
        m_bInterrupted = m_pWatch->End();
    }
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string strStdoutError;
    const bool bStdoutOk = !pToStdout || pToStdout->pPipe->Finish(&strStdoutError);
    bool bSentNothing = false;
    if (eTransfer == ETransfer::Reput && m_pSink)
        bSentNothing = !m_pWatch->FirstProgress(&dBefore);  // no event: the remote file was whole already
    std::string strExtra;
    if (m_bInterrupted)
        strExtra = " (Ctrl-C: Abort sent)";
    else if (SUCCEEDED(hr))
        strExtra = TransferFigures(bSentNothing ? 0 : MovedBytes(eTransfer, strFrom, strTo, dBefore), dSeconds);
    const bool bOk = Done(strLabel, hr, nRes, strExtra);
    if (!bStdoutOk) {
        std::printf("  local: standard output: %s\n", strStdoutError.c_str());
        std::fflush(stdout);
        return false;
    }
    const bool bUpload = eTransfer == ETransfer::Put || eTransfer == ETransfer::Reput;
    if (!pToStdout)
        ShowLocalProblem(hr, bUpload ? strFrom : strTo);
    return bOk;
}

double CSession::MovedBytes(ETransfer eTransfer, const std::string& strFrom, const std::string& strTo, double dBefore)
{
    double dDone = 0, dTotal = 0;
    LONG nPercent = 0;
    double dBytes = -1;
    if (m_client2 && SUCCEEDED(m_client2->GetTransferStatus64(&dDone, &dTotal, &nPercent)) && dDone > 0)
        dBytes = dDone;
    // An upload of at most 4096 bytes counts nothing: the local size is exact there.
    if (dBytes < 0)
        dBytes = LocalSize(eTransfer == ETransfer::Put || eTransfer == ETransfer::Reput ? strFrom : strTo);
    if (dBytes < 0)
        dBytes = 0;
    return dBytes > dBefore ? dBytes - dBefore : 0;
}

bool CSession::Cd(const SCommand& c)
{
    CBstr path = MakeBstr(c.words[1]);
    int nRes = 0;
    const HRESULT hr = m_pClient->SetWorkingDirectory(path.Get(), &nRes);
    return Done(Label(c), hr, nRes);
}

bool CSession::Pwd(const SCommand& c)
{
    CBstr path;
    int nRes = 0;
    const HRESULT hr = m_pClient->GetWorkingDirectory(path.Receive(), &nRes);
    if (SUCCEEDED(hr))
        std::printf("%s\n", PrintableLine(BstrText(path.Get())).c_str());
    return Done(Label(c), hr, nRes);
}

bool CSession::MkDir(const SCommand& c)
{
    CBstr path = MakeBstr(c.words[1]);
    int nRes = 0;
    const HRESULT hr = m_pClient->CreateDirectory(path.Get(), &nRes);
    return Done(Label(c), hr, nRes);
}

bool CSession::RmDir(const SCommand& c)
{
    CBstr path = MakeBstr(c.words[1]);
    int nRes = 0;
    const HRESULT hr = m_pClient->RemoveDirectory(path.Get(), &nRes);
    return Done(Label(c), hr, nRes);
}

bool CSession::Rm(const SCommand& c)
{
    CBstr name = MakeBstr(c.words[1]);
    int nRes = 0;
    const HRESULT hr = m_pClient->DeleteFile(name.Get(), &nRes);
    return Done(Label(c), hr, nRes);
}

bool CSession::Mv(const SCommand& c)
{
    CBstr from = MakeBstr(c.words[1]), to = MakeBstr(c.words[2]);
    int nRes = 0;
    const HRESULT hr = m_pClient->RenameFile(from.Get(), to.Get(), &nRes);
    return Done(Label(c), hr, nRes);
}

bool CSession::Size(const SCommand& c)
{
    CBstr name = MakeBstr(c.words[1]);
    int nRes = 0;
    if (!m_client2) {  // an older FtpClient.dll: the 32-bit size
        unsigned int dwSize = 0;
        const HRESULT hr = m_pClient->GetFileSize(name.Get(), &dwSize, &nRes);
        if (SUCCEEDED(hr))
            std::printf("%u\n", dwSize);
        return Done(Label(c), hr, nRes);
    }
    double dSize = 0;
    const HRESULT hr = m_client2->GetFileSize64(name.Get(), &dSize, &nRes);
    if (SUCCEEDED(hr))
        std::printf("%.0f\n", dSize);
    return Done(Label(c), hr, nRes);
}

bool CSession::MTime(const SCommand& c)
{
    if (!m_client2)
        return Done(Label(c), E_NOINTERFACE, 0);
    CBstr name = MakeBstr(c.words[1]);
    int nRes = 0;
    DATE dt = 0;
    const HRESULT hr = m_client2->GetFileTime(name.Get(), &dt, &nRes);
    if (SUCCEEDED(hr))
        std::printf("%s\n", IsoUtcText(dt).c_str());
    return Done(Label(c), hr, nRes);
}

bool CSession::Touch(const SCommand& c)
{
    DATE dt = 0;
    if (!ParseIsoUtc(c.words[2], &dt)) {
        std::printf("%s: the time is not of the form 2026-12-25T10:30:00Z\n", Label(c).c_str());
        return false;
    }
    if (!m_client2)
        return Done(Label(c), E_NOINTERFACE, 0);
    CBstr name = MakeBstr(c.words[1]);
    int nRes = 0;
    const HRESULT hr = m_client2->SetFileTime(name.Get(), dt, &nRes);
    return Done(Label(c), hr, nRes);
}

bool CSession::Exists(const SCommand& c)
{
    CBstr name = MakeBstr(c.words[1]);
    int nRes = 0;
    const HRESULT hr = m_pClient->IfFileExist(name.Get(), &nRes);
    return Done(Label(c), hr, nRes);
}

namespace {

// The algorithm of a value, told by its length: SHA-256, SHA-1, MD5 and
// CRC32 give 64, 40, 32 and 8 hex digits (GetFileHash with no algorithm
// does not say which it took).
const char* AlgorithmOfHex(const std::string& strHex)
{
    switch (strHex.size()) {
    case 64: return "SHA-256";
    case 40: return "SHA-1";
    case 32: return "MD5";
    case 8: return "CRC32";
    default: return "?";
    }
}

// The line of a checksum, as sha256sum and its like print one, with the algorithm first.
void PrintHash(BSTR bstrHex, const std::string& strName)
{
    const std::string strHex = BstrText(bstrHex);
    std::printf("%s %s %s\n", AlgorithmOfHex(strHex), strHex.c_str(), PrintableLine(strName).c_str());
}

}  // namespace

bool CSession::Hash(const SCommand& c)
{
    if (!m_client3)
        return Done(Label(c), E_NOINTERFACE, 0);
    CBstr name = MakeBstr(c.words[1]), algorithm = MakeBstr(c.words.size() > 2 ? c.words[2] : std::string());
    CBstr hex;
    int nRes = 0;
    const HRESULT hr = m_client3->GetFileHash(name.Get(), algorithm.Get(), hex.Receive(), &nRes);
    if (SUCCEEDED(hr))
        PrintHash(hex.Get(), c.words[1]);
    return Done(Label(c), hr, nRes);
}

bool CSession::LocalHash(const SCommand& c)
{
    const std::string strLabel = Label(c);
    if (!m_client3) {
        std::printf("%s: %s\n", strLabel.c_str(), DescribeResult(E_NOINTERFACE).c_str());
        return false;
    }
    CBstr path = MakeBstr(c.words[1]), algorithm = MakeBstr(c.words.size() > 2 ? c.words[2] : std::string());
    CBstr hex;
    const HRESULT hr = m_client3->HashLocalFile(path.Get(), algorithm.Get(), hex.Receive());
    if (SUCCEEDED(hr))
        PrintHash(hex.Get(), c.words[1]);
    // No pnRes: nothing goes to the server.
    std::printf("%s: %s\n", strLabel.c_str(), DescribeResult(hr).c_str());
    ShowLocalProblem(hr, c.words[1]);
    return SUCCEEDED(hr);
}

bool CSession::Noop(const SCommand& c)
{
    int nRes = 0;
    const HRESULT hr = m_pClient->NoOperation(&nRes);
    return Done(Label(c), hr, nRes);
}

bool CSession::Help(const SCommand&)
{
    PrintCommands(stdout);
    return true;
}
