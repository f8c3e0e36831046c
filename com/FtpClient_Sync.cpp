// IFtpClient3: whole folders compared and mirrored.
// Not built yet: each member checks its out-pointers, empties them and
// answers E_NOTIMPL.
#include "FtpClient.h"

#include "sync/FtpSyncPlan.h"

// The type library's numbers are the engine's.
static_assert(ftpSyncDownload == static_cast<int>(ftpsync::ESyncDirection::Download) &&
              ftpSyncUpload == static_cast<int>(ftpsync::ESyncDirection::Upload));
static_assert(static_cast<unsigned>(ftpSyncDeleteExtras) == ftpsync::kSyncDeleteExtras &&
              static_cast<unsigned>(ftpSyncSizeOnly) == ftpsync::kSyncSizeOnly &&
              static_cast<unsigned>(ftpSyncChecksum) == ftpsync::kSyncChecksum &&
              static_cast<unsigned>(ftpSyncAll) == ftpsync::kSyncAll &&
              static_cast<unsigned>(ftpSyncNoRecursion) == ftpsync::kSyncNoRecursion &&
              static_cast<unsigned>(ftpSyncTempNames) == ftpsync::kSyncTempNames &&
              static_cast<unsigned>(ftpSyncKeepTimesOff) == ftpsync::kSyncKeepTimesOff);
static_assert(ftpSyncActionTransfer == static_cast<int>(ftpsync::ESyncAction::Transfer) &&
              ftpSyncActionMakeFolder == static_cast<int>(ftpsync::ESyncAction::MakeFolder) &&
              ftpSyncActionDelete == static_cast<int>(ftpsync::ESyncAction::Delete) &&
              ftpSyncActionSkip == static_cast<int>(ftpsync::ESyncAction::Skip));
static_assert(ftpSyncReasonMissing == static_cast<int>(ftpsync::ESyncReason::Missing) &&
              ftpSyncReasonSize == static_cast<int>(ftpsync::ESyncReason::Size) &&
              ftpSyncReasonNewer == static_cast<int>(ftpsync::ESyncReason::Newer) &&
              ftpSyncReasonChecksum == static_cast<int>(ftpsync::ESyncReason::Checksum) &&
              ftpSyncReasonAll == static_cast<int>(ftpsync::ESyncReason::All) &&
              ftpSyncReasonExtra == static_cast<int>(ftpsync::ESyncReason::Extra) &&
              ftpSyncReasonExcluded == static_cast<int>(ftpsync::ESyncReason::Excluded) &&
              ftpSyncReasonLink == static_cast<int>(ftpsync::ESyncReason::Link) &&
              ftpSyncReasonUnsafeName == static_cast<int>(ftpsync::ESyncReason::UnsafeName) &&
              ftpSyncReasonUnreadableLine == static_cast<int>(ftpsync::ESyncReason::UnreadableLine) &&
              ftpSyncReasonListingFailed == static_cast<int>(ftpsync::ESyncReason::ListingFailed) &&
              ftpSyncReasonCaseCollision == static_cast<int>(ftpsync::ESyncReason::CaseCollision) &&
              ftpSyncReasonKindClash == static_cast<int>(ftpsync::ESyncReason::KindClash));

STDMETHODIMP CFtpClient::CompareFolders(BSTR, BSTR, LONG, LONG, IDispatch** ppPlan, int* pnRes)
{
    if (!ppPlan)
        return E_POINTER;
    if (!pnRes)
        return E_POINTER;
    *ppPlan = nullptr;
    *pnRes = 0;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::SyncFolders(BSTR, BSTR, LONG, LONG, IDispatch** ppResult, int* pnRes)
{
    if (!ppResult)
        return E_POINTER;
    if (!pnRes)
        return E_POINTER;
    *ppResult = nullptr;
    *pnRes = 0;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::get_SyncInclude(BSTR* pbstrGlobs)
{
    if (!pbstrGlobs)
        return E_POINTER;
    *pbstrGlobs = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::put_SyncInclude(BSTR)
{
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::get_SyncExclude(BSTR* pbstrGlobs)
{
    if (!pbstrGlobs)
        return E_POINTER;
    *pbstrGlobs = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::put_SyncExclude(BSTR)
{
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::get_TimeTolerance(LONG* pnSeconds)
{
    if (!pnSeconds)
        return E_POINTER;
    *pnSeconds = 0;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::put_TimeTolerance(LONG)
{
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::get_MaxDeletes(LONG* pnDeletes)
{
    if (!pnDeletes)
        return E_POINTER;
    *pnDeletes = 0;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::put_MaxDeletes(LONG)
{
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::get_Connections(LONG* pnConnections)
{
    if (!pnConnections)
        return E_POINTER;
    *pnConnections = 0;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::put_Connections(LONG)
{
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::get_ServerTimeZone(LONG* pnMinutes)
{
    if (!pnMinutes)
        return E_POINTER;
    *pnMinutes = 0;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::put_ServerTimeZone(LONG)
{
    return E_NOTIMPL;
}
