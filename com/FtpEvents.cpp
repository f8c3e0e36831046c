#include "FtpEvents.h"

#include <cstring>

namespace {

VARIANT ArgOf(double d)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}

VARIANT ArgOf(LONG n)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

// The BSTR stays its caller's.
VARIANT ArgOf(BSTR bstr)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = bstr;
    return v;
}

VARIANT ArgOf(VARIANT_BOOL* pb)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_BOOL;
    v.pboolVal = pb;
    return v;
}

// Arguments in DISPPARAMS order: the last parameter first.
template <std::size_t N>
DISPPARAMS ParamsOf(VARIANT (&args)[N])
{
    DISPPARAMS params = {};
    params.rgvarg = args;
    params.cArgs = static_cast<UINT>(N);
    return params;
}

}  // namespace

void CFtpEvents::OnCommandSent(const char* pszLine)
{
    if (!m_point.HasSinks())
        return;
    CBstr line(NarrowToBstr(pszLine, std::strlen(pszLine), ConnectionCodePage(m_ftp), m_wstrWork));
    VARIANT args[] = {ArgOf(line.Get())};
    DISPPARAMS params = ParamsOf(args);
    m_point.Fire(kDispidCommandSent, params);
}

void CFtpEvents::OnReplyReceived(int nCode, const char* pszText, std::size_t nText)
{
    if (!m_point.HasSinks())
        return;
    CBstr text(NarrowToBstr(pszText, nText, ConnectionCodePage(m_ftp), m_wstrWork));
    VARIANT args[] = {ArgOf(text.Get()), ArgOf(static_cast<LONG>(nCode))};
    DISPPARAMS params = ParamsOf(args);
    m_point.Fire(kDispidReplyReceived, params);
}

bool CFtpEvents::OnProgress(std::uint64_t qwDone, std::uint64_t qwTotal, std::uint32_t dwPercent)
{
    const bool bStop = m_pbStop && m_pbStop->load(std::memory_order_acquire);
    if (bStop || !m_point.HasSinks())
        return bStop;
    VARIANT_BOOL bCancel = VARIANT_FALSE;
    VARIANT args[] = {ArgOf(&bCancel), ArgOf(static_cast<LONG>(dwPercent)), ArgOf(static_cast<double>(qwTotal)),
                      ArgOf(static_cast<double>(qwDone))};
    DISPPARAMS params = ParamsOf(args);
    m_point.Fire(kDispidProgress, params, &bCancel);
    return bCancel != VARIANT_FALSE;
}

void CFtpEvents::Observe()
{
    m_ftp.SetObserver(m_bAnySink || m_bHeld ? this : nullptr);
}

void CFtpEvents::OnListened(bool bAnySink)
{
    std::lock_guard<std::mutex> lock(m_csObserve);
    m_bAnySink = bAnySink;
    Observe();
}

void CFtpEvents::HoldObserving(bool bHold)
{
    std::lock_guard<std::mutex> lock(m_csObserve);
    m_bHeld = bHold;
    Observe();
}

void CFtpEvents::FireSyncItem(const char* pszPath, LONG nAction, LONG nResult)
{
    if (!m_point.HasSinks())
        return;
    // Local names may hold what only the platform's path text keeps.
    CBstr path(NarrowToBstr(pszPath, plat::ECodePage::LocalPath));
    VARIANT args[] = {ArgOf(nResult), ArgOf(nAction), ArgOf(path.Get())};
    DISPPARAMS params = ParamsOf(args);
    m_point.Fire(kDispidSyncItem, params);
}

void CFtpEvents::FireSyncProgress(double dFilesDone, double dFilesTotal, double dBytesDone, double dBytesTotal)
{
    if (!m_point.HasSinks())
        return;
    VARIANT args[] = {ArgOf(dBytesTotal), ArgOf(dBytesDone), ArgOf(dFilesTotal), ArgOf(dFilesDone)};
    DISPPARAMS params = ParamsOf(args);
    m_point.Fire(kDispidSyncProgress, params);
}
