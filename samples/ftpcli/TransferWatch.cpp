#include "TransferWatch.h"

#include <cstdio>
#include <string>

#include "ClientFactory.h"
#include "ProgressLine.h"

namespace {

// How often Ctrl-C is looked for (and, without events, the figures read).
constexpr std::chrono::milliseconds kTick(100);

}  // namespace

CTransferWatch::CTransferWatch(IFtpClientEx* pClient) : m_pClient(pClient)
{
    // The 64-bit figures where the object has them (past 4 GiB the 32-bit
    // ones saturate).
    m_pClient->QueryInterface(IID_IFtpClient2, m_client2.ReceiveVoid());
}

CTransferWatch::~CTransferWatch()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

bool CTransferWatch::ReadStatus(IFtpClient2* pClient2, double* pdPercent, double* pdBytes, double* pdTotal)
{
    *pdTotal = 0;
    if (pClient2) {
        LONG nPercent = 0;
        if (FAILED(pClient2->GetTransferStatus64(pdBytes, pdTotal, &nPercent)))
            return false;
        *pdPercent = nPercent;
        return true;
    }
    // Mind the order: the percentage comes first, the bytes moved second.
    unsigned int dwPercent = 0, dwBytes = 0;
    if (FAILED(m_pClient->GetTransferStatus(&dwPercent, &dwBytes)))
        return false;
    *pdPercent = dwPercent;
    *pdBytes = dwBytes;
    return true;
}

void CTransferWatch::Begin(CEventSink* pSink, EProgress eProgress)
{
    // Until the call resets them, the figures are those of the last one.
    double dFirstPercent = 0, dFirstBytes = 0, dTotal = 0;
    if (eProgress != EProgress::None && !pSink)
        ReadStatus(m_client2.Get(), &dFirstPercent, &dFirstBytes, &dTotal);
    m_interrupts.Begin();
    if (!m_thread.joinable())
        m_thread = CInterruptCatcher::StartThread([this] { Run(); });
    bool bWake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pSink = pSink;
        m_eProgress = eProgress;
        m_dFirstPercent = dFirstPercent;
        m_dFirstBytes = dFirstBytes;
        m_bStarted = false;
        m_bRunBase = false;
        m_bInterrupted = false;
        m_bWatching = true;
        bWake = m_bParked;
    }
    if (bWake)
        m_wake.notify_one();
    m_bFirstEvent = false;
    if (m_pSink)
        m_pSink->SetProgressView(this);
}

bool CTransferWatch::End()
{
    if (m_pSink)
        m_pSink->SetProgressView(nullptr);
    {
        // Once it has the lock again, the thread sees no call: it parks at
        // its next tick unless another call has begun by then.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bWatching = false;
    }
    m_interrupts.End();
    ClearProgress();
    return m_bInterrupted;
}

bool CTransferWatch::FirstProgress(double* pdDone) const
{
    *pdDone = m_dFirstEvent;
    return m_bFirstEvent;
}

void CTransferWatch::ShowProgress(double dDone, double dTotal, long nPercent)
{
    if (!m_bFirstEvent) {
        m_dFirstEvent = dDone;
        m_bFirstEvent = true;
        m_dRunBase = dDone;  // the data starts here: this run's count begins
        m_runStart = std::chrono::steady_clock::now();
        m_bRunBase = true;
    }
    if (m_eProgress != EProgress::None && dDone > 0)
        Draw(nPercent, dDone, dTotal);
}

void CTransferWatch::ClearProgress()
{
    if (m_nDrawn > 0) {
        std::printf("\r%*s\r", static_cast<int>(m_nDrawn), "");
        std::fflush(stdout);
        m_nDrawn = 0;
    }
}

void CTransferWatch::Run()
{
    CComThread com;  // this thread calls the object too
    CInterfacePtr<IFtpClient2> client2;
    m_pClient->QueryInterface(IID_IFtpClient2, client2.ReceiveVoid());

    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_bParked = true;
        m_wake.wait(lock, [this] { return m_bQuit || m_bWatching; });
        m_bParked = false;
        if (m_bQuit)
            return;
        while (!m_wake.wait_for(lock, kTick, [this] { return m_bQuit || !m_bWatching; }))
            Look(client2.Get());
    }
}

void CTransferWatch::Look(IFtpClient2* pClient2)
{
    if (m_interrupts.TakeInterrupt() && !m_bInterrupted) {
        m_bInterrupted = true;
        int nRes = 0;  // Abort neither reads nor writes it
        m_pClient->Abort(&nRes);
    }
    // With events the bar is drawn on the calling thread; this one only
    // reads the figures of an object without them.
    if (m_eProgress == EProgress::None || m_pSink)
        return;
    double dPercent = 0, dBytes = 0, dTotal = 0;
    if (!ReadStatus(pClient2, &dPercent, &dBytes, &dTotal))
        return;
    m_bStarted = m_bStarted || dPercent != m_dFirstPercent || dBytes != m_dFirstBytes;
    if (m_bStarted && dBytes > 0)
        Draw(dPercent, dBytes, dTotal);
}

void CTransferWatch::Draw(double dPercent, double dBytes, double dTotal)
{
    const auto now = std::chrono::steady_clock::now();
    // Without events, the first figure seen is where this run began: a
    // resumed transfer's bytes from before are in the total, not in the rate.
    if (!m_bRunBase) {
        m_dRunBase = dBytes;
        m_runStart = now;
        m_bRunBase = true;
    }
    SProgressFigures figures;
    figures.dDone = dBytes;
    figures.dTotal = dTotal;
    figures.dPercent = dPercent;
    figures.bPercent = m_eProgress == EProgress::WithPercentage;
    figures.dRunBytes = dBytes - m_dRunBase;
    figures.dRunSeconds = std::chrono::duration<double>(now - m_runStart).count();
    // The width is read at every draw: the window may change meanwhile.
    const int nColumns = TerminalColumns();
    const std::string strLine = ProgressLine(figures, nColumns);
    // Blanks over what is left of a longer line before, within the width.
    std::size_t nPad = m_nDrawn > strLine.size() ? m_nDrawn - strLine.size() : 0;
    if (strLine.size() + nPad > static_cast<std::size_t>(nColumns > 1 ? nColumns - 1 : 0))
        nPad = 0;
    std::printf("\r%s%*s", strLine.c_str(), static_cast<int>(nPad), "");
    std::fflush(stdout);
    m_nDrawn = strLine.size() + nPad;
}
