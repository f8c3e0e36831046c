// The few things ftpcli needs from the console that differ between systems.
// Console_posix.cpp and Console_win32.cpp implement them; CMake picks one.
#pragma once

#include <cstddef>

// Whether standard output, or standard input, is a terminal. Progress bars
// and the prompt appear only on one.
bool StdoutIsTerminal();
bool StdinIsTerminal();

// Reads one line from the terminal with echo off, after writing pszPrompt to
// it; at most nSize - 1 bytes are kept and the buffer is NUL-terminated.
// False when there is no terminal to ask (for example under a scheduler), or
// when the reading is cancelled. Whatever happens, echo is switched back on.
bool ReadSecretLine(const char* pszPrompt, char* pBuffer, std::size_t nSize);

// While an object of this class lives, Ctrl-C does not end the program: it
// is recorded, and TakeInterrupt reports it once. ftpcli holds one during
// each transfer or listing, whose watcher thread then calls Abort. Threads
// started while it lives must be started after it is made.
class CInterruptCatcher {
public:
    CInterruptCatcher();
    ~CInterruptCatcher();
    CInterruptCatcher(const CInterruptCatcher&) = delete;
    CInterruptCatcher& operator=(const CInterruptCatcher&) = delete;

    // True once for each Ctrl-C since the last call. Never waits; may be
    // called from any thread.
    bool TakeInterrupt();
};
