#include "LineEditor.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <editline/readline.h>

#include "Console.h"

namespace {

// libedit takes multi-byte characters from the locale's character type.
void StartEditing()
{
    static bool bStarted = false;
    if (bStarted)
        return;
    bStarted = true;
    std::setlocale(LC_CTYPE, "");
    using_history();
}

}  // namespace

bool ReadCommandLine(const char* pszPrompt, std::string& strLine)
{
    if (!pszPrompt)
        return ReadInputLine(strLine);
    // Editing needs the terminal both ways; with the output in a file the
    // prompt is written as it always was, and the line read as it comes.
    if (!StdoutIsTerminal()) {
        std::fputs(pszPrompt, stdout);
        std::fflush(stdout);
        return ReadInputLine(strLine);
    }
    StartEditing();
    std::fflush(stdout);
    char* pszLine = readline(pszPrompt);
    if (!pszLine)
        return false;
    strLine = pszLine;
    std::free(pszLine);
    // A line worth recalling: not blank, and not the one just before.
    static std::string s_strLast;
    if (strLine.find_first_not_of(" \t") != std::string::npos && strLine != s_strLast) {
        add_history(strLine.c_str());
        s_strLast = strLine;
    }
    return true;
}
