// IFtpClient3's checksums: the order of the argument checks, local hashes
// of known values (a name beyond the ANSI code page among them), the
// server's hash as lower-case hex, and VerifyTransfers turning a corrupted
// download into FTP_E_VERIFY_FAILED with the old file kept.
#include <gtest/gtest.h>

#include <string>

#include "ComTestUtil.h"
#include "EngineTestUtil.h"
#include "RealServerTest.h"

using namespace fake;

namespace {

// The SHA-256 of the three bytes abc, expected both when the algorithm is named and when it is
// left empty.
const char kSha256Abc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

CRef<IFtpClient3> Client3(IFtpClientEx* p)
{
    CRef<IFtpClient3> client;
    // A function that returns a value cannot use the fatal ASSERT macros, so a failure here is
    // recorded and the reference is returned anyway.
    EXPECT_EQ(p->QueryInterface(IID_IFtpClient3, client.ReceiveVoid()), S_OK);
    return client;
}

// The (ASCII) text a call gave, freeing it; "(null)" for none.
std::string TakeText(BSTR bstr)
{
    // Ownership is taken before the null test, so the string is freed on each way out.
    CBstr owned(bstr);
    if (!bstr)
        return "(null)";
    const std::u16string text = BstrText(owned.Get());
    return std::string(text.begin(), text.end());
}

TEST(Client3Hash, ChecksPointersThenEmptyNamesThenTheAlgorithm)
{
    CRef<IFtpClientEx> ex = NewClient();
    CRef<IFtpClient3> c = Client3(ex.Get());
    CBstr name = MakeBstr("f"), empty = MakeBstr(""), md5 = MakeBstr("MD5"), bad = MakeBstr("SHA-512");
    BSTR bstrHex = MakeBstr("sentinel").Detach();
    // sentinel owns the string while bstrHex merely holds the same pointer. The string is
    // therefore still freed after a call sets bstrHex to null, and comparing the two pointers
    // shows whether a call wrote anything.
    CBstr sentinel(bstrHex);
    int nRes = 5;
    EXPECT_EQ(c->GetFileHash(name.Get(), md5.Get(), nullptr, &nRes), E_POINTER);
    EXPECT_EQ(c->GetFileHash(name.Get(), md5.Get(), &bstrHex, nullptr), E_POINTER);
    EXPECT_EQ(nRes, 5);
    EXPECT_EQ(bstrHex, sentinel.Get());  // nothing written
    // Once both pointers are valid, the outputs are written even on failure: nRes gets the reason
    // and bstrHex becomes null.
    EXPECT_EQ(c->GetFileHash(empty.Get(), md5.Get(), &bstrHex, &nRes), E_INVALIDARG);
    EXPECT_EQ(nRes, FTP_ARG_EMPTY_ARGUMENT);
    EXPECT_EQ(bstrHex, nullptr);
    EXPECT_EQ(c->GetFileHash(nullptr, md5.Get(), &bstrHex, &nRes), E_INVALIDARG);
    EXPECT_EQ(c->GetFileHash(name.Get(), bad.Get(), &bstrHex, &nRes), E_INVALIDARG);
    // An unknown algorithm gives the same HRESULT as an empty name, and nRes tells them apart: 0
    // here, FTP_ARG_EMPTY_ARGUMENT there.
    EXPECT_EQ(nRes, 0);
    // The client never connected, so FTP_E_NOT_CONNECTED shows that the arguments passed and that
    // they are checked before the connection.
    EXPECT_EQ(c->GetFileHash(name.Get(), nullptr, &bstrHex, &nRes), FTP_E_NOT_CONNECTED);  // null: the strongest
    EXPECT_EQ(c->GetFileHash(name.Get(), md5.Get(), &bstrHex, &nRes), FTP_E_NOT_CONNECTED);
    EXPECT_EQ(bstrHex, nullptr);

    EXPECT_EQ(c->HashLocalFile(name.Get(), md5.Get(), nullptr), E_POINTER);
    EXPECT_EQ(c->HashLocalFile(empty.Get(), md5.Get(), &bstrHex), E_INVALIDARG);
    CTempDir dir;
    WriteLocalFile(dir.Path("abc"), "abc");
    // The file exists, so this error can come only from the algorithm; the next call swaps the
    // two, with a good algorithm and a missing file.
    EXPECT_EQ(c->HashLocalFile(MakeBstr(dir.Path("abc")).Get(), bad.Get(), &bstrHex), E_INVALIDARG);
    EXPECT_EQ(c->HashLocalFile(MakeBstr(dir.Path("missing")).Get(), md5.Get(), &bstrHex), FTP_E_LOCAL_OPEN_FAILED);
    EXPECT_EQ(bstrHex, nullptr);

    // 5 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that wrote nothing would
    // be noticed.
    VARIANT_BOOL b = 5;
    EXPECT_EQ(c->get_VerifyTransfers(nullptr), E_POINTER);
    EXPECT_EQ(c->get_VerifyTransfers(&b), S_OK);
    EXPECT_EQ(b, VARIANT_FALSE);  // off unless asked
    EXPECT_EQ(c->put_VerifyTransfers(1), S_OK);  // any true value
    EXPECT_EQ(c->get_VerifyTransfers(&b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
    EXPECT_EQ(c->put_VerifyTransfers(VARIANT_FALSE), S_OK);
    EXPECT_EQ(c->get_VerifyTransfers(&b), S_OK);
    EXPECT_EQ(b, VARIANT_FALSE);
}

TEST(Client3Hash, HashesLocalFilesByEveryAlgorithm)
{
    CRef<IFtpClientEx> ex = NewClient();
    CRef<IFtpClient3> c = Client3(ex.Get());
    CTempDir dir;
    // A name no single-byte code page holds whole: local names keep every character.
    const std::u16string wideName = u"\u0434\u0430\u043d\u043d\u044b\u0435 \u6570\u636e";
    // The name travels as UTF-8 in narrow paths and is turned back into UTF-16 for the BSTR below.
    const std::string strPath = dir.Path(Utf8(wideName));
    WriteLocalFile(strPath, "abc");
    const std::u16string widePath = FromUtf8(strPath);
    // The rows also cover the default, since an empty name means SHA-256, and a name in lower
    // case.
    const struct {
        const char* pszAlgorithm;
        const char* pszHex;
    } cases[] = {
        {"SHA-256", kSha256Abc},
        {"", kSha256Abc},
        {"sha-1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"MD5", "900150983cd24fb0d6963f7d28e17f72"},
        {"CRC32", "352441c2"},
    };
    for (const auto& t : cases) {
        BSTR bstrHex = nullptr;
        EXPECT_EQ(c->HashLocalFile(MakeBstr(widePath).Get(), MakeBstr(t.pszAlgorithm).Get(), &bstrHex), S_OK)
            << t.pszAlgorithm;
        EXPECT_EQ(TakeText(bstrHex), t.pszHex) << t.pszAlgorithm;
    }
}

TEST(Client3Hash, GivesTheServersHashAndFailsACorruptedVerifiedDownload)
{
    const std::string strTrue = PatternBytes(10000, 71);
    std::string strCorrupt = strTrue;
    // Flipping the lowest bit of one byte keeps the length at 10000, so a size check could not
    // tell the two contents apart.
    strCorrupt[4321] = static_cast<char>(strCorrupt[4321] ^ 1);
    std::string strSha256;
    ASSERT_EQ(CFtpAPI::HashLocalFile("", "", &strSha256), E_INVALIDARG);
    CTempDir dir;
    WriteLocalFile(dir.Path("true"), strTrue);
    ASSERT_EQ(CFtpAPI::HashLocalFile(dir.Path("true").c_str(), "SHA-256", &strSha256), S_OK);
    std::string strUpper = strSha256;
    for (char& ch : strUpper)
        ch = static_cast<char>(ch >= 'a' && ch <= 'f' ? ch - 'a' + 'A' : ch);
    // Both HASH replies carry the hash of the true content, in upper case, over the range 0-10000.
    const std::string strHashReply = "213 SHA-256 0-10000 " + strUpper + " f\r\n";
    std::vector<CFakeFtpServer::Step> script{Send(kGreeting), Reply("USER u", "331 pw?\r\n"),
                                             Reply("PASS p", "230 in\r\n"),
                                             Reply("FEAT", "211-Features:\r\n HASH SHA-256*;MD5\r\n211 End\r\n"),
                                             Reply("HASH f", strHashReply)};
    for (auto& s : OpenDataSteps(true, "TYPE I"))
        script.push_back(s);
    script.push_back(Transfer("RETR f", strCorrupt));
    // The script's order is the order of the calls below: the first HASH answers GetFileHash, and
    // this one answers the check after RETR has delivered the corrupted bytes.
    script.push_back(Reply("HASH f", strHashReply));
    CFakeFtpServer srv(script);
    CRef<IFtpClientEx> ex = ConnectedClient(srv);
    CRef<IFtpClient3> c = Client3(ex.Get());
    int nRes = 0;
    ASSERT_EQ(ex->SetDataTransferMode(1), S_OK);
    ASSERT_EQ(ex->Login(MakeBstr("u").Get(), MakeBstr("p").Get(), &nRes), S_OK);
    BSTR bstrHex = nullptr;
    EXPECT_EQ(c->GetFileHash(MakeBstr("f").Get(), MakeBstr("").Get(), &bstrHex, &nRes), S_OK);
    EXPECT_EQ(nRes, 213);
    EXPECT_EQ(TakeText(bstrHex), strSha256);  // lower case whatever the server wrote

    ASSERT_EQ(c->put_VerifyTransfers(VARIANT_TRUE), S_OK);
    // An existing target shows whether a failed check leaves the old file alone.
    WriteLocalFile(dir.Path("f"), "precious");
    EXPECT_EQ(ex->GetFileSimple(MakeBstr("f").Get(), MakeBstr(dir.Path("f")).Get(), &nRes), FTP_E_VERIFY_FAILED);
    // The transfer itself ended well, so nRes keeps its 226 and the HRESULT alone reports the
    // mismatch.
    EXPECT_EQ(nRes, 226);
    EXPECT_EQ(ReadLocalFile(dir.Path("f")), "precious");
    EXPECT_TRUE(srv.Failure().empty()) << srv.Failure();
}

}  // namespace
