// The argument checks and conversions that a blocking method and its twin
// that returns at once share, so that both refuse exactly the same.
#pragma once

#include <string>

#include "Bstr.h"
#include "FtpResult.h"

// Written to pnRes, together with E_INVALIDARG, when a string argument is
// empty. Negative, so never mistaken for an FTP reply code.
constexpr int FTP_ARG_EMPTY_PATH = -400000;
constexpr int FTP_ARG_EMPTY_HOST = -400001;
constexpr int FTP_ARG_EMPTY_LOCAL_NAME = -400002;
constexpr int FTP_ARG_EMPTY_REMOTE_NAME = -400003;
constexpr int FTP_ARG_EMPTY_ARGUMENT = -400004;

// A BSTR argument that the system cannot convert at all.
struct SConversionFailure {};

// The 8-bit text of a BSTR argument in code page cp. The argument limits of
// the engine count these bytes.
class CTextArg {
public:
    CTextArg(BSTR bstr, plat::ECodePage cp)
    {
        if (!BstrToNarrow(bstr, cp, m_str))
            throw SConversionFailure();
    }
    operator const char*() const { return m_str.c_str(); }
    const std::string& Text() const { return m_str; }

private:
    std::string m_str;
};

// Local file names go to the engine as platform path text, which keeps every
// character on every system.
inline CTextArg LocalName(BSTR bstr) { return CTextArg(bstr, plat::ECodePage::LocalPath); }

// An empty string argument is refused with its own code in pnRes.
inline HRESULT RefuseEmpty(int* pnRes, int nCode)
{
    *pnRes = nCode;
    return E_INVALIDARG;
}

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
