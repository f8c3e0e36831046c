#include "Options.h"

#include <cctype>
#include <cstring>

namespace {

// "--name=value" or "--name" "value": the value of the option, if arg is it.
// *pnIndex moves past whatever was taken.
bool TakeValue(const char* pszName, int argc, char** argv, int* pnIndex, std::string* pstrValue,
               std::string* pstrError)
{
    const char* pszArg = argv[*pnIndex];
    const std::size_t nName = std::strlen(pszName);
    if (std::strncmp(pszArg, pszName, nName) != 0)
        return false;
    if (pszArg[nName] == '=') {
        *pstrValue = pszArg + nName + 1;
    } else if (pszArg[nName] != '\0') {
        return false;
    } else if (*pnIndex + 1 < argc) {
        *pstrValue = argv[++*pnIndex];
    } else {
        *pstrError = std::string(pszName) + " needs a value";
        pstrValue->clear();
        return true;
    }
    if (pstrValue->empty())
        *pstrError = std::string(pszName) + " needs a value";
    return true;
}

// The option's name without any "=value" that followed it.
std::string OptionName(const char* pszArg)
{
    const char* pszEquals = std::strchr(pszArg, '=');
    return pszEquals ? std::string(pszArg, pszEquals) : std::string(pszArg);
}

// A whole number of seconds as --timeout takes it: digits only, at most
// nine, so that the component judges its range (1..3600) and nothing overflows.
bool ParseSeconds(const std::string& strValue, long* pnSeconds)
{
    if (strValue.empty() || strValue.size() > 9)
        return false;
    long n = 0;
    for (char c : strValue) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    *pnSeconds = n;
    return true;
}

bool LooksLikePasswordOption(const std::string& strName)
{
    return strName == "-p" || strName == "--pass" || strName == "--passwd" || strName == "--password";
}

}  // namespace

const char* UsageLine()
{
    return "usage: ftpcli [--active | --passive] [--preserve] [-v] [--log FILE] [--timeout SECONDS] [--user NAME] "
           "[--password-file FILE] HOST[:PORT] [COMMAND [ARGS] [; COMMAND [ARGS]]...]";
}

bool IsAnonymous(const std::string& strUser)
{
    if (strUser.empty())
        return true;
    std::string strLower;
    for (char c : strUser)
        strLower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return strLower == "anonymous";
}

bool ParseCommandLine(int argc, char** argv, SOptions* pOptions, std::string* pstrError)
{
    int i = 1;
    // Options come before HOST; everything after HOST is commands.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        const std::string strName = OptionName(argv[i]);
        if (strName == "-h" || strName == "--help") {
            pOptions->bHelp = true;
            return true;
        }
        if (strName == "--passive" || strName == "--active") {
            (strName == "--passive" ? pOptions->bPassive : pOptions->bActive) = true;
            if (pOptions->bPassive && pOptions->bActive) {
                *pstrError = "--active and --passive exclude each other";
                return false;
            }
            continue;
        }
        if (strName == "--preserve") {
            pOptions->bPreserve = true;
            continue;
        }
        if (strName == "-v" || strName == "--verbose") {
            pOptions->bVerbose = true;
            continue;
        }
        std::string strSeconds;
        if (TakeValue("--timeout", argc, argv, &i, &strSeconds, pstrError)) {
            if (pstrError->empty() && !ParseSeconds(strSeconds, &pOptions->nTimeout))
                *pstrError = "--timeout takes a whole number of seconds";
            if (!pstrError->empty())
                return false;
            continue;
        }
        if (TakeValue("--user", argc, argv, &i, &pOptions->strUser, pstrError) ||
            TakeValue("--log", argc, argv, &i, &pOptions->strLogFile, pstrError) ||
            TakeValue("--password-file", argc, argv, &i, &pOptions->strPasswordFile, pstrError)) {
            if (!pstrError->empty())
                return false;
            continue;
        }
        if (LooksLikePasswordOption(strName))
            *pstrError = "a password is never taken from the command line: use --password-file FILE, "
                         "the environment variable FTPCLI_PASSWORD, or type it at the prompt";
        else
            *pstrError = "unknown option " + strName;
        return false;
    }
    if (i >= argc) {
        *pstrError = "no HOST given";
        return false;
    }
    pOptions->strHost = argv[i++];
    if (pOptions->strHost.find('@') != std::string::npos) {
        *pstrError = "HOST holds no user or password: use --user NAME (the password is asked for)";
        return false;
    }

    SCommand command;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], ";") == 0) {
            if (!command.words.empty())
                pOptions->commands.push_back(std::move(command));
            command = SCommand();
        } else {
            command.words.push_back(argv[i]);
        }
    }
    if (!command.words.empty())
        pOptions->commands.push_back(std::move(command));
    return true;
}

bool SplitLine(const std::string& strLine, std::vector<SCommand>* pCommands, std::string* pstrError)
{
    SCommand command;
    std::string strWord;
    bool bInWord = false;  // a word has begun, even if it is still empty ("")
    char cQuote = 0;
    auto endWord = [&] {
        if (bInWord)
            command.words.push_back(strWord);
        strWord.clear();
        bInWord = false;
    };
    auto endCommand = [&] {
        endWord();
        if (!command.words.empty())
            pCommands->push_back(std::move(command));
        command = SCommand();
    };
    for (char c : strLine) {
        if (cQuote) {
            if (c == cQuote)
                cQuote = 0;
            else
                strWord += c;
        } else if (c == '"' || c == '\'') {
            cQuote = c;
            bInWord = true;
        } else if (c == ';') {
            endCommand();
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            endWord();
        } else {
            strWord += c;
            bInWord = true;
        }
    }
    if (cQuote) {
        *pstrError = std::string("unclosed quote ") + cQuote;
        return false;
    }
    endCommand();
    return true;
}
