#include "TimeText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int64_t kDaysFrom1601To1970 = 134774;
constexpr std::int64_t kDaysFrom1899To1970 = 25569;

struct SCivil {
    std::int64_t nYear;
    int nMonth, nDay, nHour, nMinute, nSecond, nMs;
};

std::int64_t DaysFromCivil(std::int64_t y, int m, int d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Milliseconds since 1970-01-01 as a civil date and time.
SCivil CivilFromMs(std::int64_t llMs)
{
    std::int64_t nDays = llMs / kMsPerDay, nMsOfDay = llMs % kMsPerDay;
    if (nMsOfDay < 0) {
        nMsOfDay += kMsPerDay;
        --nDays;
    }
    const std::int64_t z = nDays + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    SCivil c;
    c.nDay = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.nMonth = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.nYear = yoe + era * 400 + (c.nMonth <= 2 ? 1 : 0);
    c.nHour = static_cast<int>(nMsOfDay / 3600000);
    c.nMinute = static_cast<int>(nMsOfDay / 60000 % 60);
    c.nSecond = static_cast<int>(nMsOfDay / 1000 % 60);
    c.nMs = static_cast<int>(nMsOfDay % 1000);
    return c;
}

// A DATE counts days from 1899-12-30; before it the fraction still counts forward.
std::int64_t MsFromDate(DATE dt)
{
    const double dWhole = std::trunc(dt);
    std::int64_t nMsOfDay = static_cast<std::int64_t>(std::llround(std::fabs(dt - dWhole) * kMsPerDay));
    std::int64_t nDays = static_cast<std::int64_t>(dWhole) - kDaysFrom1899To1970;
    if (nMsOfDay >= kMsPerDay) {
        nMsOfDay -= kMsPerDay;
        ++nDays;
    }
    return nDays * kMsPerDay + nMsOfDay;
}

DATE DateFromMs(std::int64_t llMs)
{
    std::int64_t nDays = llMs / kMsPerDay, nMsOfDay = llMs % kMsPerDay;
    if (nMsOfDay < 0) {
        nMsOfDay += kMsPerDay;
        --nDays;
    }
    const double dDays = static_cast<double>(nDays + kDaysFrom1899To1970);
    const double dFraction = static_cast<double>(nMsOfDay) / kMsPerDay;
    return dDays >= 0 ? dDays + dFraction : dDays - dFraction;
}

std::string DateAndTime(const SCivil& c, char cBetween, bool bAlwaysSeconds)
{
    char sz[48];
    int n = std::snprintf(sz, sizeof sz, "%04lld-%02d-%02d%c%02d:%02d", static_cast<long long>(c.nYear), c.nMonth, c.nDay,
                          cBetween, c.nHour, c.nMinute);
    if (bAlwaysSeconds || c.nSecond != 0 || c.nMs != 0)
        n += std::snprintf(sz + n, sizeof sz - n, ":%02d", c.nSecond);
    if (c.nMs != 0)
        std::snprintf(sz + n, sizeof sz - n, ".%03d", c.nMs);
    return sz;
}

}  // namespace

std::string FileTimeText(const FILETIME& ft)
{
    const std::uint64_t qwTicks = (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    if (qwTicks == 0)
        return "-";  // what the enumeration leaves for a date it cannot read
    const std::int64_t llMs = static_cast<std::int64_t>(qwTicks / 10000) - kDaysFrom1601To1970 * kMsPerDay;
    return DateAndTime(CivilFromMs(llMs), ' ', false);
}

std::string IsoUtcText(DATE dt)
{
    return DateAndTime(CivilFromMs(MsFromDate(dt)), 'T', true) + "Z";
}

bool ParseIsoUtc(const std::string& strText, DATE* pdt)
{
    int nYear = 0, nMonth = 0, nDay = 0, nHour = 0, nMinute = 0, nSecond = 0, nUsed = 0;
    if (std::sscanf(strText.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &nYear, &nMonth, &nDay, &nHour, &nMinute, &nSecond,
                    &nUsed) != 6 || nUsed != 19)
        return false;
    int nMs = 0;
    std::size_t i = 19;
    if (i < strText.size() && strText[i] == '.') {
        int nDigits = 0;
        for (++i; i < strText.size() && strText[i] >= '0' && strText[i] <= '9'; ++i, ++nDigits)
            if (nDigits < 3)
                nMs = nMs * 10 + (strText[i] - '0');
        if (nDigits == 0)
            return false;
        for (; nDigits < 3; ++nDigits)
            nMs *= 10;
    }
    if (strText.substr(i) != "Z")
        return false;
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool bLeap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
    if (nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > kDays[nMonth - 1] || (nMonth == 2 && nDay == 29 && !bLeap) ||
        nHour > 23 || nMinute > 59 || nSecond > 59)
        return false;
    const std::int64_t llMs = ((DaysFromCivil(nYear, nMonth, nDay) * 24 + nHour) * 60 + nMinute) * 60000 +
                              nSecond * 1000 + nMs;
    *pdt = DateFromMs(llMs);
    return true;
}
