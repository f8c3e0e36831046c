// Windows only: the type library this build made, loaded from its file and
// registered in the test prefix, as the module's registration will do; and
// the texts the type-library suites compare their descriptions as.
#pragma once

#include <string>
#include <vector>

#include "ComTestUtil.h"

// The built library, registered; fails the test when it cannot be.
CRef<ITypeLib> RegisteredTypeLib();

// The ASCII text of a BSTR (anything else as ?), for comparisons with narrow literals.
std::string Ascii(BSTR bstr);

// The name (and help string) of a type information.
std::string NameOf(ITypeInfo* pTypeInfo, std::string* pstrHelp = nullptr);
// The type that a reference of pTypeInfo names.
std::string RefName(ITypeInfo* pTypeInfo, HREFTYPE hRef);
// A type as IDL writes it: "BSTR", "int*", "FtpFileAttributes*".
std::string TypeName(ITypeInfo* pTypeInfo, const TYPEDESC& desc);
// "Name([in] BSTR a, [out] int* b)", as the type library describes a method.
std::string Signature(ITypeInfo* pTypeInfo, const FUNCDESC& func);

// One line per member of the type information's own functions, in order:
// "IFtpClient 0x60020000 func Connect([in] BSTR bstrHostName, [out] int* pnRes)"
// (the kind is func, propget, propput or propputref).
std::vector<std::string> DispatchIdLines(ITypeInfo* pTypeInfo);
