#include "ModuleTestUtil.h"
