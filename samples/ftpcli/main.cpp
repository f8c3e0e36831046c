// ftpcli: a command-line FTP client built on the FtpClient COM component,
// and the example host to copy from. Everything it does with the server goes
// through IFtpClientEx, IFtpClient2, IFtpClient3 and the object's events; the rest is
// command-line handling and printing.
//
//   ftpcli [--active | --passive] [--preserve] [--verify] [-v] [--log FILE] [--timeout SECONDS] [--proxy URL]
//          [--user NAME] [--password-file FILE] HOST[:PORT] [COMMAND [ARGS] [; COMMAND [ARGS]]...]
//
// The parts: main.cpp (this: the course of a run), Options (command lines),
// Password (where the password comes from), Session (the commands, one
// interface call each), EventSink (the object's events: progress and the
// dialogue), TransferWatch (the progress bar, and the second thread that
// calls Abort on Ctrl-C), Results (names of the codes), ClientFactory_* (how the object is
// made on each system) and Console_* (terminal, echo, Ctrl-C on each system).
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ClientFactory.h"
#include "Console.h"
#include "LineEditor.h"
#include "Options.h"
#include "Password.h"
#include "Results.h"
#include "Session.h"
#include "StdoutData.h"

namespace {

// Exit status: 0 when every command succeeded.
constexpr int kExitFailed = 1;  // a command, the connection or the log-in failed
constexpr int kExitUsage = 2;   // the command line (or the password source) was wrong

void PrintHelp()
{
    std::printf(
        "%s\n\n"
        "Connects to the FTP server HOST (port 21 unless :PORT is given; an IPv6 address\n"
        "goes in brackets, as [::1]:2121), logs in, runs the commands in order, and\n"
        "disconnects. Separate commands with a ; argument of its own (quote it for the\n"
        "shell: ';'). Without commands, ftpcli reads them from standard input, one line\n"
        "at a time, with an ftpcli> prompt on a terminal.\n\n"
        "HOST may also be a URL: ftp://HOST[:PORT], ftpes://HOST[:PORT] (explicit TLS)\n"
        "or ftps://HOST[:PORT] (implicit TLS, port 990), with options after ?, joined\n"
        "by &: mode=passive|active, and for TLS fingerprint=SHA256:HEX to accept exactly\n"
        "that certificate and cafile=FILE to trust the authorities of a PEM file too.\n"
        "When a certificate is refused, ftpcli says why and shows its fingerprint and\n"
        "subject.\n\n"
        "Options:\n"
        "  --active              active data connections (PORT, or EPRT over IPv6): the\n"
        "                        server connects to ftpcli\n"
        "  --passive             passive data connections (PASV, or EPSV over IPv6), as\n"
        "                        without either (a URL's ?mode= has the last word)\n"
        "  --preserve            transfers keep the file's modification time (PreserveTime):\n"
        "                        a download takes the server's, an upload gives it the local one\n"
        "  --verify              every transfer is checked afterwards (VerifyTransfers): the\n"
        "                        server's checksum of the file against the local file's, or\n"
        "                        where the server has none, its size; a mismatch fails it\n"
        "                        (FTP_E_VERIFY_FAILED) and a download keeps the old file\n"
        "  --user NAME           log in as NAME; without it, or as anonymous, ftpcli logs\n"
        "                        in anonymously and needs no password\n"
        "  --password-file FILE  the password is the first line of FILE\n"
        "  -v, --verbose         print the dialogue with the server: \"> USER bob\" for each\n"
        "                        command sent (passwords as ****), \"< 331 ...\" for each\n"
        "                        line of each reply\n"
        "  --log FILE            append the dialogue, with time stamps, to FILE\n"
        "  --timeout SECONDS     the bound on connecting, on every reply and on a data\n"
        "                        connection that moves nothing (1..3600; 10 without it)\n"
        "  --proxy URL           every connection through this proxy (passive mode only):\n"
        "                        socks5://[USER:PASSWORD@]HOST[:PORT], socks4a://[USER@]\n"
        "                        HOST[:PORT] or http://[USER:PASSWORD@]HOST:PORT; \"\" for\n"
        "                        none. Without it: a socks5://, socks5h:// or socks4a://\n"
        "                        URL in all_proxy or ALL_PROXY, as curl reads them\n"
        "  --cacert FILE         trust the certificate authorities of the PEM file FILE\n"
        "                        besides the system's (TrustedCertificates)\n"
        "  -h, --help            this text\n\n"
        "The password of a named user comes from the first of: --password-file FILE,\n"
        "the environment variable FTPCLI_PASSWORD, a prompt on the terminal (no echo).\n"
        "It is never taken from the command line and never printed.\n\n",
        UsageLine());
    PrintCommands(stdout);
    std::printf(
        "\nA LOCAL of get, getsimple or reget that is a folder receives the file\n"
        "under its remote name, as cp does.\n"
        "\ncat REMOTE and get REMOTE - write the file to standard output, and then\n"
        "everything else ftpcli prints goes to standard error. mget and mput take\n"
        "patterns as a shell does (*, ?, [a-z]; quote them for the shell), matched\n"
        "on the remote folder's listing or in the local folder; lcd changes the\n"
        "local folder. At the prompt on a terminal, lines can be edited and recalled\n"
        "(Up, Down, Ctrl-R).\n"
        "\nmirror REMOTE [LOCAL] makes LOCAL (by default REMOTE's last part) a copy of\n"
        "the remote folder: it sends what is missing, of another size or newer, keeps\n"
        "the times, and leaves the rest; mirror -R LOCAL [REMOTE] does the same up.\n"
        "Options, as lftp's mirror has them: --delete (delete what the source lacks;\n"
        "never after a failed listing or transfer), --max-delete N (more and none is\n"
        "made), --dry-run (print the plan, change nothing), --size-only, --all,\n"
        "--checksum, -i/--include GLOB and -x/--exclude GLOB (repeatable; * and ?\n"
        "within a name, ** across folders), --temp-names (uploads as NAME.part, then\n"
        "renamed), --parallel N (1 to 8 sessions; the extra ones log in as the first,\n"
        "so only for a mirror on ftpcli's own command line, known before the log-in).\n"
        "It prints a line for each item done and one for each that failed, then a\n"
        "summary.\n"
        "\nEvery command prints its result: the name of the HRESULT the component\n"
        "returned and pnRes, the last FTP reply code (or an argument-check code); dir\n"
        "prints its enumeration status instead. A command that failed also prints, on\n"
        "the next line, the component's description of the failure: what failed and\n"
        "why (the server's reply, the system's reason, the certificate's problem).\n"
        "Text from the server shows its control\n"
        "characters as \\xNN. On a terminal, transfers show a progress bar, drawn\n"
        "from the object's Progress events, with the total and the time left.\n"
        "Ctrl-C during a transfer or listing calls Abort, and the remaining commands\n"
        "are not run (at the prompt: back to the prompt); at any other time it ends\n"
        "ftpcli at once.\n\n"
        "Exit status: 0 when every command succeeded, 1 when one failed (or connecting\n"
        "or logging in did), 2 for a usage error, 130 after Ctrl-C.\n");
}

int UsageError(const std::string& strError)
{
    std::fprintf(stderr, "ftpcli: %s\n%s\nTry 'ftpcli --help'.\n", strError.c_str(), UsageLine());
    return kExitUsage;
}

// Runs the commands in order; false when any failed. After Ctrl-C the rest
// are skipped, and *pbInterrupted says so.
bool RunCommands(CSession& session, const std::vector<SCommand>& commands, bool* pbInterrupted)
{
    bool bAllOk = true;
    for (const SCommand& command : commands) {
        bAllOk = session.Run(command) && bAllOk;
        if (session.Interrupted()) {
            std::printf("interrupted: the remaining commands are not run\n");
            *pbInterrupted = true;
            return false;
        }
    }
    return bAllOk;
}

// The prompt: one line at a time until quit or the end of the input.
bool RunPrompt(CSession& session)
{
    const bool bPrompt = StdinIsTerminal();
    bool bAllOk = true;
    std::string strLine;
    for (;;) {
        if (!ReadCommandLine(bPrompt ? "ftpcli> " : nullptr, strLine))
            break;
        std::vector<SCommand> commands;
        std::string strError;
        if (!SplitLine(strLine, &commands, &strError)) {
            std::fprintf(stderr, "ftpcli: %s\n", strError.c_str());
            bAllOk = false;
            continue;
        }
        for (const SCommand& command : commands) {
            if (command.words[0] == "quit" || command.words[0] == "exit")
                return bAllOk;
            if (!CheckCommand(command, &strError)) {
                std::fprintf(stderr, "ftpcli: %s\n", strError.c_str());
                bAllOk = false;
                break;
            }
            bAllOk = session.Run(command) && bAllOk;
            if (session.Interrupted())
                break;  // back to the prompt
        }
    }
    if (bPrompt)
        std::printf("\n");
    return bAllOk;
}

// An environment variable's value as UTF-8; "" when it is not set or too long to be a URL.
std::string EnvironmentText(const char* pszName)
{
    char acValue[2048];
    std::size_t nLength = 0;
    if (!ReadEnvironmentText(pszName, acValue, sizeof acValue, &nLength) || nLength >= sizeof acValue)
        return "";
    return acValue;
}

// Connects, logs in, runs the commands and disconnects.
int RunSession(IFtpClientEx* pClient, const SOptions& options, CPassword& password)
{
    CSession session(pClient, StdoutIsTerminal(), options.bVerbose);
    // Without events (an older FtpClient.dll) the commands still run, the
    // bar from GetTransferStatus, without the dialogue.
    session.ListenToEvents();
    // Passive unless asked otherwise, as other command-line clients; the
    // object's own default stays active. A URL's ?mode= has the last word.
    if (!session.SetDataMode(!options.bActive, options.bPassive || options.bActive))
        return kExitFailed;
    if (options.nTimeout >= 0 && !session.SetTimeout(options.nTimeout))
        return kExitFailed;
    if (!options.strLogFile.empty() && !session.SetLogFile(options.strLogFile))
        return kExitFailed;
    if (!options.strCaFile.empty() && !session.SetTrustedCertificates(options.strCaFile))
        return kExitFailed;
    const std::string strAll = EnvironmentText("all_proxy"), strAllUpper = EnvironmentText("ALL_PROXY");
    const std::string strProxy = ChooseProxy(options, strAll.c_str(), strAllUpper.c_str());
    if (!strProxy.empty() && !session.SetProxy(strProxy))
        return kExitFailed;
    if (options.bPreserve && !session.SetPreserveTime())
        return kExitFailed;
    if (options.bVerify && !session.SetVerifyTransfers())
        return kExitFailed;
    const long nParallel = ParallelSessionsAsked(options.commands);
    if (nParallel > 1 && !session.SetParallelSessions(nParallel))
        return kExitFailed;
    if (!session.Connect(options.strHost))
        return kExitFailed;
    const bool bLoggedIn =
        IsAnonymous(options.strUser) ? session.LogInAnonymously() : session.LogIn(options.strUser, password);
    password.Wipe();
    bool bAllOk = bLoggedIn, bInterrupted = false;
    if (bLoggedIn)
        bAllOk = options.commands.empty() ? RunPrompt(session) : RunCommands(session, options.commands, &bInterrupted);
    session.Disconnect();
    return bInterrupted ? kExitInterrupted : bAllOk ? 0 : kExitFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    CConsoleText consoleText;
    // The arguments as UTF-8, every character kept (on Windows argv has
    // them in the ANSI code page, which may not hold them).
    std::vector<std::string> args = ProgramArguments(argc, argv);
    std::vector<char*> argPointers;
    for (std::string& strArg : args)
        argPointers.push_back(&strArg[0]);
    argPointers.push_back(nullptr);
    SOptions options;
    std::string strError;
    if (!ParseCommandLine(static_cast<int>(args.size()), argPointers.data(), &options, &strError))
        return UsageError(strError);
    if (options.bHelp) {
        PrintHelp();
        return 0;
    }
    // Every command is checked before anything is sent.
    for (const SCommand& command : options.commands)
        if (!CheckCommand(command, &strError))
            return UsageError(strError);

    CPassword password;
    if (!IsAnonymous(options.strUser) && !password.Obtain(options.strPasswordFile, options.strUser, &strError)) {
        std::fprintf(stderr, "ftpcli: %s\n", strError.c_str());
        return kExitUsage;
    }

    // With a file for standard output, everything else goes to standard error.
    std::optional<CMessagesAside> messagesAside;
    if (std::any_of(options.commands.begin(), options.commands.end(), WritesToStdout))
        messagesAside.emplace();

    CComThread com;
    if (FAILED(com.Result())) {
        std::fprintf(stderr, "ftpcli: COM cannot start: %s\n", DescribeResult(com.Result()).c_str());
        return kExitFailed;
    }
    CInterfacePtr<IFtpClientEx> client;
    std::string strOrigin;
    const HRESULT hr = CreateFtpClient(client, &strOrigin);
    std::printf("object: %s: %s\n", strOrigin.c_str(), DescribeResult(hr).c_str());
    if (FAILED(hr))
        return kExitFailed;
    return RunSession(client.Get(), options, password);
}
