// Four threads calling one object at once against a real server: the
// engine serialises them, so every call gets its own reply and none is lost.
// This suite also runs under ThreadSanitizer, which checks the lock order.
#include <atomic>
#include <thread>

#include "ComTestUtil.h"
#include "EngineTestUtil.h"
#include "RealServerTest.h"

namespace {

TEST(Concurrency, FourThreadsShareOneObject)
{
    SRealServer server;
    ASSERT_TRUE(FindRealServer("vsftpd", &server));
    CRef<IFtpClientEx> client = NewClient();
    int nRes = 0;
    ASSERT_EQ(client->Connect(MakeBstr(server.strAddress).Get(), &nRes), S_OK);
    ASSERT_EQ(client->Login(MakeBstr(server.strUser).Get(), MakeBstr(server.strPassword).Get(), &nRes), S_OK);
    client->SetDataTransferMode(1);
    CTempDir local;
    WriteLocalFile(local.Path("data"), PatternBytes(200000));

    std::atomic<int> nDone{0}, nFailed{0};
    auto worker = [&](int nThread) {
        for (int i = 0; i < 40; ++i) {
            int n = 0;
            HRESULT hr = S_OK;
            unsigned dwSize = 0;
            BSTR bstr = nullptr;
            switch ((i + nThread) % 5) {
            case 0:
                hr = client->NoOperation(&n);
                hr = SUCCEEDED(hr) && n != 200 ? E_FAIL : hr;
                break;
            case 1:
                hr = client->GetFileSize(MakeBstr("known/gamma with spaces.txt").Get(), &dwSize, &n);
                hr = SUCCEEDED(hr) && dwSize != 10000 ? E_FAIL : hr;
                break;
            case 2:
                hr = client->GetFileList(MakeBstr("known").Get(), &bstr, &n);
                hr = SUCCEEDED(hr) && BstrText(bstr).find(u"alpha.txt") == std::u16string::npos ? E_FAIL : hr;
                SysFreeString(bstr);
                break;
            case 3:
                hr = client->GetFile(MakeBstr("known/alpha.txt").Get(),
                                     MakeBstr(local.Path("back" + std::to_string(nThread))).Get(), &n);
                break;
            case 4: {
                // Progress may be read at any time, from any thread.
                unsigned dwPercent = 0, dwBytes = 0;
                hr = client->GetTransferStatus(&dwPercent, &dwBytes);
                break;
            }
            }
            if (FAILED(hr))
                ++nFailed;
            ++nDone;
        }
    };
    std::thread threads[4] = {std::thread(worker, 0), std::thread(worker, 1), std::thread(worker, 2),
                              std::thread(worker, 3)};
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(nDone, 160);
    EXPECT_EQ(nFailed, 0);
    EXPECT_EQ(client->NoOperation(&nRes), S_OK);  // still in step with the server
    client->Disconnect();
}

}  // namespace
