// The enumeration over MLSD: FFirstFile/FNextFile against a fake server whose
// FEAT lists MLST (and the LIST of old where a name is no folder, or FEAT
// does not list it). The MLSD lines themselves: tests/engine/test_listparse.cpp.
#include <gtest/gtest.h>

#include "ComTestUtil.h"
#include "EngineTestUtil.h"

using namespace fake;

namespace {

// Works in milliseconds, 10000 ticks each, because an MLSD time may carry a fraction of a second.
FILETIME FromUnixMs(std::int64_t llMs)
{
    const std::uint64_t nTicks = static_cast<std::uint64_t>(llMs + 11644473600000LL) * 10000ULL;
    return FILETIME{static_cast<DWORD>(nTicks), static_cast<DWORD>(nTicks >> 32)};
}

const FILETIME kUntouched{0xDEADBEEF, 0x0BADF00D};
constexpr std::int64_t kNoTime = INT64_MIN;

struct SRecord {
    FtpFileAttributes a;
    SRecord()
    {
        a.dwFileAttributes = 0x5EED;
        a.ftCreationTime = a.ftLastAccessTime = a.ftLastWriteTime = kUntouched;
        a.nFileSizeHigh = a.nFileSizeLow = 0x5EED;
        a.bstrFileName = nullptr;
    }
    // Frees the name it holds, so a name must have one holder at a time. Walk keeps to this when
    // it hands records over.
    ~SRecord() { SysFreeString(a.bstrFileName); }
    std::u16string Name() const { return BstrText(a.bstrFileName); }
};

// ---- FFirstFile and FNextFile over MLSD ----------------------------------------

const std::string kFeatMlst = "211-Features:\r\n MDTM\r\n MLST type*;size*;modify*;\r\n SIZE\r\n211 End\r\n";
// Two of the five lines are entries. The folder itself and its parent are left out, and the line
// that is no entry is skipped, whereas a bad line in a LIST ends the enumeration with an error.
// The size is 5 * 2^30, which is 2^32 + 2^30 and so needs both halves.
const std::string kMlsd =
    "type=cdir;modify=20261225103000; .\r\n"
    "type=pdir;modify=20261225103000; ..\r\n"
    "type=file;size=5368709120;modify=20261225103000.5; big file.iso\r\n"
    "this line is no entry\r\n"
    "type=dir;modify=20191102000000; pub\r\n";

class MlsdEnumeration : public ::testing::Test {
protected:
    // The FEAT reply decides between MLSD and LIST, so the script answers it right after the login
    // and before the steps of the test itself.
    void StartWith(const std::string& strFeat, std::vector<CFakeFtpServer::Step> after)
    {
        std::vector<CFakeFtpServer::Step> script{Send(kGreeting), Reply("USER u", "331 pw?\r\n"),
                                                 Reply("PASS p", "230 in\r\n"), Reply("FEAT", strFeat)};
        script.insert(script.end(), after.begin(), after.end());
        m_pSrv = std::make_unique<CFakeFtpServer>(script);
        m_client = ConnectedClient(*m_pSrv);
        ASSERT_EQ(m_client->SetDataTransferMode(1), S_OK);
        int nRes = 0;
        ASSERT_EQ(m_client->Login(MakeBstr("u").Get(), MakeBstr("p").Get(), &nRes), S_OK);
    }
    std::vector<std::u16string> Walk(BSTR bstrPath, int* pnEndStatus, HRESULT* phrEnd, std::vector<SRecord>* pRecords = nullptr)
    {
        std::vector<std::u16string> names;
        SRecord r;
        int nStatus = 9;
        HRESULT hr = m_client->FFirstFile(bstrPath, &r.a, &nStatus);
        while (hr == S_OK && nStatus == 0) {
            names.push_back(r.Name());
            if (pRecords) {
                pRecords->emplace_back();
                // Copies the pointer to the name, not its text. Setting the source to null on the
                // next line makes the stored record the sole owner, and the SysFreeString that
                // follows then has nothing to free.
                pRecords->back().a = r.a;
                r.a.bstrFileName = nullptr;
            }
            SysFreeString(r.a.bstrFileName);
            r.a.bstrFileName = nullptr;
            hr = m_client->FNextFile(&r.a, &nStatus);
        }
        *pnEndStatus = nStatus;
        *phrEnd = hr;
        return names;
    }
    std::unique_ptr<CFakeFtpServer> m_pSrv;
    CRef<IFtpClientEx> m_client;
};

TEST_F(MlsdEnumeration, ReadsMlsdWhereFeatListsMlst)
{
    StartWith(kFeatMlst, {Reply("TYPE A N", "200 ok\r\n"), Passive(), fake::Transfer("MLSD", kMlsd)});
    int nEnd = 9;
    HRESULT hr = E_FAIL;
    std::vector<SRecord> records;
    // Keeps the vector from growing during the walk. Growing would copy the records and destroy
    // the old ones, freeing names the copies still point to. A longer listing needs a larger
    // number here.
    records.reserve(4);
    EXPECT_EQ(Walk(nullptr, &nEnd, &hr, &records), (std::vector<std::u16string>{u"big file.iso", u"pub"}));
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(nEnd, 1);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].a.nFileSizeHigh, 1u);
    // 5368709120 - 4294967296 = 1073741824, which is 2^30.
    EXPECT_EQ(records[0].a.nFileSizeLow, 1u << 30);
    const FILETIME ft = FromUnixMs(1798194600500LL);
    // The fraction shows in the low half: .5 s is 5000000 ticks, so a time cut to whole seconds
    // would differ.
    EXPECT_EQ(records[0].a.ftLastWriteTime.dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(records[0].a.dwFileAttributes, 0x20u);
    EXPECT_EQ(records[1].a.dwFileAttributes, 0x10u);
}

// The folder's own line carries the name sub and not a dot, so it has to be recognised by its
// type. With both lines left out the status is 2, as for an empty listing.
TEST_F(MlsdEnumeration, AListingOfOnlyTheFolderAndItsParentHasNoEntries)
{
    StartWith(kFeatMlst, {Reply("TYPE A N", "200 ok\r\n"), Passive(),
                          fake::Transfer("MLSD sub", "type=cdir; sub\r\ntype=pdir; ..\r\n")});
    int nEnd = 9;
    HRESULT hr = E_FAIL;
    EXPECT_TRUE(Walk(MakeBstr("sub").Get(), &nEnd, &hr).empty());
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(nEnd, 2);
}

// A 501 to MLSD leads to a LIST with the same argument. The second attempt needs its own passive
// connection but no new TYPE, and its success is the result the caller sees.
TEST_F(MlsdEnumeration, ListsANameMlsdRefusesByList)
{
    StartWith(kFeatMlst, {Reply("TYPE A N", "200 ok\r\n"), Passive(), Reply("MLSD *.txt", "501 Not a directory.\r\n"),
                          Passive(),
                          fake::Transfer("LIST *.txt", "-rw-r--r-- 1 a b 1 Jan 1 2020 x.txt\r\n")});
    int nEnd = 9;
    HRESULT hr = E_FAIL;
    EXPECT_EQ(Walk(MakeBstr("*.txt").Get(), &nEnd, &hr), std::vector<std::u16string>{u"x.txt"});
    EXPECT_EQ(nEnd, 1);
}

TEST_F(MlsdEnumeration, KeepsListWithoutMlst)
{
    StartWith("211-Features:\r\n MDTM\r\n SIZE\r\n211 End\r\n",
              {Reply("TYPE A N", "200 ok\r\n"), Passive(), fake::Transfer("LIST ", "-rw-r--r-- 1 a b 1 Jan 1 2020 x\r\n")});
    int nEnd = 9;
    HRESULT hr = E_FAIL;
    EXPECT_EQ(Walk(nullptr, &nEnd, &hr), std::vector<std::u16string>{u"x"});
    EXPECT_EQ(nEnd, 1);
    // The script offers LIST alone, so an MLSD sent in spite of the FEAT reply would be out of
    // step with it.
    EXPECT_TRUE(m_pSrv->Failure().empty()) << m_pSrv->Failure();
}

TEST_F(MlsdEnumeration, AFailedMachineListingFailsTheEnumeration)
{
    // A refusal that is not about the name (450: busy) is the enumeration's result.
    StartWith(kFeatMlst, {Reply("TYPE A N", "200 ok\r\n"), Passive(), Reply("MLSD", "450 Busy.\r\n")});
    SRecord r;
    int nStatus = 9;
    // Unlike the 501 above, 450 must not lead to a LIST, and the script has none. The caller gets
    // the error for the server's own reply.
    EXPECT_EQ(m_client->FFirstFile(nullptr, &r.a, &nStatus), FTP_E_FILE_BUSY);
    EXPECT_EQ(nStatus, -1);
}

}  // namespace
