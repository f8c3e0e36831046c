/*
 * Lays out a transfer's figures as one line that fits a given width, keeping nothing between
 * calls. ProgressLine formats the figures into SParts and adds a bar if there is room; when even
 * the line without a bar is too long, it clears parts one at a time and has Join build the line
 * again until it fits.
 */
#include "ProgressLine.h"

#include <cstdio>

#include "Figures.h"

namespace {

constexpr int kMinBar = 10;  // narrower than this, a bar says nothing
constexpr int kMaxBar = 30;

// The parts a line may have; empty ones are left out.
struct SParts {
    std::string strPercent, strDone, strTotal, strRate, strLeft;
};

std::string Join(const SParts& parts, int nBar, double dPercent)
{
    std::string strLine;
    auto add = [&strLine](const std::string& str) {
        if (str.empty())
            return;
        if (!strLine.empty())
            strLine += ' ';
        strLine += str;
    };
    add(parts.strPercent);
    if (nBar > 0) {
        const double dShown = dPercent < 0 ? 0 : dPercent > 100 ? 100 : dPercent;
        // Rounded down, so the bar is full only at 100%: 99 with 30 cells fills 29.
        const int nFill = static_cast<int>(dShown * nBar / 100);
        add('[' + std::string(static_cast<std::size_t>(nFill), '#') +
            std::string(static_cast<std::size_t>(nBar - nFill), ' ') + ']');
    }
    add(parts.strTotal.empty() ? parts.strDone : parts.strDone + " / " + parts.strTotal);
    add(parts.strRate);
    add(parts.strLeft);
    return strLine;
}

}  // namespace

std::string DurationText(double dSeconds)
{
    // Written with ! so that NaN is refused as well; the upper limit keeps the cast to long in
    // range.
    if (!(dSeconds >= 0) || dSeconds >= 100 * 3600.0)
        return std::string();
    // Rounding comes before the form is chosen: 3599.6 becomes 3600 and shows as 1:00:00, not
    // 60:00.
    const long nSeconds = static_cast<long>(dSeconds + 0.5);
    char sz[32];
    if (nSeconds < 3600)
        std::snprintf(sz, sizeof sz, "%ld:%02ld", nSeconds / 60, nSeconds % 60);
    else
        std::snprintf(sz, sizeof sz, "%ld:%02ld:%02ld", nSeconds / 3600, nSeconds / 60 % 60, nSeconds % 60);
    return sz;
}

std::string ProgressLine(const SProgressFigures& f, int nColumns)
{
    const int nRoom = nColumns - 1;
    if (nRoom <= 0)
        return std::string();
    SParts parts;
    if (f.bPercent) {
        char sz[16];
        std::snprintf(sz, sizeof sz, "%3.0f%%", f.dPercent < 0 ? 0 : f.dPercent > 999 ? 999 : f.dPercent);
        parts.strPercent = sz;
    }
    parts.strDone = ByteAmount(f.dDone);
    if (f.dTotal > 0)
        parts.strTotal = ByteAmount(f.dTotal);
    if (f.dRunBytes > 0 && f.dRunSeconds > 0) {
        parts.strRate = ByteRate(f.dRunBytes, f.dRunSeconds);
        const double dRate = f.dRunBytes / f.dRunSeconds;
        // Once bytes are done, an unknown total (0) is below them, so no time left is shown.
        const std::string strLeft = f.dTotal >= f.dDone ? DurationText((f.dTotal - f.dDone) / dRate) : "";
        if (!strLeft.empty())
            parts.strLeft = strLeft + " left";
    }
    // The widest bar that fits beside all the parts, else none, then the
    // parts one by one.
    std::string strLine = Join(parts, 0, f.dPercent);
    if (f.bPercent) {
        // At 80 columns nRoom is 79: 40 characters of parts leave 36, cut to kMaxBar; 70 leave 6,
        // too few for a bar.
        const int nBar = nRoom - static_cast<int>(strLine.size()) - 3;  // the brackets and a blank
        if (nBar >= kMinBar)
            return Join(parts, nBar > kMaxBar ? kMaxBar : nBar, f.dPercent);
    }
    // strDone is not in the list: it stays to the last and is the part that resize cuts.
    std::string* const dropOrder[] = {&parts.strRate, &parts.strLeft, &parts.strTotal, &parts.strPercent};
    for (std::string* pPart : dropOrder) {
        if (static_cast<int>(strLine.size()) <= nRoom)
            break;
        pPart->clear();
        strLine = Join(parts, 0, f.dPercent);
    }
    if (static_cast<int>(strLine.size()) > nRoom)
        strLine.resize(static_cast<std::size_t>(nRoom));
    return strLine;
}
