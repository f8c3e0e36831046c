// Windows only: the type library this build made, loaded from its file and
// registered in the test prefix, as the module's registration will do.
#pragma once

#include <string>

#include "ComTestUtil.h"

// The built library, registered; fails the test when it cannot be.
CRef<ITypeLib> RegisteredTypeLib();

// The ASCII text of a BSTR (anything else as ?), for comparisons with narrow literals.
std::string Ascii(BSTR bstr);
