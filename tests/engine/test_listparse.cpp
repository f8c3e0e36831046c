// The listing parser: a table of lines per format, as the servers of each
// kind send them, read through the one entry point that picks the format by
// the line's shape; then the lines that are no entries, the lines no format
// reads, and the taking of lines (line ends, continuation lines).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FtpListParse.h"

namespace {

using ftplist::ERead;
using ftplist::ETimeKind;

// A fixed "now", so that lines without a year give the same result on any day. The expected years
// hang on it: Dec 23 10:00 is 18 hours ahead and stays in 2026, Dec 24 10:00 is 42 hours ahead and
// falls back to 2025. Whoever moves it has to go through the rows without a year again.
const plat::SUtcTime kNow{2026, 12, 22, 16, 0, 0};

// A civil time as milliseconds from 1970, counted day by day apart from the
// parser's own arithmetic.
std::int64_t Ms(int nYear, int nMonth, int nDay, int nHour = 0, int nMinute = 0, int nSecond = 0)
{
    // Days in the months of a common year; the leap day is added where the months are summed.
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The Gregorian rule: 2020 and 2000 are leap years, 2019 and 1900 are not.
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    std::int64_t llDays = 0;
    // Just one of the two year loops runs. For a year before 1970 the second one counts down, and
    // the months and days then add up from there: 31 December 1969 gives -365 + 334 + 30 = -1 day.
    for (int y = 1970; y < nYear; ++y)
        llDays += leap(y) ? 366 : 365;
    for (int y = nYear; y < 1970; ++y)
        llDays -= leap(y) ? 366 : 365;
    // Adds the full months before nMonth. For 15 March 2020 that is 31 + 28 + 1 = 60, and the line
    // after the loop adds 14 for the days already past.
    for (int m = 1; m < nMonth; ++m)
        llDays += kDays[m - 1] + (m == 2 && leap(nYear) ? 1 : 0);
    llDays += nDay - 1;
    // llDays is 64 bits wide, which carries the whole sum past the range of int. The second of
    // January 1970 at 00:01 gives (24 * 60 + 1) * 60000 = 86460000.
    return ((llDays * 24 + nHour) * 60 + nMinute) * 60000LL + nSecond * 1000LL;
}

// Bits that can be joined with "|", as in kFolder | kReadOnly. kFile is 0 and so asks for the
// absence of all three: a plain file that is also marked as a link fails its row.
constexpr unsigned kFile = 0, kFolder = 1, kLink = 2, kReadOnly = 4;

// An expected time and the clock it belongs to. Left at its defaults it means that the entry shows
// no usable time.
struct STime {
    ETimeKind eKind = ETimeKind::None;
    std::int64_t llMs = 0;
};
// Takes the digits as the line shows them, with no shift for a time zone; the kind ServerLocal
// records that they are on the server's own clock.
STime Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return {ETimeKind::ServerLocal, Ms(y, mo, d, h, mi, s)}; }
// Takes seconds from 1970, the unit EPLF lines use, and gives milliseconds. The MLSD rows write
// their milliseconds out instead, since one of them has a fraction of a second.
STime Utc(std::int64_t llSeconds) { return {ETimeKind::Utc, llSeconds * 1000}; }
const STime kNoTime{};

// One entry and what must be read from it. strTarget comes last with a default, so that only the
// rows for links need to give it.
struct SCase {
    std::string strText;  // the entry's line, or lines
    std::string strName;
    std::uint64_t qwSize;
    unsigned uFlags;
    STime time;
    std::string strTarget = "";
};

// Each text is one entry, read whole (its line end included) in one step.
void ExpectEntries(const std::vector<SCase>& cases)
{
    for (const SCase& c : cases) {
        // Adds the text of the line to each failure below, which would otherwise name only the
        // values that differ.
        SCOPED_TRACE(c.strText);
        // The bare text, as at the end of a listing cut short, must give the same entry as a text
        // with either line end.
        for (const char* pszEnd : {"", "\r\n", "\n"}) {
            const std::string strEnd = pszEnd;
            const std::string strText = c.strText + strEnd;
            ftplist::SListEntry e;
            std::size_t nUsed = 0;
            ASSERT_EQ(ftplist::ReadListEntry(strText.data(), strText.size(), kNow, &e, &nUsed), ERead::Entry);
            // After "\r\n" the reader stops behind the CR and leaves the LF for the next call: a
            // line of 10 characters with its CRLF makes 12, of which 11 are used. With "\n" alone,
            // or no line end, everything is used.
            EXPECT_EQ(nUsed, strText.size() - (strEnd == std::string("\r\n") ? 1 : 0));  // the LF is taken next time
            // Name and length come as a pair, so the string is built by length and does not look
            // for a closing zero.
            EXPECT_EQ(std::string(e.pName, e.nName), c.strName);
            EXPECT_EQ(e.qwSize, c.qwSize);
            EXPECT_EQ(e.bFolder, (c.uFlags & kFolder) != 0);
            EXPECT_EQ(e.bLink, (c.uFlags & kLink) != 0);
            EXPECT_EQ(e.bReadOnly, (c.uFlags & kReadOnly) != 0);
            EXPECT_EQ(e.eTime, c.time.eKind);
            // The number is compared only where a time is expected; for kNoTime the kind alone
            // decides here.
            if (c.time.eKind != ETimeKind::None) {
                EXPECT_EQ(e.llTimeMs, c.time.llMs);
            }
            // A null pTarget counts as an empty one, since a std::string must not be built from a
            // null pointer.
            EXPECT_EQ(std::string(e.pTarget ? e.pTarget : "", e.nTarget), c.strTarget);
        }
    }
}

TEST(ListParse, UnixLines)
{
    // In these rows the size is the last number before the date, whatever stands in front of it:
    // with a group left out, "1 1 3518644 May 25" still gives 3518644. Device numbers such as "1,
    // 3" are not a size and give 0. A link is split at its first " -> ", so "a b -> c -> d" has
    // the target "c -> d". The row "-r 1 a b" is not read-only, because "-r" is no full set of
    // permissions.
    ExpectEntries({
        {"-rw-r--r--    1 ftp      ftp          1234 Mar 15 10:30 readme.txt", "readme.txt", 1234, kFile, Local(2026, 3, 15, 10, 30)},
        {"drwxr-xr-x    2 ftp      ftp          4096 Nov  2  2019 pub", "pub", 4096, kFolder, Local(2019, 11, 2)},
        {"-r--r--r-- 1 a b 5 Jan 1 2020 ro", "ro", 5, kReadOnly, Local(2020, 1, 1)},
        {"dr-xr-xr-x 1 a b 5 Jan 1 2020 rodir", "rodir", 5, kFolder | kReadOnly, Local(2020, 1, 1)},
        {"prw-r--r-- 1 a b 0 Jan 1 2020 fifo", "fifo", 0, kFile, Local(2020, 1, 1)},
        // A link: the name is the part before " -> ".
        {"lrwxrwxrwx 1 u g 9 Sep 27 2011 data.0000 -> data.6460", "data.0000", 9, kLink, Local(2011, 9, 27), "data.6460"},
        {"lrwxrwxrwx 1 u g 9 Sep 27 2011 a b -> c -> d", "a b", 9, kLink, Local(2011, 9, 27), "c -> d"},
        // Past 4 GiB.
        {"-rw-r--r-- 1 u g 5000000000 Sep 27 2011 big", "big", 5000000000ULL, kFile, Local(2011, 9, 27)},
        // Owner and group of several words, no group, device numbers, a link
        // count run into the permissions, ACL marks.
        {"drwx------ 4 maxm Domain Users 512 Oct 2 10:59 .metadata", ".metadata", 512, kFolder, Local(2026, 10, 2, 10, 59)},
        {"-rw-r--r-- 1 1 3518644 May 25 12:12 std", "std", 3518644, kFile, Local(2026, 5, 25, 12, 12)},
        {"crw-rw-rw- 1 root root 1, 3 Sep 27 2011 null", "null", 0, kFile, Local(2011, 9, 27)},
        {"brw-rw---- 1 root disk 8,   0 Sep 27 2011 sda", "sda", 0, kFile, Local(2011, 9, 27)},
        {"drwxr-x---+1464 owner group 512 Sep 27 2011 many", "many", 512, kFolder, Local(2011, 9, 27)},
        {"-rw-r--r--@ 1 user staff 9 Sep 27 2011 mac", "mac", 9, kFile, Local(2011, 9, 27)},
        {"-rw-r--r--+ 1 user staff 9 Sep 27 2011 acl", "acl", 9, kFile, Local(2011, 9, 27)},
        // Names: leading blanks kept, blanks inside and at the end, a date in
        // the name, UTF-8.
        {"-rw-r--r-- 1 u g 9 Sep 27 2011  leading blank", " leading blank", 9, kFile, Local(2011, 9, 27)},
        {"-rw-r--r-- 1 u g 9 Jan 1 2020 a  name with blanks  ", "a  name with blanks  ", 9, kFile, Local(2020, 1, 1)},
        {"-rw-r--r-- 1 u g 9 Sep 27 2011 Oct 1 2020 x", "Oct 1 2020 x", 9, kFile, Local(2011, 9, 27)},
        {"-rw-r--r-- 1 u g 9 Sep 27 2011 \xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt",
         9, kFile, Local(2011, 9, 27)},
        // Year-less dates: the latest not more than a day ahead of now.
        {"-rw-r--r-- 1 u g 9 Dec 23 10:00 tomorrow", "tomorrow", 9, kFile, Local(2026, 12, 23, 10, 0)},
        {"-rw-r--r-- 1 u g 9 Dec 24 10:00 later", "later", 9, kFile, Local(2025, 12, 24, 10, 0)},
        // Dates that cannot be: the entry, without a time.
        {"-rw-r--r-- 1 u g 9 Feb 30 2020 nosuchday", "nosuchday", 9, kFile, kNoTime},
        {"-rw-r--r-- 1 u g 9 Jan 1 25:00 nosuchhour", "nosuchhour", 9, kFile, kNoTime},
        // ls --time-style=long-iso, and seconds.
        {"-rw-r--r-- 1 u g 9 2011-09-27 10:59 iso", "iso", 9, kFile, Local(2011, 9, 27, 10, 59)},
        {"-rw-r--r-- 1 u g 9 Sep 27 10:59:30 secs", "secs", 9, kFile, Local(2026, 9, 27, 10, 59, 30)},
        // "MacOS Peter": no link count, owner or group; a folder's item count.
        {"-------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit", "MegaPhone.sit", 1392298, kReadOnly,
         Local(1995, 11, 22)},
        {"drwxrwxr-x               folder        2 May 10  1996 network", "network", 2, kFolder, Local(1996, 5, 10)},
        // A first word that is no set of permissions: the date anchors the line.
        {"-r 1 a b 9 Jan 1 2020 short", "short", 9, kFile, Local(2020, 1, 1)},
        {"dir 1 a b 9 Jan 1 2020 odd folder", "odd folder", 9, kFolder, Local(2020, 1, 1)},
        // z/OS's Unix side.
        {"-rw-r--r--   1 USER1    OMVSGRP     1234 Sep 27  2011 file.txt", "file.txt", 1234, kFile, Local(2011, 9, 27)},
    });
}

TEST(ListParse, UnixLinesWithLocalizedMonths)
{
    // The day may stand before or after the month, with or without a dot or a character for "day".
    // In the row fr4 the literal is split after \xe9 because a hex escape takes in all the hex
    // digits that follow: unsplit, the "c" would become part of the escape.
    ExpectEntries({
        // German (Mär in UTF-8 and in Latin-1), French (day first, "." after
        // abbreviations), Spanish, Hungarian.
        {"-rw-r--r-- 1 u g 9 M\xc3\xa4r 27  2011 de1", "de1", 9, kFile, Local(2011, 3, 27)},
        {"-rw-r--r-- 1 u g 9 M\xe4r 27  2011 de2", "de2", 9, kFile, Local(2011, 3, 27)},
        {"-rw-r--r-- 1 u g 9 Okt  3 10:59 de3", "de3", 9, kFile, Local(2026, 10, 3, 10, 59)},
        {"-rw-r--r-- 1 u g 9 27. Dez 2010 de4", "de4", 9, kFile, Local(2010, 12, 27)},
        {"-rw-r--r-- 1 u g 9 27 sept. 2011 fr1", "fr1", 9, kFile, Local(2011, 9, 27)},
        {"-rw-r--r-- 1 u g 9  3 f\xc3\xa9vr. 10:59 fr2", "fr2", 9, kFile, Local(2026, 2, 3, 10, 59)},
        {"-rw-r--r-- 1 u g 9 15 ao\xc3\xbbt  2011 fr3", "fr3", 9, kFile, Local(2011, 8, 15)},
        {"-rw-r--r-- 1 u g 9 12 d\xe9" "c.  2010 fr4", "fr4", 9, kFile, Local(2010, 12, 12)},
        {"-rw-r--r-- 1 u g 9 ene  5  2011 es1", "es1", 9, kFile, Local(2011, 1, 5)},
        {"-rw-r--r-- 1 u g 9 27 dic 2011 es2", "es2", 9, kFile, Local(2011, 12, 27)},
        {"-rw-r--r-- 1 u g 9 m\xc3\xa1rc 15  2011 hu1", "hu1", 9, kFile, Local(2011, 3, 15)},
        {"-rw-r--r-- 1 u g 9 szept 27 10:59 hu2", "hu2", 9, kFile, Local(2026, 9, 27, 10, 59)},
        {"-rw-r--r-- 1 u g 9 \xc3\xa1pr 2  2011 hu3", "hu3", 9, kFile, Local(2011, 4, 2)},
        // Chinese and Japanese (月, 日), Korean (월), in UTF-8 and in GBK.
        {"-rw-r--r-- 1 u g 9 9\xe6\x9c\x88 27 10:59 ja", "ja", 9, kFile, Local(2026, 9, 27, 10, 59)},
        {"-rw-r--r-- 1 u g 9 9\xe6\x9c\x88 27\xe6\x97\xa5 2011 zh", "zh", 9, kFile, Local(2011, 9, 27)},
        {"-rw-r--r-- 1 u g 9 12\xd4\xc2 1\xc8\xd5 2011 gbk", "gbk", 9, kFile, Local(2011, 12, 1)},
        {"-rw-r--r-- 1 u g 9 9\xec\x9b\x94 27 2011 ko", "ko", 9, kFile, Local(2011, 9, 27)},
    });
}

TEST(ListParse, MsDosLines)
{
    // The shape of the date decides its order: 12-31-19 has the month first, 27.09.2011 the day,
    // 2011-09-27 the year. Two-digit years fall in either century: 69 is 2069, 97 is 1997. Twelve
    // o'clock is the special case of the half-day clock: 12:05AM is 00:05 and 12:00PM stays 12:00.
    // Separators drop out of the size, so "1.234.567" is 1234567. An impossible date such as
    // 02-30-20 costs the entry its time but not its name or size.
    ExpectEntries({
        {"12-31-19  11:59PM       <DIR>          My Folder", "My Folder", 0, kFolder, Local(2019, 12, 31, 23, 59)},
        {"01-02-2020  12:05AM         123456789012 big file.bin", "big file.bin", 123456789012ULL, kFile, Local(2020, 1, 2, 0, 5)},
        {"07-04-69  12:00PM  5 x", "x", 5, kFile, Local(2069, 7, 4, 12, 0)},
        {"02-30-20  01:00AM  5 y", "y", 5, kFile, kNoTime},
        // 24-hour times (Windows CE and others), ISO and European dates,
        // thousands separators, one-letter halves of the day.
        {"05-22-97 08:08 828 AUTOEXEC.BAK", "AUTOEXEC.BAK", 828, kFile, Local(1997, 5, 22, 8, 8)},
        {"05-22-97  20:08  828  late.txt", "late.txt", 828, kFile, Local(1997, 5, 22, 20, 8)},
        {"2011-09-27  10:59  <DIR>  isodir", "isodir", 0, kFolder, Local(2011, 9, 27, 10, 59)},
        {"09-27-11  10:59AM  9,730  sep.txt", "sep.txt", 9730, kFile, Local(2011, 9, 27, 10, 59)},
        {"27.09.2011  10:59  1.234.567  de.txt", "de.txt", 1234567, kFile, Local(2011, 9, 27, 10, 59)},
        {"09/27/2011  10:59PM  12  slash.txt", "slash.txt", 12, kFile, Local(2011, 9, 27, 22, 59)},
        {"01-01-98  12:00a  12  ce.txt", "ce.txt", 12, kFile, Local(1998, 1, 1, 0, 0)},
        {"01-01-98  01:30p  12  ce2.txt", "ce2.txt", 12, kFile, Local(1998, 1, 1, 13, 30)},
    });
}

TEST(ListParse, EplfLines)
{
    // The facts end at the tab and the rest is the name, blanks included. "m" gives seconds in
    // UTC, "s" the size and "/" a folder; a fact that is absent leaves its default, so "+r," alone
    // is a file of size 0 without a time.
    ExpectEntries({
        {"+i8388621.48594,m825718503,r,s280,up755\thi", "hi", 280, kFile, Utc(825718503)},
        {"+i8388621.50690,m824255907,/,\t2", "2", 0, kFolder, Utc(824255907)},
        {"+m825718503,r,s5000000000,\tbig name", "big name", 5000000000ULL, kFile, Utc(825718503)},
        {"+r,\tno time", "no time", 0, kFile, kNoTime},
    });
}

TEST(ListParse, VmsEntries)
{
    // Sizes are counted in blocks of 512 bytes, and of "213/216" the first number counts: 213 *
    // 512 = 109056. The version after ";" is not part of the name, and a folder also loses its
    // ".DIR". Hundredths of a second are dropped: 10:59:01.25 is expected as 10:59:01. A missing
    // size gives 0.
    ExpectEntries({
        {"CII-MANUAL.TEX;1    213/216   29-JAN-1996 03:33:12  [ANONYMOU,ANONYMOUS]   (RWED,RWED,,)", "CII-MANUAL.TEX",
         213 * 512, kFile, Local(1996, 1, 29, 3, 33, 12)},
        {"DATA.DIR;1          1/3       27-SEP-2011 10:59      [SMITH]  (RWE,RWE,RE,E)", "DATA", 512, kFolder,
         Local(2011, 9, 27, 10, 59)},
        {"LOGIN.COM;2  5  7-Sep-2011 10:59:01.25", "LOGIN.COM", 5 * 512, kFile, Local(2011, 9, 7, 10, 59, 1)},
        {"NOSIZE.TXT;3  27-SEP-2011 10:59", "NOSIZE.TXT", 0, kFile, Local(2011, 9, 27, 10, 59)},
        // A long name, its fields on the next line: both lines are one entry.
        {"A_VERY_LONG_FILE_NAME_INDEED.TXT;12\r\n                    2          1-OCT-2011 08:15:00.01  [SMITH]  (RWED,RWED,RE,)",
         "A_VERY_LONG_FILE_NAME_INDEED.TXT", 1024, kFile, Local(2011, 10, 1, 8, 15, 0)},
    });
}

TEST(ListParse, IbmILines)
{
    // The separator again tells the order of the date: 02/23/00 has the month first, 18.10.10 the
    // day. *DIR and *LIB make a folder. The slash that closes "QSYS/" is cut off, but the one
    // inside "MYLIB.FILE/MBR.MBR" belongs to the name. A line with neither size nor date is still
    // an entry.
    ExpectEntries({
        {"QSYS            77824 02/23/00 15:09:55 *DIR       QSYS/", "QSYS", 77824, kFolder, Local(2000, 2, 23, 15, 9, 55)},
        {"QPGMR          655360 05/26/11 08:33:14 *STMF      hello world.txt", "hello world.txt", 655360, kFile,
         Local(2011, 5, 26, 8, 33, 14)},
        {"QSECOFR                                 *MEM       MYLIB.FILE/MBR.MBR", "MYLIB.FILE/MBR.MBR", 0, kFile, kNoTime},
        {"RMS             28672 18.10.10 11:17:38 *FILE      SAVFILE.SAVF", "SAVFILE.SAVF", 28672, kFile, Local(2010, 10, 18, 11, 17, 38)},
        {"QSYS                0 02/23/00 15:09:55 *LIB       MYLIB.LIB", "MYLIB.LIB", 0, kFolder, Local(2000, 2, 23, 15, 9, 55)},
    });
}

TEST(ListParse, ZosLines)
{
    // All four rows expect a size of 0, whatever numbers the line shows. PO makes a folder, the
    // data set whose members can be listed in turn; PS is a file. The member row shows two dates,
    // and the second, with its time of day, is the one taken: 2011/09/27 10:59, not 2002/09/12.
    ExpectEntries({
        {"WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS  BROWSE", "BROWSE", 0, kFile, Local(2003, 5, 21)},
        {"DISK01 3390   2011/09/27  3   45  FB      80 27920  PO  SOURCE.COBOL", "SOURCE.COBOL", 0, kFolder, Local(2011, 9, 27)},
        {"Migrated                                                SOME.OLD.DATA", "SOME.OLD.DATA", 0, kFile, kNoTime},
        {"MEMBER1   01.03 2002/09/12 2011/09/27 10:59    57    57     0 USERID", "MEMBER1", 0, kFile, Local(2011, 9, 27, 10, 59)},
    });
}

TEST(ListParse, NetWareAndOs2Lines)
{
    // In the NetWare rows the rights stand in brackets: "[R----F--]" has no W and is read-only.
    // The owner may be several words, as in "Some Owner 12 Sep 27", where the size is again the
    // number before the date. In the OS/2 rows the year counts from 1900, so 97 is 1997 and 103 is
    // 2003, and the blank in "ARCHIVE ZIP" stays in the name.
    ExpectEntries({
        {"d [RWCEAFMS] supervisor            512       Jan 16 18:53    login", "login", 512, kFolder, Local(2026, 1, 16, 18, 53)},
        {"- [R----F--] rhesus             214059       Oct 20 15:27    cx.exe", "cx.exe", 214059, kReadOnly,
         Local(2026, 10, 20, 15, 27)},
        {"- [RWCEAFMS] Some Owner 12 Sep 27 2011 two words", "two words", 12, kFile, Local(2011, 9, 27)},
        {"           0           DIR   05-12-97   16:44  PSFONTS", "PSFONTS", 0, kFolder, Local(1997, 5, 12, 16, 44)},
        {"       36611      A    04-23-103   10:57  OS2KRNL", "OS2KRNL", 36611, kFile, Local(2003, 4, 23, 10, 57)},
        {"        1123      A  S  07-14-99   12:37  ARCHIVE ZIP", "ARCHIVE ZIP", 1123, kFile, Local(1999, 7, 14, 12, 37)},
    });
}

// A date shown without its time of day is told apart from one at midnight:
// a mirror cannot compare such a time to the minute.
TEST(ListParse, TellsADateShownWithoutATimeOfDay)
{
    // Rows come in near pairs. "Sep 27 00:00" and "Sep 27 2011" both give a time at midnight, but
    // only the second leaves the hour unknown, so the milliseconds alone cannot tell them apart.
    // The rows with numeric owners make sure that the numbers 999 and 995 are not taken for part
    // of the date.
    const struct {
        const char* pszLine;
        bool bDateOnly;
    } cases[] = {
        {"-rw-r--r-- 1 u g 9 Sep 27 2011 old", true},
        {"-rw-r--r-- 1 u g 9 Sep 27 00:00 midnight", false},
        {"-rw-r--r-- 1 999 995 3000 Jan 04 18:26 numeric owners", false},
        {"-rw-r--r-- 1 999 995 3000 Jan 04 2011 numeric owners, old", true},
        {"-rw-r--r-- 1 u g 9 2011-09-27 00:00 iso", false},
        {"- [RWCEAFMS] Some Owner 12 Sep 27 2011 two words", true},
        {"09-27-11  12:00AM                 9 dos", false},
        {"DISK01 3390   2011/09/27  3   45  FB      80 27920  PO  SOURCE.COBOL", true},
        {"+i8388621.29609,m824255902,/,\tdev", false},
    };
    for (const auto& c : cases) {
        ftplist::SListEntry e;
        std::size_t nUsed = 0;
        ASSERT_EQ(ftplist::ReadListEntry(c.pszLine, std::strlen(c.pszLine), kNow, &e, &nUsed), ERead::Entry) << c.pszLine;
        // The flag says something only about an entry that has a time, so that is made sure of
        // first.
        EXPECT_NE(e.eTime, ETimeKind::None) << c.pszLine;
        EXPECT_EQ(e.bDateOnly, c.bDateOnly) << c.pszLine;
    }
}

// ---- No entries, and lines no format reads ------------------------------------------

ERead Read(const std::string& str)
{
    // Only the verdict is handed back; the entry and the length used are dropped.
    ftplist::SListEntry e;
    std::size_t nUsed = 0;
    return ftplist::ReadListEntry(str.data(), str.size(), kNow, &e, &nUsed);
}

TEST(ListParse, TellsLinesThatAreNoEntriesFromLinesNoFormatReads)
{
    // Headings, totals and blank lines are known and carry no entry, so a caller can pass over
    // them without a complaint. The number matters: "total 8" belongs here, while "total" alone is
    // in the next list.
    for (const char* psz : {"total 8", "total 0", "insgesamt 12", "   ", "Directory DISK$USER:[SMITH]",
                            "Total of 3 files, 216/222 blocks.", "Grand total of 2 directories, 5 files, 300/330 blocks.",
                            "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname",
                            " Name     VV.MM   Created       Changed      Size  Init   Mod   Id"})
        EXPECT_EQ(Read(psz), ERead::NoEntry) << psz;
    // Most of these come close to a format and fail in one part: no name after the date, a word
    // where the size should be, the month "Foo", "XM" for a half of the day, an EPLF line without
    // its tab or with nothing after it. Such lines are reported and not guessed at, since an entry
    // with a wrong name or size would be worse than none.
    for (const char* psz : {"garbage", "226 Transfer complete.", "total", "-rw-r--r--", "-rw-r--r-- 1 ftp ftp 1234 Mar 15 10:30",
                            "-rw-r--r-- 1 ftp ftp size Mar 15 10:30 f", "-rw-r--r-- 1 a b 9 Foo 1 2020 f",
                            "-rw-r--r-- 1 a b 9 Jan 1 :: colons", "-rw-r--r-- 1 a b 9 13 1 2020 numbers",
                            "12-31-19 11:59PM <DIR>", "12-31-19 11:59XM <DIR> f", "12-31-19 11:59PM 12x f",
                            "+i1,r,s5 no tab", "+r,s1\t", "%RMS-E-PRV, insufficient privilege or file protection violation",
                            "LONELY.TXT;1", "550 No such file or directory."})
        EXPECT_EQ(Read(psz), ERead::Unreadable) << psz;
    // End is for text that holds nothing or line ends alone. A line of blanks is NoEntry instead,
    // as in the first list, so a walk goes on after it.
    EXPECT_EQ(Read(""), ERead::End);
    EXPECT_EQ(Read("\r\n\r\n"), ERead::End);
}

// ---- Taking lines -------------------------------------------------------------------------

// Every name a LIST walk gives, "?" for a line no format reads.
std::vector<std::string> Walk(const std::string& strText)
{
    std::vector<std::string> names;
    // The loop ends only with End, so each call that gives another verdict must use at least one
    // character; a reader that used none would keep this loop running for good.
    for (std::size_t nAt = 0;;) {
        ftplist::SListEntry e;
        std::size_t nUsed = 0;
        const ERead eRead = ftplist::ReadListEntry(strText.data() + nAt, strText.size() - nAt, kNow, &e, &nUsed);
        // Were more used than is left, the unsigned subtraction in the next round would wrap to a
        // huge length. This has to be an EXPECT, because the ASSERT macros of GoogleTest work only
        // in functions that return void.
        EXPECT_LE(nUsed, strText.size() - nAt);
        nAt += nUsed;
        if (eRead == ERead::End)
            return names;
        // NoEntry adds nothing to the list, which is why "total 8" leaves no trace in the names
        // while "garbage" leaves a "?".
        if (eRead == ERead::Entry)
            names.emplace_back(e.pName, e.nName);
        else if (eRead == ERead::Unreadable)
            names.emplace_back("?");
    }
}

TEST(ListParse, TakesLinesAtEveryLineEndAndJoinsContinuationLines)
{
    // Two lines that differ in name and size, short enough to be joined by each kind of line end
    // in the table.
    const std::string a = "-rw-r--r-- 1 u g 1 Jan 1 2020 a", b = "-rw-r--r-- 1 u g 2 Jan 1 2020 b";
    // In the fourth row "\a" is the escape for the byte 7, not a letter: that byte ends a line
    // just as a lone CR does. In the third row the empty line between two entries gives neither a
    // name nor a "?".
    const struct {
        std::string strText;
        std::vector<std::string> names;
    } cases[] = {
        {a + "\r\n" + b + "\r\n", {"a", "b"}},
        {a + "\n" + b + "\n", {"a", "b"}},
        {a + "\r\n\r\n" + b, {"a", "b"}},
        {a + "\a" + b + "\r" + a, {"a", "b", "a"}},
        {"total 8\r\n" + a + "\r\ngarbage\r\n" + b, {"a", "?", "b"}},
        {"", {}},
        // VMS: a name alone joins the next line when that one is indented,
        // and is no entry when it is not.
        {"Directory DISK:[X]\r\n\r\nLONG.TXT;1\r\n      3  27-SEP-2011 10:59\r\nB.TXT;2  1  27-SEP-2011 10:59\r\n\r\nTotal of 2 files.\r\n",
         {"LONG.TXT", "B.TXT"}},
        {"LONG.TXT;1\r\nB.TXT;2  1  27-SEP-2011 10:59\r\n", {"?", "B.TXT"}},
        {"LONG.TXT;1\r\n", {"?"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Walk(c.strText), c.names) << c.strText;
}

// ---- MLSD -----------------------------------------------------------------------------------

TEST(ListParse, MlsdLines)
{
    // The name starts after the first "; ": a second blank belongs to it, and so do later
    // semicolons. A fraction in modify counts as part of a second, so ".25" adds 250 ms. A size or
    // time that cannot be read is left at its default and the entry stays. Only the exact words
    // slink and symlink make a link; "slinky" gives a plain file. A file with perm=r is read-only,
    // a folder with perm=el is not.
    const struct {
        const char* pszLine;
        ERead eRead;
        const char* pszName;
        std::uint64_t qwSize;
        unsigned uFlags;
        STime time;
        const char* pszTarget;
    } cases[] = {
        {"type=file;size=1234;modify=20261225103000; readme.txt", ERead::Entry, "readme.txt", 1234, kFile,
         {ETimeKind::Utc, 1798194600000LL}, ""},
        {"modify=20261225103000.25;size=1234;type=file; readme.txt", ERead::Entry, "readme.txt", 1234, kFile,
         {ETimeKind::Utc, 1798194600250LL}, ""},
        {"Type=DIR;Modify=20191102000000; pub", ERead::Entry, "pub", 0, kFolder, {ETimeKind::Utc, 1572652800000LL}, ""},
        {"type=file;size=5368709120; big.iso", ERead::Entry, "big.iso", 5368709120ULL, kFile, kNoTime, ""},
        {"type=file;size=1;  leading blank", ERead::Entry, " leading blank", 1, kFile, kNoTime, ""},
        {"type=file;size=2; semi;colon=odd; name", ERead::Entry, "semi;colon=odd; name", 2, kFile, kNoTime, ""},
        {"type=OS.unix=slink:/etc/x;size=7; link", ERead::Entry, "link", 7, kLink, kNoTime, "/etc/x"},
        // Pure-FTPd's link, with an empty target, and ProFTPD's, with none.
        {"type=OS.unix=slink:;size=10;modify=20270104180015;UNIX.mode=0777;UNIX.uid=999;unique=fe00ga8a7d8; link",
         ERead::Entry, "link", 10, kLink, {ETimeKind::Utc, 1799085615000LL}, ""},
        {"modify=20270104180249;perm=adfrw;size=10;type=OS.unix=symlink;UNIX.mode=0777;UNIX.owner=999; link",
         ERead::Entry, "link", 10, kLink, {ETimeKind::Utc, 1799085769000LL}, ""},
        {"type=OS.unix=symlink:target.txt;size=10; link", ERead::Entry, "link", 10, kLink, kNoTime, "target.txt"},
        {"type=OS.unix=slinky;size=3; no link", ERead::Entry, "no link", 3, kFile, kNoTime, ""},
        {"unique=801U1;perm=r;type=file;size=9; ro.txt", ERead::Entry, "ro.txt", 9, kReadOnly, kNoTime, ""},
        {"perm=el;type=dir; d", ERead::Entry, "d", 0, kFolder, kNoTime, ""},
        {"type=file;size=12abc;modify=2026; bad size and time", ERead::Entry, "bad size and time", 0, kFile, kNoTime, ""},
        {"type=cdir;modify=20261225103000; .", ERead::NoEntry, "", 0, 0, kNoTime, ""},
        {"Type=PDir; ..", ERead::NoEntry, "", 0, 0, kNoTime, ""},
        {"type=file;size=1;", ERead::Unreadable, "", 0, 0, kNoTime, ""},
        {"type=file;size=1 name", ERead::Unreadable, "", 0, 0, kNoTime, ""},
        {"noequals; name", ERead::Unreadable, "", 0, 0, kNoTime, ""},
        {"-rw-r--r-- 1 ftp ftp 1 Jan 1 2020 x", ERead::Unreadable, "", 0, 0, kNoTime, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszLine);
        const std::string strText = std::string(c.pszLine) + "\r\n";
        ftplist::SListEntry e;
        std::size_t nUsed = 0;
        // No "now" is passed here, unlike for a LIST line, since the modify fact carries its full
        // year.
        ASSERT_EQ(ftplist::ReadMlsdEntry(strText.data(), strText.size(), &e, &nUsed), c.eRead);
        // Holds for all three verdicts in the table: a line that is refused or passed over is used
        // up like any other, or a walk would stand still on it. The 1 is the LF, left for the next
        // call.
        EXPECT_EQ(nUsed, strText.size() - 1);
        // pName may be null where there is no entry, which counts as an empty name.
        EXPECT_EQ(std::string(e.pName ? e.pName : "", e.nName), c.pszName);
        EXPECT_EQ(e.qwSize, c.qwSize);
        EXPECT_EQ(e.bFolder, (c.uFlags & kFolder) != 0);
        EXPECT_EQ(e.bLink, (c.uFlags & kLink) != 0);
        EXPECT_EQ(e.bReadOnly, (c.uFlags & kReadOnly) != 0);
        EXPECT_EQ(e.eTime, c.time.eKind);
        // Stricter than ExpectEntries: the number is compared in each row, so an entry without a
        // time must also have llTimeMs at 0.
        EXPECT_EQ(e.llTimeMs, c.time.llMs);
        EXPECT_EQ(std::string(e.pTarget ? e.pTarget : "", e.nTarget), c.pszTarget);
    }
}

// The unique fact names a folder whatever the path to it: a mirror tells by
// it a folder that is one of its own parents (a server that follows links).
TEST(ListParse, MlsdKeepsTheUniqueFact)
{
    // pszUnique is empty where the fact is absent or not kept. bSelf marks the cdir line, which
    // stands for the listed folder itself: it is no entry, yet its unique value is kept, so that a
    // caller can learn the identity of the folder it is in. The pdir line gives neither.
    const struct {
        const char* pszLine;
        ERead eRead;
        const char* pszUnique;
        bool bSelf;
    } cases[] = {
        {"type=dir;unique=fd01g2a; sub", ERead::Entry, "fd01g2a", false},
        {"Unique=801U1;type=file;size=9; f", ERead::Entry, "801U1", false},
        {"type=file;size=9; none", ERead::Entry, "", false},
        {"type=cdir;unique=fd01g1; .", ERead::NoEntry, "fd01g1", true},
        {"type=pdir;unique=fd01g0; ..", ERead::NoEntry, "", false},
    };
    for (const auto& c : cases) {
        const std::string strText = std::string(c.pszLine) + "\r\n";
        ftplist::SListEntry e;
        std::size_t nUsed = 0;
        ASSERT_EQ(ftplist::ReadMlsdEntry(strText.data(), strText.size(), &e, &nUsed), c.eRead) << c.pszLine;
        // Read after a NoEntry verdict as well, so the parser has to fill these two fields even
        // when it reports no entry.
        EXPECT_EQ(std::string(e.pUnique ? e.pUnique : "", e.nUnique), c.pszUnique) << c.pszLine;
        EXPECT_EQ(e.bSelf, c.bSelf) << c.pszLine;
    }
}

}  // namespace
