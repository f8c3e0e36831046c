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

CTransferWatch::CTransferWatch(IFtpClientEx* pClient, CEventSink* pSink, EProgress eProgress)
    : m_pClient(pClient), m_pSink(pSink), m_eProgress(eProgress), m_thread([this] { Run(); })
{
    if (m_pSink)
        m_pSink->SetProgressView(this);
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

CTransferWatch::~CTransferWatch() { Stop(); }

void CTransferWatch::Stop()
{
    if (m_pSink)
        m_pSink->SetProgressView(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    ClearProgress();
}

void CTransferWatch::ShowProgress(double dDone, double /*dTotal*/, long nPercent)
{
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
    // The 64-bit figures where the object has them (past 4 GiB the 32-bit
    // ones saturate).
    CInterfacePtr<IFtpClient2> client2;
    m_pClient->QueryInterface(IID_IFtpClient2, client2.ReceiveVoid());
    // Until the transfer resets them, the figures are those of the last one.
    double dFirstPercent = 0, dFirstBytes = 0;
    ReadStatus(client2.Get(), &dFirstPercent, &dFirstBytes);
    bool bStarted = false;

    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_wake.wait_for(lock, kTick, [this] { return m_bStop; })) {
        if (m_interrupts.TakeInterrupt() && !m_bInterrupted) {
            m_bInterrupted = true;
            int nRes = 0;  // Abort neither reads nor writes it
            m_pClient->Abort(&nRes);
        }
        // With events the bar is drawn on the calling thread; this one only
        // reads the figures of an object without them.
        if (m_eProgress == EProgress::None || m_pSink)
            continue;
        double dPercent = 0, dBytes = 0;
        if (!ReadStatus(client2.Get(), &dPercent, &dBytes))
            continue;
        bStarted = bStarted || dPercent != dFirstPercent || dBytes != dFirstBytes;
        if (bStarted && dBytes > 0)
            Draw(dPercent, dBytes);
    }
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
