// IFtpClient2's CertificateFingerprint and CertificateSubject against the
// real TLS servers: what the control connection's handshake showed, accepted
// or refused, in the form the fingerprint option takes back; kept after
// Disconnect until the next connection attempt, and empty after a plain one.
#include "ComTestUtil.h"
#include "EngineTestUtil.h"
#include "RealServers.h"
#include "platform/Tls.h"

namespace {

// One connection attempt: the pin the client offers, the certificate it should then report, and
// the result of Connect. The pin and the certificate are separate fields because a refused
// server's certificate must be reported too.
struct SCertificateCase {
    const char* pszName;
    const char* pszServer;
    const char* pszPin;          // the URL's fingerprint option (TLS_PIN_...), or none
    const char* pszCertificate;  // the certificate the server shows (TLS_PIN_...)
    // S_OK here also makes the test disconnect before it reads the properties a second time.
    HRESULT hrConnect;
};

const SCertificateCase kCases[] = {
    {"AcceptedPinned", "pyftpdlib-tls-selfsigned", "SELFSIGNED", "SELFSIGNED", S_OK},
    {"RefusedUntrusted", "pyftpdlib-tls-selfsigned", nullptr, "SELFSIGNED", FTP_E_CERTIFICATE_NOT_TRUSTED},
    {"RefusedWrongPin", "pyftpdlib-tls-selfsigned", "GOOD", "SELFSIGNED", FTP_E_CERTIFICATE_NOT_TRUSTED},
    {"ImplicitPinned", "vsftpd-tls-implicit-noreuse", "GOOD", "GOOD", S_OK},
    {"ImplicitWrongPin", "vsftpd-tls-implicit-noreuse", "SELFSIGNED", "GOOD", FTP_E_CERTIFICATE_NOT_TRUSTED},
};

// Looks the value up by its full key: GOOD becomes TLS_PIN_GOOD.
std::string Pin(const char* pszCertificate) { return RealServerValue(std::string("TLS_PIN_") + pszCertificate); }

// Widens char by char without decoding, which is right for ASCII text such as a pin but not for
// UTF-8 beyond it.
std::u16string Wide(const std::string& str) { return std::u16string(str.begin(), str.end()); }

class Certificate : public ::testing::TestWithParam<SCertificateCase> {
protected:
    void SetUp() override
    {
        if (!plat::TlsAvailable())
            GTEST_SKIP() << "this build's TLS backend is not available";
        m_client = NewClient();
        ASSERT_TRUE(m_client);
        // Both references lead to the same object, so what m_client connects to shows in the
        // properties read through m_client2.
        ASSERT_EQ(m_client->QueryInterface(IID_IFtpClient2, m_client2.ReceiveVoid()), S_OK);
    }
    // Both properties, as a host reads them.
    void Read(std::u16string* pstrFingerprint, std::u16string* pstrSubject)
    {
        BSTR bstrFingerprint = nullptr, bstrSubject = nullptr;
        // A fatal assertion leaves Read alone, not the test that called it. The caller then goes
        // on with whatever its strings held before, and the test still counts as failed.
        ASSERT_EQ(m_client2->get_CertificateFingerprint(&bstrFingerprint), S_OK);
        ASSERT_EQ(m_client2->get_CertificateSubject(&bstrSubject), S_OK);
        ASSERT_NE(bstrFingerprint, nullptr);  // empty is "", never a null BSTR
        ASSERT_NE(bstrSubject, nullptr);
        *pstrFingerprint = BstrText(bstrFingerprint);
        *pstrSubject = BstrText(bstrSubject);
        // The texts were copied out above, so the strings can go; the getters hand them to the
        // caller to free.
        SysFreeString(bstrFingerprint);
        SysFreeString(bstrSubject);
    }
    void ExpectEmpty(const char* pszWhen)
    {
        std::u16string strFingerprint, strSubject;
        Read(&strFingerprint, &strSubject);
        EXPECT_EQ(strFingerprint, u"") << pszWhen;
        EXPECT_EQ(strSubject, u"") << pszWhen;
    }

    CRef<IFtpClientEx> m_client;
    CRef<IFtpClient2> m_client2;
};

TEST_P(Certificate, TellsWhatTheHandshakeShowedUntilTheNextConnection)
{
    const SCertificateCase& c = GetParam();
    SRealServer server, plain;
    ASSERT_TRUE(FindRealServer(c.pszServer, &server)) << "the test run started no " << c.pszServer;
    ASSERT_TRUE(FindRealServer("pyftpdlib", &plain));
    const std::string strPin = Pin(c.pszCertificate);
    // An empty pin would turn the fingerprint comparison below into a check that there is no
    // fingerprint.
    ASSERT_FALSE(strPin.empty());
    const bool bImplicit = server.strAddress.rfind("ftps://", 0) == 0;
    std::string strUrl = (bImplicit ? "ftps://" : "ftpes://") + server.strHostPort;
    if (c.pszPin)
        strUrl += "?fingerprint=" + Pin(c.pszPin);

    ExpectEmpty("before any connection");
    int nRes = 0;
    // The temporary BSTR lives until the end of the full statement, so the pointer from Get stays
    // valid throughout the call.
    ASSERT_EQ(m_client->Connect(MakeBstr(strUrl).Get(), &nRes), c.hrConnect);
    std::u16string strFingerprint, strSubject;
    Read(&strFingerprint, &strSubject);
    // Exactly the text a host puts after "fingerprint=" to pin this server.
    EXPECT_EQ(strFingerprint, Wide(strPin));
    // The length is 7 + 96 - 1 = 102: seven characters, then 32 groups of three, the last one
    // short of its separator.
    EXPECT_EQ(strFingerprint.size(), 7u + 32 * 3 - 1);
    EXPECT_EQ(strSubject, u"CN=localhost");
    // A refused attempt has no connection to close, so those cases go straight to the second
    // reading.
    if (c.hrConnect == S_OK) {
        EXPECT_EQ(m_client->Disconnect(), S_OK);
    }
    // Kept after the connection is gone, until the next attempt.
    std::u16string strAgain, strSubjectAgain;
    Read(&strAgain, &strSubjectAgain);
    EXPECT_EQ(strAgain, strFingerprint);
    EXPECT_EQ(strSubjectAgain, strSubject);
    // A plain connection has none.
    ASSERT_EQ(m_client->Connect(MakeBstr(plain.strAddress).Get(), &nRes), S_OK);
    // This is the object that just reported a certificate, so empty texts here show that the new
    // attempt cleared the old values.
    ExpectEmpty("after a plain connection");
    EXPECT_EQ(m_client->Disconnect(), S_OK);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Real, Certificate, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SCertificateCase>& info) { return info.param.pszName; });

// The object's trusted authorities: a private one trusted through the
// property, and the error object of a refusal saying why.
TEST(TrustedCertificates, AddAnAuthorityForTheObjectsConnections)
{
    if (!plat::TlsAvailable())
        GTEST_SKIP() << "this build's TLS backend is not available";
    SRealServer server;
    ASSERT_TRUE(FindRealServer("pyftpdlib-tls-private", &server));
    CRef<IFtpClientEx> client = NewClient();
    CRef<IFtpClient3> client3;
    ASSERT_EQ(client->QueryInterface(IID_IFtpClient3, client3.ReceiveVoid()), S_OK);
    const std::string strUrl = "ftpes://" + server.strHostPort;
    int nRes = 0;
    // The refusal comes first so that the later success with the same URL can be put down to the
    // property alone.
    EXPECT_EQ(client->Connect(MakeBstr(strUrl).Get(), &nRes), FTP_E_CERTIFICATE_NOT_TRUSTED);
    CRef<IErrorInfo> info;
    // GetErrorInfo takes the thread's error object and clears it, so it has to follow the failing
    // call before another call can replace it.
    ASSERT_EQ(GetErrorInfo(0, info.Receive()), S_OK);
    BSTR bstr = nullptr;
    ASSERT_EQ(info->GetDescription(&bstr), S_OK);
    EXPECT_EQ(Utf8(BstrText(bstr)), "Connect: the server's certificate is not issued by a trusted authority: its "
                                    "issuer CN=FtpClient private test CA is unknown.");
    SysFreeString(bstr);

    const std::string strCa = RealServerFile("TLS_PRIVATE_CA");
    ASSERT_EQ(client3->put_TrustedCertificates(MakeBstr(FromUtf8(strCa)).Get()), S_OK);
    BSTR bstrPath = nullptr;
    ASSERT_EQ(client3->get_TrustedCertificates(&bstrPath), S_OK);
    EXPECT_EQ(Utf8(BstrText(bstrPath)), strCa);
    SysFreeString(bstrPath);
    ASSERT_EQ(client->Connect(MakeBstr(strUrl).Get(), &nRes), S_OK);
    EXPECT_EQ(nRes, 220);
    EXPECT_EQ(client->Disconnect(), S_OK);

    // A file that is not there is refused, and the one set stays.
    CTempDir dir;
    const std::string strMissing = dir.Path("missing.pem");
    EXPECT_EQ(client3->put_TrustedCertificates(MakeBstr(FromUtf8(strMissing)).Get()), FTP_E_LOCAL_OPEN_FAILED);
    ASSERT_EQ(GetErrorInfo(0, info.Receive()), S_OK);
    ASSERT_EQ(info->GetDescription(&bstr), S_OK);
    // Only this beginning is compared; what follows the last colon is left open.
    const std::string strWant = "TrustedCertificates: cannot open " + strMissing + ": ";
    EXPECT_EQ(Utf8(BstrText(bstr)).substr(0, strWant.size()), strWant);
    SysFreeString(bstr);
    ASSERT_EQ(client3->get_TrustedCertificates(&bstrPath), S_OK);
    EXPECT_EQ(Utf8(BstrText(bstrPath)), strCa);
    SysFreeString(bstrPath);
    // An empty path takes the authority away again, so the URL that connected a moment ago must be
    // refused once more.
    EXPECT_EQ(client3->put_TrustedCertificates(MakeBstr("").Get()), S_OK);
    EXPECT_EQ(client->Connect(MakeBstr(strUrl).Get(), &nRes), FTP_E_CERTIFICATE_NOT_TRUSTED);
    EXPECT_EQ(client3->get_TrustedCertificates(nullptr), E_POINTER);
}

TEST(CertificateArguments, RefuseNullOutPointers)
{
    CRef<IFtpClientEx> client = NewClient();
    CRef<IFtpClient2> client2;
    ASSERT_EQ(client->QueryInterface(IID_IFtpClient2, client2.ReceiveVoid()), S_OK);
    // No server or TLS backend is needed here: the null pointer must be refused on an object that
    // never connected.
    EXPECT_EQ(client2->get_CertificateFingerprint(nullptr), E_POINTER);
    EXPECT_EQ(client2->get_CertificateSubject(nullptr), E_POINTER);
}

}  // namespace
