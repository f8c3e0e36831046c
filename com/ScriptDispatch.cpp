#include "ScriptDispatch.h"

#include <climits>
#include <new>
#include <vector>

namespace {

// What an integer temporary holds until the method writes it: no reply code
// or argument-check code is this, so a method that leaves its out-integer
// alone (Connect when already connected, Abort) leaves the script's alone.
constexpr INT kUnwritten = INT_MIN;

// The out-values the bridge can hold in a temporary of the declared type.
enum class EOutKind { None, Int, Unsigned, Bstr, Double, Date, Dispatch };

EOutKind OutKindOf(const ELEMDESC& param)
{
    if (param.tdesc.vt != VT_PTR || !param.tdesc.lptdesc)
        return EOutKind::None;
    const WORD wFlags = param.paramdesc.wParamFlags;
    if ((wFlags & PARAMFLAG_FIN) && !(wFlags & PARAMFLAG_FOUT))
        return EOutKind::None;  // a pointer read by the method: nothing comes back
    switch (param.tdesc.lptdesc->vt) {
    case VT_INT:
    case VT_I4: return EOutKind::Int;
    case VT_UINT:
    case VT_UI4: return EOutKind::Unsigned;
    case VT_BSTR: return EOutKind::Bstr;
    case VT_R8: return EOutKind::Double;
    case VT_DATE: return EOutKind::Date;
    case VT_DISPATCH: return EOutKind::Dispatch;
    default: return EOutKind::None;  // a record stays for early-bound callers
    }
}

// The by-reference type of a temporary. int and unsigned are 32-bit on every
// Windows; some type-information implementations want them named VT_I4 and
// VT_UI4, others by the declared VT_INT and VT_UINT (bDeclared).
VARTYPE ByRefTypeOf(EOutKind kind, bool bDeclared)
{
    switch (kind) {
    case EOutKind::Int: return VT_BYREF | (bDeclared ? VT_INT : VT_I4);
    case EOutKind::Unsigned: return VT_BYREF | (bDeclared ? VT_UINT : VT_UI4);
    case EOutKind::Double: return VT_BYREF | VT_R8;
    case EOutKind::Date: return VT_BYREF | VT_DATE;
    case EOutKind::Dispatch: return VT_BYREF | VT_DISPATCH;
    default: return VT_BYREF | VT_BSTR;
    }
}

// True when vt names a 32-bit integer of the kind by reference, by either name.
bool IsByRefIntegerOf(EOutKind kind, VARTYPE vt)
{
    return (kind == EOutKind::Int || kind == EOutKind::Unsigned) &&
           (vt == ByRefTypeOf(kind, false) || vt == ByRefTypeOf(kind, true));
}

// An integer argument by reference whose type name may be changed for the retry.
struct SNamedArg {
    VARIANTARG* pArg;
    EOutKind kind;
};

// One argument passed through a temporary, and the caller's Variant it goes back to.
struct SOutSlot {
    VARIANT* pCaller;
    VARIANTARG* pArg;  // the temporary's place among the arguments
    EOutKind kind;
    INT nValue = kUnwritten;
    UINT uValue = 0;
    BSTR bstrValue = nullptr;
    double dValue = 0;  // a double or a DATE
    IDispatch* pDispatch = nullptr;
};

void StoreBack(SOutSlot& slot, bool bSucceeded)
{
    VARIANT* pv = slot.pCaller;
    switch (slot.kind) {
    case EOutKind::Int:
        if (slot.nValue == kUnwritten)
            break;
        VariantClear(pv);
        pv->vt = VT_I4;
        pv->lVal = slot.nValue;
        break;
    case EOutKind::Unsigned:
        // Script hosts handle VT_UI4 badly; a size of 2 to 4 GiB must not turn negative.
        VariantClear(pv);
        if (slot.uValue <= 0x7FFFFFFFu) {
            pv->vt = VT_I4;
            pv->lVal = static_cast<LONG>(slot.uValue);
        } else {
            pv->vt = VT_R8;
            pv->dblVal = static_cast<double>(slot.uValue);
        }
        break;
    case EOutKind::Bstr:
        // A failed method leaves its out-text alone, as it does for early-bound callers.
        if (!slot.bstrValue && !bSucceeded)
            break;
        VariantClear(pv);
        pv->vt = VT_BSTR;
        pv->bstrVal = slot.bstrValue;  // the caller owns it now
        slot.bstrValue = nullptr;
        break;
    case EOutKind::Dispatch:
        // An object comes back whenever the method gave one: a folder run
        // that did not do all it planned still gives its result.
        if (!slot.pDispatch)
            break;
        VariantClear(pv);
        pv->vt = VT_DISPATCH;
        pv->pdispVal = slot.pDispatch;  // the caller owns it now
        slot.pDispatch = nullptr;
        break;
    case EOutKind::Double:
    case EOutKind::Date:
        // Sizes and times are written only on success, as for early-bound callers.
        if (!bSucceeded)
            break;
        VariantClear(pv);
        pv->vt = slot.kind == EOutKind::Double ? VT_R8 : VT_DATE;
        if (slot.kind == EOutKind::Double)
            pv->dblVal = slot.dValue;
        else
            pv->date = slot.dValue;
        break;
    default: break;
    }
}

// The out-parameters of the method dispIdMember that came as Variants by
// reference, with their arguments in args turned into temporaries; and in
// named every integer argument by reference, temporaries included.
bool PrepareSlots(ITypeInfo* pTypeInfo, DISPID dispIdMember, WORD wFlags, std::vector<VARIANTARG>& args,
                  std::vector<SOutSlot>& slots, std::vector<SNamedArg>& named)
{
    TYPEATTR* pAttr = nullptr;
    if (FAILED(pTypeInfo->GetTypeAttr(&pAttr)))
        return false;
    const UINT cFuncs = pAttr->cFuncs;
    pTypeInfo->ReleaseTypeAttr(pAttr);
    for (UINT i = 0; i < cFuncs; ++i) {
        FUNCDESC* pFunc = nullptr;
        if (FAILED(pTypeInfo->GetFuncDesc(i, &pFunc)))
            continue;
        // A property's get and put share their identifier; the call's flags tell them apart.
        if (pFunc->memid == dispIdMember && (pFunc->invkind & wFlags) &&
            static_cast<std::size_t>(pFunc->cParams) == args.size()) {
            slots.reserve(args.size());  // the temporaries must not move once pointed at
            for (std::size_t j = 0; j < args.size(); ++j) {
                VARIANTARG& arg = args[args.size() - 1 - j];  // arguments come last first
                const EOutKind kind = OutKindOf(pFunc->lprgelemdescParam[j]);
                if (IsByRefIntegerOf(kind, arg.vt)) {
                    named.push_back(SNamedArg{&arg, kind});  // the caller's own storage
                    continue;
                }
                if (kind == EOutKind::None || arg.vt != (VT_BYREF | VT_VARIANT) || !arg.pvarVal)
                    continue;
                slots.push_back(SOutSlot{arg.pvarVal, &arg, kind});
                SOutSlot& slot = slots.back();
                arg.vt = ByRefTypeOf(kind, false);
                arg.byref = kind == EOutKind::Int        ? static_cast<void*>(&slot.nValue)
                            : kind == EOutKind::Unsigned ? static_cast<void*>(&slot.uValue)
                            : kind == EOutKind::Bstr     ? static_cast<void*>(&slot.bstrValue)
                            : kind == EOutKind::Dispatch ? static_cast<void*>(&slot.pDispatch)
                                                         : static_cast<void*>(&slot.dValue);
                if (kind == EOutKind::Int || kind == EOutKind::Unsigned)
                    named.push_back(SNamedArg{&arg, kind});
            }
        }
        pTypeInfo->ReleaseFuncDesc(pFunc);
    }
    return true;
}

// Names every integer argument by reference alike: by the declared names or by VT_I4/VT_UI4.
void NameIntegers(const std::vector<SNamedArg>& named, bool bDeclared)
{
    for (const SNamedArg& a : named)
        a.pArg->vt = ByRefTypeOf(a.kind, bDeclared);
}

}  // namespace

HRESULT InvokeForScripts(ITypeInfo* pTypeInfo, ITypeInfo* pVtableInfo, void* pThis, DISPID dispIdMember,
                         WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                         UINT* puArgErr)
{
    // Named arguments and calls without arguments go through unchanged.
    if (!pDispParams || pDispParams->cNamedArgs != 0 || pDispParams->cArgs == 0 || !pDispParams->rgvarg)
        return pVtableInfo->Invoke(pThis, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    try {
        std::vector<VARIANTARG> args(pDispParams->rgvarg, pDispParams->rgvarg + pDispParams->cArgs);
        std::vector<SOutSlot> slots;
        std::vector<SNamedArg> named;
        if (!PrepareSlots(pTypeInfo, dispIdMember, wFlags, args, slots, named) || (slots.empty() && named.empty()))
            return pVtableInfo->Invoke(pThis, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
        // First as the caller named its integers (VT_I4/VT_UI4 unless it used
        // a declared name), Variants' temporaries alike.
        bool bDeclared = false;
        for (const SNamedArg& a : named)
            bDeclared = bDeclared || a.pArg->vt == ByRefTypeOf(a.kind, true);
        NameIntegers(named, bDeclared);
        DISPPARAMS params = *pDispParams;
        params.rgvarg = args.data();
        HRESULT hr = pVtableInfo->Invoke(pThis, dispIdMember, wFlags, &params, pVarResult, pExcepInfo, puArgErr);
        if (hr == DISP_E_TYPEMISMATCH && !named.empty()) {
            // Refused before the method ran: once more with the other names, over the same storage.
            NameIntegers(named, !bDeclared);
            hr = pVtableInfo->Invoke(pThis, dispIdMember, wFlags, &params, pVarResult, pExcepInfo, puArgErr);
        }
        for (SOutSlot& slot : slots)
            StoreBack(slot, SUCCEEDED(hr));
        for (SOutSlot& slot : slots) {
            SysFreeString(slot.bstrValue);  // only what was not handed over
            if (slot.pDispatch)
                slot.pDispatch->Release();
        }
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
