// The events of an FtpClient object against the fake server: its connection
// point and class information, the dialogue and the progress its sinks are
// told, Cancel, and what handlers may and may not do. Sinks are IDispatch
// only, as Visual Basic's and .NET's are. These also run under
// ThreadSanitizer.
#include <chrono>
#include <future>
#include <set>

#include "EventSinkTestUtil.h"
#include "EngineTestUtil.h"
#include "RealServerTest.h"

using namespace fake;

namespace {

using Steps = std::vector<CFakeFtpServer::Step>;

// The returned reference is one of its own, to be released like any other. On an object without
// the interface the check fails and the result is empty.
CRef<IFtpClient2> Client2(IUnknown* pObject)
{
    CRef<IFtpClient2> client;
    EXPECT_EQ(pObject->QueryInterface(IID_IFtpClient2, client.ReceiveVoid()), S_OK);
    return client;
}

// The identity of an object: its IUnknown.
IUnknown* IdentityOf(IUnknown* p)
{
    // COM promises the same IUnknown pointer for one object whichever interface is asked. The
    // reference is dropped on return, so the result serves for comparing while the caller holds
    // the object, and not for calls.
    CRef<IUnknown> unknown;
    EXPECT_EQ(p->QueryInterface(IID_IUnknown, unknown.ReceiveVoid()), S_OK);
    return unknown.Get();
}

// Streams nSize bytes in pieces, pausing between them, until the client
// closes the data connection; then sends strFinal.
CFakeFtpServer::Step PacedDownload(std::string strCommand, std::size_t nSize, unsigned nPauseMs,
                                   std::string strFinal = "226 Done.\r\n")
{
    // The step runs after this function has returned, so the lambda takes the command, the sizes
    // and the final reply by value.
    return Do([=](CFakeSession& s) {
        if (s.ReadCommand() != strCommand)
            s.Fail("expected " + strCommand);
        s.OpenData();
        s.Send("150 Here it comes.\r\n");
        const std::string strPiece = PatternBytes(65536);
        // The last piece is cut to what remains: 100000 bytes would go out as 65536 and then
        // 34464.
        for (std::size_t n = 0; n < nSize; n += strPiece.size()) {
            // A failed send means that the client has closed the data connection. The loop ends,
            // and the final reply below is still sent, as a real server answers an aborted
            // transfer.
            if (!s.DataSend(strPiece.substr(0, std::min(strPiece.size(), nSize - n))))
                break;
            s.Pause(nPauseMs);
        }
        // In stream mode the close marks the end of the file, so it comes before the final reply
        // that reports the transfer's outcome.
        s.CloseData();
        s.Send(strFinal);
    });
}

TEST(ClientEvents, TheContainerHasOnePointForTheSourceInterface)
{
    // The apartment is declared first and therefore destroyed last, after the interface references
    // below have been released; releasing them once COM is shut down for the thread would be too
    // late. The other tests keep this order.
    CComApartment apartment;
    CRef<IFtpClientEx> client = NewClient();
    CRef<IConnectionPointContainer> container;
    ASSERT_EQ(client->QueryInterface(IID_IConnectionPointContainer, container.ReceiveVoid()), S_OK);
    CRef<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IFtpClientEvents, point.Receive()), S_OK);
    // A non-null start value again, so that the check for nullptr proves the refused search
    // cleared its output.
    IConnectionPoint* pNone = reinterpret_cast<IConnectionPoint*>(&pNone);
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &pNone), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(pNone, nullptr);
    EXPECT_EQ(container->FindConnectionPoint(DIID__IFtpClientEvents, nullptr), E_POINTER);

    IID iid = {};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, DIID__IFtpClientEvents));
    CRef<IConnectionPointContainer> back;
    ASSERT_EQ(point->GetConnectionPointContainer(back.Receive()), S_OK);
    EXPECT_EQ(IdentityOf(back.Get()), IdentityOf(client.Get()));
    // The point is an object of its own: it answers for itself only.
    CRef<IUnknown> other;
    EXPECT_EQ(point->QueryInterface(IID_IFtpClient, other.ReceiveVoid()), E_NOINTERFACE);
    // A container has separate identities for itself and its points. If the point shared the
    // client's IUnknown, asking it for IFtpClient would have to succeed, by COM's rules for
    // QueryInterface.
    EXPECT_NE(IdentityOf(point.Get()), IdentityOf(client.Get()));

    CRef<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.Receive()), S_OK);
    IConnectionPoint* apPoints[2] = {};
    ULONG nFetched = 9;
    // Two are asked for and one exists, so the answer is S_FALSE with a count of 1. The count
    // started at 9 to show that it is written.
    EXPECT_EQ(points->Next(2, apPoints, &nFetched), S_FALSE);
    ASSERT_EQ(nFetched, 1u);
    EXPECT_EQ(apPoints[0], point.Get());
    apPoints[0]->Release();
    // The count may be left out when a single element is asked for. The enumerator is at its end
    // after the call above, so nothing is handed out and nothing needs a release.
    EXPECT_EQ(points->Next(1, apPoints, nullptr), S_FALSE);
    EXPECT_EQ(points->Reset(), S_OK);
    CRef<IEnumConnectionPoints> clone;
    // The copy is taken just after Reset and keeps a position of its own: skipping to the end of
    // the original leaves the copy at the first point, which its Next still returns.
    ASSERT_EQ(points->Clone(clone.Receive()), S_OK);
    EXPECT_EQ(points->Skip(1), S_OK);
    EXPECT_EQ(points->Skip(1), S_FALSE);
    EXPECT_EQ(clone->Next(1, apPoints, nullptr), S_OK);
    apPoints[0]->Release();
}

TEST(ClientEvents, ProvideClassInfo2NamesTheDefaultSource)
{
    CComApartment apartment;
    CRef<IFtpClientEx> client = NewClient();
    CRef<IProvideClassInfo2> info;
    ASSERT_EQ(client->QueryInterface(IID_IProvideClassInfo2, info.ReceiveVoid()), S_OK);
    CRef<IProvideClassInfo> info1;
    ASSERT_EQ(client->QueryInterface(IID_IProvideClassInfo, info1.ReceiveVoid()), S_OK);
    GUID guid = {};
    EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid), S_OK);
    EXPECT_TRUE(IsEqualGUID(guid, DIID__IFtpClientEvents));
    // The default source is the one kind this method answers; another number is an invalid
    // argument, not a request to ignore.
    EXPECT_EQ(info->GetGUID(2, &guid), E_INVALIDARG);
    EXPECT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr), E_POINTER);
}

TEST(ClientEvents, AdviseTakesSinksOfTheSourceInterfaceAndUnadviseOnlyTheirCookies)
{
    CComApartment apartment;
    CRef<IFtpClientEx> client = NewClient();
    CRef<IConnectionPoint> point = EventPointOf(client.Get());
    ASSERT_TRUE(point);
    // Made with false as its second argument, this sink is turned down by Advise. The cookie goes
    // from 77 to 0, so a caller that overlooks the error does not keep a number that looks valid.
    CRef<CEventSink> stranger = CEventSink::Create(CEventSink::EMode::Answer, false);
    DWORD dwCookie = 77;
    EXPECT_EQ(point->Advise(stranger.Get(), &dwCookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(dwCookie, 0u);
    EXPECT_EQ(point->Advise(nullptr, &dwCookie), E_POINTER);

    CRef<CEventSink> a = CEventSink::Create(), b = CEventSink::Create();
    // The count of a sink that nobody else holds, including the reference just added. The last
    // check of the test takes it again in the same way and has to find the same number.
    const ULONG cUnadvised = b->AddRef();
    b->Release();
    DWORD dwA = 0, dwB = 0;
    ASSERT_EQ(point->Advise(a.Get(), &dwA), S_OK);
    ASSERT_EQ(point->Advise(b.Get(), &dwB), S_OK);
    EXPECT_NE(dwA, 0u);
    EXPECT_NE(dwA, dwB);
    // Zero is no sink's cookie, and the sum plus 100 is neither of the two just given out.
    for (DWORD dwWrong : {DWORD(0), DWORD(dwA + dwB + 100)})
        EXPECT_EQ(point->Unadvise(dwWrong), CONNECT_E_NOCONNECTION) << dwWrong;

    CRef<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(connections.Receive()), S_OK);
    CONNECTDATA data[3] = {};
    ULONG nFetched = 0;
    // The enumeration lists the sinks in the order of their advising, with the IUnknown of each.
    // Three are asked for, so two elements come with S_FALSE.
    EXPECT_EQ(connections->Next(3, data, &nFetched), S_FALSE);
    ASSERT_EQ(nFetched, 2u);
    EXPECT_EQ(data[0].dwCookie, dwA);
    EXPECT_EQ(data[1].dwCookie, dwB);
    EXPECT_EQ(data[0].pUnk, IdentityOf(a.Get()));
    EXPECT_EQ(data[1].pUnk, IdentityOf(b.Get()));
    // The enumerator hands out references the caller owns. One kept here would spoil the count of
    // b at the end.
    for (ULONG i = 0; i < nFetched; ++i)
        data[i].pUnk->Release();

    EXPECT_EQ(point->Unadvise(dwA), S_OK);
    EXPECT_EQ(point->Unadvise(dwA), CONNECT_E_NOCONNECTION);  // once only
    // A new enumeration is asked for after the change, and it has to show b as the one sink left.
    ASSERT_EQ(point->EnumConnections(connections.Receive()), S_OK);
    EXPECT_EQ(connections->Next(1, data, nullptr), S_OK);
    EXPECT_EQ(data[0].dwCookie, dwB);
    data[0].pUnk->Release();
    EXPECT_EQ(connections->Next(1, data, nullptr), S_FALSE);
    // A sink left advised is released with the object.
    connections.Reset();
    // The enumerator has gone above, and now the client and the point go as well, because any of
    // the three could keep b alive. The count is read once none of them is left.
    client.Reset();
    point.Reset();
    EXPECT_EQ(b->AddRef(), cUnadvised);
    b->Release();
}

// Every command as sent, PASS masked, and every whole reply, the lines of a
// multi-line one joined by CR LF, in the order the server saw and sent them.
TEST(ClientEvents, SinksHearTheWholeDialogue)
{
    CComApartment apartment;
    CFakeFtpServer srv({Send("220-Welcome\r\n220 ready\r\n"), Reply("USER bob", "331 Password, please.\r\n"),
                        Reply("PASS secret", "230 In.\r\n"),
                        Reply("FEAT", "211-Features:\r\n UTF8\r\n211 End\r\n"),
                        Reply("OPTS UTF8 ON", "200 ok\r\n"),
                        Reply("CWD missing", "550 missing: No such directory.\r\n"), Reply("QUIT", "221 Bye.\r\n")});
    CRef<IFtpClientEx> client = NewClient();
    CRef<CEventSink> sink = CEventSink::Create();
    // The sink is advised before Connect, so the greeting is the first reply it hears, although no
    // command precedes it.
    ASSERT_NE(AdviseSink(client.Get(), sink.Get()), 0u);
    int nRes = 0;
    CBstr host = MakeBstr(srv.Address()), user = MakeBstr("bob"), password = MakeBstr("secret"),
          folder = MakeBstr("missing");
    ASSERT_EQ(client->Connect(host.Get(), &nRes), S_OK);
    ASSERT_EQ(client->Login(user.Get(), password.Get(), &nRes), S_OK);
    EXPECT_EQ(client->SetWorkingDirectory(folder.Get(), &nRes), FTP_E_FILE_NOT_FOUND);
    EXPECT_EQ(client->Disconnect(), S_OK);
    std::vector<std::string> record = srv.Finish();
    EXPECT_EQ(srv.Failure(), "");
    // The server records the password as it came over the wire, while sinks are told the masked
    // form. The server's record is masked here so that the two lists can be compared whole.
    for (std::string& strLine : record)
        if (strLine.compare(0, 5, "PASS ") == 0)
            strLine = "PASS ****";
    EXPECT_EQ(sink->Commands(), record);
    // The line end after the last line of a reply is not part of the text, but those between the
    // lines of a multi-line reply are, as in the greeting and the answer to FEAT.
    EXPECT_EQ(sink->Replies(), (std::vector<std::string>{"220-Welcome\r\n220 ready", "331 Password, please.",
                                                         "230 In.", "211-Features:\r\n UTF8\r\n211 End", "200 ok",
                                                         "550 missing: No such directory.", "221 Bye."}));
    std::vector<LONG> codes;
    // Event 3 is a reply with its code, event 2 a command and event 1 progress; the tests below
    // pick events by these numbers. A multi-line reply gives one event and so one code.
    for (const SEvent& e : sink->EventsOf(3))
        codes.push_back(e.nCode);
    EXPECT_EQ(codes, (std::vector<LONG>{220, 331, 230, 211, 200, 550, 221}));
    for (const SEvent& e : sink->Events()) {
        EXPECT_TRUE(e.bWellFormed) << e.strText;
        EXPECT_EQ(e.thread, std::this_thread::get_id());  // on the calling thread
    }
}

// The object watches its engine only while a sink is advised: a sink that
// comes to an object nobody listened to, or after the last one went, hears
// every command from then on, and one unadvised hears nothing more.
TEST(ClientEvents, SinksHearWhatComesWhileTheyAreAdvisedWhateverCameBefore)
{
    CComApartment apartment;
    enum EStep { AdviseA, AdviseB, UnadviseA, UnadviseB };
    struct SCase {
        std::vector<EStep> steps;  // before the command
        bool bAHears, bBHears;
    };
    // The cases build on each other: who is advised at the end of one is still advised in the
    // next. The third row unadvises A, which the second row advised, so rows cannot be moved or
    // removed alone.
    const SCase kCases[] = {
        {{}, false, false},                             // nobody listens yet
        {{AdviseA}, true, false},                       // the first sink of a watched-by-none object
        {{UnadviseA}, false, false},                    // the last one gone
        {{AdviseB}, false, true},                       // the first again, after none
        {{AdviseA}, true, true},                        // a second beside it
        {{UnadviseB}, true, false},                     // one of two gone
        {{UnadviseA, AdviseA}, true, false},            // none, then one, between two commands
    };
    Steps steps = {Send(kGreeting)};
    // The server gets one command for each case, d0 to d6, so a case that sent none or two would
    // put the script out of step.
    for (std::size_t i = 0; i < std::size(kCases); ++i)
        steps.push_back(Reply("CWD d" + std::to_string(i), "250 ok\r\n"));
    steps.push_back(Reply("QUIT", "221 Bye.\r\n"));
    CFakeFtpServer srv(steps);
    CRef<IFtpClientEx> client = ConnectedClient(srv);
    CRef<CEventSink> sinks[2] = {CEventSink::Create(), CEventSink::Create()};
    DWORD adwCookie[2] = {};
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        for (EStep e : kCases[i].steps) {
            const int n = e == AdviseA || e == UnadviseA ? 0 : 1;
            if (e == AdviseA || e == AdviseB)
                ASSERT_NE(adwCookie[n] = AdviseSink(client.Get(), sinks[n].Get()), 0u) << i;
            else
                ASSERT_EQ(UnadviseSink(client.Get(), adwCookie[n]), S_OK) << i;
        }
        // The sinks collect over the whole test. Their counts before the command are kept so that
        // just the tail, what this case added, is compared below.
        const std::size_t anBefore[2] = {sinks[0]->Commands().size(), sinks[1]->Commands().size()};
        int nRes = 0;
        CBstr folder = MakeBstr("d" + std::to_string(i));
        ASSERT_EQ(client->SetWorkingDirectory(folder.Get(), &nRes), S_OK) << i;
        const bool abHears[2] = {kCases[i].bAHears, kCases[i].bBHears};
        for (int n = 0; n < 2; ++n) {
            const std::vector<std::string> commands = sinks[n]->Commands();
            // A sink that listens has to hear exactly this case's command, and one that does not
            // has to add nothing. The number in the folder name tells a late event of an earlier
            // case from a new one.
            const std::vector<std::string> expected =
                abHears[n] ? std::vector<std::string>{"CWD d" + std::to_string(i)} : std::vector<std::string>{};
            EXPECT_EQ(std::vector<std::string>(commands.begin() + static_cast<std::ptrdiff_t>(anBefore[n]),
                                               commands.end()),
                      expected)
                << "case " << i << ", sink " << n;
        }
    }
    // A is the sink still advised: the sixth row unadvised B, and the seventh took A away and
    // brought it back with a new cookie.
    EXPECT_EQ(UnadviseSink(client.Get(), adwCookie[0]), S_OK);
    EXPECT_EQ(client->Disconnect(), S_OK);
    srv.Finish();
    EXPECT_EQ(srv.Failure(), "");
}

// More sinks than an event keeps room for on its stack: each still hears
// every event, and one unadvised by a handler on the way hears no more.
TEST(ClientEvents, EverySinkOfManyHearsEachEvent)
{
    CComApartment apartment;
    CFakeFtpServer srv({Send(kGreeting), Reply("CWD a", "250 ok\r\n"), Reply("CWD b", "250 ok\r\n"),
                        Reply("QUIT", "221 Bye.\r\n")});
    CRef<IFtpClientEx> client = ConnectedClient(srv);
    constexpr int kSinks = 12;
    std::vector<CRef<CEventSink>> sinks;
    std::vector<DWORD> cookies;
    for (int n = 0; n < kSinks; ++n) {
        sinks.push_back(CEventSink::Create());
        cookies.push_back(AdviseSink(client.Get(), sinks.back().Get()));
        ASSERT_NE(cookies.back(), 0u);
    }
    // The first sink's handler unadvises the last when it hears "CWD b".
    sinks[0]->SetHandler([&](const SEvent& e, VARIANT_BOOL*) {
        if (e.dispid == 2 && e.strText == "CWD b") {
            EXPECT_EQ(UnadviseSink(client.Get(), cookies[kSinks - 1]), S_OK);
        }
    });
    int nRes = 0;
    for (const char* psz : {"a", "b"}) {
        CBstr folder = MakeBstr(psz);
        ASSERT_EQ(client->SetWorkingDirectory(folder.Get(), &nRes), S_OK);
    }
    // The last sink ends with one command and one reply, the others with two of each. Comparing
    // the number of replies with the number of commands covers both.
    for (int n = 0; n < kSinks; ++n) {
        const std::vector<std::string> expected =
            n == kSinks - 1 ? std::vector<std::string>{"CWD a"} : std::vector<std::string>{"CWD a", "CWD b"};
        EXPECT_EQ(sinks[n]->Commands(), expected) << "sink " << n;
        EXPECT_EQ(sinks[n]->Replies().size(), expected.size()) << "sink " << n;
    }
    // The last sink is left out, since its handler-made Unadvise has already used up its cookie
    // and a second one would be refused.
    for (int n = 0; n < kSinks - 1; ++n)
        EXPECT_EQ(UnadviseSink(client.Get(), cookies[n]), S_OK);
    EXPECT_EQ(client->Disconnect(), S_OK);
    srv.Finish();
    EXPECT_EQ(srv.Failure(), "");
}

// A server script, a connected client in passive mode and a folder for local files, shared by the
// tests of progress and Cancel. Each test makes its server first, connects, advises its sinks and
// then runs the transfer.
class TransferEvents : public ::testing::Test {
protected:
    static Steps Download(std::size_t nSize, unsigned nPauseMs, const std::string& strFinal = "226 Done.\r\n")
    {
        // The reply to SIZE tells the client the total before the data starts, which is what makes
        // a percentage possible. Tests append further steps when they go on using the connection.
        return {Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "213 " + std::to_string(nSize) + "\r\n"),
                Passive(), PacedDownload("RETR f", nSize, nPauseMs, strFinal)};
    }
    void Connect(CFakeFtpServer& srv)
    {
        m_client = ConnectedClient(srv);
        // The scripts serve the data connection by a passive step, so the client has to be in that
        // mode before a transfer. An ASSERT here ends this helper and marks the test failed, but
        // does not return from the test itself.
        ASSERT_EQ(m_client->SetDataTransferMode(1), S_OK);
    }
    // Fetches the remote file "f" into "got" in the test's folder, the name that Download scripts
    // and the name that the checks of the result read.
    HRESULT Get(int* pnRes)
    {
        CBstr remote = MakeBstr("f"), local = MakeBstr(m_dir.Path("got"));
        return m_client->GetFile(remote.Get(), local.Get(), pnRes);
    }

    CComApartment m_apartment;  // first made, last gone
    CTempDir m_dir;
    CRef<IFtpClientEx> m_client;
};

TEST_F(TransferEvents, ADownloadReportsItsProgressFromZeroToTheTotal)
{
    CComApartment apartment;
    const std::size_t nSize = 4u << 20;
    // 4 MiB are 64 pieces of 64 KiB, with 64 pauses of 20 ms: about 1.3 seconds. A faster server
    // could be done before more than the first and the last progress were due.
    CFakeFtpServer srv(Download(nSize, 20));  // 64 KiB every 20 ms: over a second
    Connect(srv);
    CRef<CEventSink> sink = CEventSink::Create();
    ASSERT_NE(AdviseSink(m_client.Get(), sink.Get()), 0u);
    int nRes = 0;
    ASSERT_EQ(Get(&nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    const std::vector<SEvent> progress = sink->EventsOf(1);
    ExpectProgressOfTransfer(progress, nSize, static_cast<double>(nSize));
    EXPECT_GT(progress.size(), 3u);
    EXPECT_EQ(progress.front().nPercent, 0);
    // The figures are those GetTransferStatus gives.
    unsigned int dwPercent = 0, dwBytes = 0;
    EXPECT_EQ(m_client->GetTransferStatus(&dwPercent, &dwBytes), S_OK);
    EXPECT_EQ(dwPercent, 100u);
    EXPECT_EQ(static_cast<double>(dwBytes), progress.back().dDone);
    // Progress comes between the transfer's command and its final reply.
    const std::vector<SEvent> all = sink->Events();
    // nFirst starts past the end and nLast at the beginning, so that the scan can lower the one
    // and raise the other. With no final reply heard, nFinal would stay 0 and the last check would
    // fail.
    std::size_t nRetr = 0, nFinal = 0, nFirst = all.size(), nLast = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].dispid == 2 && all[i].strText == "RETR f")
            nRetr = i;
        if (all[i].dispid == 3 && all[i].nCode == 226)
            nFinal = i;
        if (all[i].dispid == 1) {
            nFirst = std::min(nFirst, i);
            nLast = i;
        }
    }
    // The command's event has to come before the first progress and the final reply after the last
    // one, so a sink can treat the two as the brackets around a transfer.
    EXPECT_LT(nRetr, nFirst);
    EXPECT_LT(nLast, nFinal);
}

TEST_F(TransferEvents, AnUploadReportsItsProgressFromZeroToTheTotal)
{
    CComApartment apartment;
    const std::size_t nSize = 3u << 20;
    WriteLocalFile(m_dir.Path("up"), PatternBytes(nSize));
    // The bytes are shared between the script's step and this test, so they stay alive whichever
    // of the two is gone first.
    auto pReceived = std::make_shared<std::string>();
    // No SIZE step here: for an upload the total comes from the local file, and the server is not
    // asked.
    CFakeFtpServer srv({Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Passive(), Upload("STOR up", pReceived)});
    Connect(srv);
    CRef<CEventSink> sink = CEventSink::Create();
    ASSERT_NE(AdviseSink(m_client.Get(), sink.Get()), 0u);
    int nRes = 0;
    CBstr local = MakeBstr(m_dir.Path("up")), remote = MakeBstr("up");
    ASSERT_EQ(m_client->PutFile(local.Get(), remote.Get(), &nRes), S_OK);
    // The client is released and the server finished before the received bytes are looked at, so
    // nothing is still being added to them.
    m_client.Reset();
    srv.Finish();
    EXPECT_EQ(pReceived->size(), nSize);
    ExpectProgressOfTransfer(sink->EventsOf(1), nSize, static_cast<double>(nSize));
}

// Cancel from a handler stops the download as Abort does: the temporary
// file goes, the connection stays in step.
TEST_F(TransferEvents, CancelFromAHandlerStopsTheDownload)
{
    CComApartment apartment;
    // 256 MiB at 5 ms for each 64 KiB would take 4096 pauses, over 20 seconds. The transfer cannot
    // end by itself before the handler has cancelled it.
    Steps script = Download(256u << 20, 5, "426 Connection closed; transfer aborted.\r\n");
    // The NOOP after the cancelled transfer shows whether its 426 has been read. Left on the
    // connection, it would be taken for the reply to NOOP, and each later reply would be one
    // behind.
    script.push_back(Reply("NOOP", "200 ok\r\n"));
    CFakeFtpServer srv(script);
    Connect(srv);
    CRef<CEventSink> sink = CEventSink::Create();
    sink->SetHandler([](const SEvent& e, VARIANT_BOOL* pbCancel) {
        // The first progress event reports 0 bytes. Waiting for more makes sure that the transfer
        // is under way and the 150 has been received, which is the number expected below.
        if (e.dispid == 1 && e.dDone > 0)
            *pbCancel = VARIANT_TRUE;
    });
    ASSERT_NE(AdviseSink(m_client.Get(), sink.Get()), 0u);
    int nRes = 0;
    EXPECT_EQ(Get(&nRes), FTP_E_TRANSFER_ABORTED);
    // The caller gets the last reply before the cancelling. The 426 that ends the exchange is read
    // but not passed on.
    EXPECT_EQ(nRes, 150);
    // Neither the temporary file nor "got" may be left in the folder.
    EXPECT_EQ(m_dir.Files(), std::vector<std::string>{});
    EXPECT_EQ(m_client->NoOperation(&nRes), S_OK);
    EXPECT_LT(sink->EventsOf(1).back().dDone, static_cast<double>(256u << 20));
}

TEST_F(TransferEvents, CancelFromAHandlerStopsTheUpload)
{
    CComApartment apartment;
    WriteLocalFile(m_dir.Path("up"), PatternBytes(64u << 20));
    // To the server a cancelled upload looks like the end of a shorter file, so it answers 226.
    // The client still has to report the transfer as aborted, with 150 and not the success number.
    CFakeFtpServer srv({Send(kGreeting), Reply("TYPE I", "200 ok\r\n"), Passive(), Do([](CFakeSession& s) {
                            s.ReadCommand();
                            s.OpenData();
                            s.Send("150 Ok to send data.\r\n");
                            s.DataReceiveAll(30000, 2);
                            s.CloseData();
                            s.Send("226 Done.\r\n");
                        }),
                        Reply("NOOP", "200 ok\r\n")});
    Connect(srv);
    CRef<CEventSink> sink = CEventSink::Create();
    sink->SetHandler([](const SEvent& e, VARIANT_BOOL* pbCancel) {
        if (e.dispid == 1 && e.dDone > 0)
            *pbCancel = VARIANT_TRUE;
    });
    ASSERT_NE(AdviseSink(m_client.Get(), sink.Get()), 0u);
    int nRes = 0;
    CBstr local = MakeBstr(m_dir.Path("up")), remote = MakeBstr("up");
    EXPECT_EQ(m_client->PutFile(local.Get(), remote.Get(), &nRes), FTP_E_TRANSFER_ABORTED);
    EXPECT_EQ(nRes, 150);
    // This succeeds only if the 226 of the cancelled upload was read before NOOP went out.
    EXPECT_EQ(m_client->NoOperation(&nRes), S_OK);
}

// From a handler: a method that would send a command gets FTP_E_BUSY with
// pnRes 0 and sends nothing; the status, Abort's neighbours, the property
// gets and Unadvise work.
TEST_F(TransferEvents, AHandlerCannotSendACommandButMayReadAndUnadvise)
{
    CComApartment apartment;
    const std::size_t nSize = 1u << 20;
    CFakeFtpServer srv(Download(nSize, 10));
    Connect(srv);
    CRef<IFtpClient2> client2 = Client2(m_client.Get());
    CRef<CEventSink> sink = CEventSink::Create();
    DWORD dwCookie = AdviseSink(m_client.Get(), sink.Get());
    ASSERT_NE(dwCookie, 0u);
    // The handler collects the results of six refused calls, and the test compares them in one go
    // afterwards. Four of the calls also have a number to write, so that list is shorter.
    std::vector<HRESULT> refused;
    std::vector<int> refusedRes;
    bool bDone = false;
    sink->SetHandler([&](const SEvent& e, VARIANT_BOOL*) {
        // The handler acts once, at the first progress with bytes behind it. The flag is set
        // before the calls, so nothing they might cause can start the sequence again.
        if (e.dispid != 1 || e.dDone == 0 || bDone)
            return;
        bDone = true;
        CBstr remote = MakeBstr("f"), local = MakeBstr(m_dir.Path("again")), path = MakeBstr("/");
        // A refused call has to overwrite 1234 with 0. It is set again before each call, so a zero
        // left by the one before cannot hide a missing write.
        int nRes = 1234;
        refused.push_back(m_client->GetFile(remote.Get(), local.Get(), &nRes));
        refusedRes.push_back(nRes);
        nRes = 1234;
        refused.push_back(m_client->NoOperation(&nRes));
        refusedRes.push_back(nRes);
        nRes = 1234;
        refused.push_back(m_client->SetWorkingDirectory(path.Get(), &nRes));
        refusedRes.push_back(nRes);
        refused.push_back(m_client->IsConnected());
        refused.push_back(m_client->Disconnect());
        FtpFileAttributes entry = {};
        int nStatus = 0;
        // The listing call reports its refusal as -1 in its status, unlike the others, which write
        // 0.
        refused.push_back(m_client->FFirstFile(path.Get(), &entry, &nStatus));
        refusedRes.push_back(nStatus);

        unsigned int dwPercent = 0, dwBytes = 0;
        // The figures are read in the middle of the transfer, from inside the call that runs it,
        // and have to show bytes already counted.
        EXPECT_EQ(m_client->GetTransferStatus(&dwPercent, &dwBytes), S_OK);
        EXPECT_GT(dwBytes, 0u);
        VARIANT_BOOL bPassive = VARIANT_FALSE;
        EXPECT_EQ(client2->get_Passive(&bPassive), S_OK);
        EXPECT_EQ(bPassive, VARIANT_TRUE);
        LONG nSeconds = 0;
        EXPECT_EQ(client2->get_Timeout(&nSeconds), S_OK);
        BSTR bstrLast = nullptr;
        EXPECT_EQ(client2->get_LastReplyText(&bstrLast), S_OK);
        CBstr last(bstrLast);
        // While data is still coming, the 150 is the newest reply; the 226 follows after the
        // server has closed the data connection.
        EXPECT_EQ(BstrText(last.Get()), u"150 Here it comes.");
        // The sink takes itself off while its own handler is still running, so this progress event
        // is the last thing it hears, and even the final reply passes it by.
        EXPECT_EQ(UnadviseSink(m_client.Get(), dwCookie), S_OK);
    });
    int nRes = 0;
    ASSERT_EQ(Get(&nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    EXPECT_EQ(refused, std::vector<HRESULT>(6, FTP_E_BUSY));
    EXPECT_EQ(refusedRes, (std::vector<int>{0, 0, 0, -1}));
    // Nothing more came once the handler unadvised, and nothing was sent.
    EXPECT_EQ(sink->Events().back().dispid, 1);
    // Outside the handler the object works as before.
    EXPECT_EQ(m_client->IsConnected(), S_OK);
    m_client.Reset();
    client2.Reset();
    // The server saw the download's four commands and nothing of the refused calls: a refusal has
    // to come before anything is sent.
    EXPECT_EQ(srv.Finish(), (std::vector<std::string>{"TYPE I", "SIZE f", "PASV", "RETR f"}));
}

// A handler whose calls reach the object on another thread, as a sink's
// behind a proxy do: its command is refused at once, where waiting for the
// command lock that the firing thread holds until the handler returns would
// never end; GetTransferStatus answers there as anywhere.
TEST_F(TransferEvents, AHandlersCommandFromAnotherThreadIsRefusedNotKeptWaiting)
{
    CComApartment apartment;
    CFakeFtpServer srv(Download(1u << 20, 10));
    Connect(srv);
    // The results start as the opposite of what is expected, so a call that was not made, or left
    // its output alone, cannot pass for a right answer.
    struct SFromThere {
        HRESULT hrStatus = E_FAIL, hrNoop = S_OK, hrConnected = S_OK;
        unsigned int dwBytes = 0;
        int nRes = 1234;
    } there;
    std::promise<void> done;
    std::thread other;
    bool bAnswered = false;
    CRef<CEventSink> sink = CEventSink::Create();
    sink->SetHandler([&](const SEvent& e, VARIANT_BOOL*) {
        // The thread is started once. Assigning to a std::thread that is still joinable ends the
        // program, so later progress events have to leave here.
        if (e.dispid != 1 || e.dDone == 0 || other.joinable())
            return;
        other = std::thread([&] {
            // COM is entered for each thread, so the new one needs an apartment of its own before
            // it uses the object.
            CComApartment threadApartment;
            unsigned int dwPercent = 0;
            there.hrStatus = m_client->GetTransferStatus(&dwPercent, &there.dwBytes);
            there.hrNoop = m_client->NoOperation(&there.nRes);
            there.hrConnected = m_client->IsConnected();
            done.set_value();
        });
        // The firing thread stays inside the handler until the other thread's calls have answered,
        // or 5 seconds have gone. The limit turns a deadlock into a failed check: the handler
        // returns, the lock is freed and the thread can finish.
        bAnswered = done.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    ASSERT_NE(AdviseSink(m_client.Get(), sink.Get()), 0u);
    int nRes = 0;
    EXPECT_EQ(Get(&nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    // Without a progress event the thread was not started, and joining it would throw; the test
    // stops here in that case.
    ASSERT_TRUE(other.joinable());
    // After the join the other thread's writes can be read without a lock.
    other.join();
    EXPECT_TRUE(bAnswered) << "the handler's call from another thread waited for the operation";
    EXPECT_EQ(there.hrStatus, S_OK);
    EXPECT_GT(there.dwBytes, 0u);
    EXPECT_EQ(there.hrNoop, FTP_E_BUSY);
    EXPECT_EQ(there.nRes, 0);
    EXPECT_EQ(there.hrConnected, FTP_E_BUSY);
    // Once no event is being delivered, the other threads' calls wait their turn again.
    std::thread([&] { EXPECT_EQ(m_client->IsConnected(), S_OK); }).join();
    m_client.Reset();
    EXPECT_EQ(srv.Finish(), (std::vector<std::string>{"TYPE I", "SIZE f", "PASV", "RETR f"}));
}

// Two sinks hear the same; one that fails every call or throws changes
// nothing, not even by setting Cancel.
TEST_F(TransferEvents, FailingAndThrowingSinksChangeNothing)
{
    CComApartment apartment;
    const std::size_t nSize = 1u << 20;
    CFakeFtpServer srv(Download(nSize, 5));
    Connect(srv);
    CRef<CEventSink> failing = CEventSink::Create(CEventSink::EMode::Fail),
                     throwing = CEventSink::Create(CEventSink::EMode::Throw), good = CEventSink::Create(),
                     second = CEventSink::Create();
    // This handler asks for Cancel at each progress event, but its call also returns a failure,
    // and the out value of a failed call does not count. The download has to run to its end.
    failing->SetHandler([](const SEvent& e, VARIANT_BOOL* pbCancel) {
        if (e.dispid == 1)
            *pbCancel = VARIANT_TRUE;
    });
    // Each good sink is advised after a bad one, so a delivery that stopped at a failure or an
    // exception would leave a good sink with fewer events than expected.
    for (CEventSink* pSink : {failing.Get(), good.Get(), throwing.Get(), second.Get()})
        ASSERT_NE(AdviseSink(m_client.Get(), pSink), 0u);
    int nRes = 0;
    ASSERT_EQ(Get(&nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    EXPECT_EQ(ReadLocalFile(m_dir.Path("got")).size(), nSize);
    ExpectProgressOfTransfer(good->EventsOf(1), nSize, static_cast<double>(nSize));
    EXPECT_EQ(good->Commands(), (std::vector<std::string>{"TYPE I", "SIZE f", "PASV", "RETR f"}));
    // The bad sinks are compared too: one that fails is still told of the next event and is not
    // dropped from the list.
    for (CEventSink* pSink : {failing.Get(), throwing.Get(), second.Get()}) {
        EXPECT_EQ(pSink->Commands(), good->Commands());
        EXPECT_EQ(pSink->Replies(), good->Replies());
        EXPECT_EQ(pSink->EventsOf(1).size(), good->EventsOf(1).size());
    }
}

// A handler that unadvises another sink: that one hears nothing more, even
// of the event under way.
TEST_F(TransferEvents, ASinkUnadvisedByAnotherHandlerHearsNothingMore)
{
    CComApartment apartment;
    CFakeFtpServer srv({Send(kGreeting), Reply("NOOP", "200 ok\r\n"), Reply("NOOP", "200 ok\r\n")});
    Connect(srv);
    CRef<CEventSink> first = CEventSink::Create(), second = CEventSink::Create();
    const DWORD dwFirst = AdviseSink(m_client.Get(), first.Get());
    const DWORD dwSecond = AdviseSink(m_client.Get(), second.Get());
    ASSERT_NE(dwFirst, 0u);
    bool bUnadvised = false;
    first->SetHandler([&](const SEvent& e, VARIANT_BOOL*) {
        // The handler acts at the reply to the first NOOP. By then the second sink has heard the
        // command but not the reply, so it ends with one command and no reply at all.
        if (e.dispid == 3 && !bUnadvised) {
            // The flag keeps the reply to the second NOOP from unadvising again, where the used
            // cookie would be refused and the check would fail.
            bUnadvised = true;
            EXPECT_EQ(UnadviseSink(m_client.Get(), dwSecond), S_OK);
        }
    });
    int nRes = 0;
    EXPECT_EQ(m_client->NoOperation(&nRes), S_OK);
    EXPECT_EQ(m_client->NoOperation(&nRes), S_OK);
    EXPECT_EQ(first->Commands(), (std::vector<std::string>{"NOOP", "NOOP"}));
    EXPECT_EQ(second->Commands(), std::vector<std::string>{"NOOP"});
    EXPECT_EQ(second->Replies(), std::vector<std::string>{});
}

// A sink advised on one thread while another runs the operation: the events
// come on the thread that runs it, and Abort from a third thread still works.
TEST_F(TransferEvents, EventsComeOnTheThreadThatRunsTheOperation)
{
    CComApartment apartment;
    CFakeFtpServer srv(Download(256u << 20, 5, "426 Connection closed; transfer aborted.\r\n"));
    Connect(srv);
    CRef<CEventSink> sink = CEventSink::Create();
    // The advising thread has ended before the transfer starts, so an event that was tied to the
    // thread of Advise would have nowhere to go.
    std::thread adviser([&] {
        CComApartment threadApartment;
        EXPECT_NE(AdviseSink(m_client.Get(), sink.Get()), 0u);
    });
    adviser.join();
    // The flag is set on the worker thread and polled on this one, so it has to be atomic.
    std::atomic<bool> bProgress{false};
    sink->SetHandler([&](const SEvent& e, VARIANT_BOOL*) {
        if (e.dispid == 1 && e.dDone > 0)
            bProgress = true;
    });
    std::thread::id idWorker;
    HRESULT hr = S_OK;
    std::thread worker([&] {
        CComApartment threadApartment;
        idWorker = std::this_thread::get_id();
        int nRes = 0;
        hr = Get(&nRes);
    });
    // The wait ends after 20 seconds even without progress, and Abort is called all the same, so a
    // fault shows as a failed check and not as a test that hangs.
    const std::uint64_t qwGiveUp = plat::MonotonicMs() + 20000;
    while (!bProgress && plat::MonotonicMs() < qwGiveUp)
        plat::SleepMs(5);
    int nUnused = 0;
    // Abort is called while the worker is still inside GetFile, so it must not wait for that
    // operation to end, which is what it is there to stop.
    EXPECT_EQ(m_client->Abort(&nUnused), S_OK);
    // The result and the worker's thread id are written by the worker and may be read only after
    // this join.
    worker.join();
    EXPECT_EQ(hr, FTP_E_TRANSFER_ABORTED);
    for (const SEvent& e : sink->Events())
        EXPECT_EQ(e.thread, idWorker);
}

// Timeout and LastReplyText through IFtpClient2.
TEST(ClientProperties, TimeoutAndLastReplyText)
{
    CComApartment apartment;
    CFakeFtpServer srv({Send(kGreeting), Reply("NOOP", "200-first\r\n200 last\r\n"),
                        Reply("CWD x", "550 x: Permission denied\r\n")});
    CRef<IFtpClientEx> client = ConnectedClient(srv);
    CRef<IFtpClient2> client2 = Client2(client.Get());
    LONG nSeconds = 0;
    EXPECT_EQ(client2->get_Timeout(&nSeconds), S_OK);
    EXPECT_EQ(nSeconds, 10);
    // The values just outside the range 1 to 3600, and a negative one. The reads that follow show
    // that a refused value leaves the old 10 seconds in force.
    for (LONG nBad : {0, -1, 3601})
        EXPECT_EQ(client2->put_Timeout(nBad), E_INVALIDARG) << nBad;
    EXPECT_EQ(client2->get_Timeout(&nSeconds), S_OK);
    EXPECT_EQ(nSeconds, 10);
    EXPECT_EQ(client2->put_Timeout(3600), S_OK);
    EXPECT_EQ(client2->get_Timeout(&nSeconds), S_OK);
    EXPECT_EQ(nSeconds, 3600);
    EXPECT_EQ(client2->get_Timeout(nullptr), E_POINTER);

    // Each call reads the property afresh, so the same helper shows how it changes from the
    // greeting to a multi-line reply and then to a refusal.
    auto last = [&] {
        BSTR bstr = nullptr;
        EXPECT_EQ(client2->get_LastReplyText(&bstr), S_OK);
        CBstr text(bstr);
        return Utf8(BstrText(text.Get()));
    };
    EXPECT_EQ(last(), "220 ready");
    int nRes = 0;
    EXPECT_EQ(client->NoOperation(&nRes), S_OK);
    EXPECT_EQ(last(), "200-first\r\n200 last");
    CBstr folder = MakeBstr("x");
    EXPECT_EQ(client->SetWorkingDirectory(folder.Get(), &nRes), FTP_E_FILE_NOT_FOUND);
    // A refusal is a reply as well: the text has to be there for a caller whose method has just
    // failed.
    EXPECT_EQ(last(), "550 x: Permission denied");
    EXPECT_EQ(client2->get_LastReplyText(nullptr), E_POINTER);
}

TEST(ClientProperties, LogFileTakesAPathAndEmptyStops)
{
    CComApartment apartment;
    CTempDir dir;
    CRef<IFtpClientEx> client = NewClient();
    CRef<IFtpClient2> client2 = Client2(client.Get());
    auto logFile = [&] {
        BSTR bstr = nullptr;
        EXPECT_EQ(client2->get_LogFile(&bstr), S_OK);
        CBstr path(bstr);
        return Utf8(BstrText(path.Get()));
    };
    EXPECT_EQ(logFile(), "");
    const std::string strLog = dir.Path("dialogue.log");
    CBstr path = MakeBstr(FromUtf8(strLog)), bad = MakeBstr(FromUtf8(dir.Path("no/such/folder/x.log"))),
          empty = MakeBstr(std::u16string());
    EXPECT_EQ(client2->put_LogFile(path.Get()), S_OK);
    EXPECT_EQ(logFile(), strLog);
    // A path that cannot be opened does not leave the earlier log running: the property is empty
    // afterwards, so logging has stopped.
    EXPECT_EQ(client2->put_LogFile(bad.Get()), FTP_E_LOCAL_CREATE_FAILED);
    EXPECT_EQ(logFile(), "");
    // The log is started again first, so that the empty path below has something to stop; after
    // the failure above the property was empty already.
    EXPECT_EQ(client2->put_LogFile(path.Get()), S_OK);
    EXPECT_EQ(client2->put_LogFile(empty.Get()), S_OK);
    EXPECT_EQ(logFile(), "");
}

}  // namespace
