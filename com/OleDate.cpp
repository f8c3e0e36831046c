#include "OleDate.h"

#include <cmath>

namespace oledate {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int64_t kDaysFrom1899To1970 = 25569;
constexpr double kFirstDate = -657434.0;        // 100-01-01
constexpr double kLastDate = 2958466.0;         // 10000-01-01, excluded

}  // namespace

DATE FromUnixMs(std::int64_t llMs)
{
    std::int64_t llDays = llMs / kMsPerDay, llRest = llMs % kMsPerDay;
    if (llRest < 0) {
        llRest += kMsPerDay;
        --llDays;
    }
    const double dDays = static_cast<double>(llDays + kDaysFrom1899To1970);
    const double dFraction = static_cast<double>(llRest) / static_cast<double>(kMsPerDay);
    return dDays >= 0 ? dDays + dFraction : dDays - dFraction;
}

bool ToUnixMs(DATE dt, std::int64_t* pllMs)
{
    if (!(dt >= kFirstDate && dt < kLastDate))
        return false;
    const double dWhole = std::trunc(dt);
    const double dFraction = std::fabs(dt - dWhole);
    std::int64_t llMsOfDay = static_cast<std::int64_t>(std::llround(dFraction * static_cast<double>(kMsPerDay)));
    std::int64_t llDays = static_cast<std::int64_t>(dWhole) - kDaysFrom1899To1970;
    if (llMsOfDay >= kMsPerDay) {  // rounded up to the next midnight
        llMsOfDay -= kMsPerDay;
        ++llDays;
    }
    *pllMs = llDays * kMsPerDay + llMsOfDay;
    return true;
}

}  // namespace oledate
