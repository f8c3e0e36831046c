// Sizes and progress past 4 GiB: GetFileSize64 by SIZE or one listing, and
// the 64-bit figures of a transfer beside the 32-bit ones.
#include <gtest/gtest.h>

#include <algorithm>

#include "EngineTestUtil.h"
#include "RealServerTest.h"

using namespace fake;
using Lines = std::vector<std::string>;
using Steps = std::vector<CFakeFtpServer::Step>;

namespace {

const std::string kGreeting = "220 ready\r\n";
constexpr std::uint64_t k5GiB = 5ull << 30;

std::string ListingOf(const std::string& strName, const std::string& strSizeToken)
{
    return "-rw-r--r--    1 ftp      ftp    " + strSizeToken + " Mar 15 10:30 " + strName + "\r\n";
}

class Sizes64 : public ::testing::TestWithParam<bool> {
protected:
    bool Passive() const { return GetParam(); }
    Steps Listing(const std::string& strName, const std::string& strListing)
    {
        Steps s = OpenDataSteps(Passive(), "TYPE A N");
        s.push_back(Transfer("LIST " + strName, strListing));
        return s;
    }
};

TEST_P(Sizes64, GetFileSize64TakesSizeInBinaryTypeExactly)
{
    CFakeFtpServer srv({Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Reply("SIZE big", "213 5368709120\r\n")});
    {
        SClient c(srv, Passive());
        int nRes = 0;
        std::uint64_t qwSize = 7;
        EXPECT_EQ(c.ftp.GetFileSize64("big", &qwSize, &nRes), S_OK);
        EXPECT_EQ(nRes, 213);
        EXPECT_EQ(qwSize, k5GiB);
    }
    EXPECT_EQ(srv.Finish(), (Lines{"TYPE I", "SIZE big"}));
}

TEST_P(Sizes64, GetFileSize64FallsBackToOneListing)
{
    const struct {
        const char* pszCase;
        Steps sizeSteps;
        std::string strListing;
        HRESULT hr;
        std::uint64_t qwSize;
    } cases[] = {
        {"SIZE unknown", {Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "500 Unknown command.\r\n")},
         ListingOf("f", "5368709120"), S_OK, k5GiB},
        {"SIZE past 64 bits", {Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "213 99999999999999999999999\r\n")},
         ListingOf("f", "12"), S_OK, 12},
        {"binary refused", {Reply("TYPE I", "504 No.\r\n")}, ListingOf("f", "4294967296"), S_OK, 4294967296ull},
        {"the listing's 32-bit reading of a sign", {Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "550 No.\r\n")},
         ListingOf("f", "-1"), S_OK, 4294967295u},
        {"no size field", {Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "550 No.\r\n")}, "a b c\r\n",
         FTP_E_UNEXPECTED_REPLY, 7},
        {"empty listing", {Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "550 No.\r\n")}, "", FTP_E_FILE_NOT_FOUND, 7},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszCase);
        Steps script{Send(kGreeting)};
        script.insert(script.end(), t.sizeSteps.begin(), t.sizeSteps.end());
        for (auto& s : Listing("f", t.strListing))
            script.push_back(s);
        CFakeFtpServer srv(script);
        {
            SClient c(srv, Passive());
            int nRes = 0;
            std::uint64_t qwSize = 7;
            EXPECT_EQ(c.ftp.GetFileSize64("f", &qwSize, &nRes), t.hr);
            EXPECT_EQ(nRes, 226);
            EXPECT_EQ(qwSize, t.qwSize);
        }
        const Lines sent = srv.Finish();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "LIST f"), 1);
        EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
    }
}

TEST_P(Sizes64, GetFileSize64ReportsAMissingFileAndChecksItsArguments)
{
    Steps script{Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "550 No such file.\r\n")};
    for (auto& s : OpenDataSteps(Passive(), "TYPE A N"))
        script.push_back(s);
    script.push_back(Reply("LIST f", "550 No such file.\r\n"));
    CFakeFtpServer srv(script);
    {
        SClient c(srv, Passive());
        int nRes = 0;
        std::uint64_t qwSize = 7;
        EXPECT_EQ(c.ftp.GetFileSize64("f", &qwSize, &nRes), FTP_E_FILE_NOT_FOUND);
        EXPECT_EQ(nRes, 550);
        EXPECT_EQ(qwSize, 7u);
    }
    EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
    CFtpAPI idle;
    int nRes = 5;
    std::uint64_t qwSize = 7;
    EXPECT_EQ(idle.GetFileSize64("f", &qwSize, &nRes), FTP_E_NOT_CONNECTED);
    EXPECT_EQ(nRes, 0);
    EXPECT_EQ(idle.GetFileSize64("", &qwSize, &nRes), E_INVALIDARG);
    EXPECT_EQ(idle.GetFileSize64("a\r\nDELE b", &qwSize, &nRes), E_INVALIDARG);
    EXPECT_EQ(qwSize, 7u);
}

TEST_P(Sizes64, ADownloadKeepsItsSizeAndBytesIn64Bits)
{
    const std::string strData = PatternBytes(10000);
    Steps script{Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "213 5368709120\r\n")};
    for (auto& s : OpenDataSteps(Passive(), nullptr))  // binary is in force since SIZE
        script.push_back(s);
    script.push_back(Transfer("RETR f", strData));
    CFakeFtpServer srv(script);
    CTempDir dir;
    SClient c(srv, Passive());
    int nRes = 0;
    // Fewer bytes than SIZE said: the download fails, and its figures stay.
    EXPECT_EQ(c.ftp.GetFile("f", dir.Path("f").c_str(), &nRes), FTP_E_TRANSFER_INCOMPLETE);
    EXPECT_EQ(nRes, 226);
    std::uint64_t qwDone = 0, qwTotal = 0;
    std::uint32_t dwPercent = 99;
    EXPECT_EQ(c.ftp.GetTransferStatus64(&qwDone, &qwTotal, &dwPercent), S_OK);
    EXPECT_EQ(qwDone, 10000u);
    EXPECT_EQ(qwTotal, k5GiB);
    EXPECT_EQ(dwPercent, 0u);
    EXPECT_EQ(c.Status(), std::make_pair(0u, 10000u));
    EXPECT_EQ(c.ftp.GetTransferStatus64(nullptr, &qwTotal, &dwPercent), E_POINTER);
    EXPECT_EQ(c.ftp.GetTransferStatus64(&qwDone, nullptr, &dwPercent), E_POINTER);
    EXPECT_EQ(c.ftp.GetTransferStatus64(&qwDone, &qwTotal, nullptr), E_POINTER);
}

INSTANTIATE_TEST_SUITE_P(Modes, Sizes64, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Passive" : "Active"; });

}  // namespace
