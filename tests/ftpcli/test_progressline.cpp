// The progress bar's line: what it shows, and that it never reaches the
// terminal's last column whatever the width.
#include <gtest/gtest.h>

#include <string>

#include "ProgressLine.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

SProgressFigures Download(double dDone, double dTotal, double dRunBytes, double dRunSeconds)
{
    SProgressFigures f;
    f.dDone = dDone;
    f.dTotal = dTotal;
    f.dPercent = dTotal > 0 ? dDone * 100 / dTotal : 0;
    f.bPercent = true;
    f.dRunBytes = dRunBytes;
    f.dRunSeconds = dRunSeconds;
    return f;
}

TEST(FtpcliProgressLine, ShowsTheTotalTheRateAndTheTimeLeft)
{
    // 2 of 8 MiB in 4 s: 512 KiB/s, 6 MiB to go, 12 s left.
    const std::string strLine = ProgressLine(Download(2 * kMiB, 8 * kMiB, 2 * kMiB, 4), 80);
    EXPECT_EQ(strLine, " 25% [#######                       ] 2.0 MiB / 8.0 MiB 512.0 KiB/s 0:12 left");
}

TEST(FtpcliProgressLine, CountsOnlyThisRunsBytesForTheRate)
{
    // A resumed download: 6 MiB were there, 1 MiB came in 2 s.
    const std::string strLine = ProgressLine(Download(7 * kMiB, 8 * kMiB, 1 * kMiB, 2), 80);
    EXPECT_NE(strLine.find("7.0 MiB / 8.0 MiB 512.0 KiB/s 0:02 left"), std::string::npos) << strLine;
}

TEST(FtpcliProgressLine, LeavesOutWhatItCannotKnow)
{
    struct {
        SProgressFigures figures;
        const char* pszLine;
    } const cases[] = {
        // Nothing moved yet in this run: no rate, no time left.
        {Download(3 * kMiB, 8 * kMiB, 0, 0.5), " 38% [###########                   ] 3.0 MiB / 8.0 MiB"},
        // GetFileSimple: no size, no percentage, no bar.
        {[] {
             SProgressFigures f;
             f.dDone = 1536;
             f.dRunBytes = 1536;
             f.dRunSeconds = 1;
             return f;
         }(),
         "1.5 KiB 1.5 KiB/s"},
        // A file that grew past its size: the bar is full, no time left.
        {Download(9 * kMiB, 8 * kMiB, 9 * kMiB, 9), "112% [##############################] 9.0 MiB / 8.0 MiB 1.0 MiB/s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressLine(c.figures, 80), c.pszLine);
}

TEST(FtpcliProgressLine, NeverReachesTheLastColumn)
{
    const SProgressFigures f = Download(1234.5 * kMiB, 4096.0 * kMiB, 1000 * kMiB, 100);
    for (int nColumns = -1; nColumns <= 200; ++nColumns) {
        const std::string strLine = ProgressLine(f, nColumns);
        EXPECT_LE(static_cast<int>(strLine.size()), nColumns > 0 ? nColumns - 1 : 0) << nColumns;
    }
    // Narrower, the parts go in order: the bar, the rate, the time left, the total.
    struct {
        int nColumns;
        const char* pszLine;
    } const cases[] = {
        {120, " 30% [#########                     ] 1.2 GiB / 4.0 GiB 10.0 MiB/s 4:46 left"},
        {60, " 30% [###          ] 1.2 GiB / 4.0 GiB 10.0 MiB/s 4:46 left"},
        {50, " 30% 1.2 GiB / 4.0 GiB 10.0 MiB/s 4:46 left"},
        {40, " 30% 1.2 GiB / 4.0 GiB 4:46 left"},
        {30, " 30% 1.2 GiB / 4.0 GiB"},
        {15, " 30% 1.2 GiB"},
        {10, "1.2 GiB"},
        {5, "1.2 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressLine(f, c.nColumns), c.pszLine) << c.nColumns;
}

TEST(FtpcliProgressLine, WritesDurationsAsClocksDo)
{
    EXPECT_EQ(DurationText(0), "0:00");
    EXPECT_EQ(DurationText(9.4), "0:09");
    EXPECT_EQ(DurationText(754), "12:34");
    EXPECT_EQ(DurationText(3723), "1:02:03");
    EXPECT_EQ(DurationText(100 * 3600.0), "");
    EXPECT_EQ(DurationText(-1), "");
}

}  // namespace
