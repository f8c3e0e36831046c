// One folder of each server that offers MLSD (pyftpdlib, Pure-FTPd, ProFTPD)
// listed both ways: each MLSD record is the LIST record of the same file, its
// time exact where LIST's stops at the minute.
#include <cstring>
#include <map>
#include <memory>

#include "ComTestUtil.h"
#include "EngineTestUtil.h"
#include "FtpParse.h"
#include "ListRecord.h"
#include "RealServerTest.h"

namespace {

std::uint64_t Ticks(const FILETIME& ft) { return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// Every record of one listing by name, parsed as the enumeration parses it.
std::map<std::u16string, FtpFileAttributes> Records(CFtpAPI& ftp, bool bMachine)
{
    char* psz = nullptr;
    int nRes = 0;
    const HRESULT hr = bMachine ? ftp.GetMachineList("known", &psz, &nRes) : ftp.GetFileList("known", &psz, &nRes);
    std::unique_ptr<char[]> text(psz);
    EXPECT_EQ(hr, S_OK);
    std::map<std::u16string, FtpFileAttributes> records;
    if (!psz)
        return records;
    const plat::SUtcTime now = plat::UtcNow();
    for (const char* p = psz;;) {
        ftplist::SListEntry entry;
        std::size_t nUsed = 0;
        const std::size_t nLeft = std::strlen(p);
        const ftplist::ERead eRead =
            bMachine ? ftplist::ReadMlsdEntry(p, nLeft, &entry, &nUsed) : ftplist::ReadListEntry(p, nLeft, now, &entry, &nUsed);
        p += nUsed;
        if (eRead == ftplist::ERead::End)
            break;
        FtpFileAttributes a{};
        if (eRead == ftplist::ERead::Entry && listrecord::ToRecord(entry, plat::ECodePage::Utf8, &a)) {
            records[BstrText(a.bstrFileName)] = a;
            SysFreeString(a.bstrFileName);
        }
    }
    return records;
}

class RealMlsd : public ::testing::TestWithParam<std::string> {};

TEST_P(RealMlsd, EveryRecordIsTheListRecordOfTheSameFileWithTheExactTime)
{
    SRealServer server;
    if (!FindRealServer(GetParam(), &server)) {
        if (OptionalRealServer(GetParam()))
            GTEST_SKIP() << GetParam() << " is not unpacked (tools/setup)";
        FAIL() << "the test run started no " << GetParam();
    }
    CFtpAPI ftp;
    int nRes = 0;
    ftp.SetDataTransferMode(1);
    ASSERT_EQ(ftp.Connect(server.strAddress.c_str(), &nRes), S_OK);
    ASSERT_EQ(ftp.Login(server.strUser.c_str(), server.strPassword.c_str(), &nRes), S_OK);
    ASSERT_TRUE(ftp.HasMachineListings());
    auto list = Records(ftp, false), mlsd = Records(ftp, true);
    ASSERT_EQ(list.size(), 4u);
    ASSERT_EQ(mlsd.size(), list.size());
    // A folder's MLSD size: pyftpdlib's is LIST's; Pure-FTPd names it sizd and
    // ProFTPD gives none, which reads as 0.
    const bool bFolderSizes = GetParam() == "pyftpdlib";
    constexpr std::uint64_t kMinute = 60ull * 10000000;
    for (const auto& e : list) {
        SCOPED_TRACE(std::string(e.first.begin(), e.first.end()));
        ASSERT_TRUE(mlsd.count(e.first));
        const FtpFileAttributes& m = mlsd[e.first];
        const bool bFolder = (e.second.dwFileAttributes & 0x10) != 0;
        EXPECT_EQ(m.dwFileAttributes, e.second.dwFileAttributes);
        if (!bFolder || bFolderSizes) {
            EXPECT_EQ(m.nFileSizeLow, e.second.nFileSizeLow);
        } else {
            EXPECT_EQ(m.nFileSizeLow, 0u);
        }
        if (!bFolder) {  // a folder's size is the server's own figure either way
            EXPECT_EQ(m.nFileSizeHigh, 0u);
        }
        // LIST's time is the same minute (every one lists in UTC here); MLSD's has the seconds.
        EXPECT_EQ(Ticks(m.ftLastWriteTime) / kMinute, Ticks(e.second.ftLastWriteTime) / kMinute);
        std::int64_t llLocal = 0;
        ASSERT_TRUE(plat::GetLocalFileTime((server.strRoot + "/known/" + std::string(e.first.begin(), e.first.end())).c_str(),
                                           &llLocal));
        EXPECT_EQ(Ticks(m.ftLastWriteTime) / 10000000, static_cast<std::uint64_t>(llLocal / 1000 + 11644473600LL));
    }
    ftp.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Servers, RealMlsd, ::testing::Values("pyftpdlib", "pureftpd", "proftpd"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return ServerTestName(info.param); });

}  // namespace
