// One FTP session through IFtpClientEx: connecting, logging in, and the
// commands of ftpcli, each of which prints what it got and its result.
#pragma once

#include <cstdio>
#include <string>

#include "ComSupport.h"
#include "Options.h"

class CPassword;

// Whether the command exists and has a number of arguments it takes;
// false with *pstrError otherwise.
bool CheckCommand(const SCommand& command, std::string* pstrError);

// The list of commands, for help.
void PrintCommands(std::FILE* pOut);

class CSession {
public:
    // bShowProgress: draw progress bars (standard output is a terminal).
    CSession(IFtpClientEx* pClient, bool bShowProgress);

    // Each prints its result and returns whether it succeeded.
    bool SetPassive();
    // --preserve: PreserveTime on.
    bool SetPreserveTime();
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

    void ShowRefusedCertificate(const std::string& strHost);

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
    bool Noop(const SCommand& c);
    bool Help(const SCommand& c);

    // A download or upload, watched by the second thread.
    enum class ETransfer { Get, GetSimple, Put, Reget, Reput };
    bool Transfer(ETransfer eTransfer, const std::string& strFrom, const std::string& strTo);
    // The bytes a finished transfer moved, for its figures.
    double MovedBytes(ETransfer eTransfer, const std::string& strFrom, const std::string& strTo, double dBefore);

    IFtpClientEx* const m_pClient;
    CInterfacePtr<IFtpClient2> m_client2;  // null for an FtpClient.dll without it
    const bool m_bShowProgress;
    bool m_bInterrupted = false;
};
