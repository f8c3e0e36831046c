// Native builds only: the OLE declarations the widl-generated header includes.
#pragma once

#include "oaidl.h"
#include "oleauto.h"
