// IFtpClient3's folder members against the real servers: the plan of a
// comparison (For Each, Item, its totals and items' fields), Apply, the
// events of a run, a run cancelled from its own event, parallel sessions
// asked for through Connections, and the glob settings.
#include "EventSinkTestUtil.h"
#include "EngineTestUtil.h"
#include "OleDate.h"
#include "RealServerTest.h"

#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;

// Seconds since 1970; the uses below multiply by 1000 because the file time and
// oledate::FromUnixMs take milliseconds.
constexpr std::int64_t kOldTime = 1600000000;

// Gives each case a logged-in passive client with an event sink, a local tree under src and a
// remote name with nothing behind it yet. The cases rely on those three files and their exact
// contents for their counts and byte totals.
class RealClientSync : public RealServerTest {
protected:
    void SetUp() override
    {
        // The base class goes first, because the address, user and password in m_server are read
        // further down.
        RealServerTest::SetUp();
        CRef<IFtpClientEx> client = NewClient();
        ASSERT_EQ(client->QueryInterface(IID_IFtpClient3, m_client.ReceiveVoid()), S_OK);
        ASSERT_EQ(m_client->put_Passive(VARIANT_TRUE), S_OK);
        m_sink = CEventSink::Create();
        ASSERT_NE(AdviseSink(m_client.Get(), m_sink.Get()), 0u);
        // Before the log-in: the extra sessions log in as it did.
        ASSERT_EQ(m_client->put_Connections(3), S_OK);
        int nRes = 0;
        ASSERT_EQ(m_client->Connect(Bstr(m_server.strAddress), &nRes), S_OK);
        ASSERT_EQ(m_client->Login(Bstr(m_server.strUser), Bstr(m_server.strPassword), &nRes), S_OK);
        m_strRemote = UniqueName("comsync");
        std::error_code ec;
        // The error_code overload reports a failure in ec where the other one would throw out of
        // SetUp.
        fs::remove_all(fs::u8path(LocalPath(m_strRemote)), ec);
        // Three files in two folders, one of them excluded below.
        for (const char* psz : {"a.txt", "sub/b.txt", "sub/c.log"}) {
            // Each file holds its own relative path and " bytes", so its length follows from its
            // name: "a.txt bytes" is 11 bytes and "sub/b.txt bytes" is 15.
            const std::string strPath = m_dir.Path(std::string("src/") + psz);
            fs::create_directories(fs::u8path(strPath).parent_path());
            WriteLocalFile(strPath, std::string(psz) + " bytes");
            // Set after the write, since writing the file would give it the current time again.
            plat::SetLocalFileTime(strPath.c_str(), kOldTime * 1000);
        }
    }
    void TearDown() override
    {
        // gtest runs TearDown even after a fatal failure in SetUp, so the client may not exist
        // here.
        if (m_client) {
            EXPECT_EQ(m_client->Disconnect(), S_OK);
        }
    }
    // The string returned stays owned by m_strings until the fixture goes, so callers must not
    // free it. That lets one call take several of them as plain arguments.
    BSTR Bstr(const std::string& str)
    {
        m_strings.push_back(MakeBstr(FromUtf8(str)));
        return m_strings.back().Get();
    }
    // Every item of a plan by For Each, as "path action reason result".
    std::vector<std::string> ItemsOf(IDispatch* pPlan)
    {
        // Asks the plan for a new enumerator on every call, so the same plan can be listed before
        // and after Apply, from its first item each time.
        CRef<IFtpSyncPlan> plan;
        EXPECT_EQ(pPlan->QueryInterface(IID_IFtpSyncPlan, plan.ReceiveVoid()), S_OK);
        CRef<IUnknown> unknown;
        EXPECT_EQ(plan->get__NewEnum(unknown.Receive()), S_OK);
        CRef<IEnumVARIANT> items;
        EXPECT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, items.ReceiveVoid()), S_OK);
        std::vector<std::string> v;
        VARIANT var;
        ULONG nFetched = 0;
        // Next gives S_OK only when it delivered the one item asked for; at the end it gives
        // S_FALSE, which stops the loop.
        while (items->Next(1, &var, &nFetched) == S_OK) {
            EXPECT_EQ(var.vt, VT_DISPATCH);
            CRef<IFtpSyncItem> item;
            EXPECT_EQ(var.pdispVal->QueryInterface(IID_IFtpSyncItem, item.ReceiveVoid()), S_OK);
            BSTR bstrPath = nullptr;
            // The getters' return codes are not checked here, but an action or reason that was not
            // written shows as -1 in the text and fails the comparison.
            LONG nAction = -1, nReason = -1, hrResult = 0;
            item->get_Path(&bstrPath);
            item->get_Action(&nAction);
            item->get_Reason(&nReason);
            item->get_Result(&hrResult);
            v.push_back(Utf8(BstrText(CBstr(bstrPath).Get())) + " " + std::to_string(nAction) + " " +
                        std::to_string(nReason) + " " + std::to_string(hrResult));
            // Releases the reference the enumerator put into the VARIANT; Next overwrites var
            // without clearing it, so this has to happen on each turn.
            VariantClear(&var);
        }
        return v;
    }

    // Members are destroyed in reverse order, so the interfaces held by m_client and m_sink are
    // released while the apartment still exists.
    CComApartment m_apartment;  // first made, last gone
    CRef<IFtpClient3> m_client;
    CRef<CEventSink> m_sink;
    std::vector<CBstr> m_strings;
    CTempDir m_dir;
    std::string m_strRemote;
};

TEST_P(RealClientSync, ComparesShowsAndAppliesExactlyThePlan)
{
    // The pattern has no folder part and still catches sub/c.log one level down.
    ASSERT_EQ(m_client->put_SyncExclude(Bstr("*.log")), S_OK);
    CRef<IDispatch> planDispatch;
    int nRes = 0;
    ASSERT_EQ(m_client->CompareFolders(Bstr(m_dir.Path("src")), Bstr(m_strRemote), ftpSyncUpload, 0,
                                       planDispatch.Receive(), &nRes),
              S_OK);
    IDispatch* const pPlan = planDispatch.Get();
    CRef<IFtpSyncPlan> plan;
    ASSERT_EQ(pPlan->QueryInterface(IID_IFtpSyncPlan, plan.ReceiveVoid()), S_OK);
    // The preview: nothing done yet.
    EXPECT_FALSE(LocalPathExists(LocalPath(m_strRemote)));
    // An item still to be done carries S_FALSE, which is 1, so a.txt reads "a.txt 0 0 1" before
    // Apply and "a.txt 0 0 0" after it. The excluded sub/c.log stays in the list with action 3 and
    // has result 0 from the start.
    const std::string strLater = std::to_string(S_FALSE);
    EXPECT_EQ(ItemsOf(pPlan), (std::vector<std::string>{"a.txt 0 0 " + strLater, "sub 1 0 " + strLater,
                                                        "sub/b.txt 0 0 " + strLater, "sub/c.log 3 6 0"}));
    LONG n = 0;
    double d = 0;
    EXPECT_EQ(plan->get_Count(&n), S_OK);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(plan->get_Transfers(&n), S_OK);
    // Of the four items only a.txt and sub/b.txt are transfers; the folder and the excluded file
    // count as items but not here, nor in the bytes.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(plan->get_Bytes(&d), S_OK);
    EXPECT_EQ(d, 11.0 + 15.0);
    EXPECT_EQ(plan->get_Failed(&n), S_OK);
    EXPECT_EQ(n, 0);
    // One item's every field.
    CRef<IDispatch> itemDispatch;
    // Items count from 0, so 2 is sub/b.txt, the third in the list above. With four items, 4 is
    // the first index past the end and is refused below, as is -1.
    ASSERT_EQ(plan->get_Item(2, itemDispatch.Receive()), S_OK);
    CRef<IFtpSyncItem> item;
    ASSERT_EQ(itemDispatch->QueryInterface(IID_IFtpSyncItem, item.ReceiveVoid()), S_OK);
    // Each variable starts at a value other than the one expected, so a getter that returns S_OK
    // without writing is caught.
    VARIANT_BOOL bFolder = VARIANT_TRUE;
    DATE dtSource = 0, dtTarget = 1;
    double dSource = 0, dTarget = 1;
    EXPECT_EQ(item->get_IsFolder(&bFolder), S_OK);
    EXPECT_EQ(bFolder, VARIANT_FALSE);
    EXPECT_EQ(item->get_SourceSize(&dSource), S_OK);
    EXPECT_EQ(dSource, 15.0);
    EXPECT_EQ(item->get_TargetSize(&dTarget), S_OK);
    // The file does not exist on the server yet, so its target size and time are both 0.
    EXPECT_EQ(dTarget, 0.0);
    EXPECT_EQ(item->get_SourceTime(&dtSource), S_OK);
    EXPECT_EQ(dtSource, oledate::FromUnixMs(kOldTime * 1000));
    EXPECT_EQ(item->get_TargetTime(&dtTarget), S_OK);
    EXPECT_EQ(dtTarget, 0.0);
    CRef<IDispatch> none;
    EXPECT_EQ(plan->get_Item(4, none.Receive()), E_INVALIDARG);
    EXPECT_EQ(plan->get_Item(-1, none.Receive()), E_INVALIDARG);

    // Applied: what was shown, each item with its outcome and its event.
    EXPECT_EQ(plan->Apply(&nRes), S_OK);
    // The same plan object is read again: Apply writes the outcomes into its items and keeps their
    // order.
    EXPECT_EQ(ItemsOf(pPlan), (std::vector<std::string>{"a.txt 0 0 0", "sub 1 0 0", "sub/b.txt 0 0 0", "sub/c.log 3 6 0"}));
    EXPECT_EQ(ReadLocalFile(LocalPath(m_strRemote + "/sub/b.txt")), "sub/b.txt bytes");
    EXPECT_FALSE(LocalPathExists(LocalPath(m_strRemote + "/sub/c.log")));
    // A set, because the order of the events is not part of the check while several connections
    // are asked for. The excluded file is told as well, with action 3.
    std::set<std::string> told;
    for (const SEvent& e : m_sink->EventsOf(4)) {
        EXPECT_TRUE(e.bWellFormed);
        EXPECT_EQ(e.nCode, S_OK) << e.strText;
        told.insert(e.strText + " " + std::to_string(e.nAction));
    }
    EXPECT_EQ(told, (std::set<std::string>{"a.txt 0", "sub 1", "sub/b.txt 0", "sub/c.log 3"}));
    const std::vector<SEvent> progress = m_sink->EventsOf(5);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(progress.back().bWellFormed);
    // The last progress event must show the finished run: 2 of 2 files and 11 + 15 = 26 bytes.
    EXPECT_EQ(progress.back().dFilesDone, 2.0);
    EXPECT_EQ(progress.back().dFilesTotal, 2.0);
    EXPECT_EQ(progress.back().dDone, 26.0);
    EXPECT_EQ(plan->get_Transfers(&n), S_OK);
    EXPECT_EQ(n, 2);
    // Once only.
    EXPECT_EQ(plan->Apply(&nRes), E_FAIL);

    // SyncFolders down, then again: nothing more to do.
    CRef<IDispatch> result;
    // The exclude list is still in force, and sub/c.log never reached the server, so a.txt and
    // sub/b.txt are the files to fetch.
    ASSERT_EQ(m_client->SyncFolders(Bstr(m_dir.Path("down")), Bstr(m_strRemote), ftpSyncDownload, 0, result.Receive(),
                                    &nRes),
              S_OK);
    EXPECT_EQ(ReadLocalFile(m_dir.Path("down/a.txt")), "a.txt bytes");
    ASSERT_EQ(m_client->SyncFolders(Bstr(m_dir.Path("down")), Bstr(m_strRemote), ftpSyncDownload, 0,
                                    result.Receive(), &nRes),
              S_OK);
    CRef<IFtpSyncPlan> second;
    ASSERT_EQ(result->QueryInterface(IID_IFtpSyncPlan, second.ReceiveVoid()), S_OK);
    EXPECT_EQ(second->get_Count(&n), S_OK);
    // Files that already match are not listed as items, so a second run over equal folders gives
    // an empty plan.
    EXPECT_EQ(n, 0);
}

// Abort from a handler of the run's own event: the file under way ends, no
// other begins, the result says so and still comes back; nothing is deleted.
TEST_P(RealClientSync, AbortStopsTheRunAfterTheFileUnderWay)
{
    // Makes 23 files with the three from SetUp; no exclude list is set in this case, so sub/c.log
    // is transferred too.
    for (int i = 0; i < 20; ++i)
        WriteLocalFile(m_dir.Path("src/many" + std::to_string(i)), PatternBytes(1000, i));
    int nRes = 0;
    // Replaces the 3 from SetUp: with one connection a single file is under way when the abort
    // comes, which makes the counts below exact.
    ASSERT_EQ(m_client->put_Connections(1), S_OK);
    CRef<IDispatch> result;
    m_sink->SetHandler([this](const SEvent& e, VARIANT_BOOL*) {
        // Event 4 also comes for folders, such as sub with action 1. Waiting for a transfer makes
        // sure that one file is done before the run is stopped.
        if (e.dispid == 4 && e.nAction == ftpSyncActionTransfer) {
            int nAbortRes = 0;
            m_client->Abort(&nAbortRes);
        }
    });
    EXPECT_EQ(m_client->SyncFolders(Bstr(m_dir.Path("src")), Bstr(m_strRemote), ftpSyncUpload, ftpSyncDeleteExtras,
                                    result.Receive(), &nRes),
              FTP_E_SYNC_INCOMPLETE);
    // The plan comes back although the call did not return S_OK; the case must stop here if it
    // does not, since result is dereferenced next.
    ASSERT_TRUE(result);
    CRef<IFtpSyncPlan> plan;
    ASSERT_EQ(result->QueryInterface(IID_IFtpSyncPlan, plan.ReceiveVoid()), S_OK);
    LONG nTransfers = 0, nFailed = 0;
    EXPECT_EQ(plan->get_Transfers(&nTransfers), S_OK);
    EXPECT_EQ(plan->get_Failed(&nFailed), S_OK);
    EXPECT_EQ(nTransfers, 1);
    // 23 files less the one transferred; files that were never begun count as failed.
    EXPECT_EQ(nFailed, 22);  // the other files, not begun
    // The object goes on: a command works.
    EXPECT_EQ(m_client->NoOperation(&nRes), S_OK);
}

// Four servers times the single value true make four parameter sets, and both cases above run once
// for each of them.
INSTANTIATE_TEST_SUITE_P(Servers, RealClientSync,
                         ::testing::Combine(::testing::Values(std::string("pyftpdlib"), std::string("vsftpd"), std::string("pureftpd"),
                                                              VsftpdTlsName(false)),
                                            ::testing::Values(true)),
                         RealServerParamName);

}  // namespace
