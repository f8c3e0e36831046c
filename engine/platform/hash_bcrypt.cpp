// Digests on Windows: the system's BCrypt (bcrypt.dll), nothing shipped.
#include <windows.h>
#include <bcrypt.h>

#include "Hash.h"

#include <new>

namespace plat {

namespace {

// Computes SHA-256, SHA-1 and MD5 digests with BCrypt: Begin opens an algorithm provider and a
// hash object, Update feeds it bytes, Finish takes the value out and closes both. The hash handle
// doubles as the state: Update and Finish refuse while it is null, as it is before a Begin, after
// a failed one and after Finish. One object can serve several digests in turn, since Begin closes
// whatever an earlier run left.
bool Succeeded(NTSTATUS status) { return status >= 0; }

const wchar_t* AlgorithmId(EDigest e)
{
    switch (e) {
    case EDigest::Sha256: return BCRYPT_SHA256_ALGORITHM;
    case EDigest::Sha1: return BCRYPT_SHA1_ALGORITHM;
    case EDigest::Md5: return BCRYPT_MD5_ALGORITHM;
    }
    return BCRYPT_SHA256_ALGORITHM;
}

}  // namespace

struct CDigest::SImpl {
    BCRYPT_ALG_HANDLE hAlg = nullptr;
    BCRYPT_HASH_HANDLE hHash = nullptr;
    ULONG nLength = 0;
    void Close()
    {
        // The hash object goes before the provider it was created from. Nulling both afterwards
        // makes a second Close harmless, as when the destructor follows Finish.
        if (hHash)
            BCryptDestroyHash(hHash);
        if (hAlg)
            BCryptCloseAlgorithmProvider(hAlg, 0);
        hHash = nullptr;
        hAlg = nullptr;
    }
    ~SImpl() { Close(); }
};

CDigest::CDigest() = default;
CDigest::~CDigest() = default;

bool CDigest::Begin(EDigest e)
{
    if (!m_p) {
        m_p.reset(new (std::nothrow) SImpl);
        if (!m_p)
            return false;
    }
    m_p->Close();
    ULONG nGot = 0;
    // The hash object's memory is the provider's own (a null buffer, Windows 7 on).
    if (!Succeeded(BCryptOpenAlgorithmProvider(&m_p->hAlg, AlgorithmId(e), nullptr, 0)) ||
        !Succeeded(BCryptGetProperty(m_p->hAlg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&m_p->nLength),
                                     sizeof m_p->nLength, &nGot, 0)) ||
        m_p->nLength > kMaxDigestSize ||
        !Succeeded(BCryptCreateHash(m_p->hAlg, &m_p->hHash, nullptr, 0, nullptr, 0, 0))) {
        m_p->Close();
        return false;
    }
    return true;
}

bool CDigest::Update(const void* pData, std::size_t n)
{
    if (!m_p || !m_p->hHash)
        return false;
    // BCryptHashData counts in ULONG: larger pieces go in parts.
    const UCHAR* pb = static_cast<const UCHAR*>(pData);
    while (n > 0) {
        // At most 1 GiB a pass: 2.5 GiB goes in as 1, 1 and 0.5 GiB. With n of 0 the loop is
        // skipped and Update succeeds.
        const ULONG nPart = n > 0x40000000u ? 0x40000000u : static_cast<ULONG>(n);
        if (!Succeeded(BCryptHashData(m_p->hHash, const_cast<PUCHAR>(pb), nPart, 0)))
            return false;
        pb += nPart;
        n -= nPart;
    }
    return true;
}

bool CDigest::Finish(std::uint8_t (&abValue)[kMaxDigestSize], std::size_t* pnLength)
{
    if (!m_p || !m_p->hHash)
        return false;
    const bool bOk = Succeeded(BCryptFinishHash(m_p->hHash, abValue, m_p->nLength, 0));
    if (bOk)
        *pnLength = m_p->nLength;
    m_p->Close();
    return bOk;
}

}  // namespace plat
