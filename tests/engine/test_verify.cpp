// Verified transfers against the fake server: a server that corrupts one
// byte on the way (down, or up into the file it keeps) while it reports the
// true hash of its file, each way of verifying (HASH, an X command of
// another algorithm than the one hashed along, SIZE), what a failed
// verification leaves on both sides, and that with verification off
// nothing more is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "EngineTestUtil.h"
#include "FtpHash.h"
#include "RealServerTest.h"

using namespace fake;
using ftphash::EHashAlg;
using Lines = std::vector<std::string>;
using Steps = std::vector<CFakeFtpServer::Step>;

namespace {

const std::string kGreeting = "220 ready\r\n";
const std::string kFeatHash = "211-Features:\r\n HASH SHA-256*;SHA-1;MD5;CRC32\r\n SIZE\r\n211 End\r\n";
const std::string kFeatPlain = "211-Features:\r\n SIZE\r\n211 End\r\n";
constexpr std::size_t kSize = 10000;
constexpr std::size_t kFlipAt = 5000;  // the byte a corrupting server changes: in the second chunk

std::string HexOf(EHashAlg e, const std::string& strBytes)
{
    ftphash::CHasher hasher;
    std::string strHex;
    EXPECT_TRUE(hasher.Begin(e));
    EXPECT_TRUE(hasher.Update(strBytes.data(), strBytes.size()));
    EXPECT_TRUE(hasher.Finish(&strHex));
    return strHex;
}

std::string Flipped(std::string str, std::size_t nAt = kFlipAt)
{
    str[nAt] = static_cast<char>(str[nAt] ^ 0x20);
    return str;
}

// The reply to "HASH f" for the file the server keeps.
std::string HashReply(const std::string& strKept)
{
    return "213 SHA-256 0-" + std::to_string(strKept.size()) + " " + HexOf(EHashAlg::Sha256, strKept) + " f\r\n";
}

// Answers "HASH f" with the hash of what *pKept holds by then (an upload's
// bytes, as the server stored them).
CFakeFtpServer::Step HashOfKept(std::shared_ptr<std::string> pKept, bool bCorrupts)
{
    return Do([pKept, bCorrupts](CFakeSession& s) {
        const std::string strCommand = s.ReadCommand();
        if (strCommand != "HASH f")
            return s.Fail("expected HASH f, got " + strCommand);
        if (bCorrupts && pKept->size() > kFlipAt)
            *pKept = Flipped(*pKept);
        s.Send(HashReply(*pKept));
    });
}

// The session step by step; TYPE goes out only when the type changes, as
// the engine sends it.
struct SScript {
    Steps steps{Send(kGreeting)};
    bool bPassive;
    std::string strType;
    explicit SScript(bool bPassive_, const std::string* pstrFeat = nullptr) : bPassive(bPassive_)
    {
        if (pstrFeat)
            Then({Reply("USER u", "331 pw?\r\n"), Reply("PASS p", "230 in\r\n"), Reply("FEAT", *pstrFeat)});
    }
    SScript& Then(Steps more)
    {
        steps.insert(steps.end(), more.begin(), more.end());
        return *this;
    }
    SScript& Size(const std::string& strReply)
    {
        if (strType != "TYPE I") {
            strType = "TYPE I";
            Then({Reply("TYPE I", "200 ok\r\n")});
        }
        return Then({Reply("SIZE f", strReply)});
    }
    SScript& Data()
    {
        const char* pszType = strType == "TYPE I" ? nullptr : "TYPE I";
        strType = "TYPE I";
        return Then(OpenDataSteps(bPassive, pszType));
    }
    SScript& Retr(const std::string& strData) { return Data().Then({Transfer("RETR f", strData, "150 Opening.\r\n")}); }
    SScript& Stor(std::shared_ptr<std::string> pReceived, const std::string& strCommand = "STOR f")
    {
        return Data().Then({Upload(strCommand, pReceived)});
    }
};

class Verify : public ::testing::TestWithParam<bool> {
protected:
    bool Passive() const { return GetParam(); }
    std::string Local() const { return m_dir.Path("f"); }
    // Connects (logging in where the script does), verifying.
    void Start(CFtpAPI& ftp, CFakeFtpServer& srv, bool bLogIn)
    {
        int nRes = 0;
        ftp.SetDataTransferMode(Passive() ? 1 : 0);
        ftp.SetVerifyTransfers(true);
        ASSERT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
        if (bLogIn) {
            ASSERT_EQ(ftp.Login("u", "p", &nRes), S_OK);
        }
    }
    CTempDir m_dir;
};

TEST_P(Verify, ACorruptingServerFailsEveryVerifiedTransfer)
{
    const std::string strTrue = PatternBytes(kSize, 61);
    enum class EOp { GetFile, GetFileSimple, PutFile };
    for (EOp eOp : {EOp::GetFile, EOp::GetFileSimple, EOp::PutFile})
    for (bool bCorrupts : {false, true}) {
        SCOPED_TRACE(std::string(eOp == EOp::GetFile ? "GetFile" : eOp == EOp::GetFileSimple ? "GetFileSimple" : "PutFile") +
                     (bCorrupts ? ", one byte corrupted on the way" : ", every byte whole"));
        SScript script(Passive(), &kFeatHash);
        auto pKept = std::make_shared<std::string>();
        if (eOp == EOp::GetFile)
            script.Size("213 10000\r\n");
        if (eOp == EOp::PutFile)
            script.Stor(pKept).Then({HashOfKept(pKept, bCorrupts)});
        else
            script.Retr(bCorrupts ? Flipped(strTrue) : strTrue).Then({Reply("HASH f", HashReply(strTrue))});
        script.Then({Reply("NOOP", "200 ok\r\n")});
        WriteLocalFile(Local(), eOp == EOp::PutFile ? strTrue : "precious");
        CFakeFtpServer srv(script.steps);
        {
            CFtpAPI ftp;
            Start(ftp, srv, true);
            int nRes = 0;
            const HRESULT hr = eOp == EOp::GetFile         ? ftp.GetFile("f", Local().c_str(), &nRes)
                               : eOp == EOp::GetFileSimple ? ftp.GetFileSimple("f", Local().c_str(), &nRes)
                                                           : ftp.PutFile(Local().c_str(), "f", &nRes);
            EXPECT_EQ(hr, bCorrupts ? FTP_E_VERIFY_FAILED : S_OK);
            EXPECT_EQ(nRes, 226);  // the transfer's code: the hash's stays out of it
            // A download that fails leaves the old file; an upload, its local file.
            EXPECT_TRUE(ReadLocalFile(Local()) == (eOp == EOp::PutFile || !bCorrupts ? strTrue : "precious"));
            EXPECT_EQ(m_dir.Files(), Lines{"f"});  // no temporary file left
            EXPECT_EQ(ftp.NoOperation(&nRes), S_OK);
        }
        const Lines sent = srv.Finish();
        EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
        // The hash was in force: no OPTS HASH; nothing after the hash but the NOOP (no DELE of the upload).
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[sent.size() - 2], "HASH f");
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& s) { return s.rfind("OPTS", 0) == 0; }), 0);
        if (eOp == EOp::PutFile) {
            EXPECT_TRUE(*pKept == (bCorrupts ? Flipped(strTrue) : strTrue));
        }
    }
}

// A resumed transfer's hash covers the part that was there before: a
// difference there fails it as one in the new part does. A download then
// goes back to where it started; an upload leaves the remote file.
TEST_P(Verify, AResumedTransferIsVerifiedWhole)
{
    const std::string strTrue = PatternBytes(kSize, 62);
    const struct {
        const char* pszCase;
        std::size_t nHave;       // bytes on the target side before
        std::size_t nFlipBefore; // a byte of that part that differs from the source (0: none)
        bool bFlipOnTheWay;      // a byte of the new part corrupted on the way
        HRESULT hr;
    } cases[] = {
        {"whole", 6000, 0, false, S_OK},
        {"a byte of the new part corrupted", 6000, 0, true, FTP_E_VERIFY_FAILED},
        {"a byte of the old part differs", 6000, 17, false, FTP_E_VERIFY_FAILED},
        {"nothing to move, all the same", kSize, 0, false, S_OK},
        {"nothing to move, a byte differs", kSize, 9999, false, FTP_E_VERIFY_FAILED},
    };
    for (bool bUpload : {false, true})
    for (const auto& t : cases) {
        SCOPED_TRACE(std::string(bUpload ? "ResumePutFile, " : "ResumeFile, ") + t.pszCase);
        // What the target side holds before; the source is always strTrue.
        std::string strBefore = strTrue.substr(0, t.nHave);
        if (t.nFlipBefore)
            strBefore = Flipped(strBefore, t.nFlipBefore);
        const bool bMoves = t.nHave < kSize;
        SScript script(Passive(), &kFeatHash);
        script.Size("213 " + std::to_string(bUpload ? t.nHave : kSize) + "\r\n");
        auto pKept = std::make_shared<std::string>();
        if (!bUpload) {
            if (bMoves) {
                const std::string strRest = strTrue.substr(t.nHave);
                script.Data().Then({Reply("REST " + std::to_string(t.nHave), "350 Restarting.\r\n"),
                                    Transfer("RETR f", t.bFlipOnTheWay ? Flipped(strRest, 100) : strRest)});
            }
            script.Then({Reply("HASH f", HashReply(strTrue))});
        } else {
            *pKept = strBefore;
            if (bMoves) {
                auto pRest = std::make_shared<std::string>();
                script.Data().Then({Reply("REST " + std::to_string(t.nHave), "350 Restarting.\r\n"),
                                    Upload("STOR f", pRest),
                                    Do([pKept, pRest, &t](CFakeSession&) {
                                        *pKept += t.bFlipOnTheWay ? Flipped(*pRest, 100) : *pRest;
                                    })})
                    .Then({Reply("SIZE f", "213 10000\r\n")});
            }
            script.Then({HashOfKept(pKept, false)});
        }
        WriteLocalFile(Local(), bUpload ? strTrue : strBefore);
        CFakeFtpServer srv(script.steps);
        {
            CFtpAPI ftp;
            Start(ftp, srv, true);
            int nRes = 0;
            const HRESULT hr = bUpload ? ftp.ResumePutFile(Local().c_str(), "f", &nRes)
                                       : ftp.ResumeFile("f", Local().c_str(), &nRes);
            EXPECT_EQ(hr, t.hr);
            EXPECT_EQ(nRes, bMoves ? 226 : 0);  // nothing moved: no transfer code
            // An upload's local file is as it was; a download's whole, or back to where it started.
            EXPECT_TRUE(ReadLocalFile(Local()) == (bUpload || t.hr == S_OK ? strTrue : strBefore));
        }
        EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
        if (bUpload) {
            const std::string strAfter = strBefore + (bMoves ? strTrue.substr(t.nHave) : "");
            EXPECT_TRUE(*pKept == (t.bFlipOnTheWay ? Flipped(strAfter, t.nHave + 100) : strAfter));
        }
    }
}

// Without HASH in FEAT the X commands serve, strongest first. The first
// transfer hashes along by SHA-256, which the server refuses: the local
// file is hashed again by the SHA-1 it gives. The next is hashed along by
// SHA-1 at once, and no refused command goes out again.
TEST_P(Verify, AnXCommandOfAnotherAlgorithmHashesTheLocalFileAgain)
{
    const std::string strTrue = PatternBytes(kSize, 63);
    auto pKept = std::make_shared<std::string>();
    SScript script(Passive(), &kFeatPlain);
    script.Retr(strTrue)
        .Then({Reply("XSHA256 f", "500 Unknown command.\r\n"), Reply("XSHA1 f", "250 " + HexOf(EHashAlg::Sha1, strTrue) + "\r\n")})
        .Retr(Flipped(strTrue))
        .Then({Reply("XSHA1 f", "250 " + HexOf(EHashAlg::Sha1, strTrue) + "\r\n")})
        .Stor(pKept)
        .Then({Do([pKept](CFakeSession& s) {
            if (s.ReadCommand() != "XSHA1 f")
                return s.Fail("expected XSHA1 f");
            s.Send("250 " + HexOf(EHashAlg::Sha1, *pKept) + "\r\n");
        })});
    CFakeFtpServer srv(script.steps);
    {
        CFtpAPI ftp;
        Start(ftp, srv, true);
        EHashAlg e = EHashAlg::Crc32;
        EXPECT_TRUE(ftp.PreferredHashAlgorithm(&e));
        EXPECT_EQ(e, EHashAlg::Sha256);
        int nRes = 0;
        EXPECT_EQ(ftp.GetFileSimple("f", Local().c_str(), &nRes), S_OK);
        EXPECT_TRUE(ftp.PreferredHashAlgorithm(&e));
        EXPECT_EQ(e, EHashAlg::Sha1);
        EXPECT_TRUE(ReadLocalFile(Local()) == strTrue);
        EXPECT_EQ(ftp.GetFileSimple("f", Local().c_str(), &nRes), FTP_E_VERIFY_FAILED);
        EXPECT_TRUE(ReadLocalFile(Local()) == strTrue);
        EXPECT_EQ(ftp.PutFile(Local().c_str(), "f", &nRes), S_OK);
        EXPECT_EQ(nRes, 226);
    }
    EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
    const Lines sent = srv.Finish();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "XSHA256 f"), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "XSHA1 f"), 3);
}

// Where the server gives no hash, its SIZE decides; neither: the transfer
// cannot be verified and fails. The X commands are refused once, then not
// sent again.
TEST_P(Verify, WithoutAHashTheSizeDecides)
{
    const std::string strTrue = PatternBytes(kSize, 64);
    const Steps refuseAll = {Reply("XSHA256 f", "500 ?\r\n"), Reply("XSHA1 f", "500 ?\r\n"), Reply("XMD5 f", "502 ?\r\n"),
                             Reply("XCRC f", "500 ?\r\n")};
    const struct {
        const char* pszCase;
        bool bUpload;
        std::string strSizeReply;
        HRESULT hr;
    } cases[] = {
        {"download, the size agrees", false, "213 10000\r\n", S_OK},
        {"download, the size differs", false, "213 10001\r\n", FTP_E_VERIFY_FAILED},
        {"download, no size either", false, "550 Could not get file size.\r\n", FTP_E_VERIFY_FAILED},
        {"upload, the size agrees", true, "213 10000\r\n", S_OK},
        {"upload, the size differs", true, "213 9999\r\n", FTP_E_VERIFY_FAILED},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszCase);
        // No log-in: no FEAT, so the X commands are all there is to try.
        SScript script(Passive());
        auto pKept = std::make_shared<std::string>();
        for (int i = 0; i < 2; ++i) {
            if (t.bUpload)
                script.Stor(pKept);
            else
                script.Retr(strTrue);
            if (i == 0)
                script.Then(refuseAll);
            script.Then({Reply("SIZE f", t.strSizeReply)});
        }
        WriteLocalFile(Local(), t.bUpload ? strTrue : "precious");
        CFakeFtpServer srv(script.steps);
        {
            CFtpAPI ftp;
            Start(ftp, srv, false);
            for (int i = 0; i < 2; ++i) {
                int nRes = 0;
                EXPECT_EQ(t.bUpload ? ftp.PutFile(Local().c_str(), "f", &nRes) : ftp.GetFileSimple("f", Local().c_str(), &nRes),
                          t.hr);
                EXPECT_EQ(nRes, 226);
                EXPECT_TRUE(ReadLocalFile(Local()) == (t.bUpload || t.hr == S_OK ? strTrue : "precious"));
                EXPECT_EQ(m_dir.Files(), Lines{"f"});
            }
            EHashAlg e;
            EXPECT_FALSE(ftp.PreferredHashAlgorithm(&e));
        }
        EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
    }
}

// A hash reply that does not hold the file's value (another range, a
// malformed line) is no hash: the size decides. A connection that ends
// during the verification fails the download, which is not kept.
TEST_P(Verify, AnUnreadableHashFallsBackToTheSizeAndALostConnectionFails)
{
    const std::string strTrue = PatternBytes(kSize, 65);
    const struct {
        const char* pszCase;
        Steps afterRetr;
        HRESULT hr;
    } cases[] = {
        {"HASH of another range", {Reply("HASH f", "213 SHA-256 1-10000 " + HexOf(EHashAlg::Sha256, strTrue) + " f\r\n"),
                                   Reply("SIZE f", "213 10000\r\n")}, S_OK},
        {"HASH with no value", {Reply("HASH f", "213 SHA-256 0-10000\r\n"), Reply("SIZE f", "213 10000\r\n")}, S_OK},
        {"the file is gone", {Reply("HASH f", "550 No such file.\r\n"), Reply("SIZE f", "550 No such file.\r\n")},
         FTP_E_VERIFY_FAILED},
        {"the connection ends", {Read("HASH f"), Close()}, FTP_E_CONNECTION_LOST},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pszCase);
        SScript script(Passive(), &kFeatHash);
        script.Retr(strTrue).Then(t.afterRetr);
        WriteLocalFile(Local(), "precious");
        CFakeFtpServer srv(script.steps);
        {
            CFtpAPI ftp;
            Start(ftp, srv, true);
            int nRes = 0;
            EXPECT_EQ(ftp.GetFileSimple("f", Local().c_str(), &nRes), t.hr);
            EXPECT_TRUE(ReadLocalFile(Local()) == (t.hr == S_OK ? strTrue : "precious"));
            EXPECT_EQ(m_dir.Files(), Lines{"f"});
        }
        EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
    }
}

TEST_P(Verify, OffAgainNothingMoreIsSent)
{
    const std::string strTrue = PatternBytes(kSize, 66);
    auto pKept = std::make_shared<std::string>();
    SScript script(Passive(), &kFeatHash);
    script.Retr(strTrue).Then({Reply("HASH f", HashReply(strTrue))}).Retr(strTrue).Stor(pKept);
    CFakeFtpServer srv(script.steps);
    {
        CFtpAPI ftp;
        Start(ftp, srv, true);
        EXPECT_TRUE(ftp.GetVerifyTransfers());
        int nRes = 0;
        EXPECT_EQ(ftp.GetFileSimple("f", Local().c_str(), &nRes), S_OK);
        ftp.SetVerifyTransfers(false);
        EXPECT_EQ(ftp.GetFileSimple("f", Local().c_str(), &nRes), S_OK);
        EXPECT_EQ(ftp.PutFile(Local().c_str(), "f", &nRes), S_OK);
    }
    EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
    const Lines sent = srv.Finish();
    EXPECT_EQ(sent.back(), "STOR f");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "HASH f"), 1);
    EXPECT_FALSE(CFtpAPI().GetVerifyTransfers());  // off by default
}

INSTANTIATE_TEST_SUITE_P(Modes, Verify, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "passive" : "active"; });

}  // namespace
