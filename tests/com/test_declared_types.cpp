// Late binding as a C++ caller does it from the type information alone: every
// argument built from the method's own FUNCDESC, so an int* goes by reference
// as VT_INT, an unsigned* as VT_UINT and a BSTR* as VT_BSTR. Every method of
// IFtpClient with an integer out-parameter is called so, against the fake
// server, and must give its result and its out-values.
#include <map>
#include <memory>
#include <set>

#include "DispatchTestUtil.h"
#include "EngineTestUtil.h"
#include "RealServerTest.h"
#include "TypeLibTestUtil.h"

using namespace fake;
using Steps = std::vector<CFakeFtpServer::Step>;

namespace {

// The arguments of one call, built from its FUNCDESC: BSTRs by value from the
// inputs, in order; out-parameters over storage of the declared type.
class CDeclaredArgs {
public:
    // False when a parameter has a type this caller does not build (a record).
    bool Build(const FUNCDESC& func, const std::vector<std::string>& inputs)
    {
        const std::size_t n = static_cast<std::size_t>(func.cParams);
        m_ints.assign(n, -77);
        m_uints.assign(n, 77u);
        m_bstrs.assign(n, nullptr);
        m_inputs.clear();
        m_args.assign(n, VARIANT());
        std::size_t nInput = 0;
        for (std::size_t i = 0; i < n; ++i) {
            VARIANT& v = m_args[n - 1 - i];  // DISPPARAMS holds them last first
            VariantInit(&v);
            const TYPEDESC& t = func.lprgelemdescParam[i].tdesc;
            if (t.vt == VT_BSTR && nInput < inputs.size()) {
                m_inputs.push_back(MakeBstr(inputs[nInput++]));
                V_VT(&v) = VT_BSTR;
                V_BSTR(&v) = m_inputs.back().Get();
            } else if (t.vt == VT_PTR && t.lptdesc->vt == VT_INT) {
                V_VT(&v) = VT_BYREF | VT_INT;
                V_INTREF(&v) = &m_ints[i];
            } else if (t.vt == VT_PTR && t.lptdesc->vt == VT_UINT) {
                V_VT(&v) = VT_BYREF | VT_UINT;
                V_UINTREF(&v) = &m_uints[i];
            } else if (t.vt == VT_PTR && t.lptdesc->vt == VT_BSTR) {
                V_VT(&v) = VT_BYREF | VT_BSTR;
                V_BSTRREF(&v) = &m_bstrs[i];
            } else {
                return false;
            }
        }
        return true;
    }
    DISPPARAMS Params() { return {m_args.data(), nullptr, static_cast<UINT>(m_args.size()), 0}; }
    // The out-values by parameter position.
    int Int(std::size_t i) const { return m_ints[i]; }
    unsigned Uint(std::size_t i) const { return m_uints[i]; }
    std::string Text(std::size_t i) const { return m_bstrs[i] ? Ascii(m_bstrs[i]) : "(null)"; }
    ~CDeclaredArgs()
    {
        for (BSTR b : m_bstrs)
            SysFreeString(b);
    }

private:
    std::vector<int> m_ints;
    std::vector<unsigned> m_uints;
    std::vector<BSTR> m_bstrs;
    std::vector<CBstr> m_inputs;
    std::vector<VARIANT> m_args;
};

// The out-values a call must give: by parameter position, an int, an
// unsigned or a text (as ASCII).
struct SExpected {
    SExpected(const char* pszName_, std::vector<std::string> inputs_, HRESULT hr_, std::map<std::size_t, int> ints_,
              std::map<std::size_t, unsigned> uints_ = {}, std::map<std::size_t, std::string> texts_ = {})
        : pszName(pszName_), inputs(std::move(inputs_)), hr(hr_), ints(std::move(ints_)), uints(std::move(uints_)),
          texts(std::move(texts_))
    {
    }
    const char* pszName;
    std::vector<std::string> inputs;
    HRESULT hr;
    std::map<std::size_t, int> ints;
    std::map<std::size_t, unsigned> uints;
    std::map<std::size_t, std::string> texts;
};

bool HasIntegerOut(const FUNCDESC& func)
{
    for (short i = 0; i < func.cParams; ++i) {
        const TYPEDESC& t = func.lprgelemdescParam[i].tdesc;
        if (t.vt == VT_PTR && (t.lptdesc->vt == VT_INT || t.lptdesc->vt == VT_UINT))
            return true;
    }
    return false;
}

TEST(DeclaredTypes, EveryMethodWithIntegerOutParametersTakesTheTypesItDeclares)
{
    ASSERT_TRUE(RegisteredTypeLib());
    CTempDir dir;
    const std::string strLocal = dir.Path("local.bin"), strData = PatternBytes(10000);
    WriteLocalFile(dir.Path("up.bin"), "upload");
    auto pUploaded = std::make_shared<std::string>();
    const std::string strListing = "-rw-r--r-- 1 ftp ftp 1234 Mar 15 10:30 f\r\n";
    // The type, once set, stays in force: TYPE goes out when it changes.
    const Steps listing = {Passive(), fake::Transfer("LIST f", strListing)};
    Steps script = {Send(kGreeting),
                    Reply("USER me", "331 Password.\r\n"),
                    Reply("PASS pw", "230 In.\r\n"),
                    Reply("FEAT", "502 Not implemented.\r\n"),
                    Reply("CWD pub", "250 Changed.\r\n"),
                    Reply("PWD", "257 \"/pub\" is the current directory.\r\n"),
                    Reply("MKD d", "257 \"d\" created.\r\n"),
                    Reply("RMD d", "250 Removed.\r\n"),
                    Reply("RNFR a", "350 Go on.\r\n"),
                    Reply("RNTO b", "250 Renamed.\r\n"),
                    Reply("DELE b", "250 Deleted.\r\n"),
                    Reply("NOOP", "200 ok\r\n")};
    script.push_back(Reply("TYPE A N", "200 ok\r\n"));
    for (int i = 0; i < 4; ++i)  // GetFileList, IfFileExist, GetFileSize's two
        script.insert(script.end(), listing.begin(), listing.end());
    script.insert(script.end(), {Reply("TYPE I", "200 ok\r\n"), Reply("SIZE f", "213 10000\r\n"),
                                 Passive(), fake::Transfer("RETR f", strData),
                                 Passive(), fake::Transfer("RETR f", strData),
                                 Passive(), Upload("STOR up", pUploaded),
                                 Reply("QUIT", "221 Bye.\r\n")});
    CFakeFtpServer srv(script);
    const std::string strHost = srv.Address();
    const std::vector<SExpected> calls = {
        {"Connect", {strHost}, S_OK, {{1, 220}}},
        {"Login", {"me", "pw"}, S_OK, {{2, 230}}},
        {"SetWorkingDirectory", {"pub"}, S_OK, {{1, 250}}},
        {"GetWorkingDirectory", {}, S_OK, {{1, 257}}, {}, {{0, "/pub"}}},
        {"CreateDirectory", {"d"}, S_OK, {{1, 257}}},
        {"RemoveDirectory", {"d"}, S_OK, {{1, 250}}},
        {"RenameFile", {"a", "b"}, S_OK, {{2, 250}}},
        {"DeleteFile", {"b"}, S_OK, {{1, 250}}},
        {"NoOperation", {}, S_OK, {{0, 200}}},
        {"GetFileList", {"f"}, S_OK, {{2, 226}}, {}, {{1, strListing}}},
        {"IfFileExist", {"f"}, S_OK, {{1, 226}}},
        {"GetFileSize", {"f"}, S_OK, {{2, 226}}, {{1, 1234u}}},
        {"GetFile", {"f", strLocal}, S_OK, {{2, 226}}},
        {"GetTransferStatus", {}, S_OK, {}, {{0, 100u}, {1, 10000u}}},  // percentage first
        {"GetFileSimple", {"f", strLocal}, S_OK, {{2, 226}}},
        {"PutFile", {dir.Path("up.bin"), "up"}, S_OK, {{2, 226}}},
        {"Abort", {}, S_OK, {{0, -77}}},  // neither read nor written
        // Refusals come with their out-values too.
        {"SetUserName", {""}, E_INVALIDARG, {{1, -400004}}},
        {"SetPassword", {""}, E_INVALIDARG, {{1, -400004}}},
    };

    CRef<IFtpClientEx> client = NewClient();
    ASSERT_EQ(client->SetDataTransferMode(1), S_OK);
    CRef<ITypeInfo> typeInfo;
    ASSERT_EQ(client->GetTypeInfo(0, LOCALE_USER_DEFAULT, typeInfo.Receive()), S_OK);
    TYPEATTR* pAttr = nullptr;
    ASSERT_EQ(typeInfo->GetTypeAttr(&pAttr), S_OK);
    const UINT cFuncs = pAttr->cFuncs;
    typeInfo->ReleaseTypeAttr(pAttr);
    // Every method with an integer out-parameter, by name.
    std::map<std::string, UINT> methods;
    for (UINT i = 0; i < cFuncs; ++i) {
        FUNCDESC* pFunc = nullptr;
        ASSERT_EQ(typeInfo->GetFuncDesc(i, &pFunc), S_OK);
        BSTR bstrName = nullptr;
        typeInfo->GetDocumentation(pFunc->memid, &bstrName, nullptr, nullptr, nullptr);
        // IUnknown's and IDispatch's own methods are not for late-bound callers.
        if (HasIntegerOut(*pFunc) && !(pFunc->wFuncFlags & FUNCFLAG_FRESTRICTED))
            methods[Ascii(bstrName)] = i;
        SysFreeString(bstrName);
        typeInfo->ReleaseFuncDesc(pFunc);
    }

    std::set<std::string> called;
    for (const SExpected& c : calls) {
        ASSERT_EQ(methods.count(c.pszName), 1u) << c.pszName;
        FUNCDESC* pFunc = nullptr;
        ASSERT_EQ(typeInfo->GetFuncDesc(methods[c.pszName], &pFunc), S_OK);
        CDeclaredArgs args;
        const bool bBuilt = args.Build(*pFunc, c.inputs);
        const MEMBERID memid = pFunc->memid;
        typeInfo->ReleaseFuncDesc(pFunc);
        ASSERT_TRUE(bBuilt) << c.pszName;
        DISPPARAMS params = args.Params();
        EXCEPINFO excep = {};
        UINT nArgErr = 0;
        HRESULT hr = client->Invoke(memid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, &excep,
                                    &nArgErr);
        if (hr == DISP_E_EXCEPTION)
            hr = excep.scode;
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
        EXPECT_EQ(hr, c.hr) << c.pszName;
        for (const auto& e : c.ints)
            EXPECT_EQ(args.Int(e.first), e.second) << c.pszName << " #" << e.first;
        for (const auto& e : c.uints)
            EXPECT_EQ(args.Uint(e.first), e.second) << c.pszName << " #" << e.first;
        for (const auto& e : c.texts)
            EXPECT_EQ(args.Text(e.first), e.second) << c.pszName << " #" << e.first;
        called.insert(c.pszName);
    }
    EXPECT_EQ(ReadLocalFile(strLocal), strData);
    EXPECT_EQ(client->Disconnect(), S_OK);
    srv.Finish();
    EXPECT_EQ(*pUploaded, "upload");
    EXPECT_EQ(srv.Failure(), "");

    // None left out but the two that hand out a record, which late binding
    // leaves to early-bound callers, and the newer interfaces' members, which
    // their own suites call.
    std::set<std::string> notCalled;
    for (const auto& m : methods)
        if (!called.count(m.first))
            notCalled.insert(m.first);
    EXPECT_EQ(notCalled, (std::set<std::string>{"FFirstFile", "FNextFile", "GetFileSize64", "GetFileTime", "ResumeFile",
                                                "ResumePutFile", "SetFileTime", "CompareFolders", "SyncFolders",
                                                "GetFileHash", "StartGetFile", "StartPutFile", "StartResumeFile",
                                                "StartResumePutFile", "StartSyncFolders"}));
}

}  // namespace
