// The object's lifetime while it fires events: a handler that drops the
// host's last reference (Visual Basic's "Set ftp = Nothing" in a Progress
// handler) must not free the object under the method that fired. Each
// method that can fire an event is called once, on its own and aggregated;
// the handler releases at its first chance, and the object must still be
// there when the handler returns, the method must return its normal result,
// and the object must be gone once the method has returned. These also run
// under AddressSanitizer and ThreadSanitizer.
#include <tuple>

#include "EventSinkTestUtil.h"
#include "EngineTestUtil.h"
#include "ModuleLock.h"
#include "RealServerTest.h"

using namespace fake;

namespace {

constexpr std::size_t kFileSize = 1u << 20;
const std::string kListing = "-rw-r--r-- 1 ftp ftp 1000 Mar 15 10:30 name\r\n";

// A server that answers whatever the client asks, transfers included, until
// the client goes.
CFakeFtpServer::Step ServeAnything()
{
    return Do([](CFakeSession& s) {
        std::size_t nStored = kFileSize;  // what SIZE gives: the file as the last upload left it
        std::size_t nRest = 0;
        for (;;) {
            const std::string strLine = s.ReadCommand();
            const std::string strVerb = strLine.substr(0, strLine.find(' '));
            if (strLine.empty()) {
                return;
            } else if (strVerb == "USER") {
                s.Send("331 Password.\r\n");
            } else if (strVerb == "PASS") {
                s.Send("230 In.\r\n");
            } else if (strVerb == "SIZE") {
                s.Send("213 " + std::to_string(nStored) + "\r\n");
            } else if (strVerb == "REST") {
                nRest = std::stoul(strLine.substr(5));
                s.Send("350 Restarting.\r\n");
            } else if (strVerb == "PASV") {
                s.Send(s.OpenPassive());
            } else if (strVerb == "RETR" || strVerb == "LIST" || strVerb == "NLST") {
                s.OpenData();
                s.Send("150 Here it comes.\r\n");
                s.DataSend(strVerb == "RETR" ? PatternBytes(kFileSize) : kListing);
                s.CloseData();
                s.Send("226 Done.\r\n");
            } else if (strVerb == "STOR" || strVerb == "APPE") {
                s.OpenData();
                s.Send("150 Ok to send data.\r\n");
                const std::size_t nTaken = s.DataReceiveAll().size();
                nStored = (strVerb == "APPE" ? nStored : nRest) + nTaken;
                nRest = 0;
                s.CloseData();
                s.Send("226 Done.\r\n");
            } else if (strVerb == "QUIT") {
                s.Send("221 Bye.\r\n");
                return;
            } else if (strVerb == "FEAT") {
                s.Send("211 End\r\n");
            } else {
                s.Send("200 ok\r\n");
            }
        }
    });
}

// The outer object of an aggregate, on the heap as a host's is: it goes, and
// takes the inner object with it, when its last reference does.
class CHeapOuter final : public IUnknown {
public:
    static void Create(IFtpClientEx** ppClient)
    {
        CHeapOuter* pOuter = new CHeapOuter;
        EXPECT_EQ(CFtpClient::CreateInstance(pOuter, IID_IUnknown, reinterpret_cast<void**>(&pOuter->m_pInner)), S_OK);
        // The interface counts on the outer object: the creation's reference passes to it.
        EXPECT_EQ(pOuter->QueryInterface(IID_IFtpClientEx, reinterpret_cast<void**>(ppClient)), S_OK);
        pOuter->Release();
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_pInner->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG cRef = --m_cRef;
        if (cRef == 0) {
            m_pInner->Release();
            delete this;
        }
        return cRef;
    }

private:
    CHeapOuter() = default;
    ~CHeapOuter() = default;
    IUnknown* m_pInner = nullptr;
    std::atomic<ULONG> m_cRef{1};
};

// Where a call goes: the server, and the folder of its local files.
struct SPlace {
    std::string strHost;
    CTempDir& dir;
};

// One call, the event whose handler releases, and the call's normal result
// (FFirstFile's piStatus in place of pnRes).
struct SCallCase {
    const char* pszName;
    DISPID dispidRelease;
    bool bConnectFirst;
    std::function<HRESULT(IFtpClient2*, const SPlace&, int*)> fnCall;
    HRESULT hrExpected;
    int nResExpected;
};

const SCallCase kCalls[] = {
    {"Connect", kDispidReplyReceived, false,
     [](IFtpClient2* p, const SPlace& at, int* pnRes) { return p->Connect(MakeBstr(at.strHost).Get(), pnRes); }, S_OK,
     220},
    {"Login", kDispidCommandSent, true,
     [](IFtpClient2* p, const SPlace&, int* pnRes) {
         return p->Login(MakeBstr("bob").Get(), MakeBstr("secret").Get(), pnRes);
     },
     S_OK, 230},
    {"NoOperation", kDispidReplyReceived, true,
     [](IFtpClient2* p, const SPlace&, int* pnRes) { return p->NoOperation(pnRes); }, S_OK, 200},
    {"GetFile", kDispidProgress, true,
     [](IFtpClient2* p, const SPlace& at, int* pnRes) {
         return p->GetFile(MakeBstr("f").Get(), MakeBstr(at.dir.Path("got")).Get(), pnRes);
     },
     S_OK, 226},
    {"GetFileSimple", kDispidProgress, true,
     [](IFtpClient2* p, const SPlace& at, int* pnRes) {
         return p->GetFileSimple(MakeBstr("f").Get(), MakeBstr(at.dir.Path("got")).Get(), pnRes);
     },
     S_OK, 226},
    {"ResumeFile", kDispidProgress, true,
     [](IFtpClient2* p, const SPlace& at, int* pnRes) {
         return p->ResumeFile(MakeBstr("f").Get(), MakeBstr(at.dir.Path("got")).Get(), pnRes);
     },
     S_OK, 226},
    {"PutFile", kDispidProgress, true,
     [](IFtpClient2* p, const SPlace& at, int* pnRes) {
         return p->PutFile(MakeBstr(at.dir.Path("up")).Get(), MakeBstr("up").Get(), pnRes);
     },
     S_OK, 226},
    {"ResumePutFile", kDispidProgress, true,
     [](IFtpClient2* p, const SPlace& at, int* pnRes) {
         return p->ResumePutFile(MakeBstr(at.dir.Path("up")).Get(), MakeBstr("up").Get(), pnRes);
     },
     S_OK, 226},
    {"GetFileList", kDispidReplyReceived, true,
     [](IFtpClient2* p, const SPlace&, int* pnRes) {
         BSTR bstrList = nullptr;
         HRESULT hr = p->GetFileList(nullptr, &bstrList, pnRes);
         CBstr list(bstrList);
         return hr == S_OK && Utf8(BstrText(list.Get())) != kListing ? E_FAIL : hr;
     },
     S_OK, 226},
    {"FFirstFile", kDispidReplyReceived, true,
     [](IFtpClient2* p, const SPlace&, int* piStatus) {
         FtpFileAttributes entry = {};
         HRESULT hr = p->FFirstFile(nullptr, &entry, piStatus);
         CBstr name(entry.bstrFileName);
         return hr == S_OK && BstrText(name.Get()) != u"name" ? E_FAIL : hr;
     },
     S_OK, 0},
    {"Disconnect", kDispidCommandSent, true, [](IFtpClient2* p, const SPlace&, int*) { return p->Disconnect(); },
     S_OK, 0},
};

void PrintTo(const SCallCase& call, std::ostream* pOut) { *pOut << call.pszName; }

class ReleasedInAHandler : public ::testing::TestWithParam<std::tuple<SCallCase, bool>> {};

TEST_P(ReleasedInAHandler, TheObjectOutlivesTheCallAndGoesAfterIt)
{
    const SCallCase& call = std::get<0>(GetParam());
    const bool bAggregated = std::get<1>(GetParam());
    CComApartment apartment;
    CTempDir dir;
    WriteLocalFile(dir.Path("up"), PatternBytes(2 * kFileSize));
    CFakeFtpServer srv({Send(kGreeting), ServeAnything()});
    const std::int32_t nBefore = CModuleLock::Count();

    IFtpClientEx* pEx = nullptr;
    if (bAggregated) {
        CHeapOuter::Create(&pEx);
    } else {
        ASSERT_EQ(CFtpClient::CreateInstance(nullptr, IID_IFtpClientEx, reinterpret_cast<void**>(&pEx)), S_OK);
    }
    ASSERT_NE(pEx, nullptr);
    ASSERT_EQ(pEx->SetDataTransferMode(1), S_OK);
    const SPlace at{srv.Address(), dir};
    int nRes = 0;
    if (call.bConnectFirst) {
        ASSERT_EQ(pEx->Connect(MakeBstr(at.strHost).Get(), &nRes), S_OK);
    }
    // From here on the host's one reference is the one the handler drops.
    IFtpClient2* pClient = nullptr;
    ASSERT_EQ(pEx->QueryInterface(IID_IFtpClient2, reinterpret_cast<void**>(&pClient)), S_OK);
    pEx->Release();

    CRef<CEventSink> sink = CEventSink::Create();
    ASSERT_NE(AdviseSink(pClient, sink.Get()), 0u);
    bool bReleased = false;
    std::int32_t nInHandler = -1;
    sink->SetHandler([&](const SEvent& e, VARIANT_BOOL*) {
        if (e.dispid != call.dispidRelease || bReleased)
            return;
        bReleased = true;
        pClient->Release();
        nInHandler = CModuleLock::Count();
    });
    nRes = 0;
    const HRESULT hr = call.fnCall(pClient, at, &nRes);
    EXPECT_TRUE(bReleased);
    EXPECT_EQ(nInHandler, nBefore + 1) << "the object went inside its own call";
    EXPECT_EQ(hr, call.hrExpected);
    EXPECT_EQ(nRes, call.nResExpected);
    EXPECT_EQ(CModuleLock::Count(), nBefore) << "the object outlived its last reference";
    // The sink was released with the object: the test's is the last reference.
    EXPECT_EQ(sink->AddRef(), 2u);
    sink->Release();
}

INSTANTIATE_TEST_SUITE_P(EveryEventfulMethod, ReleasedInAHandler,
                         ::testing::Combine(::testing::ValuesIn(kCalls), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ReleasedInAHandler::ParamType>& info) {
                             return std::string(std::get<0>(info.param).pszName) +
                                    (std::get<1>(info.param) ? "_Aggregated" : "");
                         });

}  // namespace
