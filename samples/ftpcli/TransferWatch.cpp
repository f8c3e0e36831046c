#include "TransferWatch.h"

#include <cstdio>
#include <string>

#include "ClientFactory.h"
#include "Figures.h"

namespace {

// How often Ctrl-C is looked for (and, without events, the figures read).
constexpr std::chrono::milliseconds kTick(100);
constexpr int kBarWidth = 24;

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

bool CTransferWatch::ReadStatus(IFtpClient2* pClient2, double* pdPercent, double* pdBytes)
{
    if (pClient2) {
        double dTotal = 0;
        LONG nPercent = 0;
        if (FAILED(pClient2->GetTransferStatus64(pdBytes, &dTotal, &nPercent)))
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
    double dFirstPercent = 0, dFirstBytes = 0;
    if (eProgress != EProgress::None && !pSink)
        ReadStatus(m_client2.Get(), &dFirstPercent, &dFirstBytes);
    m_interrupts.Begin();
    if (!m_thread.joinable())
        m_thread = CInterruptCatcher::StartThread([this] { Run(); });
    bool bWake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pSink = pSink;
        m_eProgress = eProgress;
        m_start = std::chrono::steady_clock::now();
        m_dFirstPercent = dFirstPercent;
        m_dFirstBytes = dFirstBytes;
        m_bStarted = false;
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

void CTransferWatch::ShowProgress(double dDone, double /*dTotal*/, long nPercent)
{
    if (!m_bFirstEvent) {
        m_dFirstEvent = dDone;
        m_bFirstEvent = true;
    }
    if (m_eProgress != EProgress::None && dDone > 0)
        Draw(nPercent, dDone);
}

void CTransferWatch::ClearProgress()
{
    if (m_bDrawn) {
        std::printf("\r%*s\r", 79, "");
        std::fflush(stdout);
        m_bDrawn = false;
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
    double dPercent = 0, dBytes = 0;
    if (!ReadStatus(pClient2, &dPercent, &dBytes))
        return;
    m_bStarted = m_bStarted || dPercent != m_dFirstPercent || dBytes != m_dFirstBytes;
    if (m_bStarted && dBytes > 0)
        Draw(dPercent, dBytes);
}

void CTransferWatch::Draw(double dPercent, double dBytes)
{
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    const std::string strRate = ByteRate(dBytes, dSeconds);
    if (m_eProgress == EProgress::WithPercentage) {
        // The percentage exceeds 100 when the listed size was smaller than the file.
        const int nFill = static_cast<int>(dPercent > 100 ? 100 : dPercent) * kBarWidth / 100;
        std::printf("\r%4.0f%% [%-*.*s] %10s %12s ", dPercent, kBarWidth, nFill, "########################",
                    ByteAmount(dBytes).c_str(), strRate.c_str());
    } else {
        std::printf("\r      %10s %12s ", ByteAmount(dBytes).c_str(), strRate.c_str());
    }
    std::fflush(stdout);
    m_bDrawn = true;
}
