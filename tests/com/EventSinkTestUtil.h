// A sink of FtpClient's events as Visual Basic and .NET make them: IDispatch
// alone, answering QueryInterface for the source interface, called by
// dispatch identifier. It records every event with the thread it came on,
// checks the arguments' types, and can fail, throw, or run a handler.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ComTestUtil.h"

struct SEvent {
    DISPID dispid = 0;  // 1 Progress, 2 CommandSent, 3 ReplyReceived, 4 SyncItem, 5 SyncProgress, 6 Completed
    double dDone = 0, dTotal = 0;  // bytes (Progress, SyncProgress)
    double dFilesDone = 0, dFilesTotal = 0;  // SyncProgress
    LONG nPercent = 0;
    LONG nCode = 0;       // a reply's code; SyncItem's Result; Completed's ReplyCode
    LONG nAction = 0;     // SyncItem's
    LONG nResult = 0;     // Completed's Result
    std::string strText;  // the line or the reply, SyncItem's path or Completed's Operation, as UTF-8
    std::thread::id thread;
    std::uint64_t qwAtMs = 0;
    bool bWellFormed = true;  // the arguments had the declared types
};

class CEventSink final : public IDispatch {
public:
    enum class EMode { Answer, Fail, Throw };
    // A new sink with one reference.
    static CRef<CEventSink> Create(EMode eMode = EMode::Answer, bool bAnswersSource = true);

    // Runs inside Invoke after the event is recorded; may set *pbCancel on Progress.
    void SetHandler(std::function<void(const SEvent&, VARIANT_BOOL* pbCancel)> fn);
    std::vector<SEvent> Events() const;
    std::vector<SEvent> EventsOf(DISPID dispid) const;
    // The CommandSent lines, and the ReplyReceived texts with their codes ("331 Password.").
    std::vector<std::string> Commands() const;
    std::vector<std::string> Replies() const;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD wFlags, DISPPARAMS* pParams, VARIANT* pResult, EXCEPINFO*,
                        UINT*) override;

private:
    CEventSink(EMode eMode, bool bAnswersSource) : m_eMode(eMode), m_bAnswersSource(bAnswersSource) {}
    ~CEventSink() = default;

    const EMode m_eMode;
    const bool m_bAnswersSource;
    std::atomic<ULONG> m_cRef{1};
    mutable std::mutex m_mutex;
    std::vector<SEvent> m_events;
    std::function<void(const SEvent&, VARIANT_BOOL*)> m_handler;
};

// The calling thread in an apartment for the holder's lifetime (the
// multi-threaded one unless bSingle), as every COM host's threads are: the
// object reaches its sinks through the Global Interface Table, which needs it.
class CComApartment {
public:
    explicit CComApartment(bool bSingle = false)
        : m_hr(CoInitializeEx(nullptr, bSingle ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED))
    {
    }
    ~CComApartment()
    {
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    CComApartment(const CComApartment&) = delete;
    CComApartment& operator=(const CComApartment&) = delete;

private:
    const HRESULT m_hr;
};

// The object's connection point for _IFtpClientEvents.
CRef<IConnectionPoint> EventPointOf(IUnknown* pObject);
// Advises pSink on the object's point; the cookie, or 0 when refused.
DWORD AdviseSink(IUnknown* pObject, IUnknown* pSink);
HRESULT UnadviseSink(IUnknown* pObject, DWORD dwCookie);

// Checks a transfer's Progress events: the first at 0 bytes, the last at
// qwTotal, none going back, the same total throughout, and no more than ten
// a second besides the first and the last.
void ExpectProgressOfTransfer(const std::vector<SEvent>& progress, std::uint64_t qwTotal, double dTotalAnnounced);
