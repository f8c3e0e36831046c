#include "LineEditor.h"

#include <cstdio>

#include "Console.h"

// The console edits the line and keeps its history itself while
// ReadConsoleW reads in line mode (ReadInputLine).
bool ReadCommandLine(const char* pszPrompt, std::string& strLine)
{
    if (pszPrompt) {
        std::fputs(pszPrompt, stdout);
        std::fflush(stdout);
    }
    return ReadInputLine(strLine);
}
