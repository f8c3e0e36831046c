// A second thread on one object: Abort while a listing runs, two walks of
// one listing at once, and reference counting from many threads. These also
// run under ThreadSanitizer.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "ComTestUtil.h"

using namespace fake;

namespace {

// Depends on timing: the listing gets its first line and then stalls for 2000 ms, and the abort is
// sent about 500 ms after the thread starts, well inside that pause.
TEST(ClientThreads, AbortEndsARunningListingAndLeavesItsOwnPnResAlone)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("TYPE A N", "200 ok\r\n"), Passive(), Do([](CFakeSession& s) {
                            if (s.ReadCommand() != "LIST ")
                                s.Fail("expected LIST");
                            s.OpenData();
                            s.Send("150 Here it comes.\r\n");
                            s.DataSend("first line\r\n");
                            s.Pause(2000);  // the abort comes meanwhile
                            // The server doesn't know of the abort and goes on sending, so the
                            // client has to cope with late data and the closing 226.
                            s.DataSend("second line\r\n");
                            s.Pause(500);
                            s.CloseData();
                            s.Send("226 Done.\r\n");
                        }),
                        Reply("NOOP", "200 ok\r\n")});
    CRef<IFtpClientEx> client = ConnectedClient(srv);
    ASSERT_EQ(client->SetDataTransferMode(1), S_OK);
    // Atomic because it is read while the lister still runs. The other results are plain
    // variables, read only after join has made the thread's writes visible.
    std::atomic<bool> bListed{false};
    CBstr sentinel = MakeBstr("caller's value");
    BSTR bstrList = sentinel.Get();
    int nListRes = 0;
    HRESULT hrList = S_OK;
    std::thread lister([&] {
        hrList = client->GetFileList(nullptr, &bstrList, &nListRes);
        bListed = true;
    });
    plat::SleepMs(500);
    // A marker value: Abort must not write a reply code, since the final reply belongs to the
    // listing call.
    int nAbortRes = 4321;
    EXPECT_EQ(client->Abort(&nAbortRes), S_OK);
    EXPECT_EQ(nAbortRes, 4321);
    // Abort returns without waiting for the listing call to finish.
    EXPECT_FALSE(bListed);
    lister.join();
    EXPECT_EQ(hrList, FTP_E_TRANSFER_ABORTED);
    // The code is that of the reply that opened the transfer, not of the 226 that ended it.
    EXPECT_EQ(nListRes, 150);
    EXPECT_EQ(bstrList, sentinel.Get());
    int nRes = 0;
    EXPECT_EQ(client->NoOperation(&nRes), S_OK);  // the final reply was read: the connection goes on
}

// Serves every listing asked for, each the same text, until the client goes.
CFakeFtpServer::Step ServeListings(std::string strListing)
{
    // The text is captured by value because the step runs after this function has returned. The
    // loop answers whatever arrives, since two threads give no fixed order of commands to script.
    return Do([strListing](CFakeSession& s) {
        for (;;) {
            const std::string strLine = s.ReadCommand();
            // An empty line means that the client has gone, and it is the only way out of the
            // loop.
            if (strLine.empty())
                return;
            if (strLine == "TYPE A N") {
                s.Send("200 ok\r\n");
            } else if (strLine == "PASV") {
                s.Send(s.OpenPassive());
            } else if (strLine.rfind("LIST", 0) == 0) {
                s.OpenData();
                s.Send("150 Here it comes.\r\n");
                s.DataSend(strListing);
                s.CloseData();
                s.Send("226 Done.\r\n");
            } else {
                s.Send("502 What?\r\n");
            }
        }
    });
}

TEST(ClientThreads, TwoWalksOfOneListingAtOnceGiveWholeRecordsOrCleanRefusals)
{
    // Entry i is "name<i>", 1000 + i bytes: a record from a released or torn
    // listing would not match its own name.
    constexpr int kEntries = 200;
    std::string strListing;
    for (int i = 0; i < kEntries; ++i)
        strListing += "-rw-r--r-- 1 ftp ftp " + std::to_string(1000 + i) + " Mar 15 10:30 name" + std::to_string(i) + "\r\n";
    CFakeFtpServer srv({Send(kGreeting), ServeListings(strListing)});
    CRef<IFtpClientEx> client = ConnectedClient(srv);
    ASSERT_EQ(client->SetDataTransferMode(1), S_OK);

    std::mutex mutex;
    std::vector<std::string> failures;
    std::atomic<int> nRecords{0};
    // Run by two threads on the same client. Each FFirstFile can replace the listing that the
    // other thread is still walking.
    auto walk = [&] {
        auto fail = [&](const std::string& str) {
            // Both threads add to failures, so each push takes the lock. The test reads the vector
            // only after join and needs none.
            std::lock_guard<std::mutex> lock(mutex);
            failures.push_back(str);
        };
        for (int nWalk = 0; nWalk < 15; ++nWalk) {
            FtpFileAttributes entry = {};
            int nStatus = 0;
            HRESULT hr = client->FFirstFile(nullptr, &entry, &nStatus);
            // 201 rounds are enough for 200 records and the end mark. The limit also stops a walk
            // that never reports its end.
            for (int nCall = 0; nCall <= kEntries; ++nCall) {
                if (hr == S_OK && nStatus == 0) {
                    const std::u16string strName = BstrText(entry.bstrFileName);
                    const std::u16string strDigits = strName.size() > 4 ? strName.substr(4) : u"";
                    int n = 0;
                    // A character that is not a digit makes n negative, and later digits keep it
                    // so: "1x7" gives 1, then -1000000, then -9999993, which the range check
                    // rejects.
                    for (char16_t c : strDigits)
                        n = c >= u'0' && c <= u'9' ? n * 10 + (c - u'0') : -1000000;
                    // The name and the size must come from the same line: "name57" is valid only
                    // with 1057 bytes.
                    if (strName.compare(0, 4, u"name") != 0 || n < 0 || n >= kEntries ||
                        entry.nFileSizeLow != static_cast<DWORD>(1000 + n) || entry.nFileSizeHigh != 0)
                        fail("a torn record");
                    ++nRecords;
                } else if (!(hr == S_OK && nStatus == 1) && !(hr == E_UNEXPECTED && nStatus == -1)) {
                    // Two other outcomes are accepted: the normal end, and E_UNEXPECTED with
                    // status -1 when the other thread has disturbed this walk.
                    fail("FFirstFile/FNextFile gave " + std::to_string(hr) + ", status " + std::to_string(nStatus));
                }
                SysFreeString(entry.bstrFileName);
                // Clearing the struct keeps the name from being freed again by the call after the
                // loop, which is there for a record fetched in the last round.
                entry = FtpFileAttributes();
                if (nStatus != 0)
                    break;  // the walk is over, by its end or by the other's
                hr = client->FNextFile(&entry, &nStatus);
            }
            SysFreeString(entry.bstrFileName);
        }
    };
    std::thread other(walk);
    walk();
    other.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    // Without this the test would pass even if every call had been refused.
    EXPECT_GT(nRecords.load(), 0);
}

TEST(ClientThreads, ReferencesCountCorrectlyFromManyThreads)
{
    CRef<IFtpClientEx> client = NewClient();
    std::vector<std::thread> threads;
    // Every round takes two references and gives both back, so 8 * 10000 rounds must leave the
    // count where it began.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < 10000; ++n) {
                IFtpClient* p = nullptr;
                if (client->QueryInterface(IID_IFtpClient, reinterpret_cast<void**>(&p)) == S_OK)
                    p->Release();
                client->AddRef();
                client->Release();
            }
        });
    for (std::thread& t : threads)
        t.join();
    // With the threads joined, only client holds a reference, so AddRef gives 1 + 1 = 2. A lost
    // update in the loops would show as another number.
    EXPECT_EQ(client->AddRef(), 2u);
    EXPECT_EQ(client->Release(), 1u);
}

}  // namespace
