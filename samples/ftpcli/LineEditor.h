// The prompt's line reading. On a terminal natively, libedit edits the line
// (arrows, Ctrl-A/E, Ctrl-R and the rest of the Emacs keys) and keeps this
// session's lines for Up and Down; on Windows the console's own line editing
// and history do (arrows, F7, F8). Elsewhere the lines are read as they come.
// LineEditor_posix.cpp and LineEditor_win32.cpp implement it; CMake picks one.
#pragma once

#include <string>

// One command line, UTF-8, without its line end; false at the end of the
// input. pszPrompt is shown first; null when the input is no terminal.
bool ReadCommandLine(const char* pszPrompt, std::string& strLine);
