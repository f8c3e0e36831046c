// TLS on Windows: the system's Schannel through SSPI, as the client. The
// server certificate is checked here rather than by Schannel (manual
// validation): with the system's chain engine and the SSL policy for the
// host name, or against a pinned SHA-256. Data connections share their
// control connection's credentials handle and target name, which is what
// makes Schannel resume the control connection's session.
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <security.h>
// SCH_CREDENTIALS, the credentials form that can enable TLS 1.3.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>
#include <bcrypt.h>

#include "Tls.h"

#include <cstdio>
#include <cwchar>
#include <string>

#include "SystemMessage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// Older SDK headers lack these; the values are the documented ones.
#ifndef SP_PROT_TLS1_2_CLIENT
#define SP_PROT_TLS1_2_CLIENT 0x00000800
#endif
#ifndef SP_PROT_TLS1_3_CLIENT
#define SP_PROT_TLS1_3_CLIENT 0x00002000
#endif
#ifndef SCH_CREDENTIALS_VERSION
#define SCH_CREDENTIALS_VERSION 0x00000005
#endif
#ifndef SCH_USE_STRONG_CRYPTO
#define SCH_USE_STRONG_CRYPTO 0x00400000
#endif
#ifndef SEC_I_CONTEXT_EXPIRED
#define SEC_I_CONTEXT_EXPIRED ((SECURITY_STATUS)0x00090317L)
#endif
#ifndef SEC_I_RENEGOTIATE
#define SEC_I_RENEGOTIATE ((SECURITY_STATUS)0x00090321L)
#endif
// The SSL policy's "ignore the name" check flag (from the Internet headers).
#ifndef SECURITY_FLAG_IGNORE_CERT_CN_INVALID
#define SECURITY_FLAG_IGNORE_CERT_CN_INVALID 0x00001000
#endif

namespace plat {

namespace {

// TLS records: a 5-byte header (content type, version, length), and a body
// of at most 2^14 bytes of plaintext with what any cipher may add (2048).
constexpr std::size_t kcbRecordHeader = 5;
constexpr std::size_t kcbMaxRecordBody = 16384 + 2048;
constexpr std::size_t kcbMaxRecord = kcbRecordHeader + kcbMaxRecordBody;
// Ciphertext received and not yet used: room for many records, so that one
// receive takes what the socket has (under Wine each receive costs round
// trips to its server: 256 KiB against 64 KiB made 256 MiB downloads a
// quarter faster 32-bit and two thirds faster 64-bit), and any one record whole.
constexpr std::size_t kcbInput = 262144 + kcbMaxRecord;
// What Schannel may report as its largest message and record overhead
// before we refuse to size a buffer by it.
constexpr unsigned long kcbMaxMessage = 65536;
constexpr unsigned long kcbMaxOverhead = 4096;
// Records encrypted before one send: fewer system calls per byte. Under
// Wine, where each call costs most, 256 MiB uploads went from 107 to 165 MiB/s
// (32-bit) and from about 100 to 360 MiB/s (64-bit); eight gained nothing.
constexpr std::size_t kRecordsPerSend = 4;

constexpr DWORD kdwContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                  ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                  ISC_REQ_MANUAL_CRED_VALIDATION;

constexpr DWORD kdwProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
constexpr DWORD kdwOlderClientProtocols =
    SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;

// The record content types: change_cipher_spec, alert, handshake,
// application_data.
constexpr unsigned char kbRecordFirstType = 0x14, kbRecordLastType = 0x17, kbAlert = 0x15;

// False when the bytes cannot begin a TLS record: a peer that speaks no
// TLS is refused at once rather than waited for.
bool PlausibleRecord(const unsigned char* p, std::size_t cb)
{
    if (cb >= 1 && (p[0] < kbRecordFirstType || p[0] > kbRecordLastType))
        return false;
    if (cb >= 2 && p[1] != 3)
        return false;
    return cb < kcbRecordHeader || ((std::size_t(p[3]) << 8) | p[4]) <= kcbMaxRecordBody;
}

std::wstring Wide(const char* psz)
{
    std::u16string u;
    if (!NarrowToWide(psz, std::strlen(psz), ECodePage::Conversion, u))
        return std::wstring();
    return std::wstring(u.begin(), u.end());
}

int Remaining(std::uint64_t nDeadline)
{
    std::uint64_t nNow = MonotonicMs();
    return nNow >= nDeadline ? 0 : static_cast<int>(std::min<std::uint64_t>(nDeadline - nNow, 0x7FFFFFFF));
}

std::uint64_t Deadline(int nTimeoutMs)
{
    return MonotonicMs() + static_cast<std::uint64_t>(nTimeoutMs > 0 ? nTimeoutMs : 0);
}

// Sends p[*pcbSent, cb) over the non-blocking socket until all is sent or the
// deadline passes; *pcbSent tells how far it got.
ETlsError SendUntil(FTPSOCKET s, const unsigned char* p, std::size_t cb, std::size_t* pcbSent, std::uint64_t nDeadline)
{
    while (*pcbSent < cb) {
        int nChunk = static_cast<int>(std::min<std::size_t>(cb - *pcbSent, 1u << 30));
        int r = SockSend(s, p + *pcbSent, nChunk);
        if (r > 0) {
            *pcbSent += static_cast<std::size_t>(r);
            continue;
        }
        if (r == 0 || SockLastError() != ESockError::WouldBlock)
            return ETlsError::Failed;
        int nWait = SockWaitWritable(s, Remaining(nDeadline));
        if (nWait == 0)
            return ETlsError::TimedOut;
        if (nWait < 0)
            return ETlsError::Failed;
    }
    return ETlsError::None;
}

// A token Schannel allocated (ISC_REQ_ALLOCATE_MEMORY), freed on every path.
class COutToken {
public:
    COutToken()
    {
        m_b.BufferType = SECBUFFER_TOKEN;
        m_desc.ulVersion = SECBUFFER_VERSION;
        m_desc.cBuffers = 1;
        m_desc.pBuffers = &m_b;
    }
    ~COutToken()
    {
        if (m_b.pvBuffer)
            FreeContextBuffer(m_b.pvBuffer);
    }
    COutToken(const COutToken&) = delete;
    COutToken& operator=(const COutToken&) = delete;
    SecBufferDesc* Desc() { return &m_desc; }
    bool HasToken() const { return m_b.pvBuffer && m_b.cbBuffer > 0; }
    // Sends what Schannel wants sent: a handshake message, or an alert.
    ETlsError Send(FTPSOCKET s, std::uint64_t nDeadline) const
    {
        if (!HasToken())
            return ETlsError::None;
        std::size_t cbSent = 0;
        return SendUntil(s, static_cast<const unsigned char*>(m_b.pvBuffer), m_b.cbBuffer, &cbSent, nDeadline);
    }

private:
    SecBuffer m_b = {};
    SecBufferDesc m_desc = {};
};

struct SCertContextDeleter {
    void operator()(const CERT_CONTEXT* p) const { CertFreeCertificateContext(p); }
};
typedef std::unique_ptr<const CERT_CONTEXT, SCertContextDeleter> CCertContext;

struct SChainContextDeleter {
    void operator()(const CERT_CHAIN_CONTEXT* p) const { CertFreeCertificateChain(p); }
};
typedef std::unique_ptr<const CERT_CHAIN_CONTEXT, SChainContextDeleter> CChainContext;

bool Sha256(const unsigned char* p, DWORD cb, std::uint8_t (&ab)[kTlsPinSize])
{
    BCRYPT_ALG_HANDLE hAlg = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&hAlg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return false;
    BCRYPT_HASH_HANDLE hHash = nullptr;
    bool bOk = BCRYPT_SUCCESS(BCryptCreateHash(hAlg, &hHash, nullptr, 0, nullptr, 0, 0)) &&
               BCRYPT_SUCCESS(BCryptHashData(hHash, const_cast<PUCHAR>(p), cb, 0)) &&
               BCRYPT_SUCCESS(BCryptFinishHash(hHash, ab, sizeof ab, 0));
    if (hHash)
        BCryptDestroyHash(hHash);
    BCryptCloseAlgorithmProvider(hAlg, 0);
    return bOk;
}

// The bytes of the address an IP literal names, or none for a host name.
std::vector<BYTE> AddressOf(const char* pszHost)
{
    SSockAddr addr;
    if (!ParseNumericAddress(pszHost, 0, &addr))
        return std::vector<BYTE>();
    const std::size_t cb = addr.eFamily == EAddrFamily::V4 ? 4 : 16;
    return std::vector<BYTE>(addr.abAddr, addr.abAddr + cb);
}

// The certificate names this address among its subject's other names. Done
// here because not every chain engine's SSL policy matches addresses.
bool NamesAddress(const CERT_CONTEXT* pCert, const std::vector<BYTE>& vbAddress)
{
    const CERT_INFO* pInfo = pCert->pCertInfo;
    const CERT_EXTENSION* pExt = CertFindExtension(szOID_SUBJECT_ALT_NAME2, pInfo->cExtension, pInfo->rgExtension);
    if (!pExt)
        return false;
    CERT_ALT_NAME_INFO* pNames = nullptr;
    DWORD cb = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, pExt->Value.pbData, pExt->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &pNames, &cb))
        return false;
    bool bFound = false;
    for (DWORD i = 0; i < pNames->cAltEntry && !bFound; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = pNames->rgAltEntry[i];
        bFound = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == vbAddress.size() &&
                 std::memcmp(entry.IPAddress.pbData, vbAddress.data(), vbAddress.size()) == 0;
    }
    LocalFree(pNames);
    return bFound;
}

struct SCertStoreDeleter {
    void operator()(void* h) const { CertCloseStore(h, 0); }
};
// A certificate store, closed when its owner goes.
typedef std::unique_ptr<void, SCertStoreDeleter> CCertStore;

struct SChainEngineDeleter {
    void operator()(void* h) const { CertFreeCertificateChainEngine(static_cast<HCERTCHAINENGINE>(h)); }
};
typedef std::unique_ptr<void, SChainEngineDeleter> CChainEngine;

std::string Utf8Of(const wchar_t* pw, std::size_t cch)
{
    std::string str;
    if (!WideToNarrow(reinterpret_cast<const char16_t*>(pw), cch, ECodePage::Utf8, str))
        return std::string();
    return str;
}

std::string NameText(const CERT_NAME_BLOB* pName)
{
    const DWORD dwType = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    DWORD cch = CertNameToStrW(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(pName), dwType, nullptr, 0);
    if (cch <= 1)
        return std::string();
    std::vector<wchar_t> vw(cch);
    cch = CertNameToStrW(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(pName), dwType, vw.data(), cch);
    // UTF-8, so that no character of the name is lost on its way to a host.
    return cch <= 1 ? std::string() : Utf8Of(vw.data(), cch - 1);
}

// The names a certificate is issued for: its subject's other names (DNS
// names and addresses), else its common name.
std::string CertificateNames(const CERT_CONTEXT* pCert)
{
    std::string str;
    auto add = [&str](const std::string& strName) { str += (str.empty() ? "" : ", ") + strName; };
    const CERT_INFO* pInfo = pCert->pCertInfo;
    const CERT_EXTENSION* pExt = CertFindExtension(szOID_SUBJECT_ALT_NAME2, pInfo->cExtension, pInfo->rgExtension);
    CERT_ALT_NAME_INFO* pNames = nullptr;
    DWORD cb = 0;
    if (pExt && CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, pExt->Value.pbData, pExt->Value.cbData,
                                    CRYPT_DECODE_ALLOC_FLAG, nullptr, &pNames, &cb)) {
        for (DWORD i = 0; i < pNames->cAltEntry; ++i) {
            const CERT_ALT_NAME_ENTRY& entry = pNames->rgAltEntry[i];
            if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && entry.pwszDNSName) {
                add(Utf8Of(entry.pwszDNSName, wcslen(entry.pwszDNSName)));
            } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
                       (entry.IPAddress.cbData == 4 || entry.IPAddress.cbData == 16)) {
                SSockAddr addr = SSockAddr::Any(entry.IPAddress.cbData == 4 ? EAddrFamily::V4 : EAddrFamily::V6);
                std::memcpy(addr.abAddr, entry.IPAddress.pbData, entry.IPAddress.cbData);
                char acText[kAddrTextSize];
                if (FormatAddress(addr, acText))
                    add(acText);
            }
        }
        LocalFree(pNames);
    }
    if (str.empty()) {
        wchar_t awName[256];
        const DWORD cch = CertGetNameStringW(pCert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME),
                                             awName, sizeof awName / sizeof awName[0]);
        if (cch > 1)
            str = Utf8Of(awName, cch - 1);
    }
    return str;
}

std::string TimeText(const FILETIME& ft)
{
    SYSTEMTIME st = {};
    if (!FileTimeToSystemTime(&ft, &st))
        return std::string();
    char acText[64];
    std::snprintf(acText, sizeof acText, "%04u-%02u-%02u %02u:%02u UTC", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute);
    return acText;
}

// Why the chain engine or the SSL policy refuses the certificate, from the
// policy's error and the chain's status bits.
SCertRefusal RefusalOf(DWORD dwPolicyError, DWORD dwChainStatus, const CERT_CONTEXT* pCert)
{
    SCertRefusal refusal;
    const CERT_INFO* pInfo = pCert->pCertInfo;
    if (dwChainStatus & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN) ||
        dwPolicyError == static_cast<DWORD>(CERT_E_UNTRUSTEDROOT) ||
        dwPolicyError == static_cast<DWORD>(CERT_E_CHAINING)) {
        const bool bSelf = CertCompareCertificateName(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(&pInfo->Subject),
                                                      const_cast<CERT_NAME_BLOB*>(&pInfo->Issuer)) != FALSE;
        refusal.eProblem = bSelf ? ECertProblem::SelfSigned : ECertProblem::UnknownIssuer;
        if (!bSelf)
            refusal.strDetail = NameText(&pInfo->Issuer);
    } else if (dwChainStatus & CERT_TRUST_IS_REVOKED || dwPolicyError == static_cast<DWORD>(CRYPT_E_REVOKED)) {
        refusal.eProblem = ECertProblem::Revoked;
    } else if ((dwChainStatus & CERT_TRUST_IS_NOT_TIME_VALID || dwPolicyError == static_cast<DWORD>(CERT_E_EXPIRED)) &&
               CertVerifyTimeValidity(nullptr, const_cast<CERT_INFO*>(pInfo)) != 0) {
        const bool bBefore = CertVerifyTimeValidity(nullptr, const_cast<CERT_INFO*>(pInfo)) < 0;
        refusal.eProblem = bBefore ? ECertProblem::NotYetValid : ECertProblem::Expired;
        refusal.strDetail = TimeText(bBefore ? pInfo->NotBefore : pInfo->NotAfter);
    } else if (dwPolicyError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) {
        refusal.eProblem = ECertProblem::NameMismatch;
        refusal.strDetail = CertificateNames(pCert);
    } else {
        refusal.eProblem = ECertProblem::Other;
        char acStatus[64];
        std::snprintf(acStatus, sizeof acStatus, "the chain's status is 0x%08lX",
                      static_cast<unsigned long>(dwChainStatus));
        refusal.strDetail = dwPolicyError != 0 ? SystemMessage(dwPolicyError) : std::string(acStatus);
    }
    return refusal;
}

// One check by a chain engine (null: the system's) and the SSL policy: by
// name, or for an address with the name check left to NamesAddress.
SCertRefusal CheckChainWith(HCERTCHAINENGINE hEngine, const CERT_CONTEXT* pCert, bool bAddress,
                            const std::wstring& wstrHost)
{
    char szServerAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR apszUsage[] = {szServerAuth};
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = apszUsage;
    const CERT_CHAIN_CONTEXT* pRawChain = nullptr;
    // The server's other certificates (its intermediates) come in the
    // certificate's own store.
    if (!CertGetCertificateChain(hEngine, pCert, nullptr, pCert->hCertStore, &para, 0, nullptr, &pRawChain)) {
        SCertRefusal refusal;
        refusal.eProblem = ECertProblem::Other;
        refusal.strDetail = SystemMessage(GetLastError());
        return refusal;
    }
    CChainContext pChain(pRawChain);

    std::vector<WCHAR> vwHost(wstrHost.begin(), wstrHost.end());
    vwHost.push_back(L'\0');
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    if (!bAddress)
        ssl.pwszServerName = vwHost.data();
    else
        ssl.fdwChecks = SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, pChain.get(), &policy, &status)) {
        SCertRefusal refusal;
        refusal.eProblem = ECertProblem::Other;
        refusal.strDetail = SystemMessage(GetLastError());
        return refusal;
    }
    // The chain's own verdict as well: some chain engines' SSL policy lets
    // a chain that ends short of any root (its issuer unknown) pass.
    const DWORD dwIgnored = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    const DWORD dwChainStatus = pChain->TrustStatus.dwErrorStatus & ~dwIgnored;
    if (status.dwError == 0 && dwChainStatus == CERT_TRUST_NO_ERROR)
        return SCertRefusal();
    return RefusalOf(status.dwError, dwChainStatus, pCert);
}

// The system's chain engine and its SSL policy for this server; where the
// chain ends at no root the system trusts and hTrust holds authorities
// trusted besides, once more by an engine whose roots are those.
SCertRefusal CheckChain(const CERT_CONTEXT* pCert, const char* pszHost, const std::wstring& wstrHost,
                        HCERTSTORE hTrust)
{
    std::vector<BYTE> vbAddress = AddressOf(pszHost);
    if (!vbAddress.empty() && !NamesAddress(pCert, vbAddress)) {
        SCertRefusal refusal;
        refusal.eProblem = ECertProblem::NameMismatch;
        refusal.strDetail = CertificateNames(pCert);
        return refusal;
    }
    SCertRefusal refusal = CheckChainWith(nullptr, pCert, !vbAddress.empty(), wstrHost);
    const bool bRootUnknown =
        refusal.eProblem == ECertProblem::SelfSigned || refusal.eProblem == ECertProblem::UnknownIssuer;
    if (!bRootUnknown || !hTrust)
        return refusal;
    CERT_CHAIN_ENGINE_CONFIG config = {};
    config.cbSize = sizeof config;
    config.hExclusiveRoot = hTrust;
    HCERTCHAINENGINE hEngine = nullptr;
    if (!CertCreateCertificateChainEngine(&config, &hEngine))
        return refusal;
    CChainEngine engine(hEngine);
    return CheckChainWith(hEngine, pCert, !vbAddress.empty(), wstrHost);
}

// The certificates of a PEM file, in a store of their own; *pstrWhy says
// why where there is none. Read shared: other connections may read it too.
CCertStore LoadTrustFile(const std::string& strPath, std::string* pstrWhy)
{
    CLocalFile file;
    std::string strPem;
    if (!file.OpenForSharedRead(strPath.c_str())) {
        *pstrWhy = "the trusted certificates in " + strPath + " cannot be read: " + FileLastErrorText();
        return CCertStore();
    }
    char acBlock[4096];
    for (std::uint32_t nRead = 0; file.Read(acBlock, sizeof acBlock, &nRead) && nRead > 0;) {
        strPem.append(acBlock, nRead);
        if (strPem.size() > (16u << 20)) {
            *pstrWhy = "the trusted certificates file " + strPath + " is larger than 16 MiB";
            return CCertStore();
        }
    }
    CCertStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!store) {
        *pstrWhy = "no certificate store: " + SystemMessage(GetLastError());
        return CCertStore();
    }
    static const char kBegin[] = "-----BEGIN CERTIFICATE-----", kEnd[] = "-----END CERTIFICATE-----";
    int nAdded = 0;
    for (std::size_t nAt = strPem.find(kBegin); nAt != std::string::npos; nAt = strPem.find(kBegin, nAt + 1)) {
        const std::size_t nEnd = strPem.find(kEnd, nAt);
        if (nEnd == std::string::npos)
            break;
        const std::string strOne = strPem.substr(nAt, nEnd + sizeof kEnd - 1 - nAt);
        DWORD cb = 0;
        if (!CryptStringToBinaryA(strOne.c_str(), static_cast<DWORD>(strOne.size()), CRYPT_STRING_BASE64HEADER,
                                  nullptr, &cb, nullptr, nullptr))
            continue;
        std::vector<BYTE> vbDer(cb);
        if (CryptStringToBinaryA(strOne.c_str(), static_cast<DWORD>(strOne.size()), CRYPT_STRING_BASE64HEADER,
                                 vbDer.data(), &cb, nullptr, nullptr) &&
            CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, vbDer.data(), cb,
                                             CERT_STORE_ADD_ALWAYS, nullptr))
            ++nAdded;
    }
    if (nAdded == 0) {
        *pstrWhy = strPath + " holds no certificate in PEM form";
        return CCertStore();
    }
    return store;
}

std::string SubjectText(const CERT_CONTEXT* pCert) { return NameText(&pCert->pCertInfo->Subject); }

}  // namespace

// One credentials handle for TLS 1.2 and 1.3 client connections, shared by
// a control connection and its data connections.
class CTlsCredentials {
public:
    CTlsCredentials() = default;
    ~CTlsCredentials() { Free(); }
    CTlsCredentials(const CTlsCredentials&) = delete;
    CTlsCredentials& operator=(const CTlsCredentials&) = delete;

    bool Acquire()
    {
        if (AcquireCurrent()) {
            if (EnablesOnlyOurs())
                return true;
            Free();
        }
        return AcquireLegacy(kdwProtocols) || AcquireLegacy(SP_PROT_TLS1_2_CLIENT);
    }

    CredHandle* Get() { return &m_h; }

private:
    void Free()
    {
        if (m_bValid)
            FreeCredentialsHandle(&m_h);
        m_bValid = false;
    }

    // Some Schannels take the newer form but not the protocols it disables:
    // then the older form, which names the protocols to enable, is used.
    bool EnablesOnlyOurs()
    {
        SecPkgCred_SupportedProtocols supported = {};
        if (QueryCredentialsAttributesW(&m_h, SECPKG_ATTR_SUPPORTED_PROTOCOLS, &supported) != SEC_E_OK)
            return true;  // the handshake's own check remains
        return (supported.grbitProtocol & kdwOlderClientProtocols) == 0;
    }

    // Windows 10 1809 and later: protocols chosen by what is disabled; the
    // only form that enables TLS 1.3.
    bool AcquireCurrent()
    {
        TLS_PARAMETERS tls = {};
        tls.grbitDisabledProtocols = ~kdwProtocols;
        SCH_CREDENTIALS cred = {};
        cred.dwVersion = SCH_CREDENTIALS_VERSION;
        cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
        cred.cTlsParameters = 1;
        cred.pTlsParameters = &tls;
        return AcquireWith(&cred);
    }

    // Earlier systems (and those whose Schannel knows only this form).
    bool AcquireLegacy(DWORD dwProtocols)
    {
        SCHANNEL_CRED cred = {};
        cred.dwVersion = SCHANNEL_CRED_VERSION;
        cred.grbitEnabledProtocols = dwProtocols;
        cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
        return AcquireWith(&cred);
    }

    bool AcquireWith(void* pCred)
    {
        TimeStamp tsExpiry;
        wchar_t wszPackage[] = UNISP_NAME_W;
        SECURITY_STATUS ss = AcquireCredentialsHandleW(nullptr, wszPackage, SECPKG_CRED_OUTBOUND, nullptr, pCred,
                                                       nullptr, nullptr, &m_h, &tsExpiry);
        m_bValid = ss == SEC_E_OK;
        return m_bValid;
    }

    CredHandle m_h = {};
    bool m_bValid = false;
};

struct CTlsClient::SImpl {
    FTPSOCKET s = FTP_INVALID_SOCKET;
    const CManualResetEvent* pStop = nullptr;  // ends a handshake's wait for the server (Handshake)
    std::shared_ptr<CTlsCredentials> pCredentials;
    std::wstring wstrTarget;
    CtxtHandle hContext = {};
    bool bContext = false;
    bool bOpen = false;        // handshake done, nothing failed since
    bool bPeerClosed = false;  // close_notify seen
    // A handshake in the middle of the connection (a TLS 1.2 renegotiation)
    // waits for the server: the input is InitializeSecurityContext's until it ends.
    bool bRenegotiating = false;
    // The server asked for a client certificate and was answered without
    // one: in this handshake, a second time is no progress.
    bool bAnsweredCertificateRequest = false;
    ETlsError eLast = ETlsError::None;
    // Why the client failed (it stays unusable): kept for the calls after
    // one that still gave what it had.
    ETlsError eBroken = ETlsError::None;
    SecPkgContext_StreamSizes sizes = {};
    DWORD dwProtocol = 0;  // what the handshake agreed

    // Ciphertext received: [nCipher, nCipher + cbCipher) of vbIn; plaintext
    // decrypted in place and not yet taken: [nPlain, nPlain + cbPlain),
    // always before the ciphertext.
    std::vector<unsigned char> vbIn;
    std::size_t nCipher = 0, cbCipher = 0;
    std::size_t nPlain = 0, cbPlain = 0;
    // Encrypted records: [0, cbOut) of vbOut, sent up to cbOutSent.
    std::vector<unsigned char> vbOut;
    std::size_t cbOut = 0, cbOutSent = 0;

    std::uint8_t abCert[kTlsPinSize] = {};
    std::string strSubject;
    bool bCert = false;
    // Why the last handshake failed (Tls.h), and the authorities trusted
    // besides the system's for it.
    CCertStore trust;
    SCertRefusal refusal;
    std::string strFailure;
    std::string strFirstBytes;
    SECURITY_STATUS ssFailed = SEC_E_OK;

    SImpl() = default;
    SImpl(const SImpl&) = delete;
    SImpl& operator=(const SImpl&) = delete;
    ~SImpl()
    {
        if (bContext)
            DeleteSecurityContext(&hContext);
    }

    int Fail(ETlsError e)
    {
        eLast = e;
        if (e != ETlsError::TimedOut) {
            bOpen = false;
            if (eBroken == ETlsError::None)
                eBroken = e;
        }
        return -1;
    }

    // Moves what is kept to the front (plaintext not yet taken, then the
    // ciphertext) and receives more after it.
    ETlsError ReadMore(std::uint64_t nDeadline)
    {
        if (cbPlain > 0 && nPlain > 0) {
            std::memmove(vbIn.data(), vbIn.data() + nPlain, cbPlain);
            nPlain = 0;
        }
        if (nCipher != cbPlain) {
            std::memmove(vbIn.data() + cbPlain, vbIn.data() + nCipher, cbCipher);
            nCipher = cbPlain;
        }
        std::size_t cbUsed = nCipher + cbCipher;
        if (cbUsed >= vbIn.size())
            return ETlsError::Failed;  // more than any record may be
        int nQuietMs = 0;  // how long the waits have brought nothing, in a row
        for (;;) {
            int r = SockRecv(s, vbIn.data() + cbUsed, static_cast<int>(vbIn.size() - cbUsed));
            if (r > 0) {
                cbCipher += static_cast<std::size_t>(r);
                return ETlsError::None;
            }
            if (r == 0)
                return ETlsError::Closed;
            if (SockLastError() != ESockError::WouldBlock)
                return ETlsError::Failed;
            int nSliceMs = 0;
            if (!NextWaitSlice(nDeadline, nQuietMs >= kTlsStopSilenceMs ? pStop : nullptr, &nSliceMs))
                return ETlsError::TimedOut;
            if (pStop && nSliceMs > kWaitSliceMs)
                nSliceMs = kWaitSliceMs;
            int nWait = SockWaitReadable(s, nSliceMs);
            if (nWait < 0)
                return ETlsError::Failed;
            nQuietMs = nWait == 0 ? nQuietMs + nSliceMs : 0;
        }
    }

    // What Schannel left unread of the input: the last cbExtra bytes.
    void KeepExtra(const SecBuffer& b)
    {
        std::size_t cbExtra = b.BufferType == SECBUFFER_EXTRA ? b.cbBuffer : 0;
        if (cbExtra > cbCipher)
            cbExtra = cbCipher;
        nCipher += cbCipher - cbExtra;
        cbCipher = cbExtra;
    }

    SECURITY_STATUS Step(COutToken& out, bool bFirst)
    {
        SecBuffer abIn[2] = {};
        abIn[0].BufferType = SECBUFFER_TOKEN;
        abIn[0].pvBuffer = vbIn.data() + nCipher;
        abIn[0].cbBuffer = static_cast<unsigned long>(cbCipher);
        abIn[1].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc in = {SECBUFFER_VERSION, 2, abIn};
        ULONG ulAttributes = 0;
        SECURITY_STATUS ss = InitializeSecurityContextW(pCredentials->Get(), bFirst ? nullptr : &hContext,
                                                        &wstrTarget[0], kdwContextFlags, 0, 0, bFirst ? nullptr : &in,
                                                        0, &hContext, out.Desc(), &ulAttributes, nullptr);
        if (bFirst && (ss == SEC_I_CONTINUE_NEEDED || ss == SEC_E_OK))
            bContext = true;
        // Nothing is taken of an incomplete message, nor of the input that
        // asked for credentials: the next call reads it again.
        if (!bFirst && ss != SEC_E_INCOMPLETE_MESSAGE && ss != SEC_I_INCOMPLETE_CREDENTIALS)
            KeepExtra(abIn[1]);
        return ss;
    }

    enum class ENegotiate { Done, NeedInput, Failed, TimedOut };

    // The handshake's steps over the input already here: from the client's
    // hello (bFirst), or from what the server sent. Reads nothing.
    ENegotiate NegotiateBuffered(bool bFirst, std::uint64_t nDeadline)
    {
        for (;;) {
            if (!bFirst && !PlausibleRecord(vbIn.data() + nCipher, cbCipher))
                return ENegotiate::Failed;
            const std::size_t cbBefore = cbCipher;
            COutToken out;
            SECURITY_STATUS ss = Step(out, bFirst);
            bFirst = false;
            if (ss == SEC_E_INCOMPLETE_MESSAGE)
                return ENegotiate::NeedInput;
            // Also on failure: the alert that tells the server why.
            ETlsError eSent = out.Send(s, nDeadline);
            if (eSent != ETlsError::None)
                return eSent == ETlsError::TimedOut ? ENegotiate::TimedOut : ENegotiate::Failed;
            if (ss == SEC_E_OK)
                return ENegotiate::Done;
            if (ss == SEC_I_CONTINUE_NEEDED) {
                // A step that took nothing of what is here waits for more.
                if (cbCipher == 0 || (cbCipher == cbBefore && !out.HasToken()))
                    return ENegotiate::NeedInput;
                continue;
            }
            // The server asked for a client certificate: the next step, with
            // the same input, answers with none.
            if (ss == SEC_I_INCOMPLETE_CREDENTIALS && !bAnsweredCertificateRequest) {
                bAnsweredCertificateRequest = true;
                continue;
            }
            ssFailed = ss;
            return ENegotiate::Failed;
        }
    }

    // The connection's first handshake, all within the caller's time.
    ETlsError Negotiate(std::uint64_t nDeadline)
    {
        bool bFirst = true;
        for (;;) {
            switch (NegotiateBuffered(bFirst, nDeadline)) {
            case ENegotiate::Done: return ETlsError::None;
            case ENegotiate::Failed: return ETlsError::Failed;
            case ENegotiate::TimedOut: return ETlsError::TimedOut;
            case ENegotiate::NeedInput: break;
            }
            bFirst = false;
            // Checked on every pass: a server that sends a little at a time
            // does not keep the handshake past its time.
            if (Remaining(nDeadline) == 0)
                return ETlsError::TimedOut;
            ETlsError e = ReadMore(nDeadline);
            if (e == ETlsError::Closed)
                strFailure = "the server closed the connection";
            if (e != ETlsError::None)
                return e == ETlsError::TimedOut ? e : ETlsError::Failed;
        }
    }

    // What a renegotiation may change: the protocol, the certificate and the
    // stream sizes. The certificate must be the one accepted at the start
    // (which the pin, the chain or the control connection's vouched for).
    ETlsError CheckRenegotiated()
    {
        if (!QueryProtocol())
            return ETlsError::Failed;
        CCertContext pCert = ServerCertificate();
        std::uint8_t ab[kTlsPinSize];
        if (!pCert || !Sha256(pCert->pbCertEncoded, pCert->cbCertEncoded, ab) ||
            std::memcmp(ab, abCert, sizeof ab) != 0)
            return ETlsError::Untrusted;
        return QueryStreamSizes() ? ETlsError::None : ETlsError::Failed;
    }

    // Only TLS 1.2 and 1.3, whatever the credentials let Schannel offer.
    bool QueryProtocol()
    {
        SecPkgContext_ConnectionInfo info = {};
        if (QueryContextAttributesW(&hContext, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK)
            return false;
        dwProtocol = info.dwProtocol;
        return dwProtocol == SP_PROT_TLS1_2_CLIENT || dwProtocol == SP_PROT_TLS1_3_CLIENT;
    }

    bool QueryStreamSizes()
    {
        if (QueryContextAttributesW(&hContext, SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK)
            return false;
        if (sizes.cbMaximumMessage == 0 || sizes.cbMaximumMessage > kcbMaxMessage ||
            sizes.cbHeader > kcbMaxOverhead || sizes.cbTrailer > kcbMaxOverhead)
            return false;
        // Records encrypted and not yet sent stay (after a renegotiation).
        const std::size_t cbRecord = std::size_t(sizes.cbHeader) + sizes.cbMaximumMessage + sizes.cbTrailer;
        vbOut.resize(std::max(cbOut, kRecordsPerSend * cbRecord));
        return true;
    }

    CCertContext ServerCertificate()
    {
        const CERT_CONTEXT* pCert = nullptr;
        if (QueryContextAttributesW(&hContext, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &pCert) != SEC_E_OK)
            return CCertContext();
        return CCertContext(pCert);
    }

    ETlsError CheckCertificate(const std::uint8_t* pabPin, const SImpl* pResume, const char* pszHost,
                               const std::wstring& wstrHost)
    {
        CCertContext pCert = ServerCertificate();
        refusal = SCertRefusal();
        if (!pCert || !Sha256(pCert->pbCertEncoded, pCert->cbCertEncoded, abCert)) {
            refusal.eProblem = ECertProblem::Other;
            refusal.strDetail = "the server showed no certificate that could be read";
            return ETlsError::Untrusted;
        }
        bCert = true;
        strSubject = SubjectText(pCert.get());
        if (pResume)
            refusal.eProblem = std::memcmp(abCert, pResume->abCert, sizeof abCert) == 0 ? ECertProblem::None
                                                                                        : ECertProblem::NotControl;
        else if (pabPin)
            refusal.eProblem =
                std::memcmp(abCert, pabPin, sizeof abCert) == 0 ? ECertProblem::None : ECertProblem::PinMismatch;
        else
            refusal = CheckChain(pCert.get(), pszHost, wstrHost, trust.get());
        return refusal.eProblem == ECertProblem::None ? ETlsError::None : ETlsError::Untrusted;
    }

    // What became of the front of the input: plaintext (Data), a record or a
    // handshake that gave none (Nothing: go on with what follows), too little
    // of a record (NeedMore), the peer's close_notify (Closed), or a failure
    // (Failed: the client has failed, LastError says why).
    enum class EDecrypt { Data, Nothing, NeedMore, Closed, Failed };

    EDecrypt Failure(ETlsError e)
    {
        Fail(e);
        return EDecrypt::Failed;
    }

    // Decrypts the record at the front of the ciphertext, in place, or takes
    // the server's next message of a renegotiation under way.
    EDecrypt DecryptOne(std::uint64_t nDeadline)
    {
        if (bRenegotiating)
            return cbCipher == 0 ? EDecrypt::NeedMore : Renegotiate(nDeadline);
        if (cbCipher == 0)
            return EDecrypt::NeedMore;
        unsigned char* pBase = vbIn.data() + nCipher;
        if (!PlausibleRecord(pBase, cbCipher))
            return Failure(ETlsError::Failed);
        const bool bAlert = pBase[0] == kbAlert;
        SecBuffer ab[4] = {};
        ab[0].BufferType = SECBUFFER_DATA;
        ab[0].pvBuffer = pBase;
        ab[0].cbBuffer = static_cast<unsigned long>(cbCipher);
        for (int i = 1; i < 4; ++i)
            ab[i].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, ab};
        SECURITY_STATUS ss = DecryptMessage(&hContext, &desc, 0, nullptr);
        if (ss == SEC_E_INCOMPLETE_MESSAGE)
            return EDecrypt::NeedMore;
        if (ss != SEC_E_OK && ss != SEC_I_RENEGOTIATE && ss != SEC_I_CONTEXT_EXPIRED)
            return Failure(ETlsError::Failed);
        const SecBuffer* pData = nullptr;
        const SecBuffer* pExtra = nullptr;
        for (const SecBuffer& b : ab) {
            if (b.BufferType == SECBUFFER_DATA && !pData)
                pData = &b;
            else if (b.BufferType == SECBUFFER_EXTRA && !pExtra)
                pExtra = &b;
        }
        std::size_t cbExtra = pExtra ? std::min<std::size_t>(pExtra->cbBuffer, cbCipher) : 0;
        // A record decrypted was taken: the loops over the input go forward.
        if (ss == SEC_E_OK && cbExtra == cbCipher)
            return Failure(ETlsError::Failed);
        if (pData && pData->cbBuffer > 0) {
            const unsigned char* p = static_cast<const unsigned char*>(pData->pvBuffer);
            // The plaintext must lie in the record it came from.
            if (p < pBase || p + pData->cbBuffer > pBase + (cbCipher - cbExtra))
                return Failure(ETlsError::Failed);
            nPlain = static_cast<std::size_t>(p - vbIn.data());
            cbPlain = pData->cbBuffer;
        }
        nCipher += cbCipher - cbExtra;
        cbCipher = cbExtra;
        // Some Schannels report the peer's close_notify as a record without
        // data; in TLS 1.2 an alert record that is no fatal alert (those
        // fail) is taken as the end, which is what close_notify is.
        if (ss == SEC_E_OK && bAlert && cbPlain == 0 && dwProtocol == SP_PROT_TLS1_2_CLIENT)
            ss = SEC_I_CONTEXT_EXPIRED;
        if (ss == SEC_I_CONTEXT_EXPIRED) {
            bPeerClosed = true;
            return cbPlain > 0 ? EDecrypt::Data : EDecrypt::Closed;
        }
        if (ss == SEC_I_RENEGOTIATE) {
            // The server's handshake message in the middle of the connection
            // (a TLS 1.3 session ticket or key update, or a renegotiation):
            // the rest of the input is Schannel's to read, first as it is
            // (perhaps nothing). Plaintext already decrypted stays where it
            // is, in front of the ciphertext.
            bRenegotiating = true;
            bAnsweredCertificateRequest = false;
            EDecrypt e = Renegotiate(nDeadline);
            return e == EDecrypt::Failed || cbPlain == 0 ? e : EDecrypt::Data;
        }
        return cbPlain > 0 ? EDecrypt::Data : EDecrypt::Nothing;
    }

    // The handshake in the middle of the connection, as far as the input
    // here takes it: a ticket or key update ends at once, a renegotiation
    // goes on as the server's messages come (over later calls: it never
    // waits for them). When it ends, what it may have changed is checked.
    EDecrypt Renegotiate(std::uint64_t nDeadline)
    {
        switch (NegotiateBuffered(false, nDeadline)) {
        case ENegotiate::NeedInput: return EDecrypt::NeedMore;
        case ENegotiate::Failed:
        case ENegotiate::TimedOut: return Failure(ETlsError::Failed);
        case ENegotiate::Done: break;
        }
        bRenegotiating = false;
        ETlsError e = CheckRenegotiated();
        return e == ETlsError::None ? EDecrypt::Nothing : Failure(e);
    }

    // Decrypts what is already here, without waiting for more, so that
    // plaintext a caller could take is never left behind as ciphertext:
    // past records without plaintext, up to the first with some.
    void DecryptBuffered(std::uint64_t nDeadline)
    {
        while (bOpen && cbPlain == 0 && !bPeerClosed && DecryptOne(nDeadline) == EDecrypt::Nothing) {
        }
    }

    // A whole record is here for DecryptMessage (the socket may show nothing).
    bool WholeRecordHeld() const
    {
        if (bRenegotiating || cbCipher < kcbRecordHeader)
            return false;
        const unsigned char* p = vbIn.data() + nCipher;
        return cbCipher >= kcbRecordHeader + ((std::size_t(p[3]) << 8) | p[4]);
    }

    // Sends what an earlier Send encrypted and the socket did not take.
    ETlsError Flush(std::uint64_t nDeadline)
    {
        ETlsError e = SendUntil(s, vbOut.data(), cbOut, &cbOutSent, nDeadline);
        if (e == ETlsError::None)
            cbOut = cbOutSent = 0;
        return e;
    }

    // Encrypts cb bytes (at most one record's worth) into vbOut after what
    // it holds, when there is room for the record.
    bool Encrypt(const unsigned char* p, std::size_t cb)
    {
        if (vbOut.size() - cbOut < sizes.cbHeader + cb + sizes.cbTrailer)
            return false;
        unsigned char* pOut = vbOut.data() + cbOut;
        std::memcpy(pOut + sizes.cbHeader, p, cb);
        SecBuffer ab[4] = {};
        ab[0] = {sizes.cbHeader, SECBUFFER_STREAM_HEADER, pOut};
        ab[1] = {static_cast<unsigned long>(cb), SECBUFFER_DATA, pOut + sizes.cbHeader};
        ab[2] = {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, pOut + sizes.cbHeader + cb};
        ab[3].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, ab};
        if (EncryptMessage(&hContext, 0, &desc, 0) != SEC_E_OK)
            return false;
        // The record is the three parts as Schannel left them, one after another.
        if (ab[0].cbBuffer != sizes.cbHeader || ab[1].cbBuffer != cb || ab[2].cbBuffer > sizes.cbTrailer)
            return false;
        cbOut += std::size_t(ab[0].cbBuffer) + ab[1].cbBuffer + ab[2].cbBuffer;
        return true;
    }
};

bool TlsAvailable() { return true; }

// The system resumes what it has cached by itself: nothing to choose, nothing told.
bool TlsChoosesSessions() { return false; }

CTlsClient::CTlsClient() : m_p(new SImpl) {}
CTlsClient::~CTlsClient() = default;

ETlsError CTlsClient::Handshake(FTPSOCKET s, const char* pszHost, const std::uint8_t* pabPin,
                                const CTlsClient* pResume, int nTimeoutMs, ETlsSession /*eSession*/,
                                bool bNonBlocking, const CManualResetEvent* pStop)
{
    std::uint64_t nDeadline = Deadline(nTimeoutMs);
    m_p.reset(new SImpl);
    SImpl& st = *m_p;
    st.s = s;
    st.eLast = ETlsError::Failed;
    std::wstring wstrHost = Wide(pszHost ? pszHost : "");
    if (wstrHost.empty() || (!bNonBlocking && !SockSetNonBlocking(s, true)))
        return st.eLast;
    if (pResume) {
        const SImpl& control = *pResume->m_p;
        if (!control.pCredentials || !control.bCert)
            return st.eLast;
        st.pCredentials = control.pCredentials;
        st.wstrTarget = control.wstrTarget;
    } else {
        if (!m_strTrustFile.empty() && !(st.trust = LoadTrustFile(m_strTrustFile, &st.strFailure)))
            return st.eLast;
        st.pCredentials = std::make_shared<CTlsCredentials>();
        if (!st.pCredentials->Acquire()) {
            st.strFailure = "the system gave no TLS credentials: " + SystemMessage(GetLastError());
            return st.eLast;
        }
        st.wstrTarget = wstrHost;
    }
    st.vbIn.resize(kcbInput);
    st.pStop = pStop;
    ETlsError e = st.Negotiate(nDeadline);
    st.pStop = nullptr;
    if (e == ETlsError::Failed) {
        // A peer that speaks no TLS: what it sent instead is here still.
        if (st.cbCipher > 0 && !PlausibleRecord(st.vbIn.data() + st.nCipher, st.cbCipher))
            st.strFirstBytes.assign(reinterpret_cast<const char*>(st.vbIn.data() + st.nCipher),
                                    std::min<std::size_t>(st.cbCipher, 64));
        if (st.strFailure.empty() && st.ssFailed != SEC_E_OK)
            st.strFailure = SystemMessage(static_cast<unsigned long>(st.ssFailed));
    }
    if (e == ETlsError::None && !st.QueryProtocol()) {
        e = ETlsError::Failed;
        st.strFailure = "the server agreed on a protocol other than TLS 1.2 or 1.3";
    }
    if (e == ETlsError::None)
        e = st.CheckCertificate(pabPin, pResume ? pResume->m_p.get() : nullptr, pszHost, wstrHost);
    if (e == ETlsError::None && !st.QueryStreamSizes())
        e = ETlsError::Failed;
    st.eLast = st.eBroken = e;
    if (e != ETlsError::None)
        return e;
    st.bOpen = true;
    st.DecryptBuffered(nDeadline);
    return ETlsError::None;
}

int CTlsClient::Send(const void* pData, int nLength, int nTimeoutMs)
{
    SImpl& st = *m_p;
    if (!st.bOpen || nLength < 0)
        return st.Fail(st.bOpen || st.eBroken == ETlsError::None ? ETlsError::Failed : st.eBroken);
    std::uint64_t nDeadline = Deadline(nTimeoutMs);
    ETlsError e = st.Flush(nDeadline);
    if (e != ETlsError::None)
        return st.Fail(e);
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    std::size_t cbTaken = 0, cbAll = static_cast<std::size_t>(nLength);
    while (cbTaken < cbAll) {
        for (std::size_t i = 0; i < kRecordsPerSend && cbTaken < cbAll; ++i) {
            std::size_t cb = std::min<std::size_t>(cbAll - cbTaken, st.sizes.cbMaximumMessage);
            if (!st.Encrypt(p + cbTaken, cb))
                return st.Fail(ETlsError::Failed);
            cbTaken += cb;
        }
        // Records the socket takes only in part are taken all the same: their
        // rest goes first on the next Send or Shutdown.
        e = st.Flush(nDeadline);
        if (e == ETlsError::TimedOut)
            break;
        if (e != ETlsError::None)
            return st.Fail(e);
    }
    st.eLast = ETlsError::None;
    return static_cast<int>(cbTaken);
}

int CTlsClient::Recv(void* pData, int nLength, int nTimeoutMs)
{
    SImpl& st = *m_p;
    if (nLength < 0)
        return st.Fail(ETlsError::Failed);
    std::uint64_t nDeadline = Deadline(nTimeoutMs);
    bool bRead = false;
    for (;;) {
        if (st.cbPlain > 0) {
            // As much as the buffer takes of what is here, records whole or in part.
            std::size_t cbDone = 0;
            while (st.cbPlain > 0 && cbDone < static_cast<std::size_t>(nLength)) {
                std::size_t cb = std::min<std::size_t>(st.cbPlain, static_cast<std::size_t>(nLength) - cbDone);
                std::memcpy(static_cast<char*>(pData) + cbDone, st.vbIn.data() + st.nPlain, cb);
                st.nPlain += cb;
                st.cbPlain -= cb;
                cbDone += cb;
                st.DecryptBuffered(nDeadline);
            }
            st.eLast = ETlsError::None;
            return static_cast<int>(cbDone);
        }
        if (st.bPeerClosed) {
            st.eLast = ETlsError::None;
            return 0;
        }
        if (!st.bOpen)
            return st.Fail(st.eBroken == ETlsError::None ? ETlsError::Failed : st.eBroken);
        // Whole records first: the socket is read only for more of one.
        const SImpl::EDecrypt eDecrypt = st.DecryptOne(nDeadline);
        if (eDecrypt == SImpl::EDecrypt::Failed)
            return -1;
        if (eDecrypt != SImpl::EDecrypt::NeedMore)
            continue;
        // Checked on every pass: a server that keeps sending records without
        // plaintext does not keep the call past its time.
        if (bRead && Remaining(nDeadline) == 0)
            return st.Fail(ETlsError::TimedOut);
        ETlsError e = st.ReadMore(nDeadline);
        if (e != ETlsError::None)
            return st.Fail(e);
        bRead = true;
    }
}

bool CTlsClient::HasBufferedData() const
{
    return m_p->cbPlain > 0 || m_p->bPeerClosed || (m_p->bOpen && m_p->WholeRecordHeld());
}

bool CTlsClient::Shutdown(int nTimeoutMs)
{
    SImpl& st = *m_p;
    if (!st.bContext || !st.bOpen)
        return false;
    std::uint64_t nDeadline = Deadline(nTimeoutMs);
    if (st.Flush(nDeadline) != ETlsError::None) {
        st.bOpen = false;
        return false;
    }
    st.bOpen = false;
    DWORD dwType = SCHANNEL_SHUTDOWN;
    SecBuffer b = {sizeof dwType, SECBUFFER_TOKEN, &dwType};
    SecBufferDesc desc = {SECBUFFER_VERSION, 1, &b};
    if (ApplyControlToken(&st.hContext, &desc) != SEC_E_OK)
        return false;
    COutToken out;
    ULONG ulAttributes = 0;
    SECURITY_STATUS ss = InitializeSecurityContextW(st.pCredentials->Get(), &st.hContext, &st.wstrTarget[0],
                                                    kdwContextFlags, 0, 0, nullptr, 0, &st.hContext, out.Desc(),
                                                    &ulAttributes, nullptr);
    if (ss != SEC_E_OK && ss != SEC_I_CONTEXT_EXPIRED)
        return false;
    return out.Send(st.s, nDeadline) == ETlsError::None;
}

ETlsError CTlsClient::LastError() const { return m_p->eLast; }

STlsResumption CTlsClient::Resumption() const { return STlsResumption(); }

const char* CTlsClient::Protocol() const
{
    switch (m_p->dwProtocol) {
    case 0: return "";
    case SP_PROT_TLS1_2_CLIENT: return "TLS 1.2";
    case SP_PROT_TLS1_3_CLIENT: return "TLS 1.3";
    default: return "TLS";
    }
}

bool CTlsClient::PeerCertificate(std::uint8_t (&abSha256)[kTlsPinSize], std::string& strSubject) const
{
    if (!m_p->bCert)
        return false;
    std::memcpy(abSha256, m_p->abCert, sizeof abSha256);
    strSubject = m_p->strSubject;
    return true;
}

void CTlsClient::SetTrustFile(const std::string& strPemFile) { m_strTrustFile = strPemFile; }

SCertRefusal CTlsClient::CertificateRefusal() const { return m_p->refusal; }

std::string CTlsClient::FailureText() const { return m_p->strFailure; }

std::string CTlsClient::PlainTextReceived() const { return PlainTextOf(m_p->strFirstBytes); }

}  // namespace plat
