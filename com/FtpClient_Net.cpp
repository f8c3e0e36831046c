// IFtpClient3: the proxy the connections go through, and the authorities
// trusted besides the system's.
// Not built yet: each member checks its out-pointers, empties them and
// answers E_NOTIMPL.
#include "FtpClient.h"

STDMETHODIMP CFtpClient::get_Proxy(BSTR* pbstrUrl)
{
    if (!pbstrUrl)
        return E_POINTER;
    *pbstrUrl = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::put_Proxy(BSTR)
{
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::get_TrustedCertificates(BSTR* pbstrPath)
{
    if (!pbstrPath)
        return E_POINTER;
    *pbstrPath = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CFtpClient::put_TrustedCertificates(BSTR)
{
    return E_NOTIMPL;
}
