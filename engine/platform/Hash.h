// The platform's message digests: OpenSSL's EVP natively (hash_openssl.cpp),
// the system's BCrypt on Windows (hash_bcrypt.cpp). Incremental, so that a
// caller can hash bytes as they pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace plat {

enum class EDigest { Sha256, Sha1, Md5 };
constexpr std::size_t kMaxDigestSize = 32;

class CDigest {
public:
    CDigest();
    ~CDigest();
    CDigest(const CDigest&) = delete;
    CDigest& operator=(const CDigest&) = delete;

    // Starts a digest afresh (any running one is dropped); false when the
    // system cannot make it.
    bool Begin(EDigest e);
    bool Update(const void* pData, std::size_t n);
    // The value into abValue, its length into *pnLength; the digest then
    // needs Begin again.
    bool Finish(std::uint8_t (&abValue)[kMaxDigestSize], std::size_t* pnLength);

private:
    struct SImpl;
    std::unique_ptr<SImpl> m_p;
};

}  // namespace plat
