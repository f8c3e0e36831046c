// CConnectionPoint: the one connection point of an FtpClient object, for its
// source interface _IFtpClientEvents. It holds the advised sinks and calls
// them when the object fires an event.
//
// Every sink is kept in the process's Global Interface Table from the moment
// it is advised, and fetched from there on the thread that fires: a sink of
// the firing thread's apartment comes back as itself, one of another
// apartment as a proxy, so no sink is ever called directly across
// apartments. A sink is reached through IDispatch alone (as Visual Basic's
// and .NET's are): Advise asks it for the source interface and calls it by
// dispatch identifier. A sink that fails or throws changes nothing.
//
// The point lives inside its object: its references are the object's.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "ComBoundary.h"

// Who may take an event over before it is delivered where it is fired: the
// operations that return at once, which deliver their events elsewhere.
class IEventRelay {
public:
    // True when the relay has taken the event (a copy of it): the point then
    // calls no sink. *pbByRef, where given, gets the relay's answer.
    virtual bool Relay(DISPID dispid, const DISPPARAMS& params, VARIANT_BOOL* pbByRef, bool bBlocksCommands) = 0;

protected:
    ~IEventRelay() = default;
};

// Told when the first sink is advised and when the last one goes, so that
// an object nobody listens to stops making what its events would carry.
// Called with the point's lock held: it must only note the fact.
class ISinkWatcher {
public:
    virtual void OnListened(bool bAnySink) = 0;

protected:
    ~ISinkWatcher() = default;
};

class CConnectionPoint final : public IConnectionPoint {
public:
    // pOwner counts the point's references; pContainer is the object's container.
    CConnectionPoint(IUnknown* pOwner, IConnectionPointContainer* pContainer, REFIID riidSource);
    // The one watcher of the sinks' coming and going, set before any Advise.
    void SetSinkWatcher(ISinkWatcher* pWatcher) { m_pWatcher = pWatcher; }
    ~CConnectionPoint();
    CConnectionPoint(const CConnectionPoint&) = delete;
    CConnectionPoint& operator=(const CConnectionPoint&) = delete;

    // IUnknown: its own identity, the owner's count.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IConnectionPoint
    STDMETHODIMP GetConnectionInterface(IID* pIID) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    STDMETHODIMP Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    STDMETHODIMP Unadvise(DWORD dwCookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** ppEnum) override;

    // Whether any sink is advised: one atomic read, so that an object nobody
    // listens to pays nothing for its events.
    bool HasSinks() const { return m_cSinks.load(std::memory_order_acquire) != 0; }

    // Calls method dispid of every sink advised now, in the order they were
    // advised, with these arguments (last first, as DISPPARAMS holds them).
    // A VARIANT_BOOL argument by reference that a failing sink changed is
    // set back to what it held before that sink.
    // With bBlocksCommands false the delivery does not count for IsDelivering:
    // for an event after which the object is free again.
    void Fire(DISPID dispid, DISPPARAMS& params, VARIANT_BOOL* pbByRef = nullptr, bool bBlocksCommands = true);
    // The relay every Fire asks first; null for none. Set before any event
    // can fire and kept while the point lives.
    void SetRelay(IEventRelay* pRelay) { m_pRelay.store(pRelay, std::memory_order_release); }

    // True while an event is being delivered, whatever the thread that asks:
    // no thread may send a command then. A handler's call may come on the
    // firing thread, on the sink's own thread, or on any thread of the
    // object's apartment when the sink is a proxy; none can be told from a
    // thread of the host's own, and a handler's command that waited for the
    // command lock, which the firing thread holds until the handler returns,
    // would wait for ever.
    bool IsDelivering() const { return m_nDelivering.load(std::memory_order_acquire) != 0; }

private:
    struct SSink {
        DWORD dwCookie;
        DWORD dwTableCookie;  // in the Global Interface Table
    };

    HRESULT Table(IGlobalInterfaceTable** ppTable);
    bool FindSink(DWORD dwCookie, SSink* pSink);
    // After m_sinks changed, under m_mutex: the count, and the watcher told
    // when it went from none to some or back.
    void CountSinks();
    void CallSink(const SSink& sink, DISPID dispid, DISPPARAMS& params, VARIANT_BOOL* pbByRef);

    IUnknown* const m_pOwner;
    IConnectionPointContainer* const m_pContainer;
    const IID m_iidSource;

    std::mutex m_mutex;  // guards the three below; never held while a sink is called
    std::vector<SSink> m_sinks;
    DWORD m_dwLastCookie = 0;
    CRef<IGlobalInterfaceTable> m_table;
    std::atomic<std::size_t> m_cSinks{0};
    ISinkWatcher* m_pWatcher = nullptr;

    std::atomic<IEventRelay*> m_pRelay{nullptr};
    // The deliveries under way, for IsDelivering.
    std::atomic<int> m_nDelivering{0};
};
