// Byte counts and rates as people read them: "512 B", "3.4 MiB", "12.0 MiB/s".
#pragma once

#include <string>

std::string ByteAmount(double dBytes);
std::string ByteRate(double dBytes, double dSeconds);  // empty when no time has passed
