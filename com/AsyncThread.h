// The few system pieces the operations that return at once need: a thread of
// the component's own, a signal a thread can wait on while its messages are
// pumped, and the delivery queue of a single-threaded apartment (a hidden
// message-only window on Windows, through which work is posted to that
// apartment's thread). One header, two sources: AsyncThread_win32.cpp and
// AsyncThread_posix.cpp; natively there is no single-threaded apartment, so
// no queue is ever made there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace asyncthread {

// Which thread a caller is on, comparable across threads.
using ThreadToken = std::uint64_t;
ThreadToken CurrentThread();

// A thread that runs one job and ends. While it runs it keeps the module
// loaded (its own module lock and, in a library, a reference to the library,
// given up as the thread's very last act); with bJoinApartment it is in the
// multi-threaded apartment, for a job that calls objects itself.
class CWorkerThread {
public:
    CWorkerThread() = default;
    ~CWorkerThread();  // joins, unless detached or never started
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // False when the system gives no thread; the job is then not run.
    bool Start(std::function<void()> job, bool bJoinApartment);
    // Waits until the job has ended and the thread is gone.
    void Join();
    // Lets the thread end on its own; for the thread itself, when the object
    // that owns it goes while it is still on its stack.
    void Detach();
    bool IsCurrent() const { return m_token != 0 && m_token == CurrentThread(); }

private:
    void* m_hThread = nullptr;  // the system's handle, where it has one
    ThreadToken m_token = 0;
};

// A manual-reset signal.
class CSignal {
public:
    explicit CSignal(bool bSet);
    ~CSignal();
    CSignal(const CSignal&) = delete;
    CSignal& operator=(const CSignal&) = delete;
    void Set();
    void Reset();
    bool IsSet() const;
    // Waits until it is set or nMs have passed (-1: no limit), dispatching the
    // calling thread's window messages meanwhile, so that what is posted to
    // that thread arrives. True when it is set.
    bool WaitPumping(long nMs);

private:
    struct SImpl;
    std::unique_ptr<SImpl> m_p;
};

// Whether the calling thread is in a single-threaded apartment.
bool InSingleThreadedApartment();

// The queue of work posted to one single-threaded apartment's thread, shared
// by the objects whose operations were started there. Each piece of work
// runs on that thread, in the order it was posted, when the thread
// dispatches its messages.
class CApartmentQueue {
public:
    virtual ~CApartmentQueue() = default;
    // Never waits for the apartment's thread. owner tags the work for Forget.
    virtual void Post(const void* owner, std::function<void()> work) = 0;
    // Drops the work of owner not yet begun; from another thread, also waits
    // until a piece of it under way has ended.
    virtual void Forget(const void* owner) = 0;
};
// The calling thread's queue, made on first use; null when it cannot be made.
std::shared_ptr<CApartmentQueue> QueueOfThisApartment();

}  // namespace asyncthread
