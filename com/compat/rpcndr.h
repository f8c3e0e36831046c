// Native builds only: what the widl-generated identifier file takes from rpcndr.h.
#pragma once

#include "windows.h"
