#include "DispatchTestUtil.h"

HRESULT DispatchIdOfName(IDispatch* pDispatch, const char* pszName, DISPID* pDispId)
{
    CBstr name = MakeBstr(pszName);
    LPOLESTR apszNames[] = {name.Get()};
    return pDispatch->GetIDsOfNames(IID_NULL, apszNames, 1, LOCALE_USER_DEFAULT, pDispId);
}

HRESULT DispatchCall(IDispatch* pDispatch, const char* pszName, std::vector<VARIANT> args, HRESULT* phrMethod)
{
    DISPID dispid = DISPID_UNKNOWN;
    HRESULT hr = DispatchIdOfName(pDispatch, pszName, &dispid);
    if (FAILED(hr))
        return hr;
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep = {};
    UINT nArgErr = 0;
    hr = pDispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &excep,
                           &nArgErr);
    if (phrMethod)
        *phrMethod = hr == DISP_E_EXCEPTION ? excep.scode : hr;
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    VariantClear(&result);
    return hr;
}

HRESULT DispatchGet(IDispatch* pDispatch, const char* pszName, VARIANT* pResult)
{
    DISPID dispid = DISPID_UNKNOWN;
    HRESULT hr = DispatchIdOfName(pDispatch, pszName, &dispid);
    if (FAILED(hr))
        return hr;
    DISPPARAMS params = {};
    VariantInit(pResult);
    return pDispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &params, pResult, nullptr,
                             nullptr);
}

HRESULT DispatchPut(IDispatch* pDispatch, const char* pszName, VARIANT value)
{
    DISPID dispid = DISPID_UNKNOWN;
    HRESULT hr = DispatchIdOfName(pDispatch, pszName, &dispid);
    if (FAILED(hr))
        return hr;
    DISPID dispidPut = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&value, &dispidPut, 1, 1};
    return pDispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                             nullptr);
}

VARIANT VarIn(BSTR bstr)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = bstr;
    return v;
}

VARIANT VarOut(int* pn)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4 | VT_BYREF;
    V_I4REF(&v) = reinterpret_cast<LONG*>(pn);
    return v;
}

VARIANT VarOut(BSTR* pbstr)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR | VT_BYREF;
    V_BSTRREF(&v) = pbstr;
    return v;
}

VARIANT VarRef(VARIANT* pv)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&v) = pv;
    return v;
}
