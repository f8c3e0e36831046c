// File hashes: the algorithms by name, CRC-32, an incremental hasher over
// the platform's digests, and the pure parsers of the servers' hash replies
// (FEAT's HASH line, OPTS HASH, HASH, and the X commands XSHA256, XSHA1,
// XMD5, XCRC). No I/O in the parsers: each is tested from a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Hash.h"

namespace ftphash {

// The algorithms, strongest first: the order in which "the strongest the
// server offers" is looked for.
enum class EHashAlg { Sha256, Sha1, Md5, Crc32 };
constexpr int kHashAlgCount = 4;
constexpr EHashAlg kStrongestFirst[kHashAlgCount] = {EHashAlg::Sha256, EHashAlg::Sha1, EHashAlg::Md5,
                                                     EHashAlg::Crc32};
// One bit per algorithm, for sets of them.
constexpr unsigned HashAlgBit(EHashAlg e) { return 1u << static_cast<unsigned>(e); }

// The name as hosts and HASH write it: "SHA-256", "SHA-1", "MD5", "CRC32".
const char* HashAlgName(EHashAlg e);
// The algorithm of a name, in any case; false for any other name.
bool ParseHashAlgName(const char* pszName, EHashAlg* pe);
// The hex digits of the algorithm's value: 64, 40, 32, 8.
std::size_t HashHexLength(EHashAlg e);
// The command of the algorithm without HASH: "XSHA256", "XSHA1", "XMD5", "XCRC".
const char* HashXCommand(EHashAlg e);

// CRC-32 of the zlib/IEEE polynomial (reflected 0xEDB88320), as XCRC gives
// it: start with 0, feed the bytes in any pieces.
std::uint32_t Crc32Update(std::uint32_t nCrc, const void* pData, std::size_t n);

// Begin, any number of Updates, Finish: the value in lower-case hex. Each
// algorithm but CRC-32 is the platform's digest. Begin again for the next.
class CHasher {
public:
    // False when the platform cannot make that digest.
    bool Begin(EHashAlg e);
    // False when the digest failed (it then stays failed until Begin).
    bool Update(const void* pData, std::size_t n);
    // False when the digest failed; *pstrHex is then left as it was.
    bool Finish(std::string* pstrHex);

private:
    EHashAlg m_eAlg = EHashAlg::Crc32;
    std::uint32_t m_nCrc = 0;
    bool m_bOk = false;
    plat::CDigest m_digest;
};

// A file's hash made from the blocks a transfer moves, each fed with its
// offset in the file: bytes already hashed (a block moved again after a
// retry) are passed over, and a block beyond the end so far (a gap) leaves
// the hash unusable. No allocation after Begin.
class CFileHasher {
public:
    // False (and inactive) when the platform cannot make that digest.
    bool Begin(EHashAlg e);
    void Feed(std::uint64_t qwOffset, const void* pData, std::size_t n);
    // Begun, and nothing has gone wrong since.
    bool IsActive() const { return m_bActive; }
    EHashAlg Algorithm() const { return m_eAlg; }
    // The bytes hashed so far: those of the file from its start.
    std::uint64_t Length() const { return m_qwLength; }
    // Gives up: the hash will not be of the whole file.
    void Stop() { m_bActive = false; }
    // The value; false when inactive. Inactive afterwards.
    bool Finish(std::string* pstrHex);

private:
    CHasher m_hasher;
    EHashAlg m_eAlg = EHashAlg::Sha256;
    std::uint64_t m_qwLength = 0;
    bool m_bActive = false;
};

// Bytes as lower-case hex, two digits each; replaces *pstrHex.
void ToHex(const std::uint8_t* pb, std::size_t n, std::string* pstrHex);

// The HASH feature of a FEAT reply (pReply, n bytes, every line): the known
// algorithms of its list (names between ';', the one in force marked by a
// '*' after it; unknown names are passed over). False when FEAT lists no HASH.
struct SHashFeature {
    unsigned nOffered = 0;  // HashAlgBit of each algorithm listed
    bool bCurrentKnown = false;
    EHashAlg eCurrent = EHashAlg::Sha256;
};
bool ParseHashFeature(const char* pReply, std::size_t n, SHashFeature* pFeature);

// Each reply is read by its final line (a multi-line reply's first lines
// are the server's progress), as a whole reply's text in pBlock.

// The reply to "OPTS HASH name": 200, then the algorithm's name as its first
// word (in any case), then nothing or a blank and any text.
bool ParseOptsHashReply(const char* pBlock, EHashAlg e);

// The reply to "HASH name": "213 ALG START-END HEX NAME" where ALG is e's
// name (in any case), START 0 (the whole file was asked for), END a
// decimal not below it, HEX the value (HashHexLength digits; CRC-32 also
// with fewer, its leading zeros dropped), then white space or a blank and
// the file's name. The value in lower case to *pstrHex; false for anything else.
bool ParseHashReply(const char* pBlock, EHashAlg e, std::string* pstrHex);

// The reply to an X command: 250 or 213, blanks, the value as for
// ParseHashReply, then white space or a blank and any text (some servers
// add the name).
bool ParseXHashReply(const char* pBlock, EHashAlg e, std::string* pstrHex);

}  // namespace ftphash
