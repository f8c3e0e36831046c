// A scripted Schannel: it reads the server's records the tests wrote (in the
// form ScriptedSchannel.h describes) and answers as the SSPI reference says a
// client-side Schannel does. It is strict where the reference is: input kept
// on SEC_I_INCOMPLETE_CREDENTIALS, InitializeSecurityContextW called after
// SEC_I_RENEGOTIATE before the next DecryptMessage, records no larger than the
// stream sizes.
#include "FakeSspi.h"

#include <cstdio>
#include <string>
#include "ScriptedSchannel.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace fakesspi {

namespace {

int g_nContexts = 0;
int g_nAllocations = 0;

enum class EState { AwaitServer, Established };
enum class EPending { None, PostHandshake, HelloRequest };

struct SContext {
    EState eState = EState::AwaitServer;
    EPending ePending = EPending::None;
    bool bKeys = false;            // the first handshake is complete: records are protected
    bool bAskedForCredentials = false;
    bool bKeyUpdateRequested = false;
    bool bShutdown = false;
    DWORD dwProtocol = 0;
    std::string strCert;
    unsigned long cbMaxMessage = kcbDefaultMessage;
};

// What a handshake flight sets, kept until the flight is taken.
struct SStaged {
    DWORD dwProtocol = 0;
    std::string strCert;
    unsigned long cbMaxMessage = 0;
    bool bCert = false;
};

SContext* ContextOf(PCtxtHandle ph) { return ph ? reinterpret_cast<SContext*>(ph->dwLower) : nullptr; }

std::size_t RecordLength(const unsigned char* p) { return (std::size_t(p[3]) << 8) | p[4]; }

// The length of the whole record at p, or 0 when it is not all there.
std::size_t WholeRecord(const unsigned char* p, std::size_t cb)
{
    if (cb < kcbHeader || cb < kcbHeader + RecordLength(p))
        return 0;
    return kcbHeader + RecordLength(p);
}

// The record at p (whole) as its content type and content, unprotected in place.
bool Open(const SContext& ctx, unsigned char* p, unsigned char* pbType, std::string* pstr, std::size_t* pcbContent)
{
    const std::size_t cb = RecordLength(p);
    unsigned char* pBody = p + kcbHeader;
    if (ctx.bKeys)
        for (std::size_t i = 0; i < cb; ++i)
            pBody[i] ^= kbMask;
    *pbType = p[0];
    std::size_t cbContent = cb;
    if (ctx.bKeys && ctx.dwProtocol == SP_PROT_TLS1_3_CLIENT) {
        if (p[0] != kbAppData || cb == 0)
            return false;
        *pbType = pBody[cb - 1];
        cbContent = cb - 1;
    }
    pstr->assign(reinterpret_cast<const char*>(pBody), cbContent);
    *pcbContent = cbContent;
    return true;
}

void SetToken(PSecBufferDesc pOutput, const std::string& str)
{
    if (!pOutput || pOutput->cBuffers < 1)
        return;
    SecBuffer& b = pOutput->pBuffers[0];
    b.pvBuffer = nullptr;
    b.cbBuffer = 0;
    if (str.empty())
        return;
    b.pvBuffer = std::malloc(str.size());
    std::memcpy(b.pvBuffer, str.data(), str.size());
    b.cbBuffer = static_cast<ULONG>(str.size());
    ++g_nAllocations;
}

EProtection ProtectionOf(const SContext& ctx)
{
    if (!ctx.bKeys)
        return EProtection::None;
    return ctx.dwProtocol == SP_PROT_TLS1_3_CLIENT ? EProtection::Tls13 : EProtection::Tls12;
}

// The last cb bytes of the input were not read.
void SetExtra(PSecBufferDesc pInput, std::size_t cb)
{
    if (!pInput || pInput->cBuffers < 2)
        return;
    SecBuffer& b = pInput->pBuffers[1];
    if (cb == 0) {
        b.BufferType = SECBUFFER_EMPTY;
        b.cbBuffer = 0;
        return;
    }
    b.BufferType = SECBUFFER_EXTRA;
    b.cbBuffer = static_cast<ULONG>(cb);
}

// The server's handshake records at the front of the input, as far as they go.
SECURITY_STATUS ReadFlight(SContext& ctx, PSecBufferDesc pInput, PSecBufferDesc pOutput)
{
    if (!pInput || pInput->cBuffers < 1 || pInput->pBuffers[0].BufferType != SECBUFFER_TOKEN)
        return SEC_E_INVALID_TOKEN;
    unsigned char* p = static_cast<unsigned char*>(pInput->pBuffers[0].pvBuffer);
    const std::size_t cb = pInput->pBuffers[0].cbBuffer;
    // Read on a copy: nothing is taken until the step ends.
    std::string strCopy(reinterpret_cast<const char*>(p), cb);
    unsigned char* q = reinterpret_cast<unsigned char*>(&strCopy[0]);
    SStaged staged;
    std::size_t nPos = 0;
    auto commit = [&]() {
        if (staged.dwProtocol)
            ctx.dwProtocol = staged.dwProtocol;
        if (staged.bCert)
            ctx.strCert = staged.strCert;
        if (staged.cbMaxMessage)
            ctx.cbMaxMessage = staged.cbMaxMessage;
        SetExtra(pInput, cb - nPos);
    };
    for (;;) {
        const std::size_t cbRecord = WholeRecord(q + nPos, cb - nPos);
        if (cbRecord == 0)
            break;
        unsigned char bType = 0;
        std::string strContent;
        std::size_t cbContent = 0;
        if (!Open(ctx, q + nPos, &bType, &strContent, &cbContent) || bType != kbHandshake || strContent.empty())
            return SEC_E_INVALID_TOKEN;
        const char cCode = strContent[0];
        if (cCode == 'Q' && !ctx.bAskedForCredentials) {
            // Nothing is taken: the caller calls again with the same input.
            ctx.bAskedForCredentials = true;
            return SEC_I_INCOMPLETE_CREDENTIALS;
        }
        nPos += cbRecord;
        switch (cCode) {
        case 'S':
            if (strContent.size() != 2 || (strContent[1] != '2' && strContent[1] != '3'))
                return SEC_E_INVALID_TOKEN;
            staged.dwProtocol = strContent[1] == '2' ? SP_PROT_TLS1_2_CLIENT : SP_PROT_TLS1_3_CLIENT;
            break;
        case 'C':
            staged.strCert = strContent.substr(1);
            staged.bCert = true;
            break;
        case 'Z':
            if (strContent.size() != 3)
                return SEC_E_INVALID_TOKEN;
            staged.cbMaxMessage = (static_cast<unsigned char>(strContent[1]) << 8) |
                                  static_cast<unsigned char>(strContent[2]);
            break;
        case 'Q':
            break;
        case 'D':
            commit();
            SetToken(pOutput, Record(kbHandshake, "c-finish", ProtectionOf(ctx)));
            return SEC_I_CONTINUE_NEEDED;
        case 'F':
            commit();
            if (!ctx.dwProtocol)
                return SEC_E_INVALID_TOKEN;
            ctx.eState = EState::Established;
            ctx.bKeys = true;
            return SEC_E_OK;
        default:
            return SEC_E_INVALID_TOKEN;
        }
    }
    if (nPos == 0)
        return SEC_E_INCOMPLETE_MESSAGE;
    commit();
    return SEC_I_CONTINUE_NEEDED;
}

}  // namespace

std::string Record(unsigned char bType, const std::string& strBody, EProtection e)
{
    std::string strContent = strBody;
    unsigned char bOuter = bType;
    if (e == EProtection::Tls13) {
        strContent.push_back(static_cast<char>(bType));
        bOuter = kbAppData;
    }
    if (e != EProtection::None)
        for (char& c : strContent)
            c = static_cast<char>(c ^ kbMask);
    std::string str;
    str.push_back(static_cast<char>(bOuter));
    str.push_back(3);
    str.push_back(3);
    str.push_back(static_cast<char>(strContent.size() >> 8));
    str.push_back(static_cast<char>(strContent.size() & 0xFF));
    return str + strContent;
}

std::array<std::uint8_t, 32> Digest(const std::string& strCert)
{
    std::array<std::uint8_t, 32> ab = {};
    std::memcpy(ab.data(), strCert.data(), strCert.size() < ab.size() ? strCert.size() : ab.size());
    return ab;
}

int LiveContexts() { return g_nContexts; }
int LiveAllocations() { return g_nAllocations; }

}  // namespace fakesspi

using namespace fakesspi;

HLOCAL LocalFree(HLOCAL h)
{
    std::free(h);
    return nullptr;
}

SECURITY_STATUS AcquireCredentialsHandleW(SEC_WCHAR*, SEC_WCHAR*, ULONG fCredentialUse, void*, void* pAuthData, void*,
                                          void*, PCredHandle phCredential, PTimeStamp)
{
    if (fCredentialUse != SECPKG_CRED_OUTBOUND || !pAuthData || !phCredential)
        return SEC_E_INVALID_TOKEN;
    phCredential->dwLower = 1;
    phCredential->dwUpper = 0;
    return SEC_E_OK;
}

SECURITY_STATUS FreeCredentialsHandle(PCredHandle) { return SEC_E_OK; }

SECURITY_STATUS QueryCredentialsAttributesW(PCredHandle, ULONG ulAttribute, void* pBuffer)
{
    if (ulAttribute != SECPKG_ATTR_SUPPORTED_PROTOCOLS)
        return SEC_E_UNSUPPORTED_FUNCTION;
    static_cast<SecPkgCred_SupportedProtocols*>(pBuffer)->grbitProtocol = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
    return SEC_E_OK;
}

SECURITY_STATUS InitializeSecurityContextW(PCredHandle phCredential, PCtxtHandle phContext, SEC_WCHAR*, ULONG, ULONG,
                                           ULONG, PSecBufferDesc pInput, ULONG, PCtxtHandle phNewContext,
                                           PSecBufferDesc pOutput, ULONG*, PTimeStamp)
{
    if (!phCredential || !phNewContext)
        return SEC_E_INVALID_HANDLE;
    SContext* pCtx = ContextOf(phContext);
    if (!pCtx) {
        pCtx = new SContext;
        ++g_nContexts;
        phNewContext->dwLower = reinterpret_cast<ULONG_PTR>(pCtx);
        phNewContext->dwUpper = 0;
        SetToken(pOutput, Record(kbHandshake, "c-hello", EProtection::None));
        return SEC_I_CONTINUE_NEEDED;
    }
    SContext& ctx = *pCtx;
    if (ctx.bShutdown) {
        SetToken(pOutput, Record(kbAlert, std::string("\x01\x00", 2), ProtectionOf(ctx)));
        return SEC_E_OK;
    }
    const std::size_t cbInput = pInput && pInput->cBuffers >= 1 ? pInput->pBuffers[0].cbBuffer : 0;
    if (ctx.ePending == EPending::PostHandshake) {
        // The ticket or key update was taken with the record; nothing of the input is read.
        ctx.ePending = EPending::None;
        if (ctx.bKeyUpdateRequested)
            SetToken(pOutput, Record(kbHandshake, "c-keyupdate", ProtectionOf(ctx)));
        ctx.bKeyUpdateRequested = false;
        SetExtra(pInput, cbInput);
        return SEC_E_OK;
    }
    if (ctx.ePending == EPending::HelloRequest) {
        ctx.ePending = EPending::None;
        ctx.eState = EState::AwaitServer;
        ctx.bAskedForCredentials = false;
        SetToken(pOutput, Record(kbHandshake, "c-hello", ProtectionOf(ctx)));
        SetExtra(pInput, cbInput);
        return SEC_I_CONTINUE_NEEDED;
    }
    if (ctx.eState == EState::Established)
        return SEC_E_OUT_OF_SEQUENCE;
    return ReadFlight(ctx, pInput, pOutput);
}

SECURITY_STATUS DeleteSecurityContext(PCtxtHandle phContext)
{
    SContext* pCtx = ContextOf(phContext);
    if (!pCtx)
        return SEC_E_INVALID_HANDLE;
    delete pCtx;
    --g_nContexts;
    phContext->dwLower = 0;
    return SEC_E_OK;
}

SECURITY_STATUS QueryContextAttributesW(PCtxtHandle phContext, ULONG ulAttribute, void* pBuffer)
{
    SContext* pCtx = ContextOf(phContext);
    if (!pCtx || pCtx->eState != EState::Established)
        return SEC_E_INVALID_HANDLE;
    switch (ulAttribute) {
    case SECPKG_ATTR_CONNECTION_INFO:
        static_cast<SecPkgContext_ConnectionInfo*>(pBuffer)->dwProtocol = pCtx->dwProtocol;
        return SEC_E_OK;
    case SECPKG_ATTR_STREAM_SIZES: {
        SecPkgContext_StreamSizes* pSizes = static_cast<SecPkgContext_StreamSizes*>(pBuffer);
        pSizes->cbHeader = kcbHeader;
        pSizes->cbTrailer = kcbTrailer;
        pSizes->cbMaximumMessage = pCtx->cbMaxMessage;
        pSizes->cBuffers = 4;
        pSizes->cbBlockSize = 16;
        return SEC_E_OK;
    }
    case SECPKG_ATTR_REMOTE_CERT_CONTEXT: {
        if (pCtx->strCert.empty())
            return SEC_E_INVALID_HANDLE;
        CERT_CONTEXT* pCert = new CERT_CONTEXT();
        pCert->dwCertEncodingType = X509_ASN_ENCODING;
        pCert->cbCertEncoded = static_cast<DWORD>(pCtx->strCert.size());
        pCert->pbCertEncoded = new BYTE[pCert->cbCertEncoded];
        std::memcpy(pCert->pbCertEncoded, pCtx->strCert.data(), pCert->cbCertEncoded);
        pCert->pCertInfo = new CERT_INFO();
        ++g_nAllocations;
        *static_cast<const CERT_CONTEXT**>(pBuffer) = pCert;
        return SEC_E_OK;
    }
    default:
        return SEC_E_UNSUPPORTED_FUNCTION;
    }
}

SECURITY_STATUS DecryptMessage(PCtxtHandle phContext, PSecBufferDesc pMessage, ULONG, ULONG*)
{
    SContext* pCtx = ContextOf(phContext);
    if (!pCtx)
        return SEC_E_INVALID_HANDLE;
    SContext& ctx = *pCtx;
    // A handshake message in the middle of the connection is Schannel's to
    // answer before anything else is decrypted.
    if (ctx.eState != EState::Established || ctx.ePending != EPending::None)
        return SEC_E_OUT_OF_SEQUENCE;
    if (!pMessage || pMessage->cBuffers != 4 || pMessage->pBuffers[0].BufferType != SECBUFFER_DATA)
        return SEC_E_INVALID_TOKEN;
    SecBuffer* ab = pMessage->pBuffers;
    for (int i = 1; i < 4; ++i)
        if (ab[i].BufferType != SECBUFFER_EMPTY)
            return SEC_E_INVALID_TOKEN;
    unsigned char* p = static_cast<unsigned char*>(ab[0].pvBuffer);
    const std::size_t cb = ab[0].cbBuffer;
    const std::size_t cbRecord = WholeRecord(p, cb);
    if (cbRecord == 0)
        return SEC_E_INCOMPLETE_MESSAGE;
    unsigned char bType = 0;
    std::string strContent;
    std::size_t cbContent = 0;
    if (!Open(ctx, p, &bType, &strContent, &cbContent))
        return SEC_E_MESSAGE_ALTERED;
    ab[0] = {static_cast<ULONG>(kcbHeader), SECBUFFER_STREAM_HEADER, p};
    ab[1] = {static_cast<ULONG>(cbContent), SECBUFFER_DATA, p + kcbHeader};
    ab[2] = {static_cast<ULONG>(cbRecord - kcbHeader - cbContent), SECBUFFER_STREAM_TRAILER, p + kcbHeader + cbContent};
    if (cb > cbRecord)
        ab[3] = {static_cast<ULONG>(cb - cbRecord), SECBUFFER_EXTRA, p + cbRecord};
    switch (bType) {
    case kbAppData:
        return SEC_E_OK;
    case kbAlert:
        ab[1].cbBuffer = 0;
        return strContent.size() == 2 && strContent[0] == 1 && strContent[1] == 0 ? SEC_I_CONTEXT_EXPIRED
                                                                                  : SEC_E_MESSAGE_ALTERED;
    case kbHandshake: {
        ab[1].cbBuffer = 0;
        const bool b13 = ctx.dwProtocol == SP_PROT_TLS1_3_CLIENT;
        if (b13 && strContent == "T") {
            ctx.ePending = EPending::PostHandshake;
            return SEC_I_RENEGOTIATE;
        }
        if (b13 && strContent.size() == 2 && strContent[0] == 'K') {
            ctx.ePending = EPending::PostHandshake;
            ctx.bKeyUpdateRequested = strContent[1] == 1;
            return SEC_I_RENEGOTIATE;
        }
        if (!b13 && strContent == "R") {
            ctx.ePending = EPending::HelloRequest;
            return SEC_I_RENEGOTIATE;
        }
        return SEC_E_INVALID_TOKEN;
    }
    default:
        return SEC_E_INVALID_TOKEN;
    }
}

SECURITY_STATUS EncryptMessage(PCtxtHandle phContext, ULONG, PSecBufferDesc pMessage, ULONG)
{
    SContext* pCtx = ContextOf(phContext);
    if (!pCtx || !pCtx->bKeys)
        return SEC_E_INVALID_HANDLE;
    if (!pMessage || pMessage->cBuffers != 4)
        return SEC_E_INVALID_TOKEN;
    SecBuffer* ab = pMessage->pBuffers;
    if (ab[0].BufferType != SECBUFFER_STREAM_HEADER || ab[0].cbBuffer != kcbHeader ||
        ab[1].BufferType != SECBUFFER_DATA || ab[2].BufferType != SECBUFFER_STREAM_TRAILER ||
        ab[2].cbBuffer < kcbTrailer)
        return SEC_E_INVALID_TOKEN;
    // No record larger than the stream sizes say.
    if (ab[1].cbBuffer > pCtx->cbMaxMessage)
        return SEC_E_BUFFER_TOO_SMALL;
    // The trailer: zeros, and in TLS 1.3 the content type that Record adds.
    const std::size_t cbPad = kcbTrailer - (pCtx->dwProtocol == SP_PROT_TLS1_3_CLIENT ? 1 : 0);
    const std::string strData(static_cast<const char*>(ab[1].pvBuffer), ab[1].cbBuffer);
    const std::string strRecord = Record(kbAppData, strData + std::string(cbPad, '\0'), ProtectionOf(*pCtx));
    // The header, the data in place and the trailer, as Schannel lays them out.
    std::memcpy(ab[0].pvBuffer, strRecord.data(), kcbHeader);
    std::memcpy(ab[1].pvBuffer, strRecord.data() + kcbHeader, ab[1].cbBuffer);
    std::memcpy(ab[2].pvBuffer, strRecord.data() + kcbHeader + ab[1].cbBuffer, kcbTrailer);
    ab[2].cbBuffer = kcbTrailer;
    return SEC_E_OK;
}

SECURITY_STATUS ApplyControlToken(PCtxtHandle phContext, PSecBufferDesc pInput)
{
    SContext* pCtx = ContextOf(phContext);
    if (!pCtx || !pInput || pInput->cBuffers != 1 || pInput->pBuffers[0].cbBuffer != sizeof(DWORD))
        return SEC_E_INVALID_TOKEN;
    if (*static_cast<const DWORD*>(pInput->pBuffers[0].pvBuffer) != SCHANNEL_SHUTDOWN)
        return SEC_E_UNSUPPORTED_FUNCTION;
    pCtx->bShutdown = true;
    return SEC_E_OK;
}

SECURITY_STATUS FreeContextBuffer(void* pvContextBuffer)
{
    std::free(pvContextBuffer);
    --g_nAllocations;
    return SEC_E_OK;
}

// ---- Certificates: a chain is trusted when the certificate starts "trusted:".

CERT_EXTENSION* CertFindExtension(LPCSTR, DWORD, CERT_EXTENSION*) { return nullptr; }

BOOL CryptDecodeObjectEx(DWORD, LPCSTR, const BYTE*, DWORD, DWORD, void*, void*, DWORD*) { return FALSE; }

BOOL CertGetCertificateChain(HCERTCHAINENGINE, PCCERT_CONTEXT pCertContext, FILETIME*, HCERTSTORE, CERT_CHAIN_PARA*,
                             DWORD, LPVOID, PCCERT_CHAIN_CONTEXT* ppChainContext)
{
    CERT_CHAIN_CONTEXT* pChain = new CERT_CHAIN_CONTEXT();
    const std::string strCert(reinterpret_cast<const char*>(pCertContext->pbCertEncoded), pCertContext->cbCertEncoded);
    const bool bTrusted = strCert.compare(0, 8, "trusted:") == 0;
    pChain->TrustStatus.dwErrorStatus = bTrusted ? CERT_TRUST_NO_ERROR : CERT_TRUST_IS_UNTRUSTED_ROOT;
    ++g_nAllocations;
    *ppChainContext = pChain;
    return TRUE;
}

BOOL CertVerifyCertificateChainPolicy(LPCSTR, PCCERT_CHAIN_CONTEXT pChainContext, CERT_CHAIN_POLICY_PARA*,
                                      CERT_CHAIN_POLICY_STATUS* pPolicyStatus)
{
    pPolicyStatus->dwError = pChainContext->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR ? 0 : 1;
    return TRUE;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext)
{
    delete pChainContext;
    --g_nAllocations;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext)
{
    if (!pCertContext)
        return TRUE;
    delete[] pCertContext->pbCertEncoded;
    delete pCertContext->pCertInfo;
    delete pCertContext;
    --g_nAllocations;
    return TRUE;
}

DWORD CertNameToStrW(DWORD, CERT_NAME_BLOB*, DWORD, LPWSTR, DWORD) { return 0; }

// The scripted server's certificates are pinned or checked by the scripted
// chain: names, dates, stores and other chain engines are not read.
DWORD CertGetNameStringW(PCCERT_CONTEXT, DWORD, DWORD, void*, LPWSTR, DWORD) { return 0; }
BOOL CertCompareCertificateName(DWORD, CERT_NAME_BLOB*, CERT_NAME_BLOB*) { return FALSE; }
LONG CertVerifyTimeValidity(FILETIME*, CERT_INFO*) { return 0; }
BOOL CertCreateCertificateChainEngine(CERT_CHAIN_ENGINE_CONFIG*, HCERTCHAINENGINE*) { return FALSE; }
void CertFreeCertificateChainEngine(HCERTCHAINENGINE) {}
HCERTSTORE CertOpenStore(LPCSTR, DWORD, ULONG_PTR, DWORD, const void*) { return nullptr; }
BOOL CertCloseStore(HCERTSTORE, DWORD) { return TRUE; }
BOOL CertAddEncodedCertificateToStore(HCERTSTORE, DWORD, const BYTE*, DWORD, DWORD, PCCERT_CONTEXT*) { return FALSE; }
BOOL CryptStringToBinaryA(LPCSTR, DWORD, DWORD, BYTE*, DWORD*, DWORD*, DWORD*) { return FALSE; }
BOOL FileTimeToSystemTime(const FILETIME*, SYSTEMTIME*) { return FALSE; }
DWORD GetLastError() { return 0; }

namespace plat {

// win32.cpp's, for the codes the scripted Schannel gives.
std::string SystemMessage(unsigned long dwCode)
{
    char acText[32];
    std::snprintf(acText, sizeof acText, "status 0x%08lX", dwCode);
    return dwCode ? acText : "";
}

}  // namespace plat

// ---- Hashing: Digest() in place of SHA-256.

namespace {
struct SHash {
    std::string str;
};
}  // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, LPCWSTR, LPCWSTR, ULONG)
{
    static int s_nAlgorithm;
    *phAlgorithm = &s_nAlgorithm;
    return 0;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE, ULONG) { return 0; }

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE* phHash, PUCHAR, ULONG, PUCHAR, ULONG, ULONG)
{
    *phHash = new SHash;
    return 0;
}

NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hHash, PUCHAR pbInput, ULONG cbInput, ULONG)
{
    static_cast<SHash*>(hHash)->str.append(reinterpret_cast<const char*>(pbInput), cbInput);
    return 0;
}

NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hHash, PUCHAR pbOutput, ULONG cbOutput, ULONG)
{
    const std::array<std::uint8_t, 32> ab = Digest(static_cast<SHash*>(hHash)->str);
    if (cbOutput != ab.size())
        return -1;
    std::memcpy(pbOutput, ab.data(), ab.size());
    return 0;
}

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hHash)
{
    delete static_cast<SHash*>(hHash);
    return 0;
}
