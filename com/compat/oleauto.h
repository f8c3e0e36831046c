// Native builds only: the OLE Automation functions com/ calls. BSTRs have the
// real memory layout, so code that measures or walks them behaves as on
// Windows: a 4-byte length in bytes, the UTF-16 characters, and a 2-byte NUL
// after them; the BSTR points at the first character.
#pragma once

#include "oaidl.h"

BSTR SysAllocString(const OLECHAR* psz);
// Copies nLength characters from pch, or leaves them zeroed when pch is null.
BSTR SysAllocStringLen(const OLECHAR* pch, UINT nLength);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

// No type library is ever registered here: always TYPE_E_LIBNOTREGISTERED.
HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib);

// The calling thread's error object, as COM keeps one per thread: a new one
// to fill in; set (a reference taken, null clears); taken (S_FALSE and null
// when there is none, and the thread has none afterwards).
HRESULT CreateErrorInfo(ICreateErrorInfo** ppCreateErrorInfo);
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* pErrorInfo);
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** ppErrorInfo);
