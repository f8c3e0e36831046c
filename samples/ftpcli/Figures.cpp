#include "Figures.h"

#include <cstdio>

std::string ByteAmount(double dBytes)
{
    const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int nUnit = 0;
    while (dBytes >= 1024 && nUnit < 4) {
        dBytes /= 1024;
        ++nUnit;
    }
    char sz[32];
    std::snprintf(sz, sizeof sz, nUnit == 0 ? "%.0f %s" : "%.1f %s", dBytes, units[nUnit]);
    return sz;
}

std::string ByteRate(double dBytes, double dSeconds)
{
    return dSeconds > 0 ? ByteAmount(dBytes / dSeconds) + "/s" : std::string();
}
