// The module's class object and its unload rule, through the two entry
// points a host calls: those of the module linked into this program and, on
// Windows, those the built library exports.
#include <atomic>
#include <memory>
#include <thread>

#include "Module.h"
#include "ModuleLock.h"
#include "ModuleTestUtil.h"

namespace {

const CLSID kOtherClsid = {0x0B6C2A61, 0x9F0E, 0x4E3B, {0xA8, 0x1D, 0x55, 0x2C, 0x7E, 0x90, 0x13, 0x4F}};

// These are function types, not pointers, because CLibrary::Proc takes the function type and
// returns a pointer to it. The calling convention has to match that of the exports.
typedef HRESULT(STDAPICALLTYPE FGetClassObject)(REFCLSID rclsid, REFIID riid, void** ppv);
typedef HRESULT(STDAPICALLTYPE FCanUnloadNow)();

enum class ESource { Linked, Library };

const char* SourceName(ESource eSource) { return eSource == ESource::Linked ? "Linked" : "Library"; }

// GoogleTest finds this by its name and the enum's namespace, and prints the parameter as a word
// in its messages.
void PrintTo(ESource eSource, std::ostream* pOut) { *pOut << SourceName(eSource); }

// Runs each test against either source through two function pointers. The linked module's count
// lives as long as the program, so a test must release whatever it took or the next one starts
// with a module that is still held. References local to a test body go before the fixture does,
// hence before the library is freed.
class ClassObject : public ::testing::TestWithParam<ESource> {
protected:
    void SetUp() override
    {
        if (GetParam() == ESource::Linked) {
            m_pfnGetClassObject = &DllGetClassObject;
            m_pfnCanUnloadNow = &DllCanUnloadNow;
            return;
        }
#ifdef _WIN32
        m_library = std::make_unique<CLibrary>(LibraryPath());
        // A fatal failure in SetUp keeps the test body from running, so no test calls through a
        // null entry point.
        ASSERT_NE(m_library->Get(), nullptr) << FTP_MODULE_PATH;
        m_pfnGetClassObject = m_library->Proc<FGetClassObject>("DllGetClassObject");
        m_pfnCanUnloadNow = m_library->Proc<FCanUnloadNow>("DllCanUnloadNow");
        ASSERT_NE(m_pfnGetClassObject, nullptr);
        ASSERT_NE(m_pfnCanUnloadNow, nullptr);
#endif
    }

    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) { return m_pfnGetClassObject(rclsid, riid, ppv); }
    HRESULT CanUnloadNow() { return m_pfnCanUnloadNow(); }
    // The caller owns the reference returned. The check is an EXPECT because a fatal assertion
    // cannot be used in a function that returns a value; callers must be ready for an empty
    // result.
    CRef<IClassFactory> Factory()
    {
        CRef<IClassFactory> factory;
        EXPECT_EQ(GetClassObject(CLSID_FtpClient, IID_IClassFactory, factory.ReceiveVoid()), S_OK);
        return factory;
    }
    CRef<IFtpClientEx> NewObject(IClassFactory* pFactory)
    {
        CRef<IFtpClientEx> client;
        EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_IFtpClientEx, client.ReceiveVoid()), S_OK);
        return client;
    }
    // The module's own count, which only the linked module lets us read.
    void ExpectModuleLocks(std::int32_t nLocks)
    {
        if (GetParam() == ESource::Linked) {
            EXPECT_EQ(CModuleLock::Count(), nLocks);
        }
    }

#ifdef _WIN32
    std::unique_ptr<CLibrary> m_library;
#endif
    FGetClassObject* m_pfnGetClassObject = nullptr;
    FCanUnloadNow* m_pfnCanUnloadNow = nullptr;
};

struct SClassObjectCase {
    const char* pszName;
    const CLSID* pclsid;
    const IID* piid;
    HRESULT hr;
};

TEST_P(ClassObject, IsAnsweredForItsClassAndItsInterfacesOnly)
{
    const SClassObjectCase cases[] = {
        {"class factory", &CLSID_FtpClient, &IID_IClassFactory, S_OK},
        {"unknown", &CLSID_FtpClient, &IID_IUnknown, S_OK},
        {"an interface of the objects", &CLSID_FtpClient, &IID_IFtpClient, E_NOINTERFACE},
        {"dispatch", &CLSID_FtpClient, &IID_IDispatch, E_NOINTERFACE},
        {"another class", &kOtherClsid, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"the type library as a class", &LIBID_FTPCLIENTLib, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const SClassObjectCase& c : cases) {
        // Starting from a non-null value shows that a refused call really writes null to the
        // out-pointer.
        void* pv = &pv;
        EXPECT_EQ(GetClassObject(*c.pclsid, *c.piid, &pv), c.hr) << c.pszName;
        if (c.hr == S_OK) {
            ASSERT_NE(pv, nullptr) << c.pszName;
            EXPECT_EQ(CanUnloadNow(), S_FALSE) << c.pszName;
            static_cast<IUnknown*>(pv)->Release();
        } else {
            EXPECT_EQ(pv, nullptr) << c.pszName;
        }
        EXPECT_EQ(CanUnloadNow(), S_OK) << c.pszName;
        // A missing out-pointer is reported first, even for a class or an interface that would be
        // refused anyway.
        EXPECT_EQ(GetClassObject(*c.pclsid, *c.piid, nullptr), E_POINTER) << c.pszName;
    }
}

TEST_P(ClassObject, IsMadeOnceAndGivenOutAsOnePointer)
{
    CRef<IClassFactory> first = Factory(), second = Factory();
    CRef<IUnknown> unknown;
    ASSERT_EQ(GetClassObject(CLSID_FtpClient, IID_IUnknown, unknown.ReceiveVoid()), S_OK);
    EXPECT_EQ(first.Get(), second.Get());
    // Equal IUnknown pointers are COM's test for one and the same object.
    EXPECT_EQ(static_cast<IUnknown*>(first.Get()), unknown.Get());
    CRef<IClassFactory> queried;
    ASSERT_EQ(unknown->QueryInterface(IID_IClassFactory, queried.ReceiveVoid()), S_OK);
    EXPECT_EQ(queried.Get(), first.Get());
    // IFtpClient is an interface the class object lacks, yet the answer is E_POINTER: the pointer
    // is checked before the interface.
    EXPECT_EQ(unknown->QueryInterface(IID_IFtpClient, nullptr), E_POINTER);
}

// For the linked module this holds whatever ran before it, provided those tests released
// everything.
TEST_P(ClassObject, TheModuleMayGoRightAfterItIsLoaded) { EXPECT_EQ(CanUnloadNow(), S_OK); }

TEST_P(ClassObject, HeldByAClientItKeepsTheModuleWithOneLock)
{
    CRef<IClassFactory> factory = Factory();
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    ExpectModuleLocks(1);
    // A second request and an AddRef bring the holds to three while the module count stays at 1:
    // the lock belongs to the class object being held at all, not to each reference. It goes with
    // the last one, at factory.Reset().
    CRef<IClassFactory> again = Factory();
    factory->AddRef();
    ExpectModuleLocks(1);
    factory->Release();
    again.Reset();
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    ExpectModuleLocks(1);
    factory.Reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);
    ExpectModuleLocks(0);
}

TEST_P(ClassObject, AnObjectKeepsTheModuleUntilItIsReleased)
{
    // The temporary factory lives until the end of this statement, long enough for CreateInstance.
    // The one lock counted below is therefore the object's own.
    CRef<IFtpClientEx> client = NewObject(Factory().Get());  // the class object is released at once
    ASSERT_TRUE(client);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    ExpectModuleLocks(1);
    client.Reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_P(ClassObject, ALockedServerStaysUntilItIsUnlocked)
{
    CRef<IClassFactory> factory = Factory();
    // This lock is separate from the one the held class object has, so it is what remains at 1
    // after both the object and the factory are gone.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    CRef<IFtpClientEx> client = NewObject(factory.Get());
    client.Reset();
    factory.Reset();
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    ExpectModuleLocks(1);

    // Unlocking needs a class object again. It need not be held since the lock was taken:
    // LockServer(FALSE) on the newly fetched one takes back the earlier lock.
    factory = Factory();
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);  // the class object itself is still held
    factory.Reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

// One call of CreateInstance: whether it passes an outer object, which interface it asks for,
// whether it gives an out-pointer, and the answer due.
struct SCreateCase {
    const char* pszName;
    bool bOuter;
    const IID* piid;
    bool bOutPointer;
    HRESULT hr;
};

TEST_P(ClassObject, CreateInstanceChecksTheOutPointerThenTheAggregateThenTheInterface)
{
    // Several rows are wrong in two ways at once, which shows the order of the checks. The first
    // lacks an out-pointer and asks an aggregate for IFtpClient, and E_POINTER wins; an aggregate
    // asking for IClassFactory gets CLASS_E_NOAGGREGATION, not E_NOINTERFACE. An aggregate may ask
    // for IUnknown alone, since the outer object needs the inner unknown to control the lifetime.
    const SCreateCase cases[] = {
        {"no out-pointer, and an aggregate asking for an interface", true, &IID_IFtpClient, false, E_POINTER},
        {"no out-pointer", false, &IID_IFtpClientEx, false, E_POINTER},
        {"an aggregate asking for IFtpClient", true, &IID_IFtpClient, true, CLASS_E_NOAGGREGATION},
        {"an aggregate asking for IDispatch", true, &IID_IDispatch, true, CLASS_E_NOAGGREGATION},
        {"an aggregate asking for an interface the object lacks", true, &IID_IClassFactory, true,
         CLASS_E_NOAGGREGATION},
        {"an interface the object lacks", false, &IID_IClassFactory, true, E_NOINTERFACE},
        {"an aggregate's inner unknown", true, &IID_IUnknown, true, S_OK},
        {"IFtpClientEx", false, &IID_IFtpClientEx, true, S_OK},
        {"IDispatch", false, &IID_IDispatch, true, S_OK},
        {"IUnknown", false, &IID_IUnknown, true, S_OK},
    };
    for (const SCreateCase& c : cases) {
        COuter outer;
        void* pv = &pv;
        {
            // The factory is released at the end of this block, so an S_FALSE from CanUnloadNow
            // below can only come from the new object.
            CRef<IClassFactory> factory = Factory();
            ASSERT_TRUE(factory);
            EXPECT_EQ(factory->CreateInstance(c.bOuter ? &outer : nullptr, *c.piid, c.bOutPointer ? &pv : nullptr),
                      c.hr)
                << c.pszName;
        }
        if (c.bOutPointer && c.hr == S_OK) {
            ASSERT_NE(pv, nullptr) << c.pszName;
            EXPECT_EQ(CanUnloadNow(), S_FALSE) << c.pszName;
            // A result of 0 shows that CreateInstance handed over exactly one reference.
            EXPECT_EQ(static_cast<IUnknown*>(pv)->Release(), 0u) << c.pszName;
        } else if (c.bOutPointer) {
            EXPECT_EQ(pv, nullptr) << c.pszName;
        }
        // The inner object must not keep a reference on its outer object: the outer one holds the
        // inner, and the two would keep each other alive.
        EXPECT_EQ(outer.m_cRef, 1u) << c.pszName;
        EXPECT_EQ(CanUnloadNow(), S_OK) << c.pszName << ": something was left behind";
    }
}

TEST_P(ClassObject, AggregatesWithAnOuterObjectThroughItsInnerUnknown)
{
    COuter outer;
    // The inner unknown goes straight into the outer object, whose QueryInterface forwards to it
    // from here on. Its one reference is released by hand at the end, as COuter does not do so.
    ASSERT_EQ(Factory()->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.m_pInner)), S_OK);
    IUnknown* pInner = outer.m_pInner;
    ASSERT_NE(pInner, nullptr);
    EXPECT_NE(pInner, static_cast<IUnknown*>(&outer));
    EXPECT_EQ(outer.m_cRef, 1u);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);

    // The inner unknown answers IUnknown with itself and counts on its own.
    void* pv = nullptr;
    ASSERT_EQ(pInner->QueryInterface(IID_IUnknown, &pv), S_OK);
    EXPECT_EQ(pv, static_cast<void*>(pInner));
    // The query took the inner count from 1 to 2 and this brings it back, while the outer count
    // stays at 1.
    EXPECT_EQ(pInner->Release(), 1u);
    EXPECT_EQ(outer.m_cRef, 1u);

    // Its other interfaces count on the outer object and give its identity.
    IFtpClientEx* pClient = nullptr;
    // The outer object passes the request on to the inner unknown, and the pointer that comes back
    // counts on the outer object: 1 becomes 2 here, then 3 with the AddRef.
    ASSERT_EQ(outer.QueryInterface(IID_IFtpClientEx, reinterpret_cast<void**>(&pClient)), S_OK);
    EXPECT_EQ(outer.m_cRef, 2u);
    EXPECT_EQ(pClient->AddRef(), 3u);
    // Asked through the client interface, IUnknown is the outer object and not pInner, so a host
    // sees a single identity. This reference makes 4, and IDispatch makes 5.
    ASSERT_EQ(pClient->QueryInterface(IID_IUnknown, &pv), S_OK);
    EXPECT_EQ(pv, static_cast<void*>(&outer));
    EXPECT_EQ(outer.m_cRef, 4u);
    IDispatch* pDispatch = nullptr;
    ASSERT_EQ(pClient->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pDispatch)), S_OK);
    EXPECT_EQ(outer.m_cRef, 5u);
    EXPECT_EQ(pDispatch->Release(), 4u);
    // Gives back the reference that the IUnknown query put on the outer object. With the two
    // releases of pClient the count is down to the 1 it began with.
    EXPECT_EQ(outer.Release(), 3u);
    EXPECT_EQ(pClient->Release(), 2u);
    EXPECT_EQ(pClient->Release(), 1u);

    // The object lives until the outer object lets go of the inner unknown.
    EXPECT_EQ(pClient->IsConnected(), E_FAIL);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    // The outer count plays no part here: the inner unknown still has the single reference from
    // its creation, and dropping it destroys the object.
    EXPECT_EQ(pInner->Release(), 0u);
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_P(ClassObject, ThreadsAskingAtOnceGetTheSameOne)
{
    constexpr int kThreads = 8;
    // A starting gate: each thread counts itself down and then spins until the count is 0, so that
    // the eight calls fall as close together as possible and can meet while the class object is
    // being made.
    std::atomic<int> nWaiting{kThreads};
    IClassFactory* apFactory[kThreads] = {};
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it. Each thread writes its
    // own slot, so the array needs no lock, and it is read only after the joins.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (--nWaiting; nWaiting > 0;)
                std::this_thread::yield();
            EXPECT_EQ(GetClassObject(CLSID_FtpClient, IID_IClassFactory, reinterpret_cast<void**>(&apFactory[i])),
                      S_OK);
        });
    for (std::thread& t : threads)
        t.join();
    for (IClassFactory* pFactory : apFactory)
        EXPECT_EQ(pFactory, apFactory[0]);
    // Eight references are held, but the class object still accounts for one lock.
    ExpectModuleLocks(1);
    for (IClassFactory* pFactory : apFactory)
        if (pFactory)
            pFactory->Release();
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

std::string ParamName(const ::testing::TestParamInfo<ESource>& info) { return SourceName(info.param); }

#ifdef _WIN32
// Library is a parameter on Windows alone, as SetUp has no way to load it elsewhere and would
// leave both entry points null.
INSTANTIATE_TEST_SUITE_P(Module, ClassObject, ::testing::Values(ESource::Linked, ESource::Library), ParamName);
#else
INSTANTIATE_TEST_SUITE_P(Module, ClassObject, ::testing::Values(ESource::Linked), ParamName);
#endif

}  // namespace
