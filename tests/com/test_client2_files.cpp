// IFtpClient2's sizes, resumed transfers and file times: the DATE arithmetic
// on its own, the order of the argument checks, and the conversions of the
// engine's figures against the fake server (a 5 GiB size among them).
#include <gtest/gtest.h>

#include <cmath>

#include "ComTestUtil.h"
#include "EngineTestUtil.h"
#include "OleDate.h"
#include "RealServerTest.h"

using namespace fake;

namespace {

constexpr std::int64_t kChristmas = 1798194600000LL;  // 2026-12-25 10:30:00 UTC

CRef<IFtpClient2> Client2(IFtpClientEx* p)
{
    CRef<IFtpClient2> client;
    EXPECT_EQ(p->QueryInterface(IID_IFtpClient2, client.ReceiveVoid()), S_OK);
    return client;
}

TEST(OleDate, CountsDaysFrom1899AndTheTimeOfDayForward)
{
    const struct {
        std::int64_t llMs;
        DATE dt;
    } cases[] = {
        {0, 25569.0},
        {-2209161600000LL, 0.0},        // 1899-12-30
        {-2209161600000LL + 21600000, 0.25},
        {-2209161600000LL - 86400000 + 21600000, -1.25},  // 1899-12-29 06:00
        {-2209161600000LL - 2 * 86400000 + 43200000, -2.5},
        {kChristmas, 46381.4375},
        {kChristmas + 500, 46381.4375 + 500.0 / 86400000},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(oledate::FromUnixMs(c.llMs), c.dt) << c.llMs;
        std::int64_t llMs = 7;
        ASSERT_TRUE(oledate::ToUnixMs(c.dt, &llMs)) << c.dt;
        EXPECT_EQ(llMs, c.llMs) << c.dt;
    }
    std::int64_t llMs = 7;
    EXPECT_FALSE(oledate::ToUnixMs(std::nan(""), &llMs));
    EXPECT_FALSE(oledate::ToUnixMs(3e6, &llMs));
    EXPECT_FALSE(oledate::ToUnixMs(-7e5, &llMs));
    EXPECT_EQ(llMs, 7);
    EXPECT_TRUE(oledate::ToUnixMs(-0.25, &llMs));  // the same moment as 0.25
    EXPECT_EQ(llMs, -2209161600000LL + 21600000);
}

TEST(Client2Files, ChecksPointersThenEmptyNames)
{
    CRef<IFtpClientEx> ex = NewClient();
    CRef<IFtpClient2> c = Client2(ex.Get());
    CBstr name = MakeBstr("f"), empty = MakeBstr("");
    int nRes = 5;
    double d = 7;
    DATE dt = 7;
    EXPECT_EQ(c->GetFileSize64(name.Get(), nullptr, &nRes), E_POINTER);
    EXPECT_EQ(c->GetFileSize64(name.Get(), &d, nullptr), E_POINTER);
    EXPECT_EQ(nRes, 5);
    EXPECT_EQ(c->GetFileSize64(empty.Get(), &d, &nRes), E_INVALIDARG);
    EXPECT_EQ(nRes, FTP_ARG_EMPTY_ARGUMENT);
    EXPECT_EQ(c->GetFileSize64(name.Get(), &d, &nRes), FTP_E_NOT_CONNECTED);
    EXPECT_EQ(d, 7);
    EXPECT_EQ(c->GetFileTime(name.Get(), nullptr, &nRes), E_POINTER);
    EXPECT_EQ(c->GetFileTime(nullptr, &dt, &nRes), E_INVALIDARG);
    EXPECT_EQ(nRes, FTP_ARG_EMPTY_ARGUMENT);
    EXPECT_EQ(c->SetFileTime(name.Get(), 46381.0, nullptr), E_POINTER);
    EXPECT_EQ(c->SetFileTime(empty.Get(), 46381.0, &nRes), E_INVALIDARG);
    EXPECT_EQ(nRes, FTP_ARG_EMPTY_ARGUMENT);
    nRes = 5;
    EXPECT_EQ(c->SetFileTime(name.Get(), std::nan(""), &nRes), E_INVALIDARG);
    EXPECT_EQ(nRes, 0);
    EXPECT_EQ(c->ResumeFile(empty.Get(), name.Get(), &nRes), E_INVALIDARG);
    EXPECT_EQ(nRes, FTP_ARG_EMPTY_REMOTE_NAME);
    EXPECT_EQ(c->ResumeFile(name.Get(), empty.Get(), &nRes), E_INVALIDARG);
    EXPECT_EQ(nRes, FTP_ARG_EMPTY_LOCAL_NAME);
    EXPECT_EQ(c->ResumePutFile(empty.Get(), name.Get(), &nRes), E_INVALIDARG);
    EXPECT_EQ(nRes, FTP_ARG_EMPTY_LOCAL_NAME);
    EXPECT_EQ(c->ResumePutFile(name.Get(), empty.Get(), &nRes), E_INVALIDARG);
    EXPECT_EQ(nRes, FTP_ARG_EMPTY_REMOTE_NAME);
    EXPECT_EQ(c->ResumeFile(name.Get(), name.Get(), nullptr), E_POINTER);
    LONG nPercent = 9;
    EXPECT_EQ(c->GetTransferStatus64(&d, nullptr, &nPercent), E_POINTER);
    EXPECT_EQ(c->GetTransferStatus64(&d, &d, &nPercent), S_OK);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(nPercent, 0);
    VARIANT_BOOL b = 5;
    EXPECT_EQ(c->get_PreserveTime(nullptr), E_POINTER);
    EXPECT_EQ(c->get_PreserveTime(&b), S_OK);
    EXPECT_EQ(b, VARIANT_FALSE);
    EXPECT_EQ(c->put_PreserveTime(-1), S_OK);
    EXPECT_EQ(c->get_PreserveTime(&b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
}

TEST(Client2Files, GivesA5GiBSizeAndAnExactTimeAsDoubleAndDate)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Reply("SIZE big.iso", "213 5368709120\r\n"),
                        Reply("MDTM big.iso", "213 20261225103000.500\r\n")});
    CRef<IFtpClientEx> ex = ConnectedClient(srv);
    CRef<IFtpClient2> c = Client2(ex.Get());
    CBstr name = MakeBstr("big.iso");
    int nRes = 0;
    double dSize = 0;
    EXPECT_EQ(c->GetFileSize64(name.Get(), &dSize, &nRes), S_OK);
    EXPECT_EQ(nRes, 213);
    EXPECT_EQ(dSize, 5368709120.0);
    DATE dt = 0;
    EXPECT_EQ(c->GetFileTime(name.Get(), &dt, &nRes), S_OK);
    EXPECT_EQ(nRes, 213);
    EXPECT_DOUBLE_EQ(dt, oledate::FromUnixMs(kChristmas + 500));
}

TEST(Client2Files, ResumesADownloadAndCountsFromTheLocalSize)
{
    CTempDir dir;
    const std::string strData = PatternBytes(10000, 31);
    WriteLocalFile(dir.Path("f"), strData.substr(0, 2500));
    std::vector<CFakeFtpServer::Step> script{Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "213 10000\r\n")};
    for (auto& s : OpenDataSteps(true, nullptr))  // binary is in force since SIZE
        script.push_back(s);
    script.push_back(Reply("REST 2500", "350 Restarting.\r\n"));
    script.push_back(Transfer("RETR f", strData.substr(2500)));
    CFakeFtpServer srv(script);
    CRef<IFtpClientEx> ex = ConnectedClient(srv);
    ASSERT_EQ(ex->SetDataTransferMode(1), S_OK);
    CRef<IFtpClient2> c = Client2(ex.Get());
    int nRes = 0;
    EXPECT_EQ(c->ResumeFile(MakeBstr("f").Get(), MakeBstr(dir.Path("f")).Get(), &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    EXPECT_TRUE(ReadLocalFile(dir.Path("f")) == strData);
    double dDone = 0, dTotal = 0;
    LONG nPercent = 0;
    EXPECT_EQ(c->GetTransferStatus64(&dDone, &dTotal, &nPercent), S_OK);
    EXPECT_EQ(dDone, 10000.0);
    EXPECT_EQ(dTotal, 10000.0);
    EXPECT_EQ(nPercent, 100);
}

}  // namespace
