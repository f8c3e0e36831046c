// SyncFolders' two halves, as StartSyncFolders runs them. Until the folders
// are built they answer as SyncFolders does: the arguments pass, the work is
// E_NOTIMPL with no result object. The folders' own file replaces these.
#include "FtpClient.h"

HRESULT CFtpClient::CheckSyncFolders(BSTR, BSTR, LONG, LONG, int* pnRes)
{
    if (!pnRes)
        return E_POINTER;
    return S_OK;
}

HRESULT CFtpClient::RunSyncFolders(BSTR, BSTR, LONG, LONG, IDispatch** ppResult, int* pnRes)
{
    *ppResult = nullptr;
    *pnRes = 0;
    return E_NOTIMPL;
}
