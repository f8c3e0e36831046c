// The second thread of a transfer or listing, which the component is built
// for: while the first thread is inside GetFile, PutFile, GetFileList or
// FFirstFile, this one reads GetTransferStatus for the progress bar and
// calls Abort when the user presses Ctrl-C. GetTransferStatus and Abort are
// the two methods meant to be called from a second thread while the first
// one's call runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ComSupport.h"
#include "Console.h"

class CTransferWatch {
public:
    enum class EProgress {
        None,           // no bar: not a terminal, or a listing
        BytesOnly,      // GetFileSimple: the percentage stays 0
        WithPercentage  // GetFile, PutFile
    };

    // Starts watching; the call to watch is made right after.
    CTransferWatch(IFtpClientEx* pClient, EProgress eProgress);
    // Stops the thread and clears the bar.
    ~CTransferWatch();
    CTransferWatch(const CTransferWatch&) = delete;
    CTransferWatch& operator=(const CTransferWatch&) = delete;

    // Whether Ctrl-C was pressed and Abort sent. Valid after Stop.
    bool Interrupted() const { return m_bInterrupted; }
    void Stop();

private:
    void Run();
    void Draw(double dPercent, double dBytes);
    // The percentage and the bytes moved: by GetTransferStatus64 where
    // pClient2 is there, else by GetTransferStatus.
    bool ReadStatus(IFtpClient2* pClient2, double* pdPercent, double* pdBytes);

    IFtpClientEx* const m_pClient;
    const EProgress m_eProgress;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    bool m_bDrawn = false;
    std::atomic<bool> m_bInterrupted{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bStop = false;              // guarded by m_mutex
    CInterruptCatcher m_interrupts;    // made before the thread, which inherits its effect
    std::thread m_thread;              // last: it starts once the rest is ready
};
