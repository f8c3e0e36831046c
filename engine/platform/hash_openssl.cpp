// Digests natively: OpenSSL's EVP, which uses the processor's SHA
// instructions where it has them.
#include "Hash.h"

#include <new>

#include <openssl/evp.h>

namespace plat {

// Computes the digests with one OpenSSL EVP context per object: Begin creates it on first use and
// sets it up again for each new digest, Update adds bytes, Finish writes the value out. Update and
// Finish fail while no context exists, so Begin has to come first.
struct CDigest::SImpl {
    EVP_MD_CTX* pCtx = nullptr;
    ~SImpl() { EVP_MD_CTX_free(pCtx); }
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
    if (!m_p->pCtx && !(m_p->pCtx = EVP_MD_CTX_new()))
        return false;
    const EVP_MD* pMd = e == EDigest::Sha256 ? EVP_sha256() : e == EDigest::Sha1 ? EVP_sha1() : EVP_md5();
    return pMd && EVP_DigestInit_ex(m_p->pCtx, pMd, nullptr) == 1;
}

bool CDigest::Update(const void* pData, std::size_t n)
{
    return m_p && m_p->pCtx && EVP_DigestUpdate(m_p->pCtx, pData, n) == 1;
}

bool CDigest::Finish(std::uint8_t (&abValue)[kMaxDigestSize], std::size_t* pnLength)
{
    static_assert(kMaxDigestSize <= EVP_MAX_MD_SIZE, "room for every digest");
    // The value lands first in a buffer of OpenSSL's own maximum, so the caller's array and length
    // are written only once the digest is known to fit.
    unsigned char ab[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!m_p || !m_p->pCtx || EVP_DigestFinal_ex(m_p->pCtx, ab, &n) != 1 || n > kMaxDigestSize)
        return false;
    for (unsigned int i = 0; i < n; ++i)
        abValue[i] = ab[i];
    *pnLength = n;
    return true;
}

}  // namespace plat
