// The directory enumeration: the listing-line parser and the line taking on
// their own, then FFirstFile/FNextFile against the fake server.
#include <gtest/gtest.h>

#include "ComTestUtil.h"
#include "EngineTestUtil.h"
#include "ListParser.h"

using namespace fake;

namespace {

// Unix seconds as a file time, computed apart from the parser's own arithmetic.
FILETIME FromUnixSeconds(std::int64_t nSeconds)
{
    // A file time counts 100-nanosecond ticks from 1601, which is 11644473600 seconds before the
    // Unix epoch. 1 January 2020, 1577836800, becomes 13222310400 seconds and so
    // 132223104000000000 ticks.
    const std::uint64_t nTicks = static_cast<std::uint64_t>(nSeconds + 11644473600LL) * 10000000ULL;
    return FILETIME{static_cast<DWORD>(nTicks), static_cast<DWORD>(nTicks >> 32)};
}

// FILETIME is a plain C struct without operator==, so both halves are compared by hand.
bool SameTime(const FILETIME& a, const FILETIME& b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// Lies far beyond the dates in the tests, so a time still equal to it was not written by the
// parser.
const FILETIME kUntouched{0xDEADBEEF, 0x0BADF00D};

// A record filled with sentinels, so what the parser leaves alone shows.
struct SRecord {
    FtpFileAttributes a;
    // The name starts as null rather than as a sentinel, because the destructor passes it to
    // SysFreeString, which accepts null.
    SRecord()
    {
        a.dwFileAttributes = 0x5EED;
        a.ftCreationTime = a.ftLastAccessTime = a.ftLastWriteTime = kUntouched;
        a.nFileSizeHigh = a.nFileSizeLow = 0x5EED;
        a.bstrFileName = nullptr;
    }
    // The record owns its name. Copying an SRecord copies only the pointer, so one of the two must
    // give the name up before both are destroyed.
    ~SRecord() { SysFreeString(a.bstrFileName); }
    std::u16string Name() const { return BstrText(a.bstrFileName); }
};

// A fixed clock for lines that give a time of day but no year: with it "Mar 15 10:30" falls in
// 2026, 1773570600, whatever day the test runs.
const plat::SUtcTime kNow{2026, 12, 22, 16, 0, 0};

struct SLineCase {
    const char16_t* pszLine;
    DWORD dwAttributes;
    DWORD dwSizeLow, dwSizeHigh;
    std::int64_t nWhen;  // Unix seconds, or kNoTime where the date is not valid
    const char16_t* pszName;
};
// Tells the loop to expect the sentinel time; it is never converted with FromUnixSeconds.
constexpr std::int64_t kNoTime = INT64_MIN;

// The line is a local copy while the callers read the record after the return, so the name in r
// has to be a string of its own.
HRESULT Parse(const std::u16string& strLine, SRecord& r, int* piStatus, const plat::SUtcTime& now = kNow)
{
    CBstr line = MakeBstr(strLine);
    return listparse::ParseListLineAt(line.Get(), &r.a, piStatus, now);
}

// Attributes are 0x20 for a file and 0x10 for a folder, plus 0x01 where the third character of the
// mode is not 'w'; a mode too short to have one adds nothing. A Unix size fills the low half
// alone, so 4294967297 (2^32 + 1) gives 1 and 0, while the MS-DOS size 123456789012 fills both,
// 0x1C and 0xBE991A14. In that style 12:05AM is 00:05, 12:00PM is noon, and the year 69 means
// 2069.
TEST(ListLine, GivesAttributesSizeTimeAndName)
{
    const std::u16string strLong(150, u'n');
    const SLineCase cases[] = {
        {u"-rw-r--r--    1 ftp      ftp          1234 Mar 15 10:30 readme.txt", 0x20, 1234, 0, 1773570600, u"readme.txt"},
        {u"drwxr-xr-x    2 ftp      ftp          4096 Nov  2  2019 pub", 0x10, 4096, 0, 1572652800, u"pub"},
        {u"-r--r--r-- 1 a b 5 Jan 1 2020 ro", 0x21, 5, 0, 1577836800, u"ro"},
        {u"dr-xr-xr-x 1 a b 5 Jan 1 2020 rodir", 0x11, 5, 0, 1577836800, u"rodir"},
        {u"lrwxrwxrwx 1 ftp ftp 7 Jan 1 2020 link -> target", 0x20, 7, 0, 1577836800, u"link -> target"},
        {u"-rw-r--r-- 1 a b 9 Jan 1 2020 a  name with blanks  ", 0x20, 9, 0, 1577836800, u"a  name with blanks  "},
        {u"-rw-r--r-- 1 a b 4294967297 Jan 1 2020 big", 0x20, 1, 0, 1577836800, u"big"},
        {u"-rw-r--r-- 1 a b -1 Jan 1 2020 neg", 0x20, 0xFFFFFFFF, 0, 1577836800, u"neg"},
        {u"-r 1 a b 9 Jan 1 2020 short", 0x20, 9, 0, 1577836800, u"short"},  // no third character
        {u"-rw-r--r-- 1 a b 9 Feb 30 2020 nosuchday", 0x20, 9, 0, kNoTime, u"nosuchday"},
        {u"-rw-r--r-- 1 a b 9 Jan 1 25:00 nosuchhour", 0x20, 9, 0, kNoTime, u"nosuchhour"},
        {u"-rw-r--r-- 1 a b 9 Jan 1 :: colons", 0x20, 9, 0, kNoTime, u"colons"},
        {u"-rw-r--r-- 1 a b 9 Jan 1 1600 tooearly", 0x20, 9, 0, kNoTime, u"tooearly"},
        // The MS-DOS style of Windows servers.
        {u"12-31-19  11:59PM       <DIR>          My Folder", 0x10, 0, 0, 1577836740, u"My Folder"},
        {u"01-02-2020  12:05AM         123456789012 big file.bin", 0x20, 0xBE991A14, 0x1C, 1577923500, u"big file.bin"},
        {u"07-04-69  12:00PM  5 x", 0x20, 5, 0, 3140164800, u"x"},
        {u"02-30-20  01:00AM  5 y", 0x20, 5, 0, kNoTime, u"y"},
    };
    // Each case gets a fresh record, so a field left over from the line before cannot pass for a
    // result.
    for (const SLineCase& c : cases) {
        SRecord r;
        // 9 is not a status the parser is expected to give, so the check for 0 proves that it was
        // written.
        int nStatus = 9;
        // The label takes the first 20 characters, so a line added to the table must be at least
        // that long.
        EXPECT_EQ(Parse(c.pszLine, r, &nStatus), S_OK) << std::string(c.pszLine, c.pszLine + 20);
        EXPECT_EQ(nStatus, 0);
        EXPECT_EQ(r.a.dwFileAttributes, c.dwAttributes);
        EXPECT_EQ(r.a.nFileSizeLow, c.dwSizeLow);
        EXPECT_EQ(r.a.nFileSizeHigh, c.dwSizeHigh);
        // Neither listing style carries these two times, so they are expected as zero and not as
        // the sentinel.
        EXPECT_TRUE(SameTime(r.a.ftCreationTime, FILETIME{0, 0}));
        EXPECT_TRUE(SameTime(r.a.ftLastAccessTime, FILETIME{0, 0}));
        // A date that does not exist, such as Feb 30 or the year 1600 before file times begin,
        // does not refuse the line: the entry still comes with S_OK and the last-write time keeps
        // its sentinel.
        EXPECT_TRUE(SameTime(r.a.ftLastWriteTime, c.nWhen == kNoTime ? kUntouched : FromUnixSeconds(c.nWhen)))
            << std::string(c.pszLine, c.pszLine + 20);
        EXPECT_EQ(r.Name(), c.pszName);
    }
    // A long name comes whole.
    SRecord r;
    int nStatus = 9;
    EXPECT_EQ(Parse(u"-rw-r--r-- 1 a b 9 Jan 1 2020 " + strLong, r, &nStatus), S_OK);
    EXPECT_EQ(r.Name(), strLong);
}

TEST(ListLine, DatesATimeOfDayInTheLastYearUnlessItIsRecent)
{
    // Noon on 5 January 2027, early enough in the year for the dates below to fall on both sides
    // of it.
    const plat::SUtcTime now{2027, 1, 5, 12, 0, 0};
    // "Jan  6 10:00" is 22 hours ahead of now and stays in 2027. "Jan  7 10:00" is 46 hours ahead,
    // over the one-day allowance, and so is dated 2026.
    const struct {
        const char16_t* pszDate;
        std::int64_t nWhen;
    } cases[] = {
        {u"Dec 20 10:00", 1797760800},  // a December file listed in January: last year
        {u"Jan  6 10:00", 1799229600},  // less than a day ahead: this year (clocks differ)
        {u"Jan  7 10:00", 1767780000},  // more than a day ahead: last year
    };
    for (const auto& c : cases) {
        SRecord r;
        int nStatus = 9;
        EXPECT_EQ(Parse(u"-rw-r--r-- 1 a b 9 " + std::u16string(c.pszDate) + u" f", r, &nStatus, now), S_OK);
        // The label takes 12 characters, the exact length of each date here; the day is padded to
        // two places to keep it so.
        EXPECT_TRUE(SameTime(r.a.ftLastWriteTime, FromUnixSeconds(c.nWhen)))
            << std::string(c.pszDate, c.pszDate + 12);
    }
}

TEST(ListLine, RefusesLinesThatAreNoEntries)
{
    // Not every field: nothing is written.
    for (const char16_t* psz : {u"", u"   ", u"garbage", u"total 8", u"-rw-r--r-- 1 ftp ftp 1234 Mar 15 10:30",
                                u"-rw-r--r-- x ftp ftp 1234 Mar 15 10:30 f", u"-rw-r--r-- 1 ftp ftp size Mar 15 10:30 f",
                                u"12-31-19 11:59PM <DIR>", u"12-31-19 11:59XM <DIR> f", u"12-31-19 11:59PM 12x f"}) {
        // The sentinels checked below show that a refused line leaves the attributes and the size
        // alone, not just that it gives E_FAIL.
        SRecord r;
        int nStatus = 9;
        EXPECT_EQ(Parse(psz, r, &nStatus), E_FAIL) << std::string(psz, psz + std::char_traits<char16_t>::length(psz));
        EXPECT_EQ(nStatus, -1);
        EXPECT_EQ(r.a.dwFileAttributes, 0x5EEDu);
        EXPECT_EQ(r.a.nFileSizeLow, 0x5EEDu);
    }
    // An unknown month: the attributes, size and zeroed times are written, nothing after them.
    SRecord r;
    // Month names are matched by case, so "jan" is unknown. The parser writes as it reads: the
    // mode gives 0x21 and the size 77 before the month stops it, so a caller must not take a
    // filled field as a sign of success.
    int nStatus = 9;
    EXPECT_EQ(Parse(u"-r--r--r-- 1 ftp ftp 77 jan 1 2020 f", r, &nStatus), E_FAIL);
    EXPECT_EQ(nStatus, -1);
    EXPECT_EQ(r.a.dwFileAttributes, 0x21u);
    EXPECT_EQ(r.a.nFileSizeLow, 77u);
    EXPECT_TRUE(SameTime(r.a.ftCreationTime, FILETIME{0, 0}));
    EXPECT_TRUE(SameTime(r.a.ftLastWriteTime, kUntouched));
    // A null name means that the caller has nothing to free after a failure.
    EXPECT_EQ(r.a.bstrFileName, nullptr);
}

// CR, LF and the bell character each end a line: in the fourth case \a stands between a and b, and
// a lone \r between b and c. A run of line ends counts as one, so no empty line is ever given.
TEST(TakeLine, SplitsAtEveryLineEndAndStepsOverEmptyLines)
{
    const struct {
        std::u16string strText;
        std::vector<std::u16string> lines;
    } cases[] = {
        {u"a\r\nb\r\n", {u"a", u"b"}},
        {u"a\nb\n", {u"a", u"b"}},
        {u"a\r\n\r\nb", {u"a", u"b"}},
        {u"a\ab\rc", {u"a", u"b", u"c"}},
        {u"\r\n\r\n", {}},
        {u"", {}},
        {u"last line without end", {u"last line without end"}},
    };
    for (const auto& c : cases) {
        CBstr text = MakeBstr(c.strText);
        // TakeLine gets the current position by value and stores the next one through the second
        // argument, so passing pNext for both moves the loop on. The text must outlive the walk,
        // as the lines are looked for inside it.
        OLECHAR* pNext = text.Get();
        std::vector<std::u16string> lines;
        // Null is the end signal. SysAllocString reads up to a NUL, so each line has to be
        // terminated by the time it is returned.
        while (OLECHAR* pLine = listparse::TakeLine(pNext, &pNext))
            lines.push_back(BstrText(CBstr(SysAllocString(pLine)).Get()));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(pNext, text.Get() + text.Length());  // stopped on the text's own NUL
        // Asking again at the end has to be harmless: it gives null once more and does not run
        // past the text.
        EXPECT_EQ(listparse::TakeLine(pNext, &pNext), nullptr);
    }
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
    // The order is that of the client's commands: the type, the passive data connection, then
    // LIST. When pszReply is given it takes the place of the transfer, and strText is not used.
    std::vector<CFakeFtpServer::Step> steps;
    if (bFirst)
        steps.push_back(Reply("TYPE A N", "200 ok\r\n"));
    steps.push_back(Passive());
    steps.push_back(pszReply ? Reply("LIST ", pszReply) : fake::Transfer("LIST ", strText));
    return steps;
}

// Holds one server and one client connected to it. Start and StartWith may be called again within
// a test, which replaces both, so that the next case begins without an enumeration.
class Enumeration : public ::testing::Test {
protected:
    // A server that answers each listing with the next of the given texts.
    void Start(const std::vector<std::string>& listings)
    {
        std::vector<CFakeFtpServer::Step> script{Send(kGreeting)};
        // Comparing addresses, not texts, picks out the first listing, so two equal listings still
        // get just one TYPE step.
        for (const std::string& str : listings)
            for (auto& step : ListingSteps(str, nullptr, &str == &listings.front()))
                script.push_back(step);
        StartWith(script);
    }
    void StartWith(std::vector<CFakeFtpServer::Step> script)
    {
        m_pSrv = std::make_unique<CFakeFtpServer>(script);
        m_client = ConnectedClient(*m_pSrv);
        // The scripts expect a passive data connection before each LIST, so the mode has to be set
        // before the first listing. A failed ASSERT here leaves this helper only, not the test
        // that called it.
        ASSERT_EQ(m_client->SetDataTransferMode(1), S_OK);
    }
    // Every name the enumeration gives, then the status it ends with.
    std::vector<std::u16string> Walk(int* pnEndStatus, HRESULT* phrEnd)
    {
        std::vector<std::u16string> names;
        SRecord r;
        int nStatus = 9;
        HRESULT hr = m_client->FFirstFile(nullptr, &r.a, &nStatus);
        // S_OK alone does not mean an entry: status 0 comes with a record, 1 ends a listing that
        // had entries and 2 one that had none. A failure gives -1.
        while (hr == S_OK && nStatus == 0) {
            names.push_back(r.Name());
            SysFreeString(r.a.bstrFileName);
            // Without this the destructor would free the name a second time when the last call
            // writes no new one.
            r.a.bstrFileName = nullptr;
            hr = m_client->FNextFile(&r.a, &nStatus);
        }
        *pnEndStatus = nStatus;
        *phrEnd = hr;
        return names;
    }
    // Shows that no enumeration is held: FNextFile then refuses with E_UNEXPECTED instead of
    // giving an entry or another end status.
    void ExpectIdle()
    {
        SRecord r;
        int nStatus = 9;
        EXPECT_EQ(m_client->FNextFile(&r.a, &nStatus), E_UNEXPECTED);
        EXPECT_EQ(nStatus, -1);
    }
    // Declared before the client so that it is destroyed after it; the client is released while
    // its server still exists.
    std::unique_ptr<CFakeFtpServer> m_pSrv;
    CRef<IFtpClientEx> m_client;
};

// "total 8" is refused by the line parser on its own, yet as the summary line at the top it must
// neither end the walk nor count as an entry. "total 0" alone therefore ends with 2, like an empty
// listing.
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
    };
    for (const auto& c : cases) {
        // Every case has its own server and connection, which is why each script begins with the
        // greeting and TYPE again.
        Start({c.strListing});
        int nEnd = 9;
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
    // The temporary string lives until the end of the full expression, so its pointer stays valid
    // through the call.
    ASSERT_EQ(m_client->FFirstFile(MakeBstr("dir").Get(), &r.a, &nStatus), S_OK);
    EXPECT_EQ(nStatus, 0);
    EXPECT_EQ(r.a.dwFileAttributes, 0x20u);
    EXPECT_EQ(r.a.nFileSizeLow, 1234u);
    EXPECT_EQ(r.Name(), u"readme.txt");
    // A second record, because r still owns the name from the first call.
    SRecord r2;
    ASSERT_EQ(m_client->FNextFile(&r2.a, &nStatus), S_OK);
    EXPECT_EQ(r2.a.dwFileAttributes, 0x10u);
    // This entry's date names its year, so it can be checked here. The date of readme.txt gives
    // only a time of day, and its year depends on the current date.
    EXPECT_TRUE(SameTime(r2.a.ftLastWriteTime, FromUnixSeconds(1572652800)));
}

TEST_F(Enumeration, EndsAtALineThatIsNoEntry)
{
    // The second line has the unknown month "jan". The good line after it must not be reached: the
    // walk stops and does not skip.
    Start({"-rw-r--r-- 1 a b 1 Jan 1 2020 x\r\n-rw-r--r-- 1 a b 2 jan 1 2020 y\r\n-rw-r--r-- 1 a b 3 Jan 1 2020 z\r\n"});
    int nEnd = 9;
    HRESULT hr = S_OK;
    EXPECT_EQ(Walk(&nEnd, &hr), std::vector<std::u16string>{u"x"});
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(nEnd, -1);
    // The failure also drops the enumeration, so calling FNextFile again cannot resume at z.
    ExpectIdle();
}

// A second FFirstFile in the middle of a walk asks the server again and throws away the rest of
// the first listing, here the entry pub.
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
    // S_OK with status 1 is the end of the second listing; pub from the first would have come with
    // status 0.
    EXPECT_EQ(m_client->FNextFile(&r3.a, &nStatus), S_OK);
    EXPECT_EQ(nStatus, 1);
}

// A refused call must not use up an entry, touch the status or ask for a new listing; the script
// has just one to give.
TEST_F(Enumeration, RefusesNullPointersAndKeepsTheEnumeration)
{
    Start({kEntries});
    SRecord r;
    int nStatus = 9;
    ASSERT_EQ(m_client->FFirstFile(nullptr, &r.a, &nStatus), S_OK);
    EXPECT_EQ(m_client->FNextFile(nullptr, &nStatus), E_POINTER);
    EXPECT_EQ(m_client->FNextFile(&r.a, nullptr), E_POINTER);
    EXPECT_EQ(nStatus, 0);
    EXPECT_EQ(m_client->FFirstFile(nullptr, nullptr, &nStatus), E_POINTER);
    SRecord r2;
    ASSERT_EQ(m_client->FNextFile(&r2.a, &nStatus), S_OK);  // still where it was
    EXPECT_EQ(r2.Name(), u"pub");
}

// FFirstFile gives up the old walk even when it cannot start a new one. The entry pub is still
// unread when the connection closes, and must not be given afterwards.
TEST_F(Enumeration, DropsAHeldEnumerationWhenTheListingFails)
{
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
    // The 234 reply goes out in clear and the handshake follows it. PBSZ and PROT P then come over
    // TLS, and the data connection is protected from there on.
    m_pSrv = std::make_unique<CFakeFtpServer>(std::vector<CFakeFtpServer::Step>{
        Send(kGreeting), Reply("AUTH TLS", "234 Go ahead.\r\n"), Do([](CFakeSession& s) {
            if (!s.StartControlTls())
                s.Fail("no TLS");
        }),
        Reply("PBSZ 0", "200 PBSZ=0\r\n"), Reply("PROT P", "200 Protection set.\r\n"),
        Do([](CFakeSession& s) { s.ProtectData(); }), Reply("TYPE A N", "200 ok\r\n"), Passive(),
        Do([](CFakeSession& s) {
            // The order matters: the command is read, the data connection opened, and 150 sent
            // before the TLS handshake on it is awaited. The comma operator puts the sending ahead
            // of the handshake within the one condition.
            if (s.ReadCommand().rfind("LIST", 0) != 0 || !s.OpenData() || (s.Send("150 Here.\r\n"), !s.AcceptDataTls()))
                return s.Fail("no protected listing");
            s.DataSend(kEntries);
            // Both entries have been sent whole by now, so only the missing close_notify can tell
            // the client that more might have followed.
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
    // The entries that did arrive are not handed out.
    EXPECT_EQ(r.a.bstrFileName, nullptr);
    ExpectIdle();
    m_client->Disconnect();
    m_pSrv->Finish();
    EXPECT_EQ(m_pSrv->Failure(), "");
}

TEST_F(Enumeration, ReportsNoEntriesWhenTheListingSucceedsWithoutText)
{
    std::vector<CFakeFtpServer::Step> script{Send(kGreeting)};
    // The second exchange has no TYPE step and answers LIST with 202, so no data is transferred.
    for (const auto& listing : {ListingSteps(kEntries), ListingSteps("", "202 Nothing to list.\r\n", false)})
        for (auto& step : listing)
            script.push_back(step);
    StartWith(script);
    SRecord r;
    int nStatus = 9;
    ASSERT_EQ(m_client->FFirstFile(nullptr, &r.a, &nStatus), S_OK);
    // A success code other than S_OK, so a caller has to look at the status as well; 2 says that
    // there is no record. The walk held from the first listing is dropped all the same.
    EXPECT_EQ(m_client->FFirstFile(nullptr, &r.a, &nStatus), FTP_S_COMMAND_SUPERFLUOUS);
    EXPECT_EQ(nStatus, 2);
    ExpectIdle();
}

}  // namespace
