// IDispatch::Invoke as late-bound callers need it. A script host passes every
// variable by reference as a Variant (VT_BYREF | VT_VARIANT), which the type
// information's own Invoke refuses for an out-parameter declared as int*,
// unsigned*, BSTR*, double*, DATE* or IDispatch**. Such arguments get a temporary of the declared type,
// whose value goes back into the caller's Variant after the call.
// An int* or unsigned* comes by reference as VT_I4/VT_UI4 (Visual Basic,
// .NET) or by the declared VT_INT/VT_UINT (callers that build their arguments
// from the type information); type-information implementations accept one
// name or the other, so a call refused with DISP_E_TYPEMISMATCH is made once
// more with the other name over the same storage.
//
// pTypeInfo describes the members (their dispatch identifiers and
// parameters); pVtableInfo is the information whose Invoke calls them on
// pThis, the interface pointer it describes (the same one, or a dual
// interface's vtable side).
#pragma once

#include "FtpClientInterfaces.h"

HRESULT InvokeForScripts(ITypeInfo* pTypeInfo, ITypeInfo* pVtableInfo, void* pThis, DISPID dispIdMember,
                         WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                         UINT* puArgErr);
