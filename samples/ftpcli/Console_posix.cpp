// The console on POSIX systems: text is UTF-8, the terminal is /dev/tty and
// Ctrl-C is SIGINT.
#include "Console.h"

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "ComSupport.h"
#include "platform/Platform.h"

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

// ---- Text ---------------------------------------------------------------------
// UTF-8 both ways, by the conversions of the component's own system layer,
// which this native build links.

CBstr MakeBstr(const char* pch, std::size_t nLength)
{
    std::u16string strWide;
    if (!plat::NarrowToWide(pch, nLength, plat::ECodePage::Conversion, strWide))
        return CBstr();
    return CBstr(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(strWide.data()),
                                   static_cast<UINT>(strWide.size())));
}

std::string BstrText(BSTR bstr)
{
    std::string str;
    plat::WideToNarrow(reinterpret_cast<const char16_t*>(bstr), SysStringLen(bstr), plat::ECodePage::Conversion, str);
    return str;
}

// ---- Arguments, input, environment, files ---------------------------------------
// The bytes as they are: UTF-8 on these systems.

std::vector<std::string> ProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

CConsoleText::CConsoleText() {}

CConsoleText::~CConsoleText() {}

bool ReadInputLine(std::string& strLine) { return static_cast<bool>(std::getline(std::cin, strLine)); }

bool ReadEnvironmentText(const char* pszName, char* pBuffer, std::size_t nSize, std::size_t* pnLength)
{
    const char* pszValue = std::getenv(pszName);
    if (!pszValue)
        return false;
    const std::size_t n = std::strlen(pszValue);
    *pnLength = n < nSize ? n : nSize;
    if (n < nSize)
        std::memcpy(pBuffer, pszValue, n + 1);
    return true;
}

std::FILE* OpenForReading(const std::string& strPath)
{
    std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (pFile)
        std::setvbuf(pFile, nullptr, _IONBF, 0);
    return pFile;
}

// ---- The password prompt --------------------------------------------------------

namespace {

// The terminal whose echo is off, and its settings before, for the signal
// handler that puts them back if the program is ended during the prompt.
int g_nQuietTerminal = -1;
struct termios g_savedTerminal;

void RestoreTerminalAndEnd(int nSignal)
{
    tcsetattr(g_nQuietTerminal, TCSAFLUSH, &g_savedTerminal);
    signal(nSignal, SIG_DFL);
    raise(nSignal);
}

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace

bool ReadSecretLine(const char* pszPrompt, char* pBuffer, std::size_t nSize)
{
    const int nTerminal = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (nTerminal < 0)
        return false;
    struct termios saved;
    if (tcgetattr(nTerminal, &saved) != 0) {
        close(nTerminal);
        return false;
    }

    g_nQuietTerminal = nTerminal;
    g_savedTerminal = saved;
    struct sigaction restore = {}, previous[sizeof kEndingSignals / sizeof kEndingSignals[0]];
    restore.sa_handler = RestoreTerminalAndEnd;
    for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
        sigaction(kEndingSignals[i], &restore, &previous[i]);
    // Echo off (and what was typed before the question dropped) before the
    // prompt appears: a password typed as soon as the prompt shows is kept.
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(nTerminal, TCSAFLUSH, &quiet);
    const bool bAsked = write(nTerminal, pszPrompt, std::strlen(pszPrompt)) >= 0;

    std::size_t n = 0;
    bool bLine = false, bFits = true;
    char c;
    while (bAsked && read(nTerminal, &c, 1) == 1) {
        if (c == '\n' || c == '\r') {
            bLine = true;
            break;
        }
        if (n + 1 < nSize)
            pBuffer[n++] = c;
        else
            bFits = false;
    }
    pBuffer[n] = '\0';
    c = 0;

    // TCSADRAIN: what the user typed after the line is input for what follows.
    tcsetattr(nTerminal, TCSADRAIN, &saved);
    for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
        sigaction(kEndingSignals[i], &previous[i], nullptr);
    // Echo was off, so the user's Enter moved no line.
    if (write(nTerminal, "\n", 1) < 0) {
        // Nothing to do: the line was read.
    }
    close(nTerminal);
    return bLine && bFits;
}

// ---- Ctrl-C -----------------------------------------------------------------------

// SIGINT is blocked in the thread that makes the catcher and so in every
// thread it starts afterwards: no system call of the transfer is cut short,
// and the watcher thread collects the pending signal with sigtimedwait.
namespace {

sigset_t InterruptSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

CInterruptCatcher::CInterruptCatcher()
{
    const sigset_t set = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

CInterruptCatcher::~CInterruptCatcher()
{
    // A Ctrl-C that came after the last look would end the program the
    // moment SIGINT is unblocked; the transfer it meant is over anyway.
    while (TakeInterrupt()) {
    }
    const sigset_t set = InterruptSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool CInterruptCatcher::TakeInterrupt()
{
    const sigset_t set = InterruptSignals();
    const struct timespec zero = {0, 0};
    return sigtimedwait(&set, nullptr, &zero) == SIGINT;
}
