// A second thread on one object: Abort while a listing runs, and reference
// counting from many threads. These also run under ThreadSanitizer.
#include <atomic>
#include <thread>

#include "ComTestUtil.h"

using namespace fake;

namespace {

TEST(ClientThreads, AbortEndsARunningListingAndLeavesItsOwnPnResAlone)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("TYPE A N", "200 ok\r\n"), Passive(), Do([](CFakeSession& s) {
                            if (s.ReadCommand() != "LIST ")
                                s.Fail("expected LIST");
                            s.OpenData();
                            s.Send("150 Here it comes.\r\n");
                            s.DataSend("first line\r\n");
                            s.Pause(2000);  // the abort comes meanwhile
                            s.DataSend("second line\r\n");
                            s.Pause(500);
                            s.CloseData();
                            s.Send("226 Done.\r\n");
                        }),
                        Reply("NOOP", "200 ok\r\n")});
    CRef<IFtpClientEx> client = ConnectedClient(srv);
    ASSERT_EQ(client->SetDataTransferMode(1), S_OK);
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
    int nAbortRes = 4321;
    EXPECT_EQ(client->Abort(&nAbortRes), S_OK);
    EXPECT_EQ(nAbortRes, 4321);
    EXPECT_FALSE(bListed);
    lister.join();
    EXPECT_EQ(hrList, FTP_E_TRANSFER_ABORTED);
    EXPECT_EQ(nListRes, 150);
    EXPECT_EQ(bstrList, sentinel.Get());
    int nRes = 0;
    EXPECT_EQ(client->NoOperation(&nRes), S_OK);  // the final reply was read: the connection goes on
}

TEST(ClientThreads, ReferencesCountCorrectlyFromManyThreads)
{
    CRef<IFtpClientEx> client = NewClient();
    std::vector<std::thread> threads;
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
    EXPECT_EQ(client->AddRef(), 2u);
    EXPECT_EQ(client->Release(), 1u);
}

}  // namespace
