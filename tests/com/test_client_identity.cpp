// COM identity and lifetime: the interfaces the object answers, its
// reference count and module lock, creation failures, and aggregation.
#include "ComTestUtil.h"

#include "ModuleLock.h"

namespace {

// Interfaces the object must refuse: error information, marshalling, and one
// nobody has. (Class information it gives since type library 1.1.)
const IID kISupportErrorInfo = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID kIMarshal = {0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kUnknownIid = {0x5A0D3C1E, 0x7B47, 0x4C49, {0x9F, 0x3E, 0x21, 0x6A, 0xC4, 0x57, 0x0B, 0x83}};

TEST(ClientIdentity, AnswersItsSixAutomationInterfacesWithOnePointer)
{
    CRef<IFtpClientEx> client = NewClient();
    for (const IID* piid : {&IID_IUnknown, &IID_IDispatch, &IID_IFtpClient, &IID_IFtpClientEx, &IID_IFtpClient2,
                            &IID_IFtpClient3}) {
        void* pv = nullptr;
        ASSERT_EQ(client->QueryInterface(*piid, &pv), S_OK);
        EXPECT_EQ(pv, static_cast<void*>(client.Get()));
        EXPECT_EQ(client->Release(), 1u);  // the reference the answer added
    }
}

// The container of its connection point and the class information: the same
// object, whose IUnknown they give back.
TEST(ClientIdentity, AnswersTheEventInterfacesAsTheSameObject)
{
    CRef<IFtpClientEx> client = NewClient();
    for (const IID* piid : {&IID_IConnectionPointContainer, &IID_IProvideClassInfo, &IID_IProvideClassInfo2}) {
        CRef<IUnknown> other, identity;
        ASSERT_EQ(client->QueryInterface(*piid, other.ReceiveVoid()), S_OK);
        ASSERT_EQ(other->QueryInterface(IID_IUnknown, identity.ReceiveVoid()), S_OK);
        EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(client.Get()));
    }
    EXPECT_EQ(client->AddRef(), 2u);
    EXPECT_EQ(client->Release(), 1u);
}

TEST(ClientIdentity, RefusesEveryOtherInterface)
{
    CRef<IFtpClientEx> client = NewClient();
    for (const IID* piid : {&kISupportErrorInfo, &kIMarshal, &kUnknownIid}) {
        void* pv = client.Get();
        EXPECT_EQ(client->QueryInterface(*piid, &pv), E_NOINTERFACE);
        EXPECT_EQ(pv, nullptr);
    }
    EXPECT_EQ(client->QueryInterface(IID_IFtpClient, nullptr), E_POINTER);
    EXPECT_EQ(client->AddRef(), 2u);
    EXPECT_EQ(client->Release(), 1u);
}

TEST(ClientIdentity, EachLivingObjectHoldsOneModuleLock)
{
    const std::int32_t nBefore = CModuleLock::Count();
    {
        CRef<IFtpClientEx> first = NewClient();
        EXPECT_EQ(CModuleLock::Count(), nBefore + 1);
        CRef<IFtpClientEx> second = NewClient();
        EXPECT_EQ(CModuleLock::Count(), nBefore + 2);
        first->AddRef();
        EXPECT_EQ(first->Release(), 1u);
        EXPECT_EQ(CModuleLock::Count(), nBefore + 2);
    }
    EXPECT_EQ(CModuleLock::Count(), nBefore);
}

TEST(ClientIdentity, RefusedCreationsLeaveNoObjectBehind)
{
    const std::int32_t nBefore = CModuleLock::Count();
    EXPECT_EQ(CFtpClient::CreateInstance(nullptr, IID_IFtpClient, nullptr), E_POINTER);

    void* pv = &pv;
    EXPECT_EQ(CFtpClient::CreateInstance(nullptr, kISupportErrorInfo, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);

    // An aggregate's outer object may only ask for the inner unknown.
    CRef<IFtpClientEx> outer = NewClient();
    pv = &pv;
    EXPECT_EQ(CFtpClient::CreateInstance(outer.Get(), IID_IFtpClient, &pv), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(pv, nullptr);
    outer.Reset();
    EXPECT_EQ(CModuleLock::Count(), nBefore);
}

// Destroying a connected object neither disconnects nor sends anything.
TEST(ClientIdentity, ReleasingAConnectedObjectSendsNothing)
{
    CFakeFtpServer srv({fake::Send(kGreeting)});
    ConnectedClient(srv).Reset();
    EXPECT_EQ(srv.Finish(), std::vector<std::string>());
}

// The outer object of an aggregate: it counts its own references and answers
// IUnknown itself, everything else through the inner object it holds.
class COuter final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        ++m_nQueries;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_pInner->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }

    IUnknown* m_pInner = nullptr;
    ULONG m_cRef = 1;
    int m_nQueries = 0;
};

TEST(ClientIdentity, AnAggregatedObjectPassesItsIUnknownToTheOuterObject)
{
    const std::int32_t nBefore = CModuleLock::Count();
    COuter outer;
    ASSERT_EQ(CFtpClient::CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.m_pInner)), S_OK);
    IUnknown* pInner = outer.m_pInner;
    ASSERT_NE(pInner, nullptr);
    EXPECT_EQ(outer.m_cRef, 1u);
    EXPECT_EQ(CModuleLock::Count(), nBefore + 1);

    // The inner unknown answers IUnknown with itself and counts on its own.
    void* pv = nullptr;
    ASSERT_EQ(pInner->QueryInterface(IID_IUnknown, &pv), S_OK);
    EXPECT_EQ(pv, static_cast<void*>(pInner));
    EXPECT_EQ(pInner->Release(), 1u);

    // Its interfaces count on the outer object and ask it for IUnknown.
    IFtpClientEx* pClient = nullptr;
    ASSERT_EQ(pInner->QueryInterface(IID_IFtpClientEx, reinterpret_cast<void**>(&pClient)), S_OK);
    EXPECT_EQ(outer.m_cRef, 2u);
    EXPECT_EQ(pClient->AddRef(), 3u);
    ASSERT_EQ(pClient->QueryInterface(IID_IUnknown, &pv), S_OK);
    EXPECT_EQ(pv, static_cast<void*>(&outer));
    EXPECT_EQ(outer.m_nQueries, 1);
    EXPECT_EQ(outer.Release(), 3u);
    EXPECT_EQ(pClient->Release(), 2u);
    EXPECT_EQ(pClient->Release(), 1u);
    EXPECT_EQ(pClient->IsConnected(), E_FAIL);  // alive while the outer object holds the inner unknown

    EXPECT_EQ(pInner->Release(), 0u);
    EXPECT_EQ(CModuleLock::Count(), nBefore);
}

}  // namespace
