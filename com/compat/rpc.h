// Native builds only: what the widl-generated identifier file takes from rpc.h.
#pragma once

#include "windows.h"
