/*
 * Runs one task at a time on the caller's session and on extra sessions, each with a thread of its
 * own. Open starts the threads, RunPhase publishes a task under m_mutex and returns once no thread
 * is inside it, and the destructor stops and joins them. m_cv signals both ways: a new phase or
 * the stop to the threads, a finished task back to RunPhase.
 */
#include "sync/FtpSyncSessions.h"

#include <chrono>

namespace ftpsync {

CSyncSessions::~CSyncSessions()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cv.notify_all();
    // A thread still connecting sees m_bStop only after ConnectTwin returns, so this can wait that
    // long.
    for (std::thread& t : m_vThreads)
        t.join();
}

void CSyncSessions::Open(int nExtra, const std::string& strRemoteTop)
{
    if (nExtra <= 0 || m_pRecipe)
        return;
    auto pRecipe = std::make_unique<CFtpAPI::CTwinRecipe>();
    int nRes = 0;
    if (m_main.PrepareTwin(pRecipe.get(), &nRes) != S_OK)
        return;
    // The extra sessions start in the log-in folder: a relative top needs
    // the given session's working folder.
    if (pRecipe->WorkingFolder().empty() && (strRemoteTop.empty() || strRemoteTop[0] != '/'))
        return;
    // Set before the threads start, since they read it without the lock.
    m_pRecipe = std::move(pRecipe);
    for (int n = 1; n <= nExtra; ++n)
        m_vThreads.emplace_back(&CSyncSessions::Run, this, static_cast<std::size_t>(n));
}

std::size_t CSyncSessions::Connected()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nConnected;
}

std::size_t CSyncSessions::Refused()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nRefused;
}

void CSyncSessions::Run(std::size_t nSession)
{
    CFtpAPI twin;
    int nRes = 0;
    if (CFtpAPI::ConnectTwin(*m_pRecipe, twin, &nRes) != S_OK) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nRefused;
        return;  // a server that takes no more sessions, or any other refusal: the run goes on without
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_nConnected;
    unsigned nLast = 0;
    for (;;) {
        // After phase 1 a session waits for phase 2, so none takes a phase twice; one that
        // connects during phase 1 still has nLast 0 and joins.
        m_cv.wait(lock, [&] { return m_bStop || (m_bOpen && m_nPhase != nLast); });
        if (m_bStop)
            break;
        nLast = m_nPhase;
        ++m_nInside;
        const FTask task = m_task;
        lock.unlock();
        task(twin, nSession);
        lock.lock();
        --m_nInside;
        m_cv.notify_all();
    }
    lock.unlock();
    twin.Disconnect();
}

void CSyncSessions::RunPhase(const FTask& fnTask, const std::function<void()>& fnPulse)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_task = fnTask;
        m_bOpen = true;
        ++m_nPhase;
    }
    m_cv.notify_all();
    fnTask(m_main, 0);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bOpen = false;  // no session joins it late
    // The task may refer to the caller's locals, so the last session must leave it first.
    while (m_nInside > 0) {
        m_cv.wait_for(lock, std::chrono::milliseconds(CFtpAPI::kProgressIntervalMs));
        if (fnPulse) {
            lock.unlock();
            fnPulse();
            lock.lock();
        }
    }
    m_task = nullptr;
}

}  // namespace ftpsync
