// IFtpClient3: checksums of remote and local files, and verified transfers.
// The hex comes back in lower case; the out-BSTR is cleared first and holds
// the value only after S_OK.
#include "FtpClient.h"

#include <string>

#include "ComArgs.h"
#include "ComBoundary.h"

namespace {

// The hex digits of a value as a new BSTR.
HRESULT HandOutHex(const std::string& strHex, BSTR* pbstrHex) noexcept
{
    *pbstrHex = NarrowToBstr(strHex.c_str(), plat::ECodePage::Utf8);
    return *pbstrHex ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

STDMETHODIMP CFtpClient::GetFileHash(BSTR bstrName, BSTR bstrAlgorithm, BSTR* pbstrHex, int* pnRes)
{
    if (!pbstrHex || !pnRes)
        return E_POINTER;
    *pbstrHex = nullptr;
    if (IsEmptyBstr(bstrName))
        return RefuseEmpty(pnRes, FTP_ARG_EMPTY_ARGUMENT);
    // An empty or null algorithm: the strongest the server offers.
    return Command(pnRes, [&] {
        CTextArg name(bstrName, RemoteCodePage()), algorithm(bstrAlgorithm, plat::ECodePage::Utf8);
        std::string strHex;
        const HRESULT hr = m_ftp.GetFileHash(name, algorithm, &strHex, pnRes);
        return hr == S_OK ? HandOutHex(strHex, pbstrHex) : hr;
    });
}

STDMETHODIMP CFtpClient::HashLocalFile(BSTR bstrPath, BSTR bstrAlgorithm, BSTR* pbstrHex)
{
    if (!pbstrHex)
        return E_POINTER;
    *pbstrHex = nullptr;
    if (IsEmptyBstr(bstrPath))
        return E_INVALIDARG;
    // Local work only: nothing is sent, so it is no command (it may run
    // from an event handler).
    return Guarded([&] {
        CTextArg path = LocalName(bstrPath), algorithm(bstrAlgorithm, plat::ECodePage::Utf8);
        std::string strHex;
        const HRESULT hr = CFtpAPI::HashLocalFile(path, algorithm, &strHex);
        return hr == S_OK ? HandOutHex(strHex, pbstrHex) : hr;
    });
}

STDMETHODIMP CFtpClient::get_VerifyTransfers(VARIANT_BOOL* pbVerify)
{
    if (!pbVerify)
        return E_POINTER;
    *pbVerify = m_ftp.GetVerifyTransfers() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP CFtpClient::put_VerifyTransfers(VARIANT_BOOL bVerify)
{
    m_ftp.SetVerifyTransfers(bVerify != VARIANT_FALSE);
    return S_OK;
}
