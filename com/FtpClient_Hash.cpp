// IFtpClient3: checksums of remote and local files, and verified transfers.
// Not built yet: each member checks its out-pointers, empties them and
// answers E_NOTIMPL.
#include "FtpClient.h"

STDMETHODIMP CFtpClient::GetFileHash(BSTR, BSTR, BSTR* pbstrHex, int* pnRes)
{
    if (!pbstrHex)
        return E_POINTER;
    if (!pnRes)
        return E_POINTER;
    *pbstrHex = nullptr;
    *pnRes = 0;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::HashLocalFile(BSTR, BSTR, BSTR* pbstrHex)
{
    if (!pbstrHex)
        return E_POINTER;
    *pbstrHex = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::get_VerifyTransfers(VARIANT_BOOL* pbVerify)
{
    if (!pbVerify)
        return E_POINTER;
    *pbVerify = VARIANT_FALSE;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::put_VerifyTransfers(VARIANT_BOOL)
{
    return E_NOTIMPL;
}
