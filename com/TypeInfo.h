// The type information of FtpClient's objects, which their IDispatch and
// IProvideClassInfo work from.
#pragma once

#include "FtpClientInterfaces.h"

// The registered type library's version; LoadRegTypeLib hands a caller that
// asks for an older minor version of the same major one this one.
constexpr WORD kFtpTypeLibMajor = 1;
constexpr WORD kFtpTypeLibMinor = 2;

// Each loads the information from the registered type library FTPCLIENTLib on
// first use; every object of the process then shares it. On success
// *ppTypeInfo holds a new reference. While the library is not registered the
// lookup's failure is returned, and the next call looks again.
//
// IFtpClient3 as a dispatch interface: every method and property of the
// four interfaces by name, with its dispatch identifier and parameters.
HRESULT GetFtpClientTypeInfo(ITypeInfo** ppTypeInfo);
// IFtpClient3 as a vtable interface, through which ITypeInfo::Invoke calls
// the methods (its own, and those of the interfaces it extends).
HRESULT GetFtpClientVtableInfo(ITypeInfo** ppTypeInfo);
// The FtpClient class: its interfaces and its source of events.
HRESULT GetFtpClientClassInfo(ITypeInfo** ppTypeInfo);

// Another dual interface of the library (the folder plan and its items): its
// dispatch side, or with bVtable its vtable side.
HRESULT GetFtpInterfaceTypeInfo(REFIID riid, bool bVtable, ITypeInfo** ppTypeInfo);

// Drops the shared information. The module calls it when it terminates.
void ReleaseFtpClientTypeInfo();
