// Parallel sessions of one log-in: what a second session repeats of the
// first, and the credentials kept for it where the host asked.
#include <cstring>

#include "FtpAPI.h"
#include "FtpHostString.h"
#include "FtpProxyTunnel.h"

using plat::CScopedLock;

namespace {

// Overwrites a string's bytes, then empties it.
void Wipe(std::string& str) { ftpproxy::WipeSecret(str); }

}  // namespace

void CFtpAPI::SetKeepCredentials(bool bKeep)
{
    CScopedLock lock(m_csCommand);
    m_bKeepCredentials = bKeep;
    if (!bKeep)
        WipeCredentials();
}

void CFtpAPI::KeepCredentials(const char* pszUser, const char* pszPassword)
{
    CScopedLock lock(m_csCommand);
    WipeCredentials();
    if (!m_bKeepCredentials)
        return;
    m_strKeptUser = pszUser;
    m_strKeptPassword = pszPassword;
    m_bCredentialsKept = true;
}

void CFtpAPI::WipeCredentials()
{
    CScopedLock lock(m_csCommand);
    Wipe(m_strKeptUser);
    Wipe(m_strKeptPassword);
    Wipe(m_strPendingUser);
    m_bCredentialsKept = false;
}

CFtpAPI::CTwinRecipe::~CTwinRecipe()
{
    Wipe(m_strPassword);
    Wipe(m_strUser);
    Wipe(m_strProxy);
}

HRESULT CFtpAPI::PrepareTwin(CTwinRecipe* pRecipe, int* pnRes)
{
    *pnRes = 0;
    CScopedLock lock(m_csCommand);
    if (IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    if (!m_bCredentialsKept)
        return FTP_E_NOT_LOGGED_IN;
    pRecipe->m_strHost = m_strHostString;
    // A TLS twin must meet the very server this connection met: pinned to
    // its certificate, unless the host string pins one already.
    SFtpHostString target;
    if (ftpparse::ParseHostString(m_strHostString.c_str(), &target) == EHostString::Ok &&
        target.eSecurity != EFtpSecurity::Plain && !target.bHasFingerprint) {
        std::uint8_t ab[plat::kTlsPinSize];
        std::string strSubject;
        if (!ServerCertificate(ab, strSubject))
            return FTP_E_CERTIFICATE_NOT_TRUSTED;
        pRecipe->m_strHost += m_strHostString.find('?') == std::string::npos ? "?" : "&";
        pRecipe->m_strHost += "fingerprint=" + ftpparse::FormatFingerprint(ab);
    }
    char* pszWorking = nullptr;
    if (GetWorkingDirectory(&pszWorking, pnRes) == S_OK) {
        pRecipe->m_strWorking = pszWorking;
        delete[] pszWorking;
    }
    pRecipe->m_strUser = m_strKeptUser;
    pRecipe->m_strPassword = m_strKeptPassword;
    pRecipe->m_nPassive = IsPassive() ? 1 : 0;
    pRecipe->m_nTimeoutSeconds = GetTimeout();
    // The same way out, the same authorities and the same checks as this session.
    pRecipe->m_strProxy = Proxy();
    pRecipe->m_strTrusted = TrustedCertificates();
    pRecipe->m_bVerify = GetVerifyTransfers();
    return S_OK;
}

HRESULT CFtpAPI::ConnectTwin(const CTwinRecipe& recipe, CFtpAPI& twin, int* pnRes)
{
    *pnRes = 0;
    twin.SetDataTransferMode(recipe.m_nPassive);
    twin.SetTimeout(recipe.m_nTimeoutSeconds);
    twin.SetVerifyTransfers(recipe.m_bVerify);
    HRESULT hr = twin.SetProxy(recipe.m_strProxy.c_str());
    if (hr >= 0 && !recipe.m_strTrusted.empty())
        hr = twin.SetTrustedCertificates(recipe.m_strTrusted.c_str());
    if (hr < 0)
        return hr;
    hr = twin.Connect(recipe.m_strHost.c_str(), pnRes);
    if (hr >= 0) {
        hr = twin.Login(recipe.m_strUser.c_str(), recipe.m_strPassword.c_str(), pnRes);
        if (hr >= 0 && *pnRes != 230)
            hr = FTP_E_NOT_LOGGED_IN;
    }
    if (hr >= 0 && !recipe.m_strWorking.empty())
        hr = twin.SetWorkingDirectory(recipe.m_strWorking.c_str(), pnRes);
    if (hr < 0)
        twin.Disconnect();
    return hr;
}
