// CFtpEvents: what an engine object reports (FtpObserver.h), turned into the
// events of _IFtpClientEvents on the object's connection point: Progress,
// CommandSent and ReplyReceived. Texts become BSTRs from the connection's
// code page; the engine has masked every secret already. It is the engine's
// observer only while a sink is advised: an object nobody listens to has
// its engine make nothing for events (no progress clock, no notes, no
// texts), as an engine without an observer does.
#pragma once

#include <atomic>
#include <mutex>

#include "Bstr.h"
#include "ConnectionPoint.h"
#include "FtpAPI.h"

// The code page of remote names, paths and the text that comes back: the one
// the engine's connection speaks.
inline plat::ECodePage ConnectionCodePage(const CFtpAPI& ftp)
{
    return ftp.IsUtf8() ? plat::ECodePage::Utf8 : plat::ECodePage::Conversion;
}

// The dispatch identifiers of the events, as FtpClient.idl gives them.
constexpr DISPID kDispidProgress = 1;
constexpr DISPID kDispidCommandSent = 2;
constexpr DISPID kDispidReplyReceived = 3;
constexpr DISPID kDispidSyncItem = 4;
constexpr DISPID kDispidSyncProgress = 5;
constexpr DISPID kDispidCompleted = 6;

class CFtpEvents final : public IFtpObserver, public ISinkWatcher {
public:
    // Watches the point's sinks from now on.
    CFtpEvents(CConnectionPoint& point, CFtpAPI& ftp) : m_point(point), m_ftp(ftp) { m_point.SetSinkWatcher(this); }
    CFtpEvents(const CFtpEvents&) = delete;
    CFtpEvents& operator=(const CFtpEvents&) = delete;

    void OnCommandSent(const char* pszLine) override;
    void OnReplyReceived(int nCode, const char* pszText, std::size_t nText) override;
    // True when a handler set Cancel.
    bool OnProgress(std::uint64_t qwDone, std::uint64_t qwTotal, std::uint32_t dwPercent) override;
    // The log's alone: no event.
    void OnNote(const char*) override {}
    // A flag that, once true, cancels a transfer at its next progress step
    // whether or not anyone listens; null for none. Set once, before any
    // operation runs.
    void SetStopFlag(const std::atomic<bool>* pbStop) { m_pbStop = pbStop; }
    // Keeps the engine observed, sinks or none, for an operation that runs
    // on a thread of the object's and may be told to stop before its
    // transfer has begun; set before it starts and cleared after it ended.
    void HoldObserving(bool bHold);

    // ISinkWatcher: observes the engine while any sink is advised.
    void OnListened(bool bAnySink) override;

    // A folder run's news, as its runner tells them: an item done (its path
    // UTF-8, parts joined by '/'), and the run's figures.
    void FireSyncItem(const char* pszPath, LONG nAction, LONG nResult);
    void FireSyncProgress(double dFilesDone, double dFilesTotal, double dBytesDone, double dBytesTotal);

private:
    CConnectionPoint& m_point;
    CFtpAPI& m_ftp;
    // The texts' conversion room, kept between events: they come on one
    // thread at a time (the one that holds the engine's command lock), and
    // each is a BSTR before its event is fired.
    std::u16string m_wstrWork;
    const std::atomic<bool>* m_pbStop = nullptr;
    // Whether the engine is observed: while any sink is advised, or while an
    // operation that must be able to stop at its next step runs.
    void Observe();
    std::mutex m_csObserve;  // orders the two reasons' changes
    bool m_bAnySink = false;
    bool m_bHeld = false;
};
