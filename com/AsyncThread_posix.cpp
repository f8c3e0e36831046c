// The native side of AsyncThread.h: standard threads, and no
// single-threaded apartment, so nothing is ever posted.
#include "AsyncThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ModuleLock.h"

namespace asyncthread {

namespace {

// Tokens are taken by pre-increment, so the first is 1 and 0 stays free to mean no token, both in
// t_token and in m_token.
std::atomic<ThreadToken> g_lastToken{0};
thread_local ThreadToken t_token = 0;

}  // namespace

ThreadToken CurrentThread()
{
    if (t_token == 0)
        t_token = ++g_lastToken;
    return t_token;
}

CWorkerThread::~CWorkerThread() { Join(); }

bool CWorkerThread::Start(std::function<void()> job, bool)
{
    // Waits out an earlier job first; overwriting m_hThread while it still held a thread would
    // lose the only pointer to it.
    Join();
    // The thread's token is chosen here, so that IsCurrent holds from its first instruction.
    const ThreadToken token = ++g_lastToken;
    try {
        m_hThread = new std::thread([token, job = std::move(job)] {
            t_token = token;
            const CModuleLock moduleLock;
            job();
        });
    } catch (...) {
        // The Join above left the handle null and the token 0, so a later Join or Detach does
        // nothing.
        return false;
    }
    m_token = token;
    return true;
}

void CWorkerThread::Join()
{
    auto* pThread = static_cast<std::thread*>(m_hThread);
    if (!pThread)
        return;
    // Must not be reached on the worker itself: std::thread throws on a self-join.
    if (pThread->joinable())
        pThread->join();
    delete pThread;
    m_hThread = nullptr;
    m_token = 0;
}

void CWorkerThread::Detach()
{
    auto* pThread = static_cast<std::thread*>(m_hThread);
    if (!pThread)
        return;
    // Has to come before the delete, since destroying a joinable std::thread ends the process.
    pThread->detach();
    delete pThread;
    m_hThread = nullptr;
    m_token = 0;
}

struct CSignal::SImpl {
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool bSet = false;
};

CSignal::CSignal(bool bSet) : m_p(new SImpl) { m_p->bSet = bSet; }

CSignal::~CSignal() = default;

void CSignal::Set()
{
    {
        std::lock_guard<std::mutex> lock(m_p->mutex);
        // Changed under the mutex, so a waiter between testing bSet and going to sleep cannot miss
        // the notification.
        m_p->bSet = true;
    }
    m_p->changed.notify_all();
}

void CSignal::Reset()
{
    std::lock_guard<std::mutex> lock(m_p->mutex);
    m_p->bSet = false;
}

bool CSignal::IsSet() const
{
    std::lock_guard<std::mutex> lock(m_p->mutex);
    return m_p->bSet;
}

bool CSignal::WaitPumping(long nMs)
{
    std::unique_lock<std::mutex> lock(m_p->mutex);
    if (nMs < 0) {
        m_p->changed.wait(lock, [&] { return m_p->bSet; });
        return true;
    }
    // The predicate is tested again at the timeout, so 0 simply polls, and spurious wakeups do not
    // end the wait.
    return m_p->changed.wait_for(lock, std::chrono::milliseconds(nMs), [&] { return m_p->bSet; });
}

bool InSingleThreadedApartment() { return false; }

std::shared_ptr<CApartmentQueue> QueueOfThisApartment() { return nullptr; }

}  // namespace asyncthread
