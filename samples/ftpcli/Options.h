// ftpcli's command line and the command lines typed at its prompt.
#pragma once

#include <string>
#include <vector>

// One command: its name and its arguments, as the user wrote them.
struct SCommand {
    std::vector<std::string> words;  // words[0] is the command's name
};

struct SOptions {
    bool bHelp = false;
    bool bPassive = false;        // --passive: as without it, and said so
    bool bActive = false;         // --active: PORT (EPRT) data connections
    bool bPreserve = false;       // --preserve: PreserveTime
    bool bVerbose = false;        // -v: the dialogue with the server
    std::string strLogFile;       // --log FILE: the object's LogFile
    long nTimeout = -1;           // --timeout SECONDS: the object's Timeout; -1: not set
    std::string strUser;          // empty: anonymous
    std::string strPasswordFile;  // empty: FTPCLI_PASSWORD or the prompt
    std::string strHost;          // HOST or HOST:PORT
    std::vector<SCommand> commands;  // empty: read them at the prompt
};

// ftpcli [--active | --passive] [--preserve] [-v] [--log FILE] [--timeout SECONDS] [--user NAME] [--password-file FILE]
//        HOST[:PORT] [COMMAND [ARGS] [; COMMAND [ARGS]]...]
// False with *pstrError on a usage error. An error message never repeats
// the value of an option, so a password typed where it does not belong is
// not printed back.
bool ParseCommandLine(int argc, char** argv, SOptions* pOptions, std::string* pstrError);

// Splits one line typed at the prompt into commands: words are separated by
// blanks, "..." or '...' quote a word (an empty one too), and an unquoted ;
// ends a command. False with *pstrError for an unclosed quote.
bool SplitLine(const std::string& strLine, std::vector<SCommand>* pCommands, std::string* pstrError);

// No user at all, or "anonymous": a log-in that needs no password.
bool IsAnonymous(const std::string& strUser);

// The text of the usage, for --help and usage errors.
const char* UsageLine();
