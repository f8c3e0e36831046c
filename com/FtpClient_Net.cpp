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

// A PEM file of authorities this object's TLS connections trust besides
// the system's; "" none. The URL's cafile option wins for its connection.
STDMETHODIMP CFtpClient::get_TrustedCertificates(BSTR* pbstrPath)
{
    return Guarded([&] {
        if (!pbstrPath)
            return E_POINTER;
        *pbstrPath = NarrowToBstr(m_ftp.TrustedCertificates().c_str(), plat::ECodePage::LocalPath);
        return *pbstrPath ? S_OK : E_OUTOFMEMORY;
    });
}

// A file that cannot be opened is refused (FTP_E_LOCAL_OPEN_FAILED) and the
// setting stays; its certificates are read at each handshake.
STDMETHODIMP CFtpClient::put_TrustedCertificates(BSTR bstrPath)
{
    return Guarded([&] {
        std::string strPath;
        if (!BstrToNarrow(bstrPath, plat::ECodePage::LocalPath, strPath))
            return E_INVALIDARG;
        return m_ftp.SetTrustedCertificates(strPath.c_str());
    });
}
