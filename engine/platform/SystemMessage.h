// Windows only, inside engine/platform/: the system's message for an error
// code (a Win32 or Winsock code, an HRESULT, a SECURITY_STATUS), one line
// in UTF-8 without its full stop; "" for 0, "system error N" for a code the
// system has no message for. win32.cpp defines it.
#pragma once

#include <string>

namespace plat {

std::string SystemMessage(unsigned long dwCode);

}  // namespace plat
