// The few things ftpcli needs from the console that differ between systems.
// Console_posix.cpp and Console_win32.cpp implement them; CMake picks one.
// Inside ftpcli all text is UTF-8 on every system: arguments, typed lines,
// file names and what it prints, so no name is lost on its way to the
// component (on Windows the ANSI code page of main's arguments would lose
// every character it cannot hold).
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The program's arguments as UTF-8, argv[0] first.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// While an object of this class lives, a console shows ftpcli's UTF-8 output
// as the characters it stands for (Windows; nothing elsewhere). Output that
// goes to a file or a pipe is UTF-8 bytes.
class CConsoleText {
public:
    CConsoleText();
    ~CConsoleText();
    CConsoleText(const CConsoleText&) = delete;
    CConsoleText& operator=(const CConsoleText&) = delete;

private:
    [[maybe_unused]] unsigned m_nPreviousCodePage = 0;
};

// One line of standard input, without its line end, as UTF-8; false at the end.
bool ReadInputLine(std::string& strLine);

// The value of an environment variable as UTF-8 in pBuffer (NUL-terminated);
// false when it is not set. *pnLength is its length, or nSize when it does not fit.
bool ReadEnvironmentText(const char* pszName, char* pBuffer, std::size_t nSize, std::size_t* pnLength);

// Opens a file named in UTF-8 for reading, unbuffered; null when it cannot.
std::FILE* OpenForReading(const std::string& strPath);

// Whether standard output, or standard input, is a terminal. Progress bars
// and the prompt appear only on one.
bool StdoutIsTerminal();
bool StdinIsTerminal();

// The width in columns of the terminal standard output shows on; 80 when
// it cannot be told.
int TerminalColumns();

// Reads one line from the terminal with echo off, after writing pszPrompt to
// it; at most nSize - 1 bytes (UTF-8) are kept and the buffer is NUL-terminated.
// False when there is no terminal to ask (for example under a scheduler), or
// when the reading is cancelled. Whatever happens, echo is switched back on.
bool ReadSecretLine(const char* pszPrompt, char* pBuffer, std::size_t nSize);

// The exit status of a program ended by Ctrl-C, as shells report one (128
// and SIGINT's number), on every system.
constexpr int kExitInterrupted = 130;

// Ctrl-C during a transfer or listing: between Begin and End it does not
// end the program: it is recorded, and TakeInterrupt reports it once; at any
// other time while the object lives it ends the program at once, with
// status kExitInterrupted. ftpcli holds one object for its session, whose
// watcher thread (started by StartThread) calls Abort.
class CInterruptCatcher {
public:
    CInterruptCatcher();
    ~CInterruptCatcher();
    CInterruptCatcher(const CInterruptCatcher&) = delete;
    CInterruptCatcher& operator=(const CInterruptCatcher&) = delete;

    // Called by the thread that makes the watched call, right before it.
    void Begin();
    // Right after the call: Ctrl-C ends the program again; one not taken yet is dropped.
    void End();
    // True once for each Ctrl-C since the last call. Never waits; may be
    // called from any thread.
    bool TakeInterrupt();
    // A thread that never takes Ctrl-C itself, and so may call TakeInterrupt.
    static std::thread StartThread(std::function<void()> fnRun);
};
