// One FTP session through IFtpClientEx: connecting, logging in, and the
// commands of ftpcli, each of which prints what it got and its result.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ComSupport.h"
#include "Options.h"

class CEventSink;
class CPassword;
class CStdoutPipe;
class CTransferWatch;

// Whether the command exists and has a number of arguments it takes;
// false with *pstrError otherwise.
bool CheckCommand(const SCommand& command, std::string* pstrError);

// The list of commands, for help.
void PrintCommands(std::FILE* pOut);

// Whether the command writes a file to standard output (cat, get REMOTE -):
// then everything else ftpcli prints goes to standard error.
bool WritesToStdout(const SCommand& command);

// The most sessions any mirror --parallel N of the commands asks for (1 for
// none): the extra sessions log in as the first, so the object must know
// before the log-in (IFtpClient3's Connections).
long ParallelSessionsAsked(const std::vector<SCommand>& commands);

// FILE_ATTRIBUTE_DIRECTORY, as the enumeration sets it.
constexpr DWORD kAttributeDirectory = 0x10;

class CSession {
public:
    // bShowProgress: draw progress bars (standard output is a terminal);
    // bVerbose: print the dialogue with the server (the events).
    CSession(IFtpClientEx* pClient, bool bShowProgress, bool bVerbose);
    ~CSession();
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    // The object's events: the progress bar, -v's dialogue, and whether a
    // failed call had a reply to show. False (printed) when the object has none.
    bool ListenToEvents();

    // Each prints its result and returns whether it succeeded.
    // The data connections' mode (SetDataTransferMode); bShow: print the
    // result even when it succeeded.
    bool SetDataMode(bool bPassive, bool bShow);
    // --timeout SECONDS and --log FILE: Timeout and LogFile.
    bool SetTimeout(long nSeconds);
    bool SetLogFile(const std::string& strPath);
    // --cacert FILE: TrustedCertificates (IFtpClient3).
    bool SetTrustedCertificates(const std::string& strPath);
    // --proxy URL, or the environment's: Proxy. What is printed names no user or password.
    bool SetProxy(const std::string& strUrl);
    // --preserve: PreserveTime on.
    bool SetPreserveTime();
    // --verify: VerifyTransfers on.
    bool SetVerifyTransfers();
    // Connections, before the log-in (Session_Mirror.cpp).
    bool SetParallelSessions(long nSessions);
    bool Connect(const std::string& strHost);
    bool LogIn(const std::string& strUser, const CPassword& password);
    bool LogInAnonymously();
    void Disconnect();
    // Runs a command that CheckCommand accepted.
    bool Run(const SCommand& command);

    // Whether Ctrl-C aborted the last command; the caller then runs no more.
    bool Interrupted() const { return m_bInterrupted; }

private:
    struct SCommandSpec;
    static const SCommandSpec kCommands[];
    static const SCommandSpec* Find(const std::string& strName);
    friend bool CheckCommand(const SCommand& command, std::string* pstrError);
    friend void PrintCommands(std::FILE* pOut);

    // A command's words as its result line shows them.
    static std::string LabelOf(const std::vector<std::string>& words);
    void ShowRefusedCertificate(const std::string& strHost);
    // Report's line, then for a failed call why: ExplainFailure.
    bool Done(const std::string& strLabel, HRESULT hr, int nRes, const std::string& strExtra = std::string());
    // The component's description of the failure (its error object); from
    // an FtpClient.dll without them, the server's last reply when it was the
    // refusal (IsServerRefusal) and came during the call, else "no data for
    // N s" when the call ended a whole Timeout after the last sign of the
    // server.
    void ExplainFailure(HRESULT hr);
    // The description of the call just made, on its own line; false when
    // there is none.
    bool ShowDescription();
    bool ShowServerRefusal(HRESULT hr);
    void ShowProxyRefusal();
    void ShowSilence(HRESULT hr);
    // For a local failure, the system's reason, learnt by looking at the file.
    void ShowLocalProblem(HRESULT hr, const std::string& strLocalFile);
    // Marks where the current call's replies begin, and when it began.
    void BeginCall();

    // The command's handlers; words[0] is the name.
    bool List(const SCommand& c);
    bool Dir(const SCommand& c);
    bool Get(const SCommand& c);
    bool GetSimple(const SCommand& c);
    bool Put(const SCommand& c);
    bool Reget(const SCommand& c);
    bool Reput(const SCommand& c);
    bool Cd(const SCommand& c);
    bool Pwd(const SCommand& c);
    bool MkDir(const SCommand& c);
    bool RmDir(const SCommand& c);
    bool Rm(const SCommand& c);
    bool Mv(const SCommand& c);
    bool Size(const SCommand& c);
    bool MTime(const SCommand& c);
    bool Touch(const SCommand& c);
    bool Exists(const SCommand& c);
    bool Hash(const SCommand& c);
    bool LocalHash(const SCommand& c);
    bool Noop(const SCommand& c);
    bool Help(const SCommand& c);
    // Session_Files.cpp: standard output, patterns, the local folder.
    bool Cat(const SCommand& c);
    bool MGet(const SCommand& c);
    bool MPut(const SCommand& c);
    bool Lcd(const SCommand& c);
    // Session_Mirror.cpp: whole folders.
    bool Mirror(const SCommand& c);
    bool ToStandardOutput(const std::string& strLabel, const std::string& strRemote);
    // The names of the files (not folders) in a remote folder ("": the
    // current one) that a pattern matches, sorted; false (printed) when the
    // listing failed.
    bool MatchRemoteFiles(const std::string& strLabel, const std::string& strFolder, const std::string& strPattern,
                          std::vector<std::string>* pNames);

    // A download or upload, watched by the second thread.
    enum class ETransfer { Get, GetSimple, Put, Reget, Reput };
    // A download whose local file is a pipe to standard output: the label
    // its result shows, and the pipe, finished before the result is printed.
    struct SToStdout {
        std::string strLabel;
        CStdoutPipe* pPipe;
    };
    bool Transfer(ETransfer eTransfer, const std::string& strFrom, const std::string& strTo,
                  const SToStdout* pToStdout = nullptr);
    // The bytes a finished transfer moved, for its figures.
    double MovedBytes(ETransfer eTransfer, const std::string& strFrom, const std::string& strTo, double dBefore);

    IFtpClientEx* const m_pClient;
    CInterfacePtr<IFtpClient2> m_client2;  // null for an FtpClient.dll without it
    CInterfacePtr<IFtpClient3> m_client3;  // the same
    const bool m_bShowProgress;
    const bool m_bVerbose;
    CEventSink* m_pSink = nullptr;  // one reference, once ListenToEvents succeeded
    unsigned m_nRepliesBefore = 0;  // the sink's count when the current call began
    std::chrono::steady_clock::time_point m_callStart;
    bool m_bDescribed = false;  // the current call's failure was described
    bool m_bInterrupted = false;
    // The watch of every transfer and listing: Ctrl-C, and the bar without events.
    std::unique_ptr<CTransferWatch> m_pWatch;
};
