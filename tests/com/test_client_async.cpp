// The operations that return at once, against the fake server: they refuse
// what their blocking twins refuse, then run on a thread of the object's own
// (natively every thread is in the multi-threaded apartment, so the events
// come on that thread); while one runs, commands are refused; Abort and
// Cancel stop it; Completed comes once, after Busy is false; the last
// release aborts it and fires nothing more. These also run under
// ThreadSanitizer.
#include <chrono>
#include <thread>

#include "EventSinkTestUtil.h"
#include "EngineTestUtil.h"
#include "ModuleLock.h"
#include "RealServerTest.h"

using namespace fake;

namespace {

using Steps = std::vector<CFakeFtpServer::Step>;

// A download of nSize bytes in pieces of 64 KiB, nPauseMs apart, until the
// client closes the data connection; then strFinal. TYPE I comes only before
// the connection's first.
Steps PacedDownload(std::size_t nSize, unsigned nPauseMs, const std::string& strFinal = "226 Done.\r\n",
                    bool bFirst = true)
{
    Steps steps = {Reply("SIZE f", "213 " + std::to_string(nSize) + "\r\n"), Passive(),
            Do([=](CFakeSession& s) {
                if (s.ReadCommand() != "RETR f")
                    s.Fail("expected RETR f");
                s.OpenData();
                s.Send("150 Here it comes.\r\n");
                const std::string strPiece = PatternBytes(65536);
                for (std::size_t n = 0; n < nSize; n += strPiece.size()) {
                    if (!s.DataSend(strPiece.substr(0, std::min(strPiece.size(), nSize - n))))
                        break;
                    s.Pause(nPauseMs);
                }
                s.CloseData();
                s.Send(strFinal);
            })};
    if (bFirst)
        steps.insert(steps.begin(), Reply("TYPE I", "200 ok\r\n"));
    return steps;
}

Steps Greeted(Steps steps)
{
    steps.insert(steps.begin(), Send(kGreeting));
    return steps;
}

// Waits up to 15 s for the module's lock count to come back to nCount.
bool ModuleLocksComeBackTo(std::int32_t nCount)
{
    for (int i = 0; i < 1500 && CModuleLock::Count() != nCount; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return CModuleLock::Count() == nCount;
}

class AsyncClient : public ::testing::Test {
protected:
    void Connect(CFakeFtpServer& srv)
    {
        CRef<IFtpClientEx> client = ConnectedClient(srv);
        ASSERT_EQ(client->QueryInterface(IID_IFtpClient3, m_client.ReceiveVoid()), S_OK);
        ASSERT_EQ(m_client->SetDataTransferMode(1), S_OK);
        m_sink = CEventSink::Create();
        ASSERT_NE(AdviseSink(m_client.Get(), m_sink.Get()), 0u);
    }
    HRESULT StartGet(int* pnRes, const std::string& strRemote = "f")
    {
        CBstr remote = MakeBstr(strRemote), local = MakeBstr(m_dir.Path("got"));
        return m_client->StartGetFile(remote.Get(), local.Get(), pnRes);
    }
    bool WaitDone(LONG nMs = 30000)
    {
        VARIANT_BOOL bDone = VARIANT_FALSE;
        EXPECT_EQ(m_client->Wait(nMs, &bDone), S_OK);
        return bDone != VARIANT_FALSE;
    }
    LONG AsyncResult()
    {
        LONG hr = 0;
        EXPECT_EQ(m_client->get_AsyncResult(&hr), S_OK);
        return hr;
    }
    LONG AsyncReply()
    {
        LONG n = 0;
        EXPECT_EQ(m_client->get_AsyncReplyCode(&n), S_OK);
        return n;
    }
    bool Busy()
    {
        VARIANT_BOOL b = VARIANT_FALSE;
        EXPECT_EQ(m_client->get_Busy(&b), S_OK);
        return b != VARIANT_FALSE;
    }

    CComApartment m_apartment;  // first made, last gone
    CTempDir m_dir;
    CRef<IFtpClient3> m_client;
    CRef<CEventSink> m_sink;
};

// Each Start method against its twin, on an object with no connection and on
// one whose connection must never see a command: the same result, the same
// pnRes, before anything starts.
TEST_F(AsyncClient, EachStartRefusesWhatItsTwinRefuses)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("QUIT", "221 Bye.\r\n")});
    CRef<IFtpClientEx> connected = ConnectedClient(srv);
    CRef<IFtpClient3> onLine, offLine;
    ASSERT_EQ(connected->QueryInterface(IID_IFtpClient3, onLine.ReceiveVoid()), S_OK);
    ASSERT_EQ(NewClient()->QueryInterface(IID_IFtpClient3, offLine.ReceiveVoid()), S_OK);
    using Method = HRESULT (STDMETHODCALLTYPE IFtpClient3::*)(BSTR, BSTR, int*);
    struct SPair {
        const char* pszName;
        Method start, twin;
        bool bRemoteFirst;
    };
    const SPair pairs[] = {
        {"GetFile", &IFtpClient3::StartGetFile, &IFtpClient3::GetFile, true},
        {"ResumeFile", &IFtpClient3::StartResumeFile, &IFtpClient3::ResumeFile, true},
        {"PutFile", &IFtpClient3::StartPutFile, &IFtpClient3::PutFile, false},
        {"ResumePutFile", &IFtpClient3::StartResumePutFile, &IFtpClient3::ResumePutFile, false},
    };
    const std::string strLong(293, 'n');
    struct SCase {
        const char* pszWhat;
        bool bConnected;
        std::string strRemote, strLocal;
    };
    const SCase cases[] = {
        {"empty remote", false, "", "x"},
        {"empty local", false, "r", ""},
        {"both empty", false, "", ""},
        {"not connected", false, "r", m_dir.Path("x")},
        {"a line end in the remote name", true, "r\r\nDELE x", m_dir.Path("x")},
        {"a remote name too long for its line", true, strLong, m_dir.Path("x")},
    };
    for (const SPair& pair : pairs) {
        for (const SCase& c : cases) {
            IFtpClient3* p = c.bConnected ? onLine.Get() : offLine.Get();
            CBstr remote = MakeBstr(c.strRemote), local = MakeBstr(c.strLocal);
            BSTR a = pair.bRemoteFirst ? remote.Get() : local.Get();
            BSTR b = pair.bRemoteFirst ? local.Get() : remote.Get();
            int nTwin = 77, nStart = 77;
            const HRESULT hrTwin = (p->*pair.twin)(a, b, &nTwin);
            const HRESULT hrStart = (p->*pair.start)(a, b, &nStart);
            EXPECT_TRUE(FAILED(hrTwin)) << pair.pszName << ": " << c.pszWhat;
            EXPECT_EQ(hrStart, hrTwin) << pair.pszName << ": " << c.pszWhat;
            EXPECT_EQ(nStart, nTwin) << pair.pszName << ": " << c.pszWhat;
            EXPECT_EQ((p->*pair.start)(a, b, nullptr), E_POINTER) << pair.pszName;
        }
    }
    VARIANT_BOOL bBusy = VARIANT_TRUE;
    EXPECT_EQ(onLine->get_Busy(&bBusy), S_OK);
    EXPECT_EQ(bBusy, VARIANT_FALSE);
    int nRes = 77;
    CBstr folder = MakeBstr(m_dir.Path()), remote = MakeBstr("r");
    EXPECT_EQ(offLine->StartSyncFolders(folder.Get(), remote.Get(), 0, 0, &nRes), FTP_E_NOT_CONNECTED);
    EXPECT_EQ(nRes, 0);
    EXPECT_EQ(offLine->StartSyncFolders(folder.Get(), remote.Get(), 0, 0, nullptr), E_POINTER);
    VARIANT_BOOL bDone = VARIANT_FALSE;
    EXPECT_EQ(offLine->Wait(0, &bDone), S_OK);
    EXPECT_EQ(bDone, VARIANT_TRUE);  // nothing runs
    EXPECT_EQ(offLine->Wait(-2, &bDone), E_INVALIDARG);
    EXPECT_EQ(offLine->Wait(0, nullptr), E_POINTER);
    LONG n = 1;
    EXPECT_EQ(offLine->get_AsyncResult(&n), S_OK);
    EXPECT_EQ(n, S_OK);
    IDispatch* pResult = reinterpret_cast<IDispatch*>(&n);
    EXPECT_EQ(offLine->get_AsyncSyncResult(&pResult), S_OK);
    EXPECT_EQ(pResult, nullptr);
    EXPECT_EQ(onLine->Disconnect(), S_OK);
}

// The call returns while the download runs; meanwhile commands are refused
// and the status and properties answer; Completed comes once, on the
// object's thread, when Busy is already false and the results are kept.
TEST_F(AsyncClient, ADownloadRunsOnTheObjectsThreadAndCompletesOnce)
{
    const std::size_t nSize = 2u << 20;
    Steps script = Greeted(PacedDownload(nSize, 10));  // 32 pieces, 10 ms apart
    script.push_back(Reply("NOOP", "200 ok\r\n"));
    CFakeFtpServer srv(script);
    Connect(srv);
    struct SSeen {
        bool bBusy = true;
        LONG hrResult = 0;
        LONG nReply = 0;
    };
    auto pSeen = std::make_shared<SSeen>();
    IFtpClient3* pClient = m_client.Get();
    m_sink->SetHandler([pSeen, pClient](const SEvent& e, VARIANT_BOOL*) {
        if (e.dispid != 6)
            return;
        VARIANT_BOOL b = VARIANT_TRUE;
        pClient->get_Busy(&b);
        pSeen->bBusy = b != VARIANT_FALSE;
        pClient->get_AsyncResult(&pSeen->hrResult);
        pClient->get_AsyncReplyCode(&pSeen->nReply);
    });
    int nRes = 77;
    ASSERT_EQ(StartGet(&nRes), S_OK);
    EXPECT_EQ(nRes, 0);
    EXPECT_TRUE(Busy());

    // Every command is refused, with pnRes 0, and sends nothing.
    CBstr name = MakeBstr("x"), local = MakeBstr(m_dir.Path("other"));
    struct SRefusal {
        const char* pszWhat;
        std::function<HRESULT(int*)> call;
    };
    const SRefusal refusals[] = {
        {"NoOperation", [&](int* pn) { return m_client->NoOperation(pn); }},
        {"GetFile", [&](int* pn) { return m_client->GetFile(name.Get(), local.Get(), pn); }},
        {"StartGetFile", [&](int* pn) { return m_client->StartGetFile(name.Get(), local.Get(), pn); }},
        {"StartPutFile", [&](int* pn) { return m_client->StartPutFile(local.Get(), name.Get(), pn); }},
        {"DeleteFile", [&](int* pn) { return m_client->DeleteFile(name.Get(), pn); }},
        {"Disconnect", [&](int* pn) { *pn = 0; return m_client->Disconnect(); }},
    };
    for (const SRefusal& r : refusals) {
        int n = 77;
        EXPECT_EQ(r.call(&n), FTP_E_BUSY) << r.pszWhat;
        EXPECT_EQ(n, 0) << r.pszWhat;
    }
    double dDone = -1, dTotal = -1;
    LONG nPercent = -1;
    EXPECT_EQ(m_client->GetTransferStatus64(&dDone, &dTotal, &nPercent), S_OK);
    LONG nSeconds = 0;
    EXPECT_EQ(m_client->get_Timeout(&nSeconds), S_OK);
    EXPECT_EQ(nSeconds, 10);

    EXPECT_FALSE(WaitDone(0) && Busy());  // done means not busy
    ASSERT_TRUE(WaitDone());
    EXPECT_FALSE(Busy());
    EXPECT_EQ(AsyncResult(), S_OK);
    EXPECT_EQ(AsyncReply(), 226);
    EXPECT_EQ(ReadLocalFile(m_dir.Path("got")).size(), nSize);

    const std::vector<SEvent> completed = m_sink->EventsOf(6);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_TRUE(completed[0].bWellFormed);
    EXPECT_EQ(completed[0].strText, "GetFile");
    EXPECT_EQ(completed[0].nResult, S_OK);
    EXPECT_EQ(completed[0].nCode, 226);
    EXPECT_FALSE(pSeen->bBusy);
    EXPECT_EQ(pSeen->hrResult, S_OK);
    EXPECT_EQ(pSeen->nReply, 226);
    // Natively every thread is in the multi-threaded apartment: the
    // operation's events come on the object's thread, Completed last.
    const std::vector<SEvent> all = m_sink->Events();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().dispid, 6);
    std::size_t nFromWorker = 0;
    for (const SEvent& e : all) {
        if (e.thread != std::this_thread::get_id()) {
            ++nFromWorker;
            EXPECT_EQ(e.thread, completed[0].thread);
        }
    }
    EXPECT_GE(m_sink->EventsOf(1).size(), 2u);
    EXPECT_GT(nFromWorker, m_sink->EventsOf(1).size());  // Progress and the dialogue
    ExpectProgressOfTransfer(m_sink->EventsOf(1), nSize, static_cast<double>(nSize));

    // Free again: the next command runs.
    EXPECT_EQ(m_client->NoOperation(&nRes), S_OK);
    EXPECT_EQ(nRes, 200);
}

// Abort from another thread and Cancel in a handler: each ends the
// operation with the abort's result, one Completed, no local file, and the
// connection still in step.
TEST_F(AsyncClient, AbortAndCancelStopTheOperation)
{
    for (bool bCancel : {false, true}) {
        SCOPED_TRACE(bCancel ? "Cancel" : "Abort");
        Steps script = Greeted(PacedDownload(256u << 20, 5, "426 Connection closed; transfer aborted.\r\n"));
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
            while (m_sink->EventsOf(1).size() < 2 && Busy())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(m_client->Abort(&nRes), S_OK);
        }
        ASSERT_TRUE(WaitDone());
        EXPECT_EQ(AsyncResult(), FTP_E_TRANSFER_ABORTED);
        ASSERT_EQ(m_sink->EventsOf(6).size(), 1u);
        EXPECT_EQ(m_sink->EventsOf(6)[0].nResult, FTP_E_TRANSFER_ABORTED);
        EXPECT_EQ(m_dir.Files(), std::vector<std::string>{});
        EXPECT_EQ(m_client->NoOperation(&nRes), S_OK);
        EXPECT_EQ(nRes, 200);
        m_client.Reset();
    }
}

// A Completed handler may start the next operation at once, on the thread
// Completed came on; each start has its own Completed.
TEST_F(AsyncClient, ACompletedHandlerStartsTheNextOperation)
{
    const int kRounds = 3;
    Steps script = {Send(kGreeting)};
    for (int i = 0; i < kRounds; ++i) {
        const Steps round = PacedDownload(64u << 10, 0, "226 Done.\r\n", i == 0);
        script.insert(script.end(), round.begin(), round.end());
    }
    CFakeFtpServer srv(script);
    Connect(srv);
    IFtpClient3* pClient = m_client.Get();
    auto pStarted = std::make_shared<std::atomic<int>>(1);
    auto pStartResult = std::make_shared<std::atomic<HRESULT>>(S_OK);
    const std::string strLocal = m_dir.Path("got");
    m_sink->SetHandler([=](const SEvent& e, VARIANT_BOOL*) {
        if (e.dispid != 6 || *pStarted >= kRounds)
            return;
        CBstr remote = MakeBstr("f"), local = MakeBstr(strLocal);
        int n = 77;
        const HRESULT hr = pClient->StartGetFile(remote.Get(), local.Get(), &n);
        if (FAILED(hr))
            *pStartResult = hr;
        ++*pStarted;
    });
    int nRes = 0;
    ASSERT_EQ(StartGet(&nRes), S_OK);
    for (int i = 0; i < 3000 && m_sink->EventsOf(6).size() < static_cast<std::size_t>(kRounds); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(pStartResult->load(), S_OK);
    const std::vector<SEvent> completed = m_sink->EventsOf(6);
    ASSERT_EQ(completed.size(), static_cast<std::size_t>(kRounds));
    for (const SEvent& e : completed)
        EXPECT_EQ(e.nResult, S_OK);
}

// The last reference going while the operation runs, from the host's thread
// or inside a handler on the object's own thread: the operation is aborted,
// nothing more is fired, and the module's lock count comes back.
TEST_F(AsyncClient, TheLastReleaseDuringAnOperationAbortsItAndFiresNothingMore)
{
    const std::int32_t nBaseline = CModuleLock::Count();
    for (bool bInHandler : {false, true}) {
        SCOPED_TRACE(bInHandler ? "in a handler" : "from the host");
        CFakeFtpServer srv(Greeted(PacedDownload(256u << 20, 5, "426 Aborted.\r\n")));
        Connect(srv);
        IFtpClient3* pClient = m_client.Detach();
        auto pReleased = std::make_shared<std::atomic<bool>>(false);
        if (bInHandler) {
            m_sink->SetHandler([pClient, pReleased](const SEvent& e, VARIANT_BOOL*) {
                if (e.dispid == 1 && e.dDone > 0 && !pReleased->exchange(true))
                    pClient->Release();
            });
        }
        int nRes = 0;
        CBstr remote = MakeBstr("f"), local = MakeBstr(m_dir.Path("got"));
        ASSERT_EQ(pClient->StartGetFile(remote.Get(), local.Get(), &nRes), S_OK);
        if (!bInHandler) {
            while (m_sink->EventsOf(1).size() < 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            pClient->Release();
        }
        EXPECT_TRUE(ModuleLocksComeBackTo(nBaseline));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(m_sink->EventsOf(6).size(), 0u);
        const std::size_t nEvents = m_sink->Events().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(m_sink->Events().size(), nEvents);
        m_sink.Reset();
    }
}

// With no sink at all, a release right after the start still aborts the
// download (at its first step, if it had not begun): nothing of it is kept.
TEST_F(AsyncClient, ALastReleaseRightAfterTheStartAbortsWithoutAnySink)
{
    const std::int32_t nBaseline = CModuleLock::Count();
    CFakeFtpServer srv(Greeted(PacedDownload(256u << 20, 5, "426 Aborted.\r\n")));
    CRef<IFtpClient3> client;
    ASSERT_EQ(ConnectedClient(srv)->QueryInterface(IID_IFtpClient3, client.ReceiveVoid()), S_OK);
    ASSERT_EQ(client->SetDataTransferMode(1), S_OK);
    int nRes = 0;
    CBstr remote = MakeBstr("f"), local = MakeBstr(m_dir.Path("got"));
    ASSERT_EQ(client->StartGetFile(remote.Get(), local.Get(), &nRes), S_OK);
    client.Reset();  // waits for the worker
    EXPECT_EQ(CModuleLock::Count(), nBaseline);
    EXPECT_EQ(m_dir.Files(), std::vector<std::string>{});
}

// StartSyncFolders starts, and its Completed gives what SyncFolders gives
// on an object of its own against the same server (one that greets and
// then answers nothing, so both walks end at the one-second time-out).
TEST_F(AsyncClient, StartSyncFoldersCompletesWithWhatSyncFoldersGives)
{
    CFakeFtpServer twinSrv({Send(kGreeting)}), srv({Send(kGreeting)});
    CRef<IFtpClient3> twin;
    ASSERT_EQ(ConnectedClient(twinSrv)->QueryInterface(IID_IFtpClient3, twin.ReceiveVoid()), S_OK);
    ASSERT_EQ(twin->put_Timeout(1), S_OK);
    Connect(srv);
    ASSERT_EQ(m_client->put_Timeout(1), S_OK);
    CBstr folder = MakeBstr(m_dir.Path()), remote = MakeBstr("r");
    int nTwin = 77, nRes = 77;
    IDispatch* pTwinResult = nullptr;
    const HRESULT hrTwin = twin->SyncFolders(folder.Get(), remote.Get(), 0, 0, &pTwinResult, &nTwin);
    EXPECT_LT(hrTwin, 0);
    ASSERT_EQ(m_client->StartSyncFolders(folder.Get(), remote.Get(), 0, 0, &nRes), S_OK);
    EXPECT_EQ(nRes, 0);
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(AsyncResult(), hrTwin);
    EXPECT_EQ(AsyncReply(), nTwin);
    IDispatch* pResult = nullptr;
    EXPECT_EQ(m_client->get_AsyncSyncResult(&pResult), S_OK);
    EXPECT_EQ(pResult != nullptr, pTwinResult != nullptr);
    if (pResult)
        pResult->Release();
    if (pTwinResult)
        pTwinResult->Release();
    ASSERT_EQ(m_sink->EventsOf(6).size(), 1u);
    EXPECT_EQ(m_sink->EventsOf(6)[0].strText, "SyncFolders");
}

// Many starts one after another leave no thread, lock or memory behind.
TEST_F(AsyncClient, ManyStartsLeaveNothingBehind)
{
    const int kRounds = 200;
    const std::int32_t nBaseline = CModuleLock::Count();
    Steps script = {Send(kGreeting)};
    for (int i = 0; i < kRounds; ++i) {
        const Steps round = PacedDownload(1000, 0, "226 Done.\r\n", i == 0);
        script.insert(script.end(), round.begin(), round.end());
    }
    CFakeFtpServer srv(script);
    Connect(srv);
    const std::int32_t nWithObject = CModuleLock::Count();
    EXPECT_GT(nWithObject, nBaseline);
    for (int i = 0; i < kRounds; ++i) {
        int nRes = 0;
        ASSERT_EQ(StartGet(&nRes), S_OK) << i;
        ASSERT_TRUE(WaitDone()) << i;
        ASSERT_EQ(AsyncResult(), S_OK) << i;
    }
    EXPECT_EQ(m_sink->EventsOf(6).size(), static_cast<std::size_t>(kRounds));
    EXPECT_LE(CModuleLock::Count(), nWithObject + 1);  // at most the last worker, ending
    m_client.Reset();
    EXPECT_TRUE(ModuleLocksComeBackTo(nBaseline));
}

}  // namespace
