#include "ComTestUtil.h"

const std::string kGreeting = "220 ready\r\n";

CRef<IFtpClientEx> NewClient()
{
    CRef<IFtpClientEx> client;
    EXPECT_EQ(CFtpClient::CreateInstance(nullptr, IID_IFtpClientEx, client.ReceiveVoid()), S_OK);
    return client;
}

CRef<IFtpClientEx> ConnectedClient(CFakeFtpServer& srv)
{
    CRef<IFtpClientEx> client = NewClient();
    int nRes = 0;
    CBstr host = MakeBstr(srv.Address());
    EXPECT_EQ(client->Connect(host.Get(), &nRes), S_OK);
    EXPECT_EQ(nRes, 220);
    return client;
}

CBstr MakeBstr(const std::u16string& str)
{
    return CBstr(SysAllocStringLen(AsOleChars(str.data()), static_cast<UINT>(str.size())));
}

CBstr MakeBstr(const std::string& strAscii) { return MakeBstr(std::u16string(strAscii.begin(), strAscii.end())); }

std::u16string BstrText(BSTR bstr)
{
    return bstr ? std::u16string(AsUtf16(bstr), SysStringLen(bstr)) : std::u16string();
}

std::string Utf8(const std::u16string& str)
{
    std::string out;
    plat::WideToNarrow(str.data(), str.size(), plat::ECodePage::Utf8, out);
    return out;
}

std::u16string FromUtf8(const std::string& str)
{
    std::u16string out;
    plat::NarrowToWide(str.data(), str.size(), plat::ECodePage::Utf8, out);
    return out;
}

#ifdef _WIN32

namespace {

constexpr unsigned kGerman = 0x0407;    // ANSI code page 1252
constexpr unsigned kJapanese = 0x0411;  // ANSI code page 932

}  // namespace

std::vector<SConversionCase> ConversionCases()
{
    return {
        {"umlauts in 1252", kGerman, u"Gr\u00fc\u00dfe", "Gr\xfc\xdf" "e", true},
        {"kanji in 1252", kGerman, u"\u65e5\u672c", "??", false},
        {"kanji in 932", kJapanese, u"\u65e5\u672c", "\x93\xfa\x96\x7b", true},
    };
}

CThreadLocale::CThreadLocale(unsigned nLocale) : m_nPrevious(GetThreadLocale()) { SetThreadLocale(nLocale); }

CThreadLocale::~CThreadLocale() { SetThreadLocale(m_nPrevious); }

#else

std::vector<SConversionCase> ConversionCases()
{
    return {
        {"umlauts", 0, u"Gr\u00fc\u00dfe", "Gr\xc3\xbc\xc3\x9f" "e", true},
        {"kanji", 0, u"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac", true},
        {"beyond the basic plane", 0, u"\U0001F600", "\xf0\x9f\x98\x80", true},
    };
}

CThreadLocale::CThreadLocale(unsigned) {}

CThreadLocale::~CThreadLocale() {}

#endif
