// The Windows builds' fake server speaks no TLS.
#include "FakeTls.h"

bool CFakeTls::Available() { return false; }
std::string CFakeTls::Pin() { return std::string(); }
std::unique_ptr<CFakeTls> CFakeTls::Accept(FTPSOCKET, unsigned, bool, bool) { return nullptr; }
