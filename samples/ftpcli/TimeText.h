// Times as ftpcli shows and reads them, all in UTC: a FILETIME of the
// enumeration as "YYYY-MM-DD HH:MM" (":SS" and ".fff" where the time has
// them), and a DATE as ISO 8601, "2026-12-25T10:30:00Z" (".fff" before the
// Z where it has milliseconds), which touch also reads.
#pragma once

#include <string>

#include "ComSupport.h"

std::string FileTimeText(const FILETIME& ft);
std::string IsoUtcText(DATE dt);
// False for text of any other form or a time that does not exist.
bool ParseIsoUtc(const std::string& strText, DATE* pdt);
