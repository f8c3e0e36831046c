// Automation dates (DATE: days since 1899-12-30, the fraction the time of
// day; before that day the integer part counts back while the fraction
// still counts forward) to and from the engine's times, milliseconds since
// 1970-01-01 00:00 UTC. Pure arithmetic, no time zones: both sides are UTC.
#pragma once

#include <cstdint>

#include "FtpClientInterfaces.h"

namespace oledate {

DATE FromUnixMs(std::int64_t llMs);
// False for a DATE that is not a number or lies outside the years 100..9999.
bool ToUnixMs(DATE dt, std::int64_t* pllMs);

}  // namespace oledate
