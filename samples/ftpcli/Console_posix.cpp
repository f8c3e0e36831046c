// The console on POSIX systems: text is UTF-8, the terminal is /dev/tty and
// Ctrl-C is SIGINT.
#include "Console.h"

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "ComSupport.h"

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

// ---- Text ---------------------------------------------------------------------

namespace {

// Decodes the UTF-8 character at p (n bytes left) into *pc and returns its
// length; a byte that starts no valid character gives U+FFFD and length 1.
std::size_t DecodeUtf8(const unsigned char* p, std::size_t n, char32_t* pc)
{
    const unsigned char c = p[0];
    std::size_t nLength = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (nLength == 0 || nLength > n) {
        *pc = 0xFFFD;
        return 1;
    }
    char32_t value = nLength == 1 ? c : c & (0x7F >> nLength);
    for (std::size_t i = 1; i < nLength; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            *pc = 0xFFFD;
            return 1;
        }
        value = (value << 6) | (p[i] & 0x3F);
    }
    *pc = value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ? 0xFFFD : value;
    return nLength;
}

void AppendUtf8(std::string& str, char32_t c)
{
    if (c < 0x80) {
        str += static_cast<char>(c);
    } else if (c < 0x800) {
        str += static_cast<char>(0xC0 | (c >> 6));
        str += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        str += static_cast<char>(0xE0 | (c >> 12));
        str += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        str += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        str += static_cast<char>(0xF0 | (c >> 18));
        str += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        str += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        str += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

CBstr MakeBstr(const char* pch, std::size_t nLength)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pch);
    // Count the UTF-16 units first, then decode again straight into the BSTR.
    std::size_t nUnits = 0;
    for (std::size_t i = 0; i < nLength;) {
        char32_t c;
        i += DecodeUtf8(p + i, nLength - i, &c);
        nUnits += c >= 0x10000 ? 2 : 1;
    }
    BSTR bstr = SysAllocStringLen(nullptr, static_cast<UINT>(nUnits));
    if (!bstr)
        return CBstr();
    OLECHAR* pOut = bstr;
    for (std::size_t i = 0; i < nLength;) {
        char32_t c;
        i += DecodeUtf8(p + i, nLength - i, &c);
        if (c >= 0x10000) {
            *pOut++ = static_cast<OLECHAR>(0xD800 + ((c - 0x10000) >> 10));
            *pOut++ = static_cast<OLECHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            *pOut++ = static_cast<OLECHAR>(c);
        }
    }
    return CBstr(bstr);
}

std::string BstrText(BSTR bstr)
{
    std::string str;
    const UINT nLength = SysStringLen(bstr);
    for (UINT i = 0; i < nLength; ++i) {
        char32_t c = bstr[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < nLength && bstr[i + 1] >= 0xDC00 && bstr[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (bstr[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(str, c);
    }
    return str;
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
    if (write(nTerminal, pszPrompt, std::strlen(pszPrompt)) < 0) {
        close(nTerminal);
        return false;
    }

    g_nQuietTerminal = nTerminal;
    g_savedTerminal = saved;
    struct sigaction restore = {}, previous[sizeof kEndingSignals / sizeof kEndingSignals[0]];
    restore.sa_handler = RestoreTerminalAndEnd;
    for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i)
        sigaction(kEndingSignals[i], &restore, &previous[i]);
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(nTerminal, TCSAFLUSH, &quiet);

    std::size_t n = 0;
    bool bLine = false, bFits = true;
    char c;
    while (read(nTerminal, &c, 1) == 1) {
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

    tcsetattr(nTerminal, TCSAFLUSH, &saved);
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
