// Stand-in for the system header: see FakeSspi.h.
#pragma once
#include "FakeSspi.h"
