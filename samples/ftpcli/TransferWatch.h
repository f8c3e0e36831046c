// What runs beside a transfer or listing. The progress bar is drawn from
// the object's Progress events, on the thread that called the method, while
// it runs. A second thread calls Abort when the user presses Ctrl-C (a
// listing, or a transfer that has stopped moving, sends no events to cancel
// from). With an FtpClient.dll that has no events, that thread also reads
// GetTransferStatus for the bar: GetTransferStatus and Abort are the two
// methods meant to be called from a second thread while the first one's
// call runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ComSupport.h"
#include "Console.h"
#include "EventSink.h"

class CTransferWatch final : public IProgressView {
public:
    enum class EProgress {
        None,           // no bar: not a terminal, or a listing
        BytesOnly,      // GetFileSimple: the percentage stays 0
        WithPercentage  // GetFile, PutFile
    };

    // Starts watching; the call to watch is made right after. pSink: the
    // object's events, whose progress this watch shows until it stops; null
    // when there are none, and then the figures are polled.
    CTransferWatch(IFtpClientEx* pClient, CEventSink* pSink, EProgress eProgress);
    // Stops the thread and clears the bar.
    ~CTransferWatch();
    CTransferWatch(const CTransferWatch&) = delete;
    CTransferWatch& operator=(const CTransferWatch&) = delete;

    // Whether Ctrl-C was pressed and Abort sent. Valid after Stop.
    bool Interrupted() const { return m_bInterrupted; }
    void Stop();

    // IProgressView: the Progress events, on the calling thread.
    void ShowProgress(double dDone, double dTotal, long nPercent) override;
    void ClearProgress() override;

private:
    void Run();
    void Draw(double dPercent, double dBytes);
    // The percentage and the bytes moved: by GetTransferStatus64 where
    // pClient2 is there, else by GetTransferStatus.
    bool ReadStatus(IFtpClient2* pClient2, double* pdPercent, double* pdBytes);

    IFtpClientEx* const m_pClient;
    CEventSink* const m_pSink;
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
