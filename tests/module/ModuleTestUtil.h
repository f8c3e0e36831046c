// Helpers the module suites share: an outer object for aggregates.
#pragma once

#include <string>

#include "ComTestUtil.h"

// The outer object of an aggregate, as a host would write one: it answers
// IUnknown itself and every other interface through the inner unknown it
// holds, and counts its own references (it lives on the test's stack).
class COuter final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!IsEqualIID(riid, IID_IUnknown))
            return m_pInner ? m_pInner->QueryInterface(riid, ppv) : E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IUnknown*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }

    IUnknown* m_pInner = nullptr;  // held by the aggregate's creator
    ULONG m_cRef = 1;
};
