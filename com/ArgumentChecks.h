// The name checks that a blocking transfer and its twin that returns at once
// share, so that both refuse exactly the same, in the same order.
#pragma once

#include "ComArgs.h"
#include "FtpClient.h"

// Both downloads check the remote name first, as their parameters come.
inline HRESULT CheckDownloadNames(BSTR bstrRemoteFileName, BSTR bstrLocalFileName, int* pnRes)
{
    if (!pnRes)
        return E_POINTER;
    if (IsEmptyBstr(bstrRemoteFileName))
        return RefuseEmpty(pnRes, FTP_ARG_EMPTY_REMOTE_NAME);
    if (IsEmptyBstr(bstrLocalFileName))
        return RefuseEmpty(pnRes, FTP_ARG_EMPTY_LOCAL_NAME);
    return S_OK;
}

// Both uploads check the local name first, as their parameters come.
inline HRESULT CheckUploadNames(BSTR bstrLocalFileName, BSTR bstrRemoteFileName, int* pnRes)
{
    if (!pnRes)
        return E_POINTER;
    if (IsEmptyBstr(bstrLocalFileName))
        return RefuseEmpty(pnRes, FTP_ARG_EMPTY_LOCAL_NAME);
    if (IsEmptyBstr(bstrRemoteFileName))
        return RefuseEmpty(pnRes, FTP_ARG_EMPTY_REMOTE_NAME);
    return S_OK;
}
