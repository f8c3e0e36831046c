// IFtpClient3: the proxy the connections go through, and the authorities
// trusted besides the system's.
#include <string>

#include "Bstr.h"
#include "ComBoundary.h"
#include "FtpClient.h"
#include "FtpProxyTunnel.h"

namespace {

// A URL's text, whose password is overwritten when it goes.
struct SSecretText {
    std::string str;
    ~SSecretText() { ftpproxy::WipeSecret(str); }
};

}  // namespace

STDMETHODIMP CFtpClient::get_Proxy(BSTR* pbstrUrl)
{
    return Guarded([&] {
        if (!pbstrUrl)
            return E_POINTER;
        *pbstrUrl = nullptr;
        SSecretText url{m_ftp.Proxy()};
        *pbstrUrl = NarrowToBstr(url.str.c_str(), plat::ECodePage::Utf8);
        return *pbstrUrl ? S_OK : E_OUTOFMEMORY;
    });
}

STDMETHODIMP CFtpClient::put_Proxy(BSTR bstrUrl)
{
    // UTF-8, so that a user or password beyond the code page stays whole.
    // As every text argument, it ends at its first NUL.
    return Guarded([&] {
        SSecretText url;
        if (!BstrToNarrow(bstrUrl, plat::ECodePage::Utf8, url.str))
            return E_INVALIDARG;
        return m_ftp.SetProxy(url.str.c_str());
    });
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
