// Hashes without a server: local files against known values (computed with
// sha256sum, sha1sum, md5sum and Python's zlib.crc32), the incremental
// hasher fed in pieces, and the parsers of the servers' hash replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "EngineTestUtil.h"
#include "FtpHash.h"

using ftphash::EHashAlg;

namespace {

// i % 251 for each byte i: repeats at no power of two, so a block dropped
// or read twice changes every value.
std::string Pattern(std::size_t nSize)
{
    // Built at full size first and then filled, so the result holds exactly nSize bytes, embedded
    // zeros included; size 0 gives an empty string and the loop does not run.
    std::string str(nSize, '\0');
    // The second MiB does not begin like the first: 1048576 is 251 * 4177 + 149, so byte 1048576
    // is 149 where byte 0 is 0. Two blocks of that size swapped or doubled therefore change the
    // data.
    for (std::size_t i = 0; i < nSize; ++i)
        str[i] = static_cast<char>(i % 251);
    return str;
}

// An ASSERT here ends only this helper, not the test that called it: the failure is recorded and
// the test runs on with whatever file there is.
void WriteFile(const std::string& strPath, const std::string& strBytes)
{
    plat::CLocalFile file;
    ASSERT_TRUE(file.Create(strPath.c_str()));
    // Empty contents skip Write, and Create alone must leave the empty file. The length is
    // narrowed to 32 bits, so contents have to stay below 4 GiB; the longest here is 2 MiB and 3
    // bytes.
    ASSERT_TRUE(strBytes.empty() || file.Write(strBytes.data(), static_cast<std::uint32_t>(strBytes.size())));
}

constexpr std::size_t kMiB = 1024 * 1024;

struct SVector {
    const char* pszWhat;
    std::size_t nSize;  // of Pattern, or for "abc" the three letters
    // Indexed by the numeric value of EHashAlg, so the columns must keep the enum's order. A new
    // algorithm needs a value in each row.
    const char* apszHex[ftphash::kHashAlgCount];  // SHA-256, SHA-1, MD5, CRC32
};

// Tests pick rows by position: [2] is the 1 MiB row that the hasher tests feed, [3] the contents
// left in the file after the loop of the first test. Adding a row before or after these means
// checking those uses.
const SVector kVectors[] = {
    {"empty", 0,
     {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
      "d41d8cd98f00b204e9800998ecf8427e", "00000000"}},
    {"abc", 3,
     {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "a9993e364706816aba3e25717850c26c9cd0d89d",
      "900150983cd24fb0d6963f7d28e17f72", "352441c2"}},
    {"1 MiB of the pattern", kMiB,
     {"631b84027d6b9e52b539c4e8373622d23032dfadc64d60af87339c9037e4f769", "c2fc4cb20f1301a6b0dd211c19e69a13925dbe40",
      "8f293a2f6c19b345152f7a49bb4c643c", "ef0e6054"}},
    {"2 MiB and 3 bytes of the pattern (past two read blocks)", 2 * kMiB + 3,
     {"9d5bd11e1a0db7e737b58c7b3c0eaabeab2d7adb4b328b455607f2c50ad029d2", "ea986499b7fbfc6f22725d27de8002ac7f35942b",
      "cd018e395af5fc4f9706657858781c1d", "a03b9043"}},
};

// Size 3 is the mark for "abc", so no row can ask for the first three bytes of the pattern.
std::string VectorBytes(const SVector& v) { return v.nSize == 3 ? std::string("abc") : Pattern(v.nSize); }

TEST(LocalHash, KnownValuesOfEveryAlgorithm)
{
    CTempDir dir;
    // A name beyond ASCII: on Windows the file is opened by its UTF-16 name.
    const std::string strPath = dir.Path("h\xc3\xa9\xce\xb1\xe6\x97\xa5.bin");
    // Each row overwrites the same file, so once the loop is done the file holds the last row, and
    // the two checks below compare with kVectors[3].
    for (const SVector& v : kVectors) {
        WriteFile(strPath, VectorBytes(v));
        for (EHashAlg e : ftphash::kStrongestFirst) {
            SCOPED_TRACE(std::string(v.pszWhat) + ", " + ftphash::HashAlgName(e));
            // A text that no digest can equal: a call that reports S_OK without writing its value
            // fails the comparison.
            std::string strHex = "untouched";
            EXPECT_EQ(CFtpAPI::HashLocalFile(strPath.c_str(), ftphash::HashAlgName(e), &strHex), S_OK);
            EXPECT_EQ(strHex, v.apszHex[static_cast<int>(e)]);
        }
    }
    std::string strHex;
    EXPECT_EQ(CFtpAPI::HashLocalFile(strPath.c_str(), "", &strHex), S_OK);  // "" is SHA-256
    EXPECT_EQ(strHex, kVectors[3].apszHex[0]);
    EXPECT_EQ(CFtpAPI::HashLocalFile(strPath.c_str(), "sha-1", &strHex), S_OK);  // any case
    EXPECT_EQ(strHex, kVectors[3].apszHex[1]);
}

TEST(LocalHash, RefusesUnknownAlgorithmsAndMissingFiles)
{
    CTempDir dir;
    WriteFile(dir.Path("f"), "abc");
    std::string strHex = "untouched";
    // Near misses of accepted names: a missing hyphen, a cut name, a trailing blank, an extra
    // letter. Only upper and lower case may differ from the exact name.
    for (const char* pszAlg : {"SHA-512", "SHA256", "CRC", "MD5 ", "sha-256x"})
        EXPECT_EQ(CFtpAPI::HashLocalFile(dir.Path("f").c_str(), pszAlg, &strHex), E_INVALIDARG) << pszAlg;
    // The algorithm is a good one here, so the error comes from opening the file; an empty path,
    // next, counts as a bad argument instead.
    EXPECT_EQ(CFtpAPI::HashLocalFile(dir.Path("missing").c_str(), "MD5", &strHex), FTP_E_LOCAL_OPEN_FAILED);
    EXPECT_EQ(CFtpAPI::HashLocalFile("", "MD5", &strHex), E_INVALIDARG);
    // Checked once for all the calls above: a failure of either kind leaves the caller's string
    // alone.
    EXPECT_EQ(strHex, "untouched");
}

// On Windows a file that another reader holds open (sharing reading, as a
// server serving it does) is hashed all the same.
TEST(LocalHash, HashesAFileAnotherReaderHolds)
{
    CTempDir dir;
    WriteFile(dir.Path("f"), "abc");
    plat::CLocalFile reader;
    // The reader stays in scope to the end of the test, so its handle is still open while the hash
    // is taken.
    ASSERT_TRUE(reader.OpenForSharedRead(dir.Path("f").c_str()));
    std::string strHex;
    EXPECT_EQ(CFtpAPI::HashLocalFile(dir.Path("f").c_str(), "CRC32", &strHex), S_OK);
    EXPECT_EQ(strHex, "352441c2");
}

TEST(LocalHash, IncrementalHasherTakesAnyPiecesAndBeginsAfresh)
{
    const SVector& v = kVectors[2];
    const std::string strBytes = VectorBytes(v);
    // One hasher serves all the algorithms in turn, so Begin also has to change the algorithm
    // after a finished run.
    ftphash::CHasher hasher;
    for (EHashAlg e : ftphash::kStrongestFirst) {
        SCOPED_TRACE(ftphash::HashAlgName(e));
        // A running digest is dropped by Begin.
        ASSERT_TRUE(hasher.Begin(e));
        // If Begin kept these four bytes, the digest would be that of "junk" plus the pattern and
        // miss the known value.
        ASSERT_TRUE(hasher.Update("junk", 4));
        ASSERT_TRUE(hasher.Begin(e));
        std::size_t nAt = 0;
        // Pieces grow as 1, 4, 13, 40, 121 and so on, which puts the cuts at uneven offsets.
        // Twelve of them make 398574 bytes; the thirteenth would be 797161 and is cut to the
        // 650002 that remain of the 1 MiB.
        for (std::size_t nPiece = 1; nAt < strBytes.size(); nPiece = nPiece * 3 + 1) {
            const std::size_t n = std::min(nPiece, strBytes.size() - nAt);
            ASSERT_TRUE(hasher.Update(strBytes.data() + nAt, n));
            nAt += n;
        }
        std::string strHex;
        ASSERT_TRUE(hasher.Finish(&strHex));
        EXPECT_EQ(strHex, v.apszHex[static_cast<int>(e)]);
        EXPECT_FALSE(hasher.Finish(&strHex));  // Begin comes first
    }
}

// The file hasher takes blocks by their offsets, as a transfer moves them:
// a block moved again (wholly or in part) counts once, and a gap leaves it
// with no value at all.
TEST(LocalHash, FileHasherTakesEachByteOnceByItsOffset)
{
    const SVector& v = kVectors[2];
    const std::string strBytes = VectorBytes(v);
    const std::size_t n = strBytes.size();
    const struct {
        const char* pszCase;
        std::vector<std::pair<std::size_t, std::size_t>> blocks;  // offset, length
        // False where bytes are missing: the hasher must then give no value rather than a wrong
        // one.
        bool bWhole;
    } cases[] = {
        {"in order", {{0, 4096}, {4096, 300000}, {304096, n - 304096}}, true},
        {"a block again after a retry", {{0, 5000}, {0, 5000}, {5000, n - 5000}}, true},
        {"overlapping blocks", {{0, 5000}, {4000, 7000}, {10000, n - 10000}}, true},
        {"empty blocks between", {{0, 0}, {0, n / 2}, {n / 2, 0}, {n / 2, n - n / 2}}, true},
        {"a gap", {{0, 5000}, {5001, n - 5001}}, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszCase);
        ftphash::CFileHasher hasher;
        ASSERT_TRUE(hasher.Begin(EHashAlg::Sha256));
        // Offset and data pointer move together, so a repeated block brings the same bytes again.
        // In the overlapping case the second block covers 4000 to 10999; bytes 4000 to 4999 are
        // already hashed and only the 6000 from 5000 on are new.
        for (const auto& b : t.blocks)
            hasher.Feed(b.first, strBytes.data() + b.first, b.second);
        // The gap shows before Finish is called: with byte 5000 left out, the block at 5001 has
        // already made the hasher inactive.
        EXPECT_EQ(hasher.IsActive(), t.bWhole);
        std::string strHex = "untouched";
        EXPECT_EQ(hasher.Finish(&strHex), t.bWhole);
        EXPECT_EQ(strHex, t.bWhole ? v.apszHex[0] : "untouched");
        if (t.bWhole) {
            // Length counts bytes of the file, not bytes fed: the retry case feeds n + 5000 bytes
            // and still gives n.
            EXPECT_EQ(hasher.Length(), n);
        }
        EXPECT_FALSE(hasher.IsActive());  // a value is given once
    }
}

// 4 GiB and 1 MiB of zeros (a sparse file): no count stops at 32 bits.
TEST(LocalHash, FilePast4GiB)
{
    // Writing is quick, but two hashes over more than 4 GiB are not, so an ordinary run skips
    // this.
    if (!LongRuns() || kUnderWine)
        GTEST_SKIP() << "long runs only (tools/test --long), natively";
    CTempDir dir;
    const std::string strPath = dir.Path("big");
    {
        plat::CLocalFile file;
        ASSERT_TRUE(file.Create(strPath.c_str()));
        // Seeking to the last offset and writing one byte there sets the size to 4296015872. A
        // count cut to 32 bits would see 1048576, just the 1 MiB, and give another value.
        ASSERT_TRUE(file.Seek((std::uint64_t{1} << 32) + kMiB - 1));
        ASSERT_TRUE(file.Write("", 1));
    }
    std::string strHex;
    EXPECT_EQ(CFtpAPI::HashLocalFile(strPath.c_str(), "SHA-256", &strHex), S_OK);
    EXPECT_EQ(strHex, "829816e339ff597ec3ada4c30fc840d3f2298444169d242952a54bcf3fcd7747");
    EXPECT_EQ(CFtpAPI::HashLocalFile(strPath.c_str(), "CRC32", &strHex), S_OK);
    EXPECT_EQ(strHex, "c6a48b28");
}

TEST(HashParse, AlgorithmNames)
{
    for (EHashAlg e : ftphash::kStrongestFirst) {
        // Starts as a different algorithm from e, so the comparison below holds only if the parser
        // wrote its result.
        EHashAlg eRead = EHashAlg::Crc32 == e ? EHashAlg::Sha256 : EHashAlg::Crc32;
        EXPECT_TRUE(ftphash::ParseHashAlgName(ftphash::HashAlgName(e), &eRead));
        EXPECT_EQ(eRead, e);
    }
    // The X command is not simply X plus the name: SHA-256 loses its hyphen and CRC32 its digits.
    EXPECT_STREQ(ftphash::HashXCommand(EHashAlg::Sha256), "XSHA256");
    EXPECT_STREQ(ftphash::HashXCommand(EHashAlg::Crc32), "XCRC");
}

TEST(HashParse, FeatHashLine)
{
    using ftphash::HashAlgBit;
    const unsigned kAll = HashAlgBit(EHashAlg::Sha256) | HashAlgBit(EHashAlg::Sha1) | HashAlgBit(EHashAlg::Md5) |
                          HashAlgBit(EHashAlg::Crc32);
    const struct {
        const char* pszFeat;
        bool bListed;
        // A mask of HashAlgBit values for the algorithms we know; others on the line, such as
        // SHA-512 or FOO, add no bit. A HASH line with no names is still listed, with a mask of 0.
        unsigned nOffered;
        // The numeric EHashAlg of the name marked with an asterisk. It is also -1 when the mark is
        // on an unknown name, as in "SHA-512*;SHA-256".
        int nCurrent;  // -1: none marked
    } cases[] = {
        {"211-Features:\r\n MDTM\r\n HASH SHA-256;SHA-1*;MD5;CRC32\r\n SIZE\r\n211 End\r\n", true, kAll, 1},
        {"211-Features:\r\n hash sha-1;md5*\r\n211 End\r\n", true,
         HashAlgBit(EHashAlg::Sha1) | HashAlgBit(EHashAlg::Md5), 2},
        {"211-Features:\n HASH SHA-512*;SHA-256;FOO\n211 End\n", true, HashAlgBit(EHashAlg::Sha256), -1},
        {"211-Features:\r\n HASH CRC32 ; SHA-256 *\r\n211 End\r\n", true,
         HashAlgBit(EHashAlg::Crc32) | HashAlgBit(EHashAlg::Sha256), 0},
        {"211-Features:\r\n HASH\r\n211 End\r\n", true, 0, -1},
        {"211-Features:\r\n HASH CRC32;MD5;SHA-1*;SHA-256;SHA-512;\r\n XCRC\r\n211 End\r\n", true, kAll, 1},
        {"211-Features:\r\n HASHES SHA-256\r\n MD5\r\n211 End\r\n", false, 0, -1},
        {"211-HASH SHA-256\r\n SIZE\r\n211 End\r\n", false, 0, -1},  // the first line is no feature
        {"500 FEAT not understood\r\n", false, 0, -1},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszFeat);
        ftphash::SHashFeature f;
        ASSERT_EQ(ftphash::ParseHashFeature(t.pszFeat, std::strlen(t.pszFeat), &f), t.bListed);
        // Without a HASH line only the return value counts; the fields are not looked at.
        if (!t.bListed)
            continue;
        EXPECT_EQ(f.nOffered, t.nOffered);
        EXPECT_EQ(f.bCurrentKnown ? static_cast<int>(f.eCurrent) : -1, t.nCurrent);
    }
}

TEST(HashParse, Replies)
{
    // The same digest in both cases: servers may send either, and the parsers give lower case.
    const std::string kSha = "169CD22282DA7F147CB491E559E9DD6E1C3BB12C1F3C9A4C3E1E08B1C7F5E5A1";
    const std::string kShaLower = "169cd22282da7f147cb491e559e9dd6e1c3bb12c1f3c9a4c3e1e08b1c7f5e5a1";
    // Chooses the parser a row is meant for: the reply to HASH, to an X command, or to OPTS HASH.
    enum EKind { Hash, X, Opts };
    // The value must stand on the last line, have only hex digits and the algorithm's length,
    // though a short CRC32 is padded: 2441c2 becomes 002441c2. A HASH range must start at 0 and
    // fit its number, which twenty nines do not. X replies may be 250 or 213, OPTS replies only
    // 200.
    const struct {
        EKind eKind;
        EHashAlg e;
        std::string strReply;
        bool bOk;
        std::string strHex;
    } cases[] = {
        {Hash, EHashAlg::Sha256, "213 SHA-256 0-49 " + kSha + " a file.txt\r\n", true, kShaLower},
        {Hash, EHashAlg::Sha256, "213 sha-256 0-0 " + kShaLower + "\r\n", true, kShaLower},
        {Hash, EHashAlg::Crc32, "213 CRC32 0-3 2441c2 abc\r\n", true, "002441c2"},
        {Hash, EHashAlg::Sha256, "213 SHA-1 0-49 " + kSha + " f\r\n", false, ""},     // another algorithm
        {Hash, EHashAlg::Sha256, "213 SHA-256 5-49 " + kSha + " f\r\n", false, ""},   // another range
        {Hash, EHashAlg::Sha256, "213 SHA-256 9-2 " + kSha + " f\r\n", false, ""},
        {Hash, EHashAlg::Sha256, "213 SHA-256 0-49 " + kSha.substr(1) + " f\r\n", false, ""},
        {Hash, EHashAlg::Sha256, "213 SHA-256 0-49 " + kSha + "0 f\r\n", false, ""},
        {Hash, EHashAlg::Sha256, "213 SHA-256 " + kSha + " f\r\n", false, ""},        // no range
        {Hash, EHashAlg::Sha256, "213 SHA-256 0-49 " + kSha.substr(0, 63) + "g f\r\n", false, ""},
        {Hash, EHashAlg::Sha256, "213-SHA-256 0-49 " + kSha + " f\r\n213 End\r\n", false, ""},
        {Hash, EHashAlg::Sha256, "213-Computing SHA-256 digest\r\n213 SHA-256 0-49 " + kSha + " f\r\n", true, kShaLower},
        {Hash, EHashAlg::Sha256, "213 SHA-256 0-99999999999999999999 " + kSha + " f\r\n", false, ""},
        {X, EHashAlg::Sha256, "250 " + kSha + "\r\n", true, kShaLower},
        {X, EHashAlg::Sha256, "250-Computing SHA256 digest\r\n250 " + kSha + "\r\n", true, kShaLower},
        {X, EHashAlg::Sha256, "250-" + kSha + "\r\n250 End\r\n", false, ""},
        {X, EHashAlg::Sha256, "213  " + kSha + " dir/a file\r\n", true, kShaLower},
        {X, EHashAlg::Md5, "250 900150983CD24FB0D6963F7D28E17F72\r\n", true, "900150983cd24fb0d6963f7d28e17f72"},
        {X, EHashAlg::Crc32, "250 352441C2\r\n", true, "352441c2"},
        {X, EHashAlg::Crc32, "250 0\r\n", true, "00000000"},
        {X, EHashAlg::Sha1, "250 " + kSha + "\r\n", false, ""},  // a SHA-256 where SHA-1 was asked
        {X, EHashAlg::Md5, "250 900150983cd24fb0d6963f7d28e17f7\r\n", false, ""},
        {X, EHashAlg::Md5, "250 900150983cd24fb0d6963f7d28e17f72x\r\n", false, ""},
        {X, EHashAlg::Md5, "250 \r\n", false, ""},
        {X, EHashAlg::Md5, "250 Done\r\n", false, ""},
        {X, EHashAlg::Md5, "200 900150983cd24fb0d6963f7d28e17f72\r\n", false, ""},
        {Opts, EHashAlg::Sha1, "200 SHA-1\r\n", true, ""},
        {Opts, EHashAlg::Sha1, "200 sha-1 selected\r\n", true, ""},
        {Opts, EHashAlg::Sha1, "200 SHA-256\r\n", false, ""},
        {Opts, EHashAlg::Sha1, "200 SHA-1x\r\n", false, ""},
        {Opts, EHashAlg::Sha1, "200 OK\r\n", false, ""},
        {Opts, EHashAlg::Sha1, "250 SHA-1\r\n", false, ""},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.strReply);
        std::string strHex = "untouched";
        const bool bOk = t.eKind == Hash ? ftphash::ParseHashReply(t.strReply.c_str(), t.e, &strHex)
                         : t.eKind == X  ? ftphash::ParseXHashReply(t.strReply.c_str(), t.e, &strHex)
                                         : ftphash::ParseOptsHashReply(t.strReply.c_str(), t.e);
        EXPECT_EQ(bOk, t.bOk);
        // The OPTS parser has no output string, so there is nothing to compare for those rows.
        if (t.eKind != Opts) {
            EXPECT_EQ(strHex, t.bOk ? t.strHex : "untouched");
        }
    }
}

}  // namespace
