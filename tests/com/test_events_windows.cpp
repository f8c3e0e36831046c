// Windows only: the events across apartments and the class information from
// the registered type library. A sink advised on a single-threaded
// apartment's thread while a thread of the multi-threaded apartment runs the
// transfer is called on its own thread, through the Global Interface Table,
// while that thread pumps its messages; a handler there cannot send a
// command either.
#include <windows.h>

#include "EventSinkTestUtil.h"
#include "EngineTestUtil.h"
#include "RealServerTest.h"
#include "TypeLibTestUtil.h"

using namespace fake;

namespace {

// The first test downloads 2 MiB on the main thread while a second thread owns the sink and pumps
// messages. Two atomic flags order them: the download starts once the sink is advised, and the
// pump stops once GetFile has returned. Everything else the threads share is read by the main
// thread after the join, so it needs no lock. The second test follows the class's type information
// to its default source interface.
TEST(EventsAcrossApartments, ASinkOfAnStaThreadHearsOnItsOwnThread)
{
    CComApartment apartment;
    const std::size_t nSize = 2u << 20;
    CFakeFtpServer srv({Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "213 " + std::to_string(nSize) + "\r\n"),
                        Passive(), Do([&](CFakeSession& s) {
                            s.ReadCommand();
                            s.OpenData();
                            s.Send("150 Here it comes.\r\n");
                            const std::string strPiece = PatternBytes(65536);
                            // 2097152 / 65536 gives 32 pieces. The pause after each stretches the
                            // transfer, so progress events arrive while it is still running.
                            for (std::size_t n = 0; n < nSize && s.DataSend(strPiece); n += strPiece.size())
                                s.Pause(10);
                            s.CloseData();
                            s.Send("226 Done.\r\n");
                        })});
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
            // dDone above 0 means the transfer is under way. Once the nested call has failed,
            // hrFromHandler is no longer S_OK, so later events do not try again.
            if (e.dispid == 1 && e.dDone > 0 && hrFromHandler == S_OK) {
                CBstr remote = MakeBstr("f"), local = MakeBstr(dir.Path("again"));
                // A start value other than 0 shows that the refused call itself wrote the 0
                // expected below.
                nResFromHandler = 1234;
                hrFromHandler = client->GetFile(remote.Get(), local.Get(), &nResFromHandler);
            }
        });
        const DWORD dwCookie = AdviseSink(client.Get(), sink.Get());
        EXPECT_NE(dwCookie, 0u);
        bAdvised = true;
        // Pump until the transfer is over, as a form's thread does.
        while (!bTransferDone) {
            // COM delivers calls into this apartment through its message queue, so without the
            // pump the sink would not be reached. The 20 ms limit lets the loop look at
            // bTransferDone again when no message comes.
            MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        EXPECT_EQ(UnadviseSink(client.Get(), dwCookie), S_OK);
    });
    // Starting the download earlier could lose the first events.
    while (!bAdvised)
        Sleep(5);
    int nRes = 0;
    CBstr remote = MakeBstr("f"), local = MakeBstr(dir.Path("got"));
    EXPECT_EQ(client->GetFile(remote.Get(), local.Get(), &nRes), S_OK);
    // Set only after GetFile returns, since events may need the pump until then; without it the
    // join would wait for ever.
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
    // A single RETR shows that the handler's GetFile sent nothing.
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
