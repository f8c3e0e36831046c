// Standard output as data on POSIX systems: the pipe is a FIFO in a private
// folder of the temporary folder.
#include "StdoutData.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "Console.h"

namespace {

int g_nAside = 0;       // how many CMessagesAside live
int g_nDataFd = -1;     // standard output as it was, while they do

int DataFd() { return g_nDataFd >= 0 ? g_nDataFd : STDOUT_FILENO; }

std::string SystemText(int nError) { return std::generic_category().message(nError); }

// Writes all of it; false with errno set when the other side refuses.
bool WriteAll(int fd, const char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = write(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

CMessagesAside::CMessagesAside()
{
    if (g_nAside++ > 0)
        return;
    std::fflush(stdout);
    g_nDataFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (g_nDataFd >= 0)
        dup2(STDERR_FILENO, STDOUT_FILENO);
}

CMessagesAside::~CMessagesAside()
{
    if (--g_nAside > 0 || g_nDataFd < 0)
        return;
    std::fflush(stdout);
    dup2(g_nDataFd, STDOUT_FILENO);
    close(g_nDataFd);
    g_nDataFd = -1;
}

bool DataIsTerminal() { return isatty(DataFd()) == 1; }

struct CStdoutPipe::SState {
    std::string strFolder, strName;
    int nReader = -1;
    std::thread copier;
    int nWriteError = 0;  // errno of a refused write to standard output
    bool bFinished = false;

    // The copier: until the last writer has gone, every byte to standard
    // output. The FIFO was opened without waiting for a writer; poll waits
    // for one, and reports the end only after one has come and gone.
    void Copy()
    {
        // A reader of standard output that went away must not end ftpcli:
        // the write fails instead, and the download after it.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const int fdOut = DataFd();
        char buffer[65536];
        for (;;) {
            struct pollfd one = {nReader, POLLIN, 0};
            if (poll(&one, 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            const ssize_t n = read(nReader, buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                break;
            if (!WriteAll(fdOut, buffer, static_cast<std::size_t>(n))) {
                nWriteError = errno ? errno : EIO;
                const struct timespec zero = {0, 0};
                sigtimedwait(&pipeSignal, nullptr, &zero);  // the one this write raised
                break;
            }
        }
        // Closed at once: a download still writing then fails.
        close(nReader);
        nReader = -1;
    }
};

CStdoutPipe::CStdoutPipe() : m_pState(new SState) {}

CStdoutPipe::~CStdoutPipe()
{
    std::string strIgnored;
    Finish(&strIgnored);
}

bool CStdoutPipe::Open(std::string* pstrError)
{
    const char* pszTemp = std::getenv("TMPDIR");
    std::string strTemplate = std::string(pszTemp && *pszTemp ? pszTemp : "/tmp") + "/ftpcli-XXXXXX";
    if (!mkdtemp(&strTemplate[0])) {
        *pstrError = SystemText(errno);
        return false;
    }
    SState& s = *m_pState;
    s.strFolder = strTemplate;
    s.strName = s.strFolder + "/stdout";
    if (mkfifo(s.strName.c_str(), 0600) != 0 ||
        (s.nReader = open(s.strName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        *pstrError = SystemText(errno);
        unlink(s.strName.c_str());
        rmdir(s.strFolder.c_str());
        s.strFolder.clear();
        return false;
    }
    s.copier = CInterruptCatcher::StartThread([&s] { s.Copy(); });
    return true;
}

const std::string& CStdoutPipe::Name() const { return m_pState->strName; }

bool CStdoutPipe::Finish(std::string* pstrError)
{
    SState& s = *m_pState;
    if (s.bFinished || s.strFolder.empty())
        return true;
    s.bFinished = true;
    // A download that never opened the FIFO (it failed before) leaves the
    // copier waiting for a writer: one that comes and goes ends its wait.
    // After the copier has ended there is no reader, and this open fails.
    const int nWake = open(s.strName.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (nWake >= 0)
        close(nWake);
    s.copier.join();
    unlink(s.strName.c_str());
    rmdir(s.strFolder.c_str());
    if (s.nWriteError) {
        *pstrError = SystemText(s.nWriteError);
        return false;
    }
    return true;
}
