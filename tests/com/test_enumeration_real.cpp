// The enumeration against real servers: a folder of known files and a subfolder.
#include <ctime>
#include <map>

#include "ComTestUtil.h"
#include "RealServerTest.h"

namespace {

// Walks the folder "known" through FFirstFile and FNextFile, keeps each record's attributes, size
// and time by name, and compares them with what the folder should hold. The walk is steered by the
// status as well as the HRESULT: S_OK with 0 brings a record, S_OK with 1 is the end.
class RealEnumeration : public RealServerTest {};

std::uint64_t Ticks(const FILETIME& ft) { return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

TEST_P(RealEnumeration, GivesARecordForEveryEntry)
{
    CRef<IFtpClientEx> client = NewClient();
    ASSERT_TRUE(client);
    client->SetDataTransferMode(Passive() ? 1 : 0);
    int nRes = 0;
    auto bstr = [](const std::string& str) { return MakeBstr(str); };
    ASSERT_EQ(client->Connect(bstr(m_server.strAddress).Get(), &nRes), S_OK);
    ASSERT_EQ(client->Login(bstr(m_server.strUser).Get(), bstr(m_server.strPassword).Get(), &nRes), S_OK);

    struct SSeen {
        DWORD dwAttributes;
        DWORD dwSize;
        std::uint64_t nWhen;
    };
    std::map<std::u16string, SSeen> seen;
    FtpFileAttributes a{};
    // 9 is neither a record (0) nor the end (1), so a call that leaves the status unset cannot
    // pass.
    int nStatus = 9;
    HRESULT hr = client->FFirstFile(bstr("known").Get(), &a, &nStatus);
    while (hr == S_OK && nStatus == 0) {
        seen[BstrText(a.bstrFileName)] = {a.dwFileAttributes, a.nFileSizeLow, Ticks(a.ftLastWriteTime)};
        SysFreeString(a.bstrFileName);
        // The loop owns the name and has just freed it; the null keeps a dangling pointer out of
        // the struct handed to FNextFile.
        a.bstrFileName = nullptr;
        hr = client->FNextFile(&a, &nStatus);
    }
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(nStatus, 1);

    const std::map<std::u16string, std::pair<DWORD, DWORD>> expected = {
        {u"alpha.txt", {0x20, 1234}}, {u"beta.bin", {0x20, 0}}, {u"gamma with spaces.txt", {0x20, 10000}}};
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& e : expected) {
        ASSERT_TRUE(seen.count(e.first)) << std::string(e.first.begin(), e.first.end());
        EXPECT_EQ(seen[e.first].dwAttributes, e.second.first);
        EXPECT_EQ(seen[e.first].dwSize, e.second.second);
    }
    ASSERT_TRUE(seen.count(u"sub"));
    EXPECT_EQ(seen[u"sub"].dwAttributes, 0x10u);
    // The fixtures were made when the servers started: within the last day, to the minute.
    const std::uint64_t nNow = (static_cast<std::uint64_t>(std::time(nullptr)) + 11644473600ull) * 10000000ull;
    // FILETIME counts 100 ns units from 1601, 11644473600 seconds before 1970. The day is added to
    // the entry's side, so nothing unsigned is subtracted and can wrap.
    for (const auto& s : seen) {
        EXPECT_LE(s.second.nWhen, nNow + 60 * 10000000ull);
        EXPECT_GE(s.second.nWhen + 86400 * 10000000ull, nNow);
    }
    client->Disconnect();
}

FTP_REAL_SERVER_SUITE(RealEnumeration);
FTP_REAL_IPV6_SERVER_SUITE(RealEnumeration);

}  // namespace
