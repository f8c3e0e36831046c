// The directory enumeration: the record of a parsed entry on its own, then
// FFirstFile/FNextFile against the fake server.
#include <gtest/gtest.h>

#include "ComTestUtil.h"
#include "EngineTestUtil.h"
#include "ListRecord.h"

using namespace fake;

namespace {

// Unix seconds as a file time, computed apart from the parser's own arithmetic.
FILETIME FromUnixSeconds(std::int64_t nSeconds)
{
    // Moves the epoch from 1970 to 1601, which is 11644473600 seconds earlier, and then counts in
    // 100 ns ticks. For example 1317121140 becomes 12961594740 s, or 129615947400000000 ticks. The
    // shift comes before the cast to unsigned, so a date between 1601 and 1970 works too.
    const std::uint64_t nTicks = static_cast<std::uint64_t>(nSeconds + 11644473600LL) * 10000000ULL;
    // The first cast keeps the low 32 bits and the shift brings down the high 32, the two halves a
    // FILETIME is made of.
    return FILETIME{static_cast<DWORD>(nTicks), static_cast<DWORD>(nTicks >> 32)};
}

bool SameTime(const FILETIME& a, const FILETIME& b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// Both halves are non-zero, so a field left alone can be told from one that was set to the file
// time 0.
const FILETIME kUntouched{0xDEADBEEF, 0x0BADF00D};

// A record filled with sentinels, so what the parser leaves alone shows.
struct SRecord {
    FtpFileAttributes a;
    SRecord()
    {
        a.dwFileAttributes = 0x5EED;
        a.ftCreationTime = a.ftLastAccessTime = a.ftLastWriteTime = kUntouched;
        a.nFileSizeHigh = a.nFileSizeLow = 0x5EED;
        a.bstrFileName = nullptr;
    }
    // The record owns the name a call puts into it. A copy would hold the same BSTR and free it a
    // second time, so a record with a name must not simply be copied. A name still null is fine,
    // as SysFreeString accepts null.
    ~SRecord() { SysFreeString(a.bstrFileName); }
    std::u16string Name() const { return BstrText(a.bstrFileName); }
};

// ---- The record of an entry --------------------------------------------------

ftplist::SListEntry Entry(const std::string& strName)
{
    ftplist::SListEntry e;
    // The entry points into strName and copies nothing, so the string must outlive it. That is why
    // the tests keep the name in a local variable instead of passing a literal, whose temporary
    // string would be gone after the call.
    e.pName = strName.data();
    e.nName = strName.size();
    return e;
}

TEST(ListRecord, GivesAttributesTheWholeSizeTheTimeAndTheName)
{
    // UTF-8 for ten characters in 16 bytes: the accented letters take two each and the two
    // ideographs three each. A conversion that made one UTF-16 unit of each byte would fail the
    // name check below.
    const std::string strName = "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt";
    const struct {
        bool bFolder, bLink, bReadOnly;
        // The Windows attribute bits: 0x20 archive for a file, 0x10 directory, 0x01 read-only.
        // They add up, so a read-only folder is 0x10 + 0x01 = 0x11.
        DWORD dwAttributes;
    } attributes[] = {
        {false, false, false, 0x20}, {true, false, false, 0x10}, {false, false, true, 0x21}, {true, false, true, 0x11},
        {false, true, false, 0x20},  // a link whose target the line cannot tell
    };
    for (const auto& c : attributes) {
        ftplist::SListEntry e = Entry(strName);
        e.bFolder = c.bFolder, e.bLink = c.bLink, e.bReadOnly = c.bReadOnly;
        // Needs more than 32 bits: 5000000000 = 1 * 4294967296 + 705032704, which gives the high
        // and low halves expected below.
        e.qwSize = 5000000000ULL;
        e.eTime = ftplist::ETimeKind::ServerLocal;
        e.llTimeMs = 1317121140000LL;  // 2011-09-27 10:59, as the server's clock showed it
        SRecord r;
        ASSERT_TRUE(listrecord::ToRecord(e, plat::ECodePage::Utf8, &r.a));
        EXPECT_EQ(r.a.dwFileAttributes, c.dwAttributes);
        EXPECT_EQ(r.a.nFileSizeLow, 705032704u);
        EXPECT_EQ(r.a.nFileSizeHigh, 1u);
        // These two are set to zero rather than left alone: had they not been written, the
        // sentinel would still be there.
        EXPECT_TRUE(SameTime(r.a.ftCreationTime, FILETIME{0, 0}));
        EXPECT_TRUE(SameTime(r.a.ftLastAccessTime, FILETIME{0, 0}));
        // The same clock reading comes back with no time zone applied: 1317121140000 ms is
        // 1317121140 s, although the entry is marked as the server's local time.
        EXPECT_TRUE(SameTime(r.a.ftLastWriteTime, FromUnixSeconds(1317121140)));
        EXPECT_EQ(r.Name(), u"\u00e9t\u00e9 \u65e5\u672c.txt");
    }
}

// A time that is absent or out of range does not fail the record: ToRecord still returns true and
// fills in the name, and just the write time keeps what the caller had there. The second case lies
// one millisecond before the first file time, and the third would not fit in 64 bits once turned
// into ticks.
TEST(ListRecord, LeavesTheCallersTimeWhereTheEntryHasNoneAFileTimeCanHold)
{
    const struct {
        ftplist::ETimeKind eTime;
        std::int64_t llMs;
    } cases[] = {
        {ftplist::ETimeKind::None, 0},
        {ftplist::ETimeKind::ServerLocal, -11644473600001LL},  // before 1601
        {ftplist::ETimeKind::Utc, INT64_MAX},
    };
    for (const auto& c : cases) {
        const std::string strName = "x";
        ftplist::SListEntry e = Entry(strName);
        e.eTime = c.eTime;
        e.llTimeMs = c.llMs;
        SRecord r;
        ASSERT_TRUE(listrecord::ToRecord(e, plat::ECodePage::System, &r.a));
        EXPECT_TRUE(SameTime(r.a.ftLastWriteTime, kUntouched));
        EXPECT_EQ(r.Name(), u"x");
    }
    // 1601-01-01 itself is the file time 0.
    const std::string strName = "y";
    ftplist::SListEntry e = Entry(strName);
    e.eTime = ftplist::ETimeKind::Utc;
    // The lower bound itself is valid: -11644473600000 + 11644473600000 = 0 ticks. The zero must
    // really be written, which the sentinel in the fresh record makes visible.
    e.llTimeMs = -11644473600000LL;
    SRecord r;
    ASSERT_TRUE(listrecord::ToRecord(e, plat::ECodePage::System, &r.a));
    EXPECT_TRUE(SameTime(r.a.ftLastWriteTime, FILETIME{0, 0}));
}

// ---- FFirstFile and FNextFile ---------------------------------------------

const std::string kEntries =
    "-rw-r--r-- 1 ftp ftp 1234 Mar 15 10:30 readme.txt\r\n"
    "drwxr-xr-x 2 ftp ftp 4096 Nov  2  2019 pub\r\n";

// The exchange of one passive listing that gets strReply (or the text) after
// LIST; TYPE only for the connection's first (bFirst), the type stays in force.
std::vector<CFakeFtpServer::Step> ListingSteps(const std::string& strText, const char* pszReply = nullptr,
                                               bool bFirst = true)
{
    std::vector<CFakeFtpServer::Step> steps;
    if (bFirst)
        steps.push_back(Reply("TYPE A N", "200 ok\r\n"));
    steps.push_back(Passive());
    // With a reply given, LIST is answered by that reply alone, no data is sent and strText goes
    // unused.
    steps.push_back(pszReply ? Reply("LIST ", pszReply) : fake::Transfer("LIST ", strText));
    return steps;
}

// Holds one scripted server and one client connected to it. A test calls Start or StartWith first,
// then walks the listing with Walk or calls FFirstFile and FNextFile itself, and may use
// ExpectIdle to check that no enumeration is left open.
class Enumeration : public ::testing::Test {
protected:
    // A server that answers each listing with the next of the given texts.
    void Start(const std::vector<std::string>& listings)
    {
        std::vector<CFakeFtpServer::Step> script{Send(kGreeting)};
        // Compares addresses, not texts, so just the first element counts as first even when a
        // later listing has the same text.
        for (const std::string& str : listings)
            for (auto& step : ListingSteps(str, nullptr, &str == &listings.front()))
                script.push_back(step);
        StartWith(script);
    }
    void StartWith(std::vector<CFakeFtpServer::Step> script)
    {
        // The server must exist before the client, which connects to it on the next line. A test
        // may call this again: both members are then replaced, and the new client starts with no
        // enumeration held.
        m_pSrv = std::make_unique<CFakeFtpServer>(script);
        m_client = ConnectedClient(*m_pSrv);
        // ListingSteps scripts a passive data connection, so the mode must be set before the first
        // listing.
        ASSERT_EQ(m_client->SetDataTransferMode(1), S_OK);
    }
    // Every name the enumeration gives, then the status it ends with.
    std::vector<std::u16string> Walk(int* pnEndStatus, HRESULT* phrEnd)
    {
        std::vector<std::u16string> names;
        SRecord r;
        // 9 is none of the statuses the tests expect, so a call that does not write its status is
        // noticed. Those are 0 for an entry, 1 for the end after entries, 2 for no entries at all
        // and -1 for a failure.
        int nStatus = 9;
        HRESULT hr = m_client->FFirstFile(nullptr, &r.a, &nStatus);
        // Both conditions are needed: the normal end comes with S_OK and a status other than 0, a
        // failure with another result.
        while (hr == S_OK && nStatus == 0) {
            names.push_back(r.Name());
            SysFreeString(r.a.bstrFileName);
            // One record serves the whole walk. The old name is freed before the next call can
            // overwrite the pointer, and set to null so that the destructor does not free it again
            // when that call gives no name.
            r.a.bstrFileName = nullptr;
            hr = m_client->FNextFile(&r.a, &nStatus);
        }
        *pnEndStatus = nStatus;
        *phrEnd = hr;
        return names;
    }
    // Without a held enumeration FNextFile must refuse by itself. The scripts have no step for
    // this call, so it must not need the server.
    void ExpectIdle()
    {
        SRecord r;
        int nStatus = 9;
        EXPECT_EQ(m_client->FNextFile(&r.a, &nStatus), E_UNEXPECTED);
        EXPECT_EQ(nStatus, -1);
    }
    std::unique_ptr<CFakeFtpServer> m_pSrv;
    CRef<IFtpClientEx> m_client;
};

// Each row pairs a raw listing with the names it must give. Summary lines, headers and blank lines
// are passed over without ending the walk. A link gives the name before the arrow, and VMS names
// lose their version, while a folder loses .DIR as well: DATA.DIR;1 becomes DATA, but
// LONG_NAME.TXT;1 keeps .TXT.
TEST_F(Enumeration, WalksEveryEntryOfEveryShapeOfListing)
{
    const struct {
        const char* pszName;
        std::string strListing;
        std::vector<std::u16string> names;
        int nEndStatus;
    } cases[] = {
        {"summary line", "total 8\r\n" + kEntries, {u"readme.txt", u"pub"}, 1},
        {"no summary line", kEntries, {u"readme.txt", u"pub"}, 1},
        {"LF only", "total 8\n-rw-r--r-- 1 a b 1 Jan 1 2020 x\n-rw-r--r-- 1 a b 2 Jan 1 2020 y\n", {u"x", u"y"}, 1},
        {"blank line between", "-rw-r--r-- 1 a b 1 Jan 1 2020 x\r\n\r\n-rw-r--r-- 1 a b 2 Jan 1 2020 y\r\n",
         {u"x", u"y"}, 1},
        {"no line end at the end", "-rw-r--r-- 1 a b 1 Jan 1 2020 x\r\n-rw-r--r-- 1 a b 2 Jan 1 2020 y", {u"x", u"y"}, 1},
        {"empty", "", {}, 2},
        {"summary only", "total 0\r\n", {}, 2},
        {"MS-DOS style", "12-31-19  11:59PM       <DIR>          My Folder\r\n01-02-20  09:00AM  12 a.txt\r\n",
         {u"My Folder", u"a.txt"}, 1},
        {"links, blanks in owners, no group", "lrwxrwxrwx 1 u g 9 Sep 27 2011 data.0000 -> data.6460\r\n"
         "drwx------ 4 maxm Domain Users 512 Oct 2 10:59 .metadata\r\n-rw-r--r-- 1 1 3518644 May 25 12:12 std\r\n",
         {u"data.0000", u".metadata", u"std"}, 1},
        {"VMS, its headers and a name on a line of its own",
         "Directory DISK$USER:[SMITH]\r\n\r\nLONG_NAME.TXT;1\r\n       2  27-SEP-2011 10:59:01  [SMITH]  (RWED,RWED,RE,)\r\n"
         "DATA.DIR;1   1/3  27-SEP-2011 10:59:01  [SMITH]  (RWE,RWE,RE,E)\r\n\r\nTotal of 2 files, 3/6 blocks.\r\n",
         {u"LONG_NAME.TXT", u"DATA"}, 1},
        {"VMS with no file", "Directory DISK$USER:[EMPTY]\r\n\r\nTotal of 0 files.\r\n", {}, 2},
        {"EPLF", "+i8388621.48594,m825718503,r,s280,up755\thi\r\n+i8388621.50690,m824255907,/,\t2\r\n", {u"hi", u"2"}, 1},
    };
    for (const auto& c : cases) {
        Start({c.strListing});
        int nEnd = 9;
        // Starts as a failure, so S_OK below can come only from the walk.
        HRESULT hr = E_FAIL;
        EXPECT_EQ(Walk(&nEnd, &hr), c.names) << c.pszName;
        EXPECT_EQ(hr, S_OK) << c.pszName;
        EXPECT_EQ(nEnd, c.nEndStatus) << c.pszName;
        ExpectIdle();  // the end is reported once
    }
}

TEST_F(Enumeration, GivesTheRecordsOfTheListing)
{
    Start({"total 8\r\n" + kEntries});
    SRecord r;
    int nStatus = 9;
    ASSERT_EQ(m_client->FFirstFile(MakeBstr("dir").Get(), &r.a, &nStatus), S_OK);
    EXPECT_EQ(nStatus, 0);
    EXPECT_EQ(r.a.dwFileAttributes, 0x20u);
    EXPECT_EQ(r.a.nFileSizeLow, 1234u);
    EXPECT_EQ(r.Name(), u"readme.txt");
    // A fresh record, so that values left from the first entry cannot pass for those of the
    // second.
    SRecord r2;
    ASSERT_EQ(m_client->FNextFile(&r2.a, &nStatus), S_OK);
    EXPECT_EQ(r2.a.dwFileAttributes, 0x10u);
    // This line has a year but no clock time, which reads as midnight: 18202 days * 86400 =
    // 1572652800. The first entry's date has no year, so no fixed number is expected for it.
    EXPECT_TRUE(SameTime(r2.a.ftLastWriteTime, FromUnixSeconds(1572652800)));
}

TEST_F(Enumeration, GivesLinksByTheirNamesAndSizesPast4GiB)
{
    Start({"lrwxrwxrwx 1 u g 9 Sep 27 2011 data.0000 -> data.6460\r\n-rw-r--r-- 1 u g 5000000000 Sep 27 2011 big\r\n"});
    SRecord r;
    int nStatus = 9;
    ASSERT_EQ(m_client->FFirstFile(nullptr, &r.a, &nStatus), S_OK);
    EXPECT_EQ(r.Name(), u"data.0000");
    EXPECT_EQ(r.a.dwFileAttributes, 0x20u);
    // The size the line states for the link, not that of its target.
    EXPECT_EQ(r.a.nFileSizeLow, 9u);
    SRecord r2;
    ASSERT_EQ(m_client->FNextFile(&r2.a, &nStatus), S_OK);
    EXPECT_EQ(r2.Name(), u"big");
    EXPECT_EQ(r2.a.nFileSizeLow, 705032704u);
    EXPECT_EQ(r2.a.nFileSizeHigh, 1u);
    // Midnight of 2011-09-27: 15244 days * 86400 = 1317081600.
    EXPECT_TRUE(SameTime(r2.a.ftLastWriteTime, FromUnixSeconds(1317081600)));
}

// A bad line is an error, not something to skip: x has already been given, the month Foo stops the
// walk, and the well-formed z after it is not reached. The failure also closes the enumeration.
TEST_F(Enumeration, EndsAtALineThatIsNoEntry)
{
    Start({"-rw-r--r-- 1 a b 1 Jan 1 2020 x\r\n-rw-r--r-- 1 a b 2 Foo 1 2020 y\r\n-rw-r--r-- 1 a b 3 Jan 1 2020 z\r\n"});
    int nEnd = 9;
    HRESULT hr = S_OK;
    EXPECT_EQ(Walk(&nEnd, &hr), std::vector<std::u16string>{u"x"});
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(nEnd, -1);
    ExpectIdle();
    // The line no format reads leaves the record as it was, even where its
    // first fields read (the classic wrote them before it met the month).
    Start({"-r--r--r-- 1 ftp ftp 77 Foo 1 2020 f\r\n"});
    SRecord r;
    int nStatus = 9;
    EXPECT_EQ(m_client->FFirstFile(nullptr, &r.a, &nStatus), E_FAIL);
    EXPECT_EQ(nStatus, -1);
    EXPECT_EQ(r.a.dwFileAttributes, 0x5EEDu);
    // Had the record been filled field by field while reading, the 77 that stands before the bad
    // month would show here.
    EXPECT_EQ(r.a.nFileSizeLow, 0x5EEDu);
    EXPECT_TRUE(SameTime(r.a.ftCreationTime, kUntouched));
    EXPECT_EQ(r.a.bstrFileName, nullptr);
    ExpectIdle();
}

// A second FFirstFile while pub is still unread drops the rest of the old listing and asks the
// server again. The end after the single new entry shows that pub does not come back.
TEST_F(Enumeration, RestartsWithAFreshListing)
{
    Start({kEntries, "-rw-r--r-- 1 a b 1 Jan 1 2020 other\r\n"});
    SRecord r;
    int nStatus = 9;
    ASSERT_EQ(m_client->FFirstFile(nullptr, &r.a, &nStatus), S_OK);
    EXPECT_EQ(r.Name(), u"readme.txt");
    SRecord r2;
    ASSERT_EQ(m_client->FFirstFile(nullptr, &r2.a, &nStatus), S_OK);
    EXPECT_EQ(r2.Name(), u"other");
    SRecord r3;
    EXPECT_EQ(m_client->FNextFile(&r3.a, &nStatus), S_OK);
    EXPECT_EQ(nStatus, 1);
}

TEST_F(Enumeration, RefusesNullPointersAndKeepsTheEnumeration)
{
    Start({kEntries});
    SRecord r;
    int nStatus = 9;
    ASSERT_EQ(m_client->FFirstFile(nullptr, &r.a, &nStatus), S_OK);
    EXPECT_EQ(m_client->FNextFile(nullptr, &nStatus), E_POINTER);
    EXPECT_EQ(m_client->FNextFile(&r.a, nullptr), E_POINTER);
    EXPECT_EQ(nStatus, 0);
    // The script holds one listing, already used, so the null must be refused before any command
    // goes out. The held listing has to survive this as well.
    EXPECT_EQ(m_client->FFirstFile(nullptr, nullptr, &nStatus), E_POINTER);
    SRecord r2;
    ASSERT_EQ(m_client->FNextFile(&r2.a, &nStatus), S_OK);  // still where it was
    EXPECT_EQ(r2.Name(), u"pub");
}

TEST_F(Enumeration, DropsAHeldEnumerationWhenTheListingFails)
{
    // Written out here because Start scripts no QUIT, which Disconnect needs. The entry pub is
    // still unread when the connection ends.
    std::vector<CFakeFtpServer::Step> script{Send(kGreeting)};
    for (auto& step : ListingSteps(kEntries))
        script.push_back(step);
    script.push_back(Reply("QUIT", "221 Bye.\r\n"));
    StartWith(script);
    SRecord r;
    int nStatus = 9;
    ASSERT_EQ(m_client->FFirstFile(nullptr, &r.a, &nStatus), S_OK);
    ASSERT_EQ(m_client->Disconnect(), S_OK);
    EXPECT_EQ(m_client->FFirstFile(nullptr, &r.a, &nStatus), FTP_E_NOT_CONNECTED);
    EXPECT_EQ(nStatus, -1);
    ExpectIdle();
}

// Over TLS a listing whose data connection ends without close_notify may
// have been cut anywhere: the enumeration fails after the server's 226 and
// drops the walk it held.
TEST_F(Enumeration, FailsAListingCutWithoutCloseNotify)
{
    if (!CFakeTls::Available())
        GTEST_SKIP() << "the fake server speaks TLS natively only";
    m_pSrv = std::make_unique<CFakeFtpServer>(std::vector<CFakeFtpServer::Step>{
        Send(kGreeting), Reply("AUTH TLS", "234 Go ahead.\r\n"), Do([](CFakeSession& s) {
            if (!s.StartControlTls())
                s.Fail("no TLS");
        }),
        Reply("PBSZ 0", "200 PBSZ=0\r\n"), Reply("PROT P", "200 Protection set.\r\n"),
        Do([](CFakeSession& s) { s.ProtectData(); }), Reply("TYPE A N", "200 ok\r\n"), Passive(),
        Do([](CFakeSession& s) {
            // rfind with position 0 matches at the start alone, so this tests for a prefix. The
            // order matters: the command is read, the data connection opened, 150 sent, and then
            // the TLS handshake done on the data connection. The first step that fails skips the
            // rest.
            if (s.ReadCommand().rfind("LIST", 0) != 0 || !s.OpenData() || (s.Send("150 Here.\r\n"), !s.AcceptDataTls()))
                return s.Fail("no protected listing");
            s.DataSend(kEntries);
            // All the entries have gone out by now and 226 follows, so the missing close_notify is
            // the one sign the client gets.
            s.CutData();
            s.Send("226 Done.\r\n");
        })});
    m_client = NewClient();
    int nRes = 0;
    const CBstr host = MakeBstr("ftpes://" + m_pSrv->Address() + "?fingerprint=" + CFakeTls::Pin());
    ASSERT_EQ(m_client->Connect(host.Get(), &nRes), S_OK);
    ASSERT_EQ(m_client->SetDataTransferMode(1), S_OK);
    SRecord r;
    int nStatus = 9;
    EXPECT_EQ(m_client->FFirstFile(nullptr, &r.a, &nStatus), FTP_E_TRANSFER_INCOMPLETE);
    EXPECT_EQ(nStatus, -1);
    // No entry is handed out, even though the text that arrived could be read in full.
    EXPECT_EQ(r.a.bstrFileName, nullptr);
    ExpectIdle();
    m_client->Disconnect();
    m_pSrv->Finish();
    EXPECT_EQ(m_pSrv->Failure(), "");
}

TEST_F(Enumeration, ReportsNoEntriesWhenTheListingSucceedsWithoutText)
{
    std::vector<CFakeFtpServer::Step> script{Send(kGreeting)};
    // The second listing passes false because TYPE is already in force on this connection. Its 202
    // answers LIST with no transfer at all.
    for (const auto& listing : {ListingSteps(kEntries), ListingSteps("", "202 Nothing to list.\r\n", false)})
        for (auto& step : listing)
            script.push_back(step);
    StartWith(script);
    SRecord r;
    int nStatus = 9;
    ASSERT_EQ(m_client->FFirstFile(nullptr, &r.a, &nStatus), S_OK);
    EXPECT_EQ(m_client->FFirstFile(nullptr, &r.a, &nStatus), FTP_S_COMMAND_SUPERFLUOUS);
    // The same status as for an empty listing, though the result is another success code. The pub
    // entry held from the first listing is gone too.
    EXPECT_EQ(nStatus, 2);
    ExpectIdle();
}

}  // namespace
