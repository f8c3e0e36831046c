// The events of ftpcli's FtpClient object (_IFtpClientEvents), received as
// VB, .NET and script hosts receive them: by a sink that is an IDispatch and
// nothing more, advised on the object's connection point. The object calls
// it on the thread that called the method, while the method runs.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include <ocidl.h>

#include "ComSupport.h"

// What a transfer's progress is shown on (CTransferWatch).
class IProgressView {
public:
    virtual void ShowProgress(double dDone, double dTotal, long nPercent) = 0;
    // Clears what is shown, before other lines are printed.
    virtual void ClearProgress() = 0;

protected:
    ~IProgressView() = default;
};

class CEventSink final : public IDispatch {
public:
    // bVerbose: print the dialogue ("> USER bob", "< 331 ...").
    static CEventSink* Create(bool bVerbose);

    // Connects to the object's connection point; Unadvise undoes it.
    HRESULT Advise(IUnknown* pObject);
    void Unadvise();
    // Where Progress goes until it is set again; null: nowhere.
    void SetProgressView(IProgressView* pView) { m_pView = pView; }
    // How many replies have come so far (ReplyReceived).
    unsigned Replies() const { return m_nReplies; }
    // When the last event came: a reply, a command sent, or bytes moved.
    std::chrono::steady_clock::time_point LastEvent() const { return m_lastEvent; }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IDispatch: only Invoke is called by the object; the type information is
    // the object's own, so the sink has none.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

private:
    explicit CEventSink(bool bVerbose) : m_bVerbose(bVerbose) {}
    ~CEventSink();
    void PrintDialogue(const char* pszMark, BSTR bstrText);

    std::atomic<ULONG> m_nRefs{1};
    const bool m_bVerbose;
    IProgressView* m_pView = nullptr;
    unsigned m_nReplies = 0;
    std::chrono::steady_clock::time_point m_lastEvent;
    CInterfacePtr<IConnectionPoint> m_point;
    DWORD m_dwCookie = 0;
};
