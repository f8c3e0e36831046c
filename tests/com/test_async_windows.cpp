// Windows only: the operations that return at once, started on a thread of
// a single-threaded apartment that runs a real message loop, as a form's
// thread does. Their events arrive on that thread through its messages, a
// timer of that thread keeps firing meanwhile, Wait on a thread without a
// loop of its own receives them, and a thousand starts leave no handle,
// thread or window behind. The figures a host cares about (how long a start
// takes, the longest gap of a 10 ms timer) are printed, never asserted.
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "EventSinkTestUtil.h"
#include "EngineTestUtil.h"
#include "ModuleLock.h"
#include "RealServerTest.h"

using namespace fake;

namespace {

using Steps = std::vector<CFakeFtpServer::Step>;

// A download of nSize bytes in pieces of 64 KiB, nPauseMs apart, until the
// client closes the data connection. TYPE I only before the connection's first.
Steps Download(std::size_t nSize, unsigned nPauseMs, bool bFirst = true,
               const std::string& strFinal = "226 Done.\r\n")
{
    Steps steps = {Reply("SIZE f", "213 " + std::to_string(nSize) + "\r\n"), Passive(), Do([=](CFakeSession& s) {
                       s.ReadCommand();
                       s.OpenData();
                       s.Send("150 Here it comes.\r\n");
                       const std::string strPiece = PatternBytes(65536);
                       for (std::size_t n = 0; n < nSize; n += strPiece.size()) {
                           if (!s.DataSend(strPiece.substr(0, std::min(strPiece.size(), nSize - n))))
                               break;
                           if (nPauseMs)
                               s.Pause(nPauseMs);
                       }
                       s.CloseData();
                       s.Send(strFinal);
                   })};
    if (bFirst)
        steps.insert(steps.begin(), Reply("TYPE I", "200 ok\r\n"));
    return steps;
}

double NowMs()
{
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

// The thread's message loop, as a form's: dispatches everything, and a
// 10 ms timer's ticks are timed, until done() or nLimitMs have passed.
struct STimerFigures {
    double dLongestGapMs = 0;
    int nTicks = 0;
};
STimerFigures LoopUntil(const std::function<bool()>& done, unsigned nLimitMs = 60000)
{
    STimerFigures figures;
    const UINT_PTR idTimer = SetTimer(nullptr, 0, 10, nullptr);
    const double dStart = NowMs();
    double dLastTick = dStart;
    while (!done() && NowMs() - dStart < nLimitMs) {
        MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_TIMER && msg.wParam == idTimer) {
                const double dNow = NowMs();
                figures.dLongestGapMs = std::max(figures.dLongestGapMs, dNow - dLastTick);
                dLastTick = dNow;
                ++figures.nTicks;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    KillTimer(nullptr, idTimer);
    return figures;
}

class StaAsync : public ::testing::Test {
protected:
    void Connect(CFakeFtpServer& srv)
    {
        CRef<IFtpClientEx> client = ConnectedClient(srv);
        ASSERT_EQ(client->QueryInterface(IID_IFtpClient3, m_client.ReceiveVoid()), S_OK);
        ASSERT_EQ(m_client->SetDataTransferMode(1), S_OK);
        m_sink = CEventSink::Create();
        ASSERT_NE(AdviseSink(m_client.Get(), m_sink.Get()), 0u);
    }
    HRESULT StartGet(int* pnRes)
    {
        CBstr remote = MakeBstr("f"), local = MakeBstr(m_dir.Path("got"));
        return m_client->StartGetFile(remote.Get(), local.Get(), pnRes);
    }
    bool Completed() const { return !m_sink->EventsOf(6).empty(); }
    LONG AsyncResult()
    {
        LONG hr = 0;
        EXPECT_EQ(m_client->get_AsyncResult(&hr), S_OK);
        return hr;
    }
    bool Busy()
    {
        VARIANT_BOOL b = VARIANT_FALSE;
        EXPECT_EQ(m_client->get_Busy(&b), S_OK);
        return b != VARIANT_FALSE;
    }

    CComApartment m_apartment{true};  // this thread is a form's: single-threaded, with a loop
    CTempDir m_dir;
    CRef<IFtpClient3> m_client;
    CRef<CEventSink> m_sink;
};

TEST_F(StaAsync, AStartReturnsAtOnceAndItsEventsComeOnTheStartingThread)
{
    const std::size_t nSize = 64u << 20;
    Steps script = Download(nSize, 0);
    script.insert(script.begin(), Send(kGreeting));
    CFakeFtpServer srv(script);
    Connect(srv);
    IFtpClient3* pClient = m_client.Get();
    VARIANT_BOOL bBusyInCompleted = VARIANT_TRUE;
    m_sink->SetHandler([&](const SEvent& e, VARIANT_BOOL*) {
        if (e.dispid == 6)
            pClient->get_Busy(&bBusyInCompleted);
    });
    int nRes = 77;
    const double dBefore = NowMs();
    ASSERT_EQ(StartGet(&nRes), S_OK);
    const double dStartMs = NowMs() - dBefore;
    EXPECT_EQ(nRes, 0);
    EXPECT_TRUE(Busy());
    int n = 77;
    EXPECT_EQ(m_client->NoOperation(&n), FTP_E_BUSY);
    EXPECT_EQ(n, 0);
    const double dLoopStart = NowMs();
    const STimerFigures figures = LoopUntil([&] { return Completed(); });
    const double dSeconds = (NowMs() - dLoopStart) / 1000.0;
    std::printf("[ figure   ] StartGetFile of 64 MiB returned in %.2f ms; the download took %.2f s (%.0f MB/s); "
                "the longest gap of a 10 ms timer meanwhile %.1f ms over %d ticks\n",
                dStartMs, dSeconds, nSize / dSeconds / 1e6, figures.dLongestGapMs, figures.nTicks);
    ASSERT_TRUE(Completed());
    EXPECT_GT(figures.nTicks, 0);
    EXPECT_EQ(bBusyInCompleted, VARIANT_FALSE);
    EXPECT_EQ(AsyncResult(), S_OK);
    EXPECT_EQ(FileDigest(m_dir.Path("got")).second, nSize);

    const std::vector<SEvent> all = m_sink->Events();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().dispid, 6);
    EXPECT_EQ(m_sink->EventsOf(6).size(), 1u);
    for (const SEvent& e : all) {
        EXPECT_TRUE(e.bWellFormed) << e.dispid;
        EXPECT_EQ(e.thread, std::this_thread::get_id()) << e.dispid;
    }
    ExpectProgressOfTransfer(m_sink->EventsOf(1), nSize, static_cast<double>(nSize));
    EXPECT_FALSE(m_sink->Commands().empty());
}

// Abort from the form's thread, and Cancel in its Progress handler.
TEST_F(StaAsync, AbortAndCancelStopTheOperation)
{
    for (bool bCancel : {false, true}) {
        SCOPED_TRACE(bCancel ? "Cancel" : "Abort");
        Steps script = Download(256u << 20, 5, true, "426 Connection closed; transfer aborted.\r\n");
        script.insert(script.begin(), Send(kGreeting));
        script.push_back(Reply("NOOP", "200 ok\r\n"));
        CFakeFtpServer srv(script);
        Connect(srv);
        if (bCancel) {
            m_sink->SetHandler([](const SEvent& e, VARIANT_BOOL* pbCancel) {
                if (e.dispid == 1 && e.dDone > 0)
                    *pbCancel = VARIANT_TRUE;
            });
        }
        int nRes = 0;
        ASSERT_EQ(StartGet(&nRes), S_OK);
        if (!bCancel) {
            LoopUntil([&] { return m_sink->EventsOf(1).size() >= 2; });
            EXPECT_EQ(m_client->Abort(&nRes), S_OK);
        }
        VARIANT_BOOL bDone = VARIANT_FALSE;
        ASSERT_EQ(m_client->Wait(30000, &bDone), S_OK);
        EXPECT_EQ(bDone, VARIANT_TRUE);
        EXPECT_TRUE(Completed());  // delivered before Wait returned
        EXPECT_EQ(AsyncResult(), FTP_E_TRANSFER_ABORTED);
        EXPECT_EQ(m_sink->EventsOf(6).size(), 1u);
        EXPECT_EQ(m_client->NoOperation(&nRes), S_OK);
        EXPECT_EQ(nRes, 200);
        for (const SEvent& e : m_sink->Events())
            EXPECT_EQ(e.thread, std::this_thread::get_id());
        m_client.Reset();
    }
}

// A script's thread: single-threaded, with no loop of its own. Wait pumps
// its messages, so the events started there arrive there, Completed before
// Wait returns.
TEST(StaAsyncWait, WaitOnAThreadWithoutALoopReceivesItsEvents)
{
    const std::size_t nSize = 4u << 20;
    Steps script = Download(nSize, 2);
    script.insert(script.begin(), Send(kGreeting));
    CFakeFtpServer srv(script);
    CTempDir dir;
    std::thread script_thread([&] {
        CComApartment apartment(true);
        CRef<IFtpClient3> client;
        ASSERT_EQ(ConnectedClient(srv)->QueryInterface(IID_IFtpClient3, client.ReceiveVoid()), S_OK);
        ASSERT_EQ(client->SetDataTransferMode(1), S_OK);
        CRef<CEventSink> sink = CEventSink::Create();
        ASSERT_NE(AdviseSink(client.Get(), sink.Get()), 0u);
        int nRes = 0;
        CBstr remote = MakeBstr("f"), local = MakeBstr(dir.Path("got"));
        ASSERT_EQ(client->StartGetFile(remote.Get(), local.Get(), &nRes), S_OK);
        VARIANT_BOOL bDone = VARIANT_TRUE;
        EXPECT_EQ(client->Wait(1, &bDone), S_OK);
        EXPECT_EQ(bDone, VARIANT_FALSE);  // 4 MiB 2 ms a piece take longer
        int nWaits = 0;
        do {
            ++nWaits;
            ASSERT_EQ(client->Wait(500, &bDone), S_OK);
        } while (bDone == VARIANT_FALSE && nWaits < 120);
        EXPECT_EQ(bDone, VARIANT_TRUE);
        ASSERT_EQ(sink->EventsOf(6).size(), 1u);
        EXPECT_EQ(sink->EventsOf(6)[0].nResult, S_OK);
        EXPECT_EQ(sink->EventsOf(6)[0].nCode, 226);
        EXPECT_GE(sink->EventsOf(1).size(), 2u);
        for (const SEvent& e : sink->Events())
            EXPECT_EQ(e.thread, std::this_thread::get_id());
    });
    script_thread.join();
}

// The form lets go of the object while the download runs: the operation is
// aborted and waited for before Release returns, and nothing more arrives.
TEST_F(StaAsync, TheLastReleaseDuringAnOperationAbortsItAndFiresNothingMore)
{
    const std::int32_t nBaseline = CModuleLock::Count();
    Steps script = Download(256u << 20, 5, true, "426 Aborted.\r\n");
    script.insert(script.begin(), Send(kGreeting));
    CFakeFtpServer srv(script);
    Connect(srv);
    int nRes = 0;
    ASSERT_EQ(StartGet(&nRes), S_OK);
    LoopUntil([&] { return m_sink->EventsOf(1).size() >= 2; });
    m_client.Reset();
    EXPECT_EQ(CModuleLock::Count(), nBaseline);
    const std::size_t nEvents = m_sink->Events().size();
    LoopUntil([] { return false; }, 300);
    EXPECT_EQ(m_sink->Events().size(), nEvents);
    EXPECT_TRUE(m_sink->EventsOf(6).empty());
}

// What the process holds: handles (the server's count under Wine), threads,
// and message-only windows.
struct SHoldings {
    DWORD nHandles = 0;
    int nThreads = 0;
    int nWindows = 0;
};
// The process's handles as the system's handle table lists them (under
// Wine, the server's own list); where that cannot be had, the process's count.
DWORD HandleCount()
{
    struct SEntry {
        ULONG nOwnerPid;
        BYTE bType, bFlags;
        USHORT nValue;
        PVOID pObject;
        ULONG nAccess;
    };
    using Query = LONG(WINAPI*)(int, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    std::vector<unsigned char> buffer(1u << 20);
    ULONG nNeeded = 0;
    constexpr int kSystemHandleInformation = 16;
    for (int i = 0; query && i < 6; ++i) {
        const LONG status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &nNeeded);
        if (status == 0) {
            const ULONG nEntries = *reinterpret_cast<const ULONG*>(buffer.data());
            const SEntry* pEntry = reinterpret_cast<const SEntry*>(buffer.data() + sizeof(void*));
            DWORD nMine = 0;
            for (ULONG n = 0; n < nEntries; ++n)
                nMine += pEntry[n].nOwnerPid == GetCurrentProcessId() ? 1 : 0;
            return nMine;
        }
        buffer.resize(std::max<std::size_t>(buffer.size() * 2, nNeeded + 65536));
    }
    DWORD nCount = 0;
    GetProcessHandleCount(GetCurrentProcess(), &nCount);
    return nCount;
}

SHoldings Holdings()
{
    SHoldings h;
    h.nHandles = HandleCount();
    HANDLE hSnap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 te = {};
    te.dwSize = sizeof te;
    for (BOOL b = Thread32First(hSnap, &te); b; b = Thread32Next(hSnap, &te))
        h.nThreads += te.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    CloseHandle(hSnap);
    for (HWND hwnd = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); hwnd;
         hwnd = FindWindowExW(HWND_MESSAGE, hwnd, nullptr, nullptr)) {
        DWORD dwProcess = 0;
        GetWindowThreadProcessId(hwnd, &dwProcess);
        h.nWindows += dwProcess == GetCurrentProcessId() ? 1 : 0;
    }
    return h;
}

TEST_F(StaAsync, AThousandStartsLeaveNoHandleThreadOrWindowBehind)
{
    const int kRounds = 1000;
    const int kWarmUp = 50;  // what the process keeps: sockets' library, the window class, Wine's own caches
    Steps script = {Send(kGreeting)};
    for (int i = 0; i < kWarmUp + kRounds; ++i) {
        const Steps round = Download(1024, 0, i == 0);
        script.insert(script.end(), round.begin(), round.end());
    }
    CFakeFtpServer srv(script);
    Connect(srv);
    int nCompleted = 0;
    m_sink->SetHandler([&](const SEvent& e, VARIANT_BOOL*) { nCompleted += e.dispid == 6 ? 1 : 0; });
    auto cycle = [&](int i) {
        int nRes = 0;
        ASSERT_EQ(StartGet(&nRes), S_OK) << i;
        VARIANT_BOOL bDone = VARIANT_FALSE;
        ASSERT_EQ(m_client->Wait(30000, &bDone), S_OK);
        ASSERT_EQ(bDone, VARIANT_TRUE) << i;
        ASSERT_EQ(AsyncResult(), S_OK) << i;
    };
    for (int i = 0; i < kWarmUp && !HasFatalFailure(); ++i)
        cycle(-1 - i);
    LoopUntil([] { return false; }, 100);
    const SHoldings before = Holdings();
    for (int i = 0; i < kRounds && !HasFatalFailure(); ++i)
        cycle(i);
    LoopUntil([] { return false; }, 200);  // the last worker ends, a window's last message comes
    const SHoldings after = Holdings();
    std::printf("[ figure   ] %d starts: handles %lu -> %lu, threads %d -> %d, message-only windows %d -> %d\n",
                kRounds, static_cast<unsigned long>(before.nHandles), static_cast<unsigned long>(after.nHandles),
                before.nThreads, after.nThreads, before.nWindows, after.nWindows);
    EXPECT_EQ(nCompleted, kWarmUp + kRounds);
    EXPECT_LE(after.nHandles, before.nHandles + 4);
    EXPECT_LE(after.nThreads, before.nThreads);
    EXPECT_LE(after.nWindows, before.nWindows);
}

}  // namespace
