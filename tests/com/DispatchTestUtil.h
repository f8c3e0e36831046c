// Windows only: late binding as the tests do it, by name through IDispatch,
// with arguments in Variants.
#pragma once

#include <vector>

#include "ComTestUtil.h"

HRESULT DispatchIdOfName(IDispatch* pDispatch, const char* pszName, DISPID* pDispId);
// Calls a method by name with its arguments in parameter order (DISPPARAMS
// holds them last first). A method that fails comes back as DISP_E_EXCEPTION,
// with its own result in *phrMethod.
HRESULT DispatchCall(IDispatch* pDispatch, const char* pszName, std::vector<VARIANT> args,
                     HRESULT* phrMethod = nullptr);

// A property by name: its value (the caller clears it), or a new one.
HRESULT DispatchGet(IDispatch* pDispatch, const char* pszName, VARIANT* pResult);
HRESULT DispatchPut(IDispatch* pDispatch, const char* pszName, VARIANT value);

// Arguments: a BSTR by value; an int, a BSTR or a Variant by reference.
VARIANT VarIn(BSTR bstr);
VARIANT VarOut(int* pn);
VARIANT VarOut(BSTR* pbstr);
VARIANT VarRef(VARIANT* pv);
