#include "TransferWatch.h"

#include <cstdio>
#include <string>

#include "ClientFactory.h"
#include "Figures.h"

namespace {

// How often the figures are read and Ctrl-C is looked for.
constexpr std::chrono::milliseconds kTick(100);
constexpr int kBarWidth = 24;

}  // namespace

CTransferWatch::CTransferWatch(IFtpClientEx* pClient, EProgress eProgress)
    : m_pClient(pClient), m_eProgress(eProgress), m_thread([this] { Run(); })
{
}

CTransferWatch::~CTransferWatch() { Stop(); }

void CTransferWatch::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    if (m_bDrawn) {
        std::printf("\r%*s\r", 79, "");
        std::fflush(stdout);
        m_bDrawn = false;
    }
}

void CTransferWatch::Run()
{
    CComThread com;  // this thread calls the object too
    // Until the transfer resets them, the figures are those of the last one.
    unsigned int dwFirstPercent = 0, dwFirstBytes = 0;
    m_pClient->GetTransferStatus(&dwFirstPercent, &dwFirstBytes);
    bool bStarted = false;

    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_wake.wait_for(lock, kTick, [this] { return m_bStop; })) {
        if (m_interrupts.TakeInterrupt() && !m_bInterrupted) {
            m_bInterrupted = true;
            int nRes = 0;  // Abort neither reads nor writes it
            m_pClient->Abort(&nRes);
        }
        if (m_eProgress == EProgress::None)
            continue;
        // Mind the order: the percentage comes first, the bytes moved second.
        unsigned int dwPercent = 0, dwBytes = 0;
        if (FAILED(m_pClient->GetTransferStatus(&dwPercent, &dwBytes)))
            continue;
        bStarted = bStarted || dwPercent != dwFirstPercent || dwBytes != dwFirstBytes;
        if (bStarted && dwBytes > 0)
            Draw(dwPercent, dwBytes);
    }
}

void CTransferWatch::Draw(unsigned int dwPercent, unsigned int dwBytes)
{
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    const std::string strRate = ByteRate(dwBytes, dSeconds);
    if (m_eProgress == EProgress::WithPercentage) {
        // The percentage exceeds 100 when the listed size was smaller than the file.
        const int nFill = static_cast<int>(dwPercent > 100 ? 100 : dwPercent) * kBarWidth / 100;
        std::printf("\r%4u%% [%-*.*s] %10s %12s ", dwPercent, kBarWidth, nFill, "########################",
                    ByteAmount(dwBytes).c_str(), strRate.c_str());
    } else {
        std::printf("\r      %10s %12s ", ByteAmount(dwBytes).c_str(), strRate.c_str());
    }
    std::fflush(stdout);
    m_bDrawn = true;
}
