// IFtpClient3: the proxy the connections go through, and the authorities
// trusted besides the system's.
// The authorities are not built yet: their members check their out-pointers,
// empty them and answer E_NOTIMPL.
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
    if (!pbstrUrl)
        return E_POINTER;
    *pbstrUrl = nullptr;
    return Guarded([&] {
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
