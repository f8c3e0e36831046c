// IFtpClient3: operations that start, return at once and report their end.
// Not built yet: each member checks its out-pointers, empties them and
// answers E_NOTIMPL.
#include "FtpClient.h"

// Answers each call on the calling thread from its out-pointer alone: a null one gives E_POINTER
// with nothing written, any other is cleared before the failure goes back. No member reads its
// other arguments or touches the object's state, so the calls need no lock and no order.
STDMETHODIMP CFtpClient::StartGetFile(BSTR, BSTR, int* pnRes)
{
    if (!pnRes)
        return E_POINTER;
    *pnRes = 0;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::StartPutFile(BSTR, BSTR, int* pnRes)
{
    if (!pnRes)
        return E_POINTER;
    *pnRes = 0;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::StartResumeFile(BSTR, BSTR, int* pnRes)
{
    if (!pnRes)
        return E_POINTER;
    *pnRes = 0;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::StartResumePutFile(BSTR, BSTR, int* pnRes)
{
    if (!pnRes)
        return E_POINTER;
    *pnRes = 0;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::StartSyncFolders(BSTR, BSTR, LONG, LONG, int* pnRes)
{
    if (!pnRes)
        return E_POINTER;
    *pnRes = 0;
    return E_NOTIMPL;
}

// Returns at once whatever time is passed, as that argument is not read.
STDMETHODIMP CFtpClient::Wait(LONG, VARIANT_BOOL* pbDone)
{
    if (!pbDone)
        return E_POINTER;
    *pbDone = VARIANT_FALSE;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::get_Busy(VARIANT_BOOL* pbBusy)
{
    if (!pbBusy)
        return E_POINTER;
    *pbBusy = VARIANT_FALSE;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::get_AsyncResult(LONG* phrResult)
{
    if (!phrResult)
        return E_POINTER;
    *phrResult = 0;
    // The 0 just stored equals S_OK, so a caller must test the returned HRESULT before reading the
    // value.
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::get_AsyncReplyCode(LONG* pnReplyCode)
{
    if (!pnReplyCode)
        return E_POINTER;
    *pnReplyCode = 0;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::get_AsyncSyncResult(IDispatch** ppResult)
{
    if (!ppResult)
        return E_POINTER;
    *ppResult = nullptr;
    // With null stored, the caller has no reference to release.
    return E_NOTIMPL;
}
