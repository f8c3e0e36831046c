// What runs beside a transfer or listing. The progress bar is drawn from
// the object's Progress events, on the thread that called the method, while
// it runs. A second thread calls Abort when the user presses Ctrl-C (a
// listing, or a transfer that has stopped moving, sends no events to cancel
// from). With an FtpClient.dll that has no events, that thread also reads
// GetTransferStatus for the bar: GetTransferStatus and Abort are the two
// methods meant to be called from a second thread while the first one's
// call runs.
//
// The session has one watch and its thread, started by the first call
// watched and parked between calls: a thread per call would cost each
// transfer its start and end (under Wine some twenty round trips to its
// server). Calls that follow one another within a tick wake it for none.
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

    explicit CTransferWatch(IFtpClientEx* pClient);
    // Ends the thread.
    ~CTransferWatch();
    CTransferWatch(const CTransferWatch&) = delete;
    CTransferWatch& operator=(const CTransferWatch&) = delete;

    // Watches the call made right after, until End. pSink: the object's
    // events, whose progress the watch shows meanwhile; null when there are
    // none, and then the figures are polled.
    void Begin(CEventSink* pSink, EProgress eProgress);
    // Right after the call: stops watching and clears the bar. Whether
    // Ctrl-C was pressed and Abort sent.
    bool End();

    // The first Progress event's figure of the call watched last: where a
    // resumed transfer went on from. False when none came (nothing moved,
    // or the object has no events).
    bool FirstProgress(double* pdDone) const;

    // IProgressView: the Progress events, on the calling thread.
    void ShowProgress(double dDone, double dTotal, long nPercent) override;
    void ClearProgress() override;

private:
    void Run();
    // One tick's look while a call is watched; m_mutex is held.
    void Look(IFtpClient2* pClient2);
    // The bar, fitted to the terminal's width; dTotal 0 when unknown.
    void Draw(double dPercent, double dBytes, double dTotal);
    // The percentage, the bytes moved and the size (0 when unknown): by
    // GetTransferStatus64 where pClient2 is there, else by GetTransferStatus.
    bool ReadStatus(IFtpClient2* pClient2, double* pdPercent, double* pdBytes, double* pdTotal);

    IFtpClientEx* const m_pClient;
    CInterfacePtr<IFtpClient2> m_client2;  // for the calling thread's reads
    CInterruptCatcher m_interrupts;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // The call watched; written by Begin under m_mutex.
    CEventSink* m_pSink = nullptr;
    EProgress m_eProgress = EProgress::None;
    double m_dFirstPercent = 0, m_dFirstBytes = 0;  // the figures before the call moved them
    bool m_bStarted = false;
    // The first Progress event's figure (calling thread only).
    double m_dFirstEvent = 0;
    bool m_bFirstEvent = false;
    // Where this run's count begins (a resumed transfer's first figure) and
    // when: the rate and the time left count only what this run moved.
    double m_dRunBase = 0;
    std::chrono::steady_clock::time_point m_runStart;
    bool m_bRunBase = false;
    std::size_t m_nDrawn = 0;  // the length of the line on the terminal; 0: none
    std::atomic<bool> m_bInterrupted{false};
    bool m_bWatching = false;  // guarded by m_mutex, as the two below
    bool m_bParked = false;    // the thread waits for a call to watch
    bool m_bQuit = false;
    std::thread m_thread;  // started by the first Begin
};
