// IDispatch::Invoke as script hosts need it. A script host passes every
// variable by reference as a Variant (VT_BYREF | VT_VARIANT), which the type
// information's own Invoke refuses for an out-parameter declared as int*,
// unsigned* or BSTR*. Such arguments get a temporary of the declared type,
// whose value goes back into the caller's Variant after the call.
#pragma once

#include "FtpClientInterfaces.h"

HRESULT InvokeForScripts(ITypeInfo* pTypeInfo, IFtpClient* pThis, DISPID dispIdMember, WORD wFlags,
                         DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr);
