// The console on POSIX systems: text is UTF-8, the terminal is /dev/tty and
// Ctrl-C is SIGINT.
#include "Console.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <iostream>

#include "ComSupport.h"

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

int TerminalColumns()
{
    struct winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// ---- Text ---------------------------------------------------------------------
// UTF-8 both ways, in a few lines of ftpcli's own: a host needs nothing of the
// component but its interfaces. A byte that starts no valid sequence, and a
// surrogate without its pair, become U+FFFD.

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point that starts at p (before pEnd), and in *pn its length in bytes.
char32_t DecodeUtf8(const unsigned char* p, const unsigned char* pEnd, std::size_t* pn)
{
    *pn = 1;
    const unsigned char c = p[0];
    if (c < 0x80)
        return c;
    const std::size_t nMore = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
    if (nMore == 0 || static_cast<std::size_t>(pEnd - p) <= nMore)
        return kReplacement;
    char32_t cp = c & (0x3F >> nMore);
    for (std::size_t i = 1; i <= nMore; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return kReplacement;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and what lies beyond U+10FFFF are no characters.
    static const char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[nMore] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return kReplacement;
    *pn = nMore + 1;
    return cp;
}

void AppendUtf8(char32_t cp, std::string& str)
{
    if (cp < 0x80) {
        str += static_cast<char>(cp);
    } else if (cp < 0x800) {
        str += static_cast<char>(0xC0 | (cp >> 6));
        str += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        str += static_cast<char>(0xE0 | (cp >> 12));
        str += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        str += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        str += static_cast<char>(0xF0 | (cp >> 18));
        str += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        str += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        str += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

CBstr MakeBstr(const char* pch, std::size_t nLength)
{
    std::u16string strWide;
    strWide.reserve(nLength);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pch);
    const unsigned char* const pEnd = p + nLength;
    while (p < pEnd) {
        std::size_t n = 1;
        const char32_t cp = DecodeUtf8(p, pEnd, &n);
        p += n;
        if (cp < 0x10000) {
            strWide += static_cast<char16_t>(cp);
        } else {
            strWide += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            strWide += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return CBstr(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(strWide.data()),
                                   static_cast<UINT>(strWide.size())));
}

std::string BstrText(BSTR bstr)
{
    const char16_t* p = reinterpret_cast<const char16_t*>(bstr);
    const std::size_t n = SysStringLen(bstr);
    std::string str;
    str.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        char32_t cp = p[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (p[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = kReplacement;
        AppendUtf8(cp, str);
    }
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

// SIGINT is blocked in the watcher thread for good, and in the calling thread
// while a call is watched: then no system call of the transfer is cut short,
// and the watcher thread collects the pending signal with sigtimedwait. At any
// other time the calling thread takes it, and its handler ends the program.
namespace {

sigset_t InterruptSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

struct sigaction g_previousInterrupt;

// Only _exit: the one way out that is safe inside a signal handler. Every
// line ftpcli printed is flushed already.
void EndInterrupted(int) { _exit(kExitInterrupted); }

}  // namespace

CInterruptCatcher::CInterruptCatcher()
{
    struct sigaction end = {};
    end.sa_handler = EndInterrupted;
    sigaction(SIGINT, &end, &g_previousInterrupt);
}

CInterruptCatcher::~CInterruptCatcher() { sigaction(SIGINT, &g_previousInterrupt, nullptr); }

void CInterruptCatcher::Begin()
{
    const sigset_t set = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void CInterruptCatcher::End()
{
    // A Ctrl-C that came after the last look would end the program the
    // moment SIGINT is unblocked; the transfer it meant is over anyway.
    while (TakeInterrupt()) {
    }
    const sigset_t set = InterruptSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

std::thread CInterruptCatcher::StartThread(std::function<void()> fnRun)
{
    // A new thread has the mask of the one that starts it.
    const sigset_t set = InterruptSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    std::thread thread(std::move(fnRun));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

bool CInterruptCatcher::TakeInterrupt()
{
    const sigset_t set = InterruptSignals();
    const struct timespec zero = {0, 0};
    return sigtimedwait(&set, nullptr, &zero) == SIGINT;
}
