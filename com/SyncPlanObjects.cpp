/*
 * Presents a folder synchronisation job to COM and script callers as a plan object and its item
 * objects. The plan shares the job through its holder, and its properties read it under the
 * holder's critical section on each call, so they follow changes made to the job. Items are copies
 * taken at the moment of asking and stay as they were. Late-bound calls to either kind of object
 * pass through CDualDispatch to InvokeForScripts, while Apply is handed to the client object,
 * which the plan keeps alive.
 */
#include "SyncPlanObjects.h"

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "Bstr.h"
#include "FtpClient.h"
#include "ModuleLock.h"
#include "OleDate.h"
#include "ScriptDispatch.h"
#include "SnapshotEnum.h"
#include "TypeInfo.h"

namespace {

using ftpsync::ESyncAction;
using ftpsync::ESyncReason;
using ftpsync::ETimePrecision;

// IDispatch over a dual interface's type information, for an object that
// implements it as TInterface.
template <class TInterface>
class CDualDispatch : public TInterface {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override
    {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo)
            return E_POINTER;
        *ppTInfo = nullptr;
        // The object has a single type information, so only index 0 is valid; *ppTInfo is already
        // null for the other case.
        return iTInfo != 0 ? DISP_E_BADINDEX : GetFtpInterfaceTypeInfo(m_iid, false, ppTInfo);
    }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override
    {
        CRef<ITypeInfo> typeInfo;
        const HRESULT hr = GetFtpInterfaceTypeInfo(m_iid, false, typeInfo.Receive());
        return FAILED(hr) ? hr : typeInfo->GetIDsOfNames(rgszNames, cNames, rgDispId);
    }
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                        EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        // The first information supplies the identifiers and parameter types, the second the
        // vtable to call through. The pointer passed along must be the TInterface one, because
        // that is the vtable the second describes.
        CRef<ITypeInfo> typeInfo, vtableInfo;
        HRESULT hr = GetFtpInterfaceTypeInfo(m_iid, false, typeInfo.Receive());
        if (SUCCEEDED(hr))
            hr = GetFtpInterfaceTypeInfo(m_iid, true, vtableInfo.Receive());
        if (FAILED(hr))
            return hr;
        return InvokeForScripts(typeInfo.Get(), vtableInfo.Get(), static_cast<TInterface*>(this), dispIdMember, wFlags,
                                pDispParams, pVarResult, pExcepInfo, puArgErr);
    }

protected:
    explicit CDualDispatch(REFIID riid) : m_iid(riid) {}
    // Has to be virtual: ReleaseThis deletes through this base, and the plan's destructor must run
    // to release its client.
    virtual ~CDualDispatch() = default;

    // IUnknown for IUnknown, IDispatch and the interface itself.
    HRESULT QueryThis(REFIID riid, void** ppv)
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, m_iid)) {
            // TInterface is a template parameter, so its members are found only through this->.
            this->AddRef();
            *ppv = static_cast<TInterface*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRefThis() { return ++m_cRef; }
    ULONG ReleaseThis()
    {
        // The new count is kept in a local because m_cRef no longer exists once the object has
        // deleted itself. Reading m_cRef again could also pick up another thread's change.
        const ULONG cRef = --m_cRef;
        if (cRef == 0)
            delete this;
        return cRef;
    }

private:
    // Declared first and so destroyed last of the members: the module stays locked while the
    // others are torn down.
    CModuleLock m_moduleLock;
    const IID m_iid;
    // Starts at 1, the creator's own reference. NewItem and CreateSyncPlanObject pass that one on
    // to their caller without a further AddRef.
    std::atomic<ULONG> m_cRef{1};
};

// Job times are whole seconds since 1970, hence the factor 1000: 86400 becomes 86400000 ms and the
// DATE 25570 (1970-01-02). An unknown time gives DATE 0, which reads as 1899-12-30, so callers
// must take 0 as no time.
DATE DateOf(std::int64_t llSeconds, ETimePrecision e)
{
    return e == ETimePrecision::None ? 0 : oledate::FromUnixMs(llSeconds * 1000);
}

// One item as it was when asked for.
class CFtpSyncItem final : public CDualDispatch<IFtpSyncItem> {
public:
    CFtpSyncItem(const ftpsync::SSyncItem& item, const ftpsync::SItemOutcome& outcome)
        : CDualDispatch(IID_IFtpSyncItem), m_item(item), m_outcome(outcome)
    {
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryThis(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefThis(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseThis(); }

    STDMETHODIMP get_Path(BSTR* pbstrPath) override
    {
        // The path is held as narrow text in the local path code page. A null BSTR from the
        // conversion is reported as lack of memory.
        if (!pbstrPath)
            return E_POINTER;
        *pbstrPath = NarrowToBstr(m_item.strPath.c_str(), plat::ECodePage::LocalPath);
        return *pbstrPath ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP get_IsFolder(VARIANT_BOOL* pbFolder) override
    {
        return Out(pbFolder, m_item.bFolder ? VARIANT_TRUE : VARIANT_FALSE);
    }
    STDMETHODIMP get_Action(LONG* pnAction) override { return Out(pnAction, ActionOf(m_item)); }
    STDMETHODIMP get_Reason(LONG* pnReason) override { return Out(pnReason, ReasonOf(m_item)); }
    STDMETHODIMP get_SourceSize(double* pdSize) override
    {
        // A double carries sizes beyond 32 bits to script callers and is exact up to 2^53 bytes.
        return Out(pdSize, static_cast<double>(m_item.qwSourceSize));
    }
    STDMETHODIMP get_TargetSize(double* pdSize) override
    {
        return Out(pdSize, static_cast<double>(m_item.qwTargetSize));
    }
    STDMETHODIMP get_SourceTime(DATE* pdtTime) override
    {
        return Out(pdtTime, DateOf(m_item.llSourceTime, m_item.eSourceTime));
    }
    STDMETHODIMP get_TargetTime(DATE* pdtTime) override
    {
        return Out(pdtTime, DateOf(m_item.llTargetTime, m_item.eTargetTime));
    }
    // The HRESULT keeps its bits as a signed number, so failures are negative: E_FAIL (0x80004005)
    // reads as -2147467259.
    STDMETHODIMP get_Result(LONG* phrResult) override { return Out(phrResult, static_cast<LONG>(m_outcome.hr)); }
    STDMETHODIMP get_ReplyCode(LONG* pnReplyCode) override { return Out(pnReplyCode, static_cast<LONG>(m_outcome.nReply)); }

private:
    template <class T, class V>
    static HRESULT Out(T* p, V v)
    {
        if (!p)
            return E_POINTER;
        *p = static_cast<T>(v);
        return S_OK;
    }

    const ftpsync::SSyncItem m_item;
    const ftpsync::SItemOutcome m_outcome;
};

// The caller holds the holder's critical section and has checked nIndex. vOutcomes runs parallel
// to vItems, so the same index must be valid in both. On failure *ppItem is not written.
HRESULT NewItem(const ftpsync::SSyncJob& job, std::size_t nIndex, IDispatch** ppItem)
{
    auto* pItem = new (std::nothrow) CFtpSyncItem(job.plan.vItems[nIndex], job.vOutcomes[nIndex]);
    if (!pItem)
        return E_OUTOFMEMORY;
    *ppItem = pItem;
    return S_OK;
}

// The collection scripts see: countable, indexed from 0 and usable in For Each. It holds one
// reference to the client and a share of the job, so both last at least as long as the plan
// object.
class CFtpSyncPlan final : public CDualDispatch<IFtpSyncPlan> {
public:
    CFtpSyncPlan(CFtpClient* pClient, IUnknown* pClientUnknown, std::shared_ptr<SSyncJobHolder> holder)
        : CDualDispatch(IID_IFtpSyncPlan), m_pClient(pClient), m_pClientUnknown(pClientUnknown),
          m_holder(std::move(holder))
    {
        m_pClientUnknown->AddRef();
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryThis(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefThis(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseThis(); }

    STDMETHODIMP get__NewEnum(IUnknown** ppEnum) override
    {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = nullptr;
        return Guarded([&] {
            // Held over the whole loop, so that all items of one enumeration come from the same
            // state of the job.
            plat::CScopedLock lock(m_holder->cs);
            const ftpsync::SSyncJob& job = m_holder->job;
            std::vector<VARIANT> items;
            // With the space reserved, push_back below cannot fail for lack of memory and lose an
            // item just created.
            items.reserve(job.plan.vItems.size());
            for (std::size_t i = 0; i < job.plan.vItems.size(); ++i) {
                VARIANT v;
                VariantInit(&v);
                const HRESULT hr = NewItem(job, i, &v.pdispVal);
                if (FAILED(hr)) {
                    // Each Variant made so far owns its item's only reference; clearing it
                    // releases the item.
                    for (VARIANT& made : items)
                        VariantClear(&made);
                    return hr;
                }
                // Set only once the item exists, so a Variant marked VT_DISPATCH has a valid
                // pointer, as the enumerator's AddRef and Release calls require.
                v.vt = VT_DISPATCH;
                items.push_back(v);
            }
            IEnumVARIANT* pEnum = nullptr;
            // Create takes over the items' references and releases them itself if it fails, so
            // they must not be cleared here. pEnum then stays null, and so does *ppEnum.
            const HRESULT hr = CSnapshotEnum<IEnumVARIANT, VARIANT>::Create(IID_IEnumVARIANT, std::move(items), 0, &pEnum);
            *ppEnum = pEnum;
            return hr;
        });
    }
    STDMETHODIMP get_Item(LONG nIndex, IDispatch** ppItem) override
    {
        if (!ppItem)
            return E_POINTER;
        *ppItem = nullptr;
        plat::CScopedLock lock(m_holder->cs);
        // With 3 items, 0 to 2 are accepted, while -1 and 3 give E_INVALIDARG and a null *ppItem.
        if (nIndex < 0 || static_cast<std::size_t>(nIndex) >= m_holder->job.plan.vItems.size())
            return E_INVALIDARG;
        return NewItem(m_holder->job, static_cast<std::size_t>(nIndex), ppItem);
    }
    STDMETHODIMP get_Count(LONG* pnCount) override { return Total(pnCount, &SSyncTotals::nCount); }
    STDMETHODIMP get_Transfers(LONG* pnTransfers) override { return Total(pnTransfers, &SSyncTotals::nTransfers); }
    STDMETHODIMP get_Deletes(LONG* pnDeletes) override { return Total(pnDeletes, &SSyncTotals::nDeletes); }
    STDMETHODIMP get_Failed(LONG* pnFailed) override { return Total(pnFailed, &SSyncTotals::nFailed); }
    STDMETHODIMP get_Bytes(double* pdBytes) override
    {
        if (!pdBytes)
            return E_POINTER;
        plat::CScopedLock lock(m_holder->cs);
        *pdBytes = TotalsOf(m_holder->job).dBytes;
        return S_OK;
    }
    STDMETHODIMP Apply(int* pnRes) override
    {
        if (!pnRes)
            return E_POINTER;
        // The critical section is not entered here; the client gets the holder itself, with the
        // section and the job together.
        return m_pClient->ApplySyncPlan(*m_holder, pnRes);
    }

private:
    ~CFtpSyncPlan() override { m_pClientUnknown->Release(); }

    // Works out all totals afresh and picks one through the member pointer. Each property read
    // takes the lock separately, so two reads in a row may show different states of the job if it
    // changes in between.
    HRESULT Total(LONG* pn, long SSyncTotals::*pMember)
    {
        if (!pn)
            return E_POINTER;
        plat::CScopedLock lock(m_holder->cs);
        *pn = TotalsOf(m_holder->job).*pMember;
        return S_OK;
    }

    // Not counted: it is valid only through the reference held by m_pClientUnknown, which
    // therefore must belong to the same client object.
    CFtpClient* const m_pClient;
    IUnknown* const m_pClientUnknown;  // keeps the client for Apply
    const std::shared_ptr<SSyncJobHolder> m_holder;
};

}  // namespace

long ActionOf(const ftpsync::SSyncItem& item)
{
    // An item left undecided was not carried out: a skip, with its failure in Result.
    return item.eAction == ESyncAction::Undecided ? static_cast<long>(ESyncAction::Skip)
                                                   : static_cast<long>(item.eAction);
}

long ReasonOf(const ftpsync::SSyncItem& item)
{
    // The two reasons that stand for a comparison still needing more data are shown as Newer and
    // Checksum. The rest pass through by value, so renumbering ESyncReason would change what
    // callers receive.
    switch (item.eReason) {
    case ESyncReason::NeedsExactTime: return static_cast<long>(ESyncReason::Newer);
    case ESyncReason::NeedsChecksum: return static_cast<long>(ESyncReason::Checksum);
    default: return static_cast<long>(item.eReason);
    }
}

SSyncTotals TotalsOf(const ftpsync::SSyncJob& job)
{
    SSyncTotals totals;
    totals.nCount = static_cast<long>(job.plan.vItems.size());
    // Before the job is applied there are no results to count, so the plan's own counters serve as
    // a forecast. Undecided items count as failed: 1 failed and 2 undecided give nFailed 3.
    if (!job.bApplied) {
        totals.nTransfers = static_cast<long>(job.plan.nTransfers);
        totals.nDeletes = static_cast<long>(job.plan.nDeletes);
        totals.dBytes = static_cast<double>(job.plan.qwBytes);
        totals.nFailed = static_cast<long>(job.plan.nFailed + job.plan.nUndecided);
        return totals;
    }
    // Once applied, the totals tell what was really done. A failed item counts only as failed, and
    // its bytes are left out: of two transfers of 100 and 50 bytes where the second failed,
    // nTransfers is 1, dBytes 100 and nFailed 1. Items that succeeded with another action, such as
    // a skip, appear in nCount alone.
    for (std::size_t i = 0; i < job.plan.vItems.size(); ++i) {
        const ftpsync::SSyncItem& item = job.plan.vItems[i];
        const HRESULT hr = job.vOutcomes[i].hr;
        if (hr < 0)
            ++totals.nFailed;
        else if (item.eAction == ESyncAction::Transfer) {
            ++totals.nTransfers;
            totals.dBytes += static_cast<double>(item.qwSourceSize);
        } else if (item.eAction == ESyncAction::Delete)
            ++totals.nDeletes;
    }
    return totals;
}

// On success the caller owns the one reference in *ppPlan; on failure *ppPlan is not written.
// pClientUnknown must not be null, as the constructor calls AddRef on it at once.
HRESULT CreateSyncPlanObject(CFtpClient* pClient, IUnknown* pClientUnknown, std::shared_ptr<SSyncJobHolder> holder,
                             IDispatch** ppPlan)
{
    auto* pPlan = new (std::nothrow) CFtpSyncPlan(pClient, pClientUnknown, std::move(holder));
    if (!pPlan)
        return E_OUTOFMEMORY;
    *ppPlan = pPlan;
    return S_OK;
}
