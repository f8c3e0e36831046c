// IFtpClient3's folder members without a server: the settings' defaults and
// the values they take, the order of the argument checks, and a run on an
// object that is not connected.
#include <gtest/gtest.h>

#include "ComTestUtil.h"

namespace {

// The folder members are reached by QueryInterface on the object that NewClient makes. The check
// is an EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one.
CRef<IFtpClient3> NewClient3()
{
    CRef<IFtpClientEx> client = NewClient();
    CRef<IFtpClient3> client3;
    EXPECT_EQ(client->QueryInterface(IID_IFtpClient3, client3.ReceiveVoid()), S_OK);
    return client3;
}

TEST(ClientSync, SettingsHaveTheirDefaultsAndTakeOnlyTheirRanges)
{
    // One client serves every row. Each default is read before that setting's first put, so a
    // value left by an earlier row would show up as a wrong default.
    CRef<IFtpClient3> client = NewClient3();
    using FGet = HRESULT (STDMETHODCALLTYPE IFtpClient3::*)(LONG*);
    using FPut = HRESULT (STDMETHODCALLTYPE IFtpClient3::*)(LONG);
    // The last entry of vTaken is the value in force when the refused ones are tried, so vTaken
    // must not be empty and its order matters. For Connections, {8, 1} leaves 1, and after 0, 9
    // and -1 are refused the getter must still give 1.
    const struct {
        const char* pszName;
        FGet get;
        FPut put;
        LONG nDefault;
        std::vector<LONG> vTaken, vRefused;
    } cases[] = {
        {"TimeTolerance", &IFtpClient3::get_TimeTolerance, &IFtpClient3::put_TimeTolerance, 2, {0, 3600}, {-1}},
        {"MaxDeletes", &IFtpClient3::get_MaxDeletes, &IFtpClient3::put_MaxDeletes, -1, {0, 1, -1}, {-2}},
        {"Connections", &IFtpClient3::get_Connections, &IFtpClient3::put_Connections, 1, {8, 1}, {0, 9, -1}},
        {"ServerTimeZone", &IFtpClient3::get_ServerTimeZone, &IFtpClient3::put_ServerTimeZone, 0, {-300, 330, 1440},
         {1441, -1441}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        // None of the defaults is 12345, so a getter that returns S_OK without writing fails the
        // next comparison.
        LONG n = 12345;
        EXPECT_EQ(((*client.Get()).*c.get)(&n), S_OK);
        EXPECT_EQ(n, c.nDefault);
        EXPECT_EQ(((*client.Get()).*c.get)(nullptr), E_POINTER);
        for (LONG nValue : c.vTaken) {
            EXPECT_EQ(((*client.Get()).*c.put)(nValue), S_OK) << nValue;
            EXPECT_EQ(((*client.Get()).*c.get)(&n), S_OK);
            EXPECT_EQ(n, nValue);
        }
        for (LONG nValue : c.vRefused) {
            EXPECT_EQ(((*client.Get()).*c.put)(nValue), E_INVALIDARG) << nValue;
            EXPECT_EQ(((*client.Get()).*c.get)(&n), S_OK);
            EXPECT_EQ(n, c.vTaken.back());  // unchanged
        }
    }
    // The glob lists, as given (UTF-16 whole); null reads as empty.
    for (auto pair : {std::make_pair(&IFtpClient3::get_SyncInclude, &IFtpClient3::put_SyncInclude),
                      std::make_pair(&IFtpClient3::get_SyncExclude, &IFtpClient3::put_SyncExclude)}) {
        BSTR bstr = nullptr;
        ASSERT_EQ(((*client.Get()).*pair.first)(&bstr), S_OK);
        // The temporary CBstr lives to the end of the whole expression, so the pointer from Get()
        // is still good while BstrText reads it.
        EXPECT_EQ(BstrText(CBstr(bstr).Get()), u"");
        const CBstr globs = MakeBstr(u"*.txt; /docs/**; \u00e9t\u00e9/*");
        EXPECT_EQ(((*client.Get()).*pair.second)(globs.Get()), S_OK);
        ASSERT_EQ(((*client.Get()).*pair.first)(&bstr), S_OK);
        EXPECT_EQ(BstrText(CBstr(bstr).Get()), u"*.txt; /docs/**; \u00e9t\u00e9/*");
        // The null is put over a list that is not empty, so reading back an empty string shows
        // that it cleared the list and did not just leave the default.
        EXPECT_EQ(((*client.Get()).*pair.second)(nullptr), S_OK);
        ASSERT_EQ(((*client.Get()).*pair.first)(&bstr), S_OK);
        EXPECT_EQ(BstrText(CBstr(bstr).Get()), u"");
        EXPECT_EQ(((*client.Get()).*pair.first)(nullptr), E_POINTER);
    }
}

TEST(ClientSync, ChecksItsArgumentsInTheirOrder)
{
    CRef<IFtpClient3> client = NewClient3();
    const CBstr local = MakeBstr("local"), remote = MakeBstr("remote"), empty = MakeBstr("");
    using FRun = HRESULT (STDMETHODCALLTYPE IFtpClient3::*)(BSTR, BSTR, LONG, LONG, IDispatch**, int*);
    // Both methods share one signature, so the same checks run on each through a member pointer.
    for (FRun run : {&IFtpClient3::CompareFolders, &IFtpClient3::SyncFolders}) {
        // The 1 is only a marker that is not null and is not dereferenced; it shows later whether
        // the method wrote the plan pointer.
        IDispatch* pPlan = reinterpret_cast<IDispatch*>(1);
        int nRes = 7;
        IFtpClient3& c = *client.Get();
        // Without a place for the plan the call ends before it writes the result, so nRes keeps
        // its 7.
        EXPECT_EQ((c.*run)(local.Get(), remote.Get(), 0, 0, nullptr, &nRes), E_POINTER);
        EXPECT_EQ(nRes, 7);
        EXPECT_EQ((c.*run)(local.Get(), remote.Get(), 0, 0, &pPlan, nullptr), E_POINTER);
        // An empty or null name gives its own argument code, a bad direction or option gives 0.
        // With both names null the local name's code comes back, so the local one is checked
        // first.
        const struct {
            BSTR bstrLocal, bstrRemote;
            LONG nDirection, nOptions;
            int nRes;
        } refused[] = {
            {empty.Get(), remote.Get(), 0, 0, FTP_ARG_EMPTY_LOCAL_NAME},
            {nullptr, nullptr, 0, 0, FTP_ARG_EMPTY_LOCAL_NAME},
            {local.Get(), empty.Get(), 0, 0, FTP_ARG_EMPTY_REMOTE_NAME},
            {local.Get(), remote.Get(), 2, 0, 0},
            {local.Get(), remote.Get(), -1, 0, 0},
            {local.Get(), remote.Get(), 1, 128, 0},
        };
        for (const auto& r : refused) {
            pPlan = reinterpret_cast<IDispatch*>(1);
            nRes = 7;
            // The client is not connected, yet the answer is E_INVALIDARG: the arguments are
            // checked before the connection.
            EXPECT_EQ((c.*run)(r.bstrLocal, r.bstrRemote, r.nDirection, r.nOptions, &pPlan, &nRes), E_INVALIDARG);
            EXPECT_EQ(pPlan, nullptr);
            EXPECT_EQ(nRes, r.nRes);
        }
        // Not connected: nothing walked, no plan.
        pPlan = reinterpret_cast<IDispatch*>(1);
        // 127 passes the option check and 128 above does not, so this call gets as far as the
        // connection check.
        EXPECT_EQ((c.*run)(local.Get(), remote.Get(), 1, 127, &pPlan, &nRes), FTP_E_NOT_CONNECTED);
        EXPECT_EQ(pPlan, nullptr);
        EXPECT_EQ(nRes, 0);
    }
}

}  // namespace
