// Native builds only: the connection-point result codes live with the
// interfaces in ocidl.h here.
#pragma once

#include "ocidl.h"
