// CSnapshotEnum: an IEnumConnections, IEnumConnectionPoints or IEnumVARIANT
// (of objects) over a copy of the items as they were when it was made, each
// holding its reference. Next hands out new references, which the caller
// releases.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "ComBoundary.h"
#include "ModuleLock.h"

// The counted pointer inside an item.
inline IUnknown* CountedIn(const CONNECTDATA& data) { return data.pUnk; }
inline IUnknown* CountedIn(IConnectionPoint* pPoint) { return pPoint; }
inline IUnknown* CountedIn(const VARIANT& v) { return v.pdispVal; }  // VT_DISPATCH items (For Each)

template <class IEnum, class TItem>
class CSnapshotEnum final : public IEnum {
public:
    // Takes over one reference of every item, and releases them if it fails.
    static HRESULT Create(REFIID riid, std::vector<TItem> items, std::size_t nPos, IEnum** ppEnum)
    {
        auto* pEnum = new (std::nothrow) CSnapshotEnum(riid, std::move(items), nPos);
        if (!pEnum) {
            for (TItem& item : items)  // not moved from: the constructor never ran
                CountedIn(item)->Release();
            return E_OUTOFMEMORY;
        }
        *ppEnum = pEnum;
        return S_OK;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iid)) {
            AddRef();
            *ppv = static_cast<IEnum*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG cRef = --m_cRef;
        if (cRef == 0)
            delete this;
        return cRef;
    }

    STDMETHODIMP Next(ULONG cItems, TItem* rgItems, ULONG* pcFetched) override
    {
        if (!rgItems || (cItems != 1 && !pcFetched))
            return E_POINTER;
        ULONG nFetched = 0;
        for (; nFetched < cItems && m_nPos < m_items.size(); ++nFetched, ++m_nPos) {
            rgItems[nFetched] = m_items[m_nPos];
            CountedIn(rgItems[nFetched])->AddRef();
        }
        if (pcFetched)
            *pcFetched = nFetched;
        return nFetched == cItems ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG cItems) override
    {
        const std::size_t nLeft = m_items.size() - m_nPos;
        m_nPos += std::min<std::size_t>(cItems, nLeft);
        return cItems <= nLeft ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        m_nPos = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnum** ppEnum) override
    {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = nullptr;
        try {
            std::vector<TItem> items = m_items;
            for (TItem& item : items)
                CountedIn(item)->AddRef();
            return Create(m_iid, std::move(items), m_nPos, ppEnum);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

private:
    CSnapshotEnum(REFIID riid, std::vector<TItem> items, std::size_t nPos)
        : m_iid(riid), m_items(std::move(items)), m_nPos(nPos)
    {
    }
    ~CSnapshotEnum()
    {
        for (TItem& item : m_items)
            CountedIn(item)->Release();
    }

    CModuleLock m_moduleLock;
    std::atomic<ULONG> m_cRef{1};
    const IID m_iid;
    std::vector<TItem> m_items;
    std::size_t m_nPos;
};
