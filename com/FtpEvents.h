// CFtpEvents: what an engine object reports (FtpObserver.h), turned into the
// events of _IFtpClientEvents on the object's connection point: Progress,
// CommandSent and ReplyReceived. Texts become BSTRs from the connection's
// code page; the engine has masked every secret already. Nothing is made or
// converted while no sink is advised.
#pragma once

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

class CFtpEvents final : public IFtpObserver {
public:
    CFtpEvents(CConnectionPoint& point, const CFtpAPI& ftp) : m_point(point), m_ftp(ftp) {}
    CFtpEvents(const CFtpEvents&) = delete;
    CFtpEvents& operator=(const CFtpEvents&) = delete;

    void OnCommandSent(const char* pszLine) override;
    void OnReplyReceived(int nCode, const char* pszText, std::size_t nText) override;
    // True when a handler set Cancel.
    bool OnProgress(std::uint64_t qwDone, std::uint64_t qwTotal, std::uint32_t dwPercent) override;
    // The log's alone: no event.
    void OnNote(const char*) override {}

    // A folder run's news, as its runner tells them: an item done (its path
    // UTF-8, parts joined by '/'), and the run's figures.
    void FireSyncItem(const char* pszPath, LONG nAction, LONG nResult);
    void FireSyncProgress(double dFilesDone, double dFilesTotal, double dBytesDone, double dBytesTotal);

private:
    CConnectionPoint& m_point;
    const CFtpAPI& m_ftp;
};
