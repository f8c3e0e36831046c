// File hashes: the server's by HASH (FEAT, OPTS HASH) or the X commands,
// and a local file's through the platform's digests.
#include <cstdio>
#include <memory>
#include <new>

#include "FtpAPI.h"

using ftphash::EHashAlg;
using ftphash::HashAlgBit;
using plat::CScopedLock;

namespace {

// "XSHA256 " (the longest command word with its blank) and the name in a line.
constexpr std::size_t kMaxHashName = CFtpAPI::kMaxCommandText - 8;

// A command the server does not know at all.
bool IsCommandUnknown(int nCode) { return nCode == 500 || nCode == 502; }
// An algorithm the server does not take (OPTS HASH, HASH): the draft's 504,
// and the refusals of a command or its argument.
bool IsAlgorithmRefused(int nCode) { return nCode == 500 || nCode == 501 || nCode == 502 || nCode == 504; }

}  // namespace

void CFtpAPI::NoteHashFeature(const std::string& strFeat)
{
    ftphash::SHashFeature feature;
    if (!ftphash::ParseHashFeature(strFeat.data(), strFeat.size(), &feature))
        return;
    m_nHashOffered = feature.nOffered;
    m_nHashCurrent = feature.bCurrentKnown ? static_cast<int>(feature.eCurrent) : -1;
}

void CFtpAPI::ForgetHashState()
{
    m_nHashOffered = 0;
    m_nHashCurrent = -1;
    m_nHashRefusedSet = 0;
}

bool CFtpAPI::HashOffers(EHashAlg e) const
{
    return (m_nHashOffered & HashAlgBit(e)) != 0 && (m_nHashRefusedSet & kHashRefused) == 0;
}

HRESULT CFtpAPI::GetFileHash(const char* pszFileName, const char* pszAlgorithm, std::string* pstrHex, int* pnRes,
                             std::string* pstrAlgorithm)
{
    *pnRes = 0;
    EHashAlg eWanted = EHashAlg::Sha256;
    const bool bAny = *pszAlgorithm == '\0';
    if ((!bAny && !ftphash::ParseHashAlgName(pszAlgorithm, &eWanted)) ||
        CheckArgument(pszFileName, true, kMaxHashName) < 0)
        return E_INVALIDARG;
    CScopedLock lock(m_csCommand);
    if (IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    // Each refusal on HASH's way takes an algorithm (or HASH) off this
    // connection's list, and the search starts again with what is left, so
    // it ends.
    for (;;) {
        const unsigned nHashBefore = m_nHashOffered, nRefusedBefore = m_nHashRefusedSet;
        const bool bHashListed = m_nHashOffered != 0 && (m_nHashRefusedSet & kHashRefused) == 0;
        for (EHashAlg e : ftphash::kStrongestFirst) {
            if (!bAny && e != eWanted)
                continue;
            bool bRefused = false;
            std::string strHex;
            HRESULT hr = S_OK;
            if (HashOffers(e))
                hr = AskHashCommand(pszFileName, e, &strHex, pnRes, &bRefused);
            else if ((bAny && bHashListed) || (m_nHashRefusedSet & HashAlgBit(e)) != 0)
                continue;  // where HASH is listed, its list is what the server offers
            else
                hr = AskXHash(pszFileName, e, &strHex, pnRes, &bRefused);
            if (hr < 0 || !bRefused) {
                if (hr == S_OK) {
                    *pstrHex = strHex;
                    if (pstrAlgorithm)
                        *pstrAlgorithm = ftphash::HashAlgName(e);
                }
                return hr;
            }
            if (m_nHashOffered != nHashBefore || (m_nHashRefusedSet & kHashRefused) != (nRefusedBefore & kHashRefused))
                break;
        }
        if (m_nHashOffered == nHashBefore && (m_nHashRefusedSet & kHashRefused) == (nRefusedBefore & kHashRefused))
            return FTP_E_NOT_SUPPORTED;
    }
}

namespace {

// A reply that is neither the one looked for nor a refusal: unexpected, so
// that no success code comes back without a value.
HRESULT Refusal(int nCode) { return nCode >= 400 ? CFtpAPI::MapReplyCode(nCode) : FTP_E_UNEXPECTED_REPLY; }

}  // namespace

HRESULT CFtpAPI::ExchangeWhole(const char* pszCommand, std::string* pstrReply, int* pnRes)
{
    char acBlock[kReplyBlockSize + 1];
    std::string strRest;
    HRESULT hr = Exchange(pszCommand, acBlock, pnRes, &strRest);
    if (hr >= 0)
        *pstrReply = std::string(acBlock) + strRest;
    return hr;
}

HRESULT CFtpAPI::AskHashCommand(const char* pszFileName, EHashAlg e, std::string* pstrHex, int* pnRes,
                                bool* pbRefused)
{
    char acLine[kCommandLineSize];
    std::string strReply;
    if (m_nHashCurrent != static_cast<int>(e)) {
        std::snprintf(acLine, sizeof acLine, "OPTS HASH %s", ftphash::HashAlgName(e));
        HRESULT hr = ExchangeWhole(acLine, &strReply, pnRes);
        if (hr < 0)
            return hr;
        if (IsAlgorithmRefused(*pnRes)) {
            m_nHashOffered &= ~HashAlgBit(e);
            *pbRefused = true;
            return S_OK;
        }
        if (*pnRes != 200)
            return Refusal(*pnRes);
        if (!ftphash::ParseOptsHashReply(strReply.c_str(), e))
            return FTP_E_UNEXPECTED_REPLY;
        m_nHashCurrent = static_cast<int>(e);
    }
    std::snprintf(acLine, sizeof acLine, "HASH %s", pszFileName);
    HRESULT hr = ExchangeWhole(acLine, &strReply, pnRes);
    if (hr < 0)
        return hr;
    if (IsCommandUnknown(*pnRes)) {
        m_nHashRefusedSet |= kHashRefused;
        *pbRefused = true;
        return S_OK;
    }
    if (IsAlgorithmRefused(*pnRes)) {
        m_nHashOffered &= ~HashAlgBit(e);
        *pbRefused = true;
        return S_OK;
    }
    if (*pnRes != 213)
        return Refusal(*pnRes);
    return ftphash::ParseHashReply(strReply.c_str(), e, pstrHex) ? S_OK : FTP_E_UNEXPECTED_REPLY;
}

HRESULT CFtpAPI::AskXHash(const char* pszFileName, EHashAlg e, std::string* pstrHex, int* pnRes, bool* pbRefused)
{
    char acLine[kCommandLineSize];
    std::string strReply;
    std::snprintf(acLine, sizeof acLine, "%s %s", ftphash::HashXCommand(e), pszFileName);
    HRESULT hr = ExchangeWhole(acLine, &strReply, pnRes);
    if (hr < 0)
        return hr;
    if (IsCommandUnknown(*pnRes)) {
        m_nHashRefusedSet |= HashAlgBit(e);
        *pbRefused = true;
        return S_OK;
    }
    if (*pnRes != 250 && *pnRes != 213)
        return Refusal(*pnRes);
    return ftphash::ParseXHashReply(strReply.c_str(), e, pstrHex) ? S_OK : FTP_E_UNEXPECTED_REPLY;
}

HRESULT CFtpAPI::HashLocalFile(const char* pszLocalFileName, const char* pszAlgorithm, std::string* pstrHex)
{
    EHashAlg e = EHashAlg::Sha256;
    if (!*pszLocalFileName || (*pszAlgorithm && !ftphash::ParseHashAlgName(pszAlgorithm, &e)))
        return E_INVALIDARG;
    return HashLocalFile(pszLocalFileName, e, pstrHex);
}

HRESULT CFtpAPI::HashLocalFile(const char* pszLocalFileName, EHashAlg e, std::string* pstrHex)
{
    if (!*pszLocalFileName)
        return E_INVALIDARG;
    plat::CLocalFile file;
    // Shared with readers: a file that another program (or a transfer) reads
    // can still be hashed.
    if (!file.OpenForSharedRead(pszLocalFileName))
        return FTP_E_LOCAL_OPEN_FAILED;
    std::unique_ptr<char[]> pBuffer(new (std::nothrow) char[kHashReadSize]);
    if (!pBuffer)
        return E_OUTOFMEMORY;
    ftphash::CHasher hasher;
    if (!hasher.Begin(e))
        return E_FAIL;
    for (;;) {
        std::uint32_t nRead = 0;
        if (!file.Read(pBuffer.get(), kHashReadSize, &nRead))
            return E_FAIL;
        if (nRead == 0)
            break;
        if (!hasher.Update(pBuffer.get(), nRead))
            return E_FAIL;
    }
    return hasher.Finish(pstrHex) ? S_OK : E_FAIL;
}
