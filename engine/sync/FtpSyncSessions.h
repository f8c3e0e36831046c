// The sessions of one folder run: the given one, and up to seven more of the
// same log-in (CFtpAPI::ConnectTwin), each of those on a thread of its own,
// connecting in the background from the moment they are asked for.
//
// Work goes in phases (the walk, the settling of undecided items, the
// transfers): every session runs the phase's task, which takes its items
// from a queue of the phase's own until none is left; the given session's
// task runs on the calling thread. A session that connects while a phase
// runs joins it; one that cannot connect (a server that takes no more, 421)
// is simply not there. The calling thread is the only one that tells
// anything to the run's observer: it pulses while the others work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FtpAPI.h"

namespace ftpsync {

class CSyncSessions {
public:
    using FTask = std::function<void(CFtpAPI& ftp, std::size_t nSession)>;

    explicit CSyncSessions(CFtpAPI& main) : m_main(main) {}
    // Ends the extra sessions (QUIT) and waits for their threads.
    ~CSyncSessions();
    CSyncSessions(const CSyncSessions&) = delete;
    CSyncSessions& operator=(const CSyncSessions&) = delete;

    // Starts connecting nExtra more sessions; none where the given session
    // kept no log-in, or has no working folder to give them while the top
    // is a relative path. Once only.
    void Open(int nExtra, const std::string& strRemoteTop);
    // Slots for sessions, the given one (0) included: what the tasks' nSession ranges over.
    std::size_t Slots() const { return 1 + m_vThreads.size(); }
    // The sessions that have been connected so far, the given one included;
    // and the extra ones that could not be (a 421, any refusal).
    std::size_t Connected();
    std::size_t Refused();

    // Runs fnTask on every session until each has returned; meanwhile, and
    // while the others finish, fnPulse (where given) runs on this thread
    // about every CFtpAPI::kProgressIntervalMs.
    void RunPhase(const FTask& fnTask, const std::function<void()>& fnPulse);

private:
    void Run(std::size_t nSession);

    CFtpAPI& m_main;
    std::unique_ptr<CFtpAPI::CTwinRecipe> m_pRecipe;
    std::vector<std::thread> m_vThreads;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bStop = false;
    std::size_t m_nConnected = 1;
    std::size_t m_nRefused = 0;
    // The phase under way: open while new sessions may join it.
    FTask m_task;
    bool m_bOpen = false;
    unsigned m_nPhase = 0;
    std::size_t m_nInside = 0;  // extra sessions running its task
};

}  // namespace ftpsync
