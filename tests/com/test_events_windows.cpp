// Windows only: the events across apartments and the class information from
// the registered type library. A sink advised on a single-threaded
// apartment's thread while a thread of the multi-threaded apartment runs the
// transfer is called on its own thread, through the Global Interface Table,
// while that thread pumps its messages; a handler there cannot send a
// command either.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "DispatchTestUtil.h"
#include "EventSinkTestUtil.h"
#include "EngineTestUtil.h"
#include "RealServerTest.h"
#include "TypeLibTestUtil.h"

using namespace fake;

namespace {

// A download of nSize bytes, in pieces of 64 KiB 10 ms apart.
std::vector<CFakeFtpServer::Step> PacedDownload(std::size_t nSize)
{
    return {Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "213 " + std::to_string(nSize) + "\r\n"),
            Passive(), Do([nSize](CFakeSession& s) {
                s.ReadCommand();
                s.OpenData();
                s.Send("150 Here it comes.\r\n");
                const std::string strPiece = PatternBytes(65536);
                for (std::size_t n = 0; n < nSize && s.DataSend(strPiece); n += strPiece.size())
                    s.Pause(10);
                s.CloseData();
                s.Send("226 Done.\r\n");
            })};
}

// Pumps the calling thread's messages, as a form's thread does, until bDone.
void PumpUntil(const std::atomic<bool>& bDone)
{
    while (!bDone) {
        MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

// Ends the process when its holder is not gone within nSeconds: a deadlock
// between apartments cannot be undone, and would hold the suite until its
// time-out.
class CDeadlockWatch {
public:
    CDeadlockWatch(unsigned nSeconds, const char* pszWhat)
        : m_thread([this, nSeconds, pszWhat] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_cv.wait_for(lock, std::chrono::seconds(nSeconds), [this] { return m_bOver; })) {
                  std::fprintf(stderr, "deadlocked: %s\n", pszWhat);
                  std::fflush(stderr);
                  TerminateProcess(GetCurrentProcess(), 3);
              }
          })
    {
    }
    ~CDeadlockWatch()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bOver = true;
        }
        m_cv.notify_one();
        m_thread.join();
    }
    CDeadlockWatch(const CDeadlockWatch&) = delete;
    CDeadlockWatch& operator=(const CDeadlockWatch&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bOver = false;
    std::thread m_thread;
};

TEST(EventsAcrossApartments, ASinkOfAnStaThreadHearsOnItsOwnThread)
{
    CComApartment apartment;
    const std::size_t nSize = 2u << 20;
    CFakeFtpServer srv(PacedDownload(nSize));
    CRef<IFtpClientEx> client = ConnectedClient(srv);
    ASSERT_EQ(client->SetDataTransferMode(1), S_OK);
    CTempDir dir;

    std::atomic<bool> bAdvised{false}, bTransferDone{false};
    std::thread::id idSta;
    HRESULT hrFromHandler = S_OK;
    int nResFromHandler = -1;
    CRef<CEventSink> sink;
    std::thread sta([&] {
        CComApartment staApartment(true);
        idSta = std::this_thread::get_id();
        sink = CEventSink::Create();
        sink->SetHandler([&](const SEvent& e, VARIANT_BOOL*) {
            if (e.dispid == 1 && e.dDone > 0 && hrFromHandler == S_OK) {
                CBstr remote = MakeBstr("f"), local = MakeBstr(dir.Path("again"));
                nResFromHandler = 1234;
                hrFromHandler = client->GetFile(remote.Get(), local.Get(), &nResFromHandler);
            }
        });
        const DWORD dwCookie = AdviseSink(client.Get(), sink.Get());
        EXPECT_NE(dwCookie, 0u);
        bAdvised = true;
        PumpUntil(bTransferDone);
        EXPECT_EQ(UnadviseSink(client.Get(), dwCookie), S_OK);
    });
    while (!bAdvised)
        Sleep(5);
    int nRes = 0;
    CBstr remote = MakeBstr("f"), local = MakeBstr(dir.Path("got"));
    EXPECT_EQ(client->GetFile(remote.Get(), local.Get(), &nRes), S_OK);
    bTransferDone = true;
    sta.join();
    EXPECT_EQ(nRes, 226);
    ExpectProgressOfTransfer(sink->EventsOf(1), nSize, static_cast<double>(nSize));
    EXPECT_FALSE(sink->Commands().empty());
    for (const SEvent& e : sink->Events())
        EXPECT_EQ(e.thread, idSta);
    EXPECT_EQ(hrFromHandler, FTP_E_BUSY);
    EXPECT_EQ(nResFromHandler, 0);
    client.Reset();
    EXPECT_EQ(srv.Finish(), (std::vector<std::string>{"TYPE I", "SIZE f", "PASV", "RETR f"}));
}

// A sink that is a proxy itself: a single-threaded apartment subscribes to
// an object of the multi-threaded one through a marshalled pointer, so the
// object is handed a proxy of the sink. (On Windows the Global Interface
// Table gives the firing thread that very proxy back, so its pointer tells
// nothing; Wine hands out a new proxy each time.) The handler's command
// (late bound, as a script's) comes back through the object's stub on
// another thread of the multi-threaded apartment, and is refused there
// instead of waiting for the firing thread, which waits for the handler.
TEST(EventsAcrossApartments, AHandlerBehindAProxyOfItsSinkIsRefusedNotDeadlocked)
{
    ASSERT_TRUE(RegisteredTypeLib());  // the events' interface is marshalled from it
    CComApartment apartment;
    const std::size_t nSize = 2u << 20;
    CFakeFtpServer srv(PacedDownload(nSize));
    CRef<IFtpClientEx> client = ConnectedClient(srv);
    ASSERT_EQ(client->SetDataTransferMode(1), S_OK);
    IStream* pStream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IUnknown, client.Get(), &pStream), S_OK);
    CTempDir dir;

    std::atomic<bool> bAdvised{false}, bTransferDone{false};
    std::thread::id idSta;
    HRESULT hrFromHandler = S_OK;
    int nResFromHandler = -1;
    CRef<CEventSink> sink = CEventSink::Create();
    std::thread sta([&] {
        CComApartment staApartment(true);
        idSta = std::this_thread::get_id();
        CRef<IUnknown> proxy;
        CRef<IDispatch> dispatch;
        EXPECT_EQ(CoGetInterfaceAndReleaseStream(pStream, IID_IUnknown, proxy.ReceiveVoid()), S_OK);
        DWORD dwCookie = 0;
        if (proxy && SUCCEEDED(proxy->QueryInterface(IID_IDispatch, dispatch.ReceiveVoid()))) {
            sink->SetHandler([&](const SEvent& e, VARIANT_BOOL*) {
                if (e.dispid == 1 && e.dDone > 0 && hrFromHandler == S_OK) {
                    nResFromHandler = 1234;
                    HRESULT hrMethod = S_OK;
                    DispatchCall(dispatch.Get(), "NoOperation", {VarOut(&nResFromHandler)}, &hrMethod);
                    hrFromHandler = hrMethod;
                }
            });
            dwCookie = AdviseSink(proxy.Get(), sink.Get());
        }
        bAdvised = true;
        PumpUntil(bTransferDone);
        if (dwCookie) {
            EXPECT_EQ(UnadviseSink(proxy.Get(), dwCookie), S_OK);
        }
    });
    while (!bAdvised)
        Sleep(5);
    int nRes = 0;
    {
        CDeadlockWatch watch(60, "a handler's command through a proxy waited for the transfer");
        EXPECT_EQ(client->GetFile(MakeBstr("f").Get(), MakeBstr(dir.Path("got")).Get(), &nRes), S_OK);
    }
    bTransferDone = true;
    sta.join();
    EXPECT_EQ(nRes, 226);
    ExpectProgressOfTransfer(sink->EventsOf(1), nSize, static_cast<double>(nSize));
    for (const SEvent& e : sink->Events())
        EXPECT_EQ(e.thread, idSta);
    EXPECT_EQ(hrFromHandler, FTP_E_BUSY);
    EXPECT_EQ(nResFromHandler, 0);
    client.Reset();
    EXPECT_EQ(srv.Finish(), (std::vector<std::string>{"TYPE I", "SIZE f", "PASV", "RETR f"}));
}

// IProvideClassInfo gives the class from the registered library, whose
// default source is the events' interface.
TEST(EventsClassInfo, NamesTheDefaultSourceInTheTypeLibrary)
{
    ASSERT_TRUE(RegisteredTypeLib());
    CComApartment apartment;
    CRef<IFtpClientEx> client = NewClient();
    CRef<IProvideClassInfo> info;
    ASSERT_EQ(client->QueryInterface(IID_IProvideClassInfo, info.ReceiveVoid()), S_OK);
    CRef<ITypeInfo> coclass;
    ASSERT_EQ(info->GetClassInfo(coclass.Receive()), S_OK);
    TYPEATTR* pAttr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&pAttr), S_OK);
    EXPECT_EQ(pAttr->typekind, TKIND_COCLASS);
    EXPECT_TRUE(IsEqualGUID(pAttr->guid, CLSID_FtpClient));
    // The count is copied because pAttr may not be read after ReleaseTypeAttr.
    const WORD cImpl = pAttr->cImplTypes;
    coclass->ReleaseTypeAttr(pAttr);
    bool bFound = false;
    for (UINT i = 0; i < cImpl; ++i) {
        INT nFlags = 0;
        ASSERT_EQ(coclass->GetImplTypeFlags(i, &nFlags), S_OK);
        // Both bits are needed: the default incoming interface has FDEFAULT without FSOURCE, and a
        // further event interface has FSOURCE without FDEFAULT.
        if (nFlags != (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE))
            continue;
        HREFTYPE hRef = 0;
        ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &hRef), S_OK);
        CRef<ITypeInfo> source;
        ASSERT_EQ(coclass->GetRefTypeInfo(hRef, source.Receive()), S_OK);
        ASSERT_EQ(source->GetTypeAttr(&pAttr), S_OK);
        EXPECT_TRUE(IsEqualGUID(pAttr->guid, DIID__IFtpClientEvents));
        source->ReleaseTypeAttr(pAttr);
        bFound = true;
    }
    // Without this check, a class with no default source would pass, as the loop would compare
    // nothing.
    EXPECT_TRUE(bFound);
}

}  // namespace
