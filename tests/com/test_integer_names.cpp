// The late-binding bridge natively, over a stand-in type information that,
// like the systems' own, takes an int* or unsigned* by reference under one
// name only: VT_I4/VT_UI4, or the declared VT_INT/VT_UINT. Whichever name a
// caller uses (or a script's Variant), the call is made, once more with the
// other name if refused, and the out-values reach the caller's storage.
#include <string>
#include <vector>

#include "ComTestUtil.h"
#include "ScriptDispatch.h"

using namespace fake;

namespace {

enum EMember : MEMBERID { kConnect = 1, kGetWorkingDirectory, kGetFileSize, kGetTransferStatus };

// Four methods of IFtpClient as the type library declares them.
class CStandInTypeInfo final : public ITypeInfo {
public:
    // Builds the parameter descriptions that GetFuncDesc hands out. The out-parameters point at
    // this object's own TYPEDESC members, so a copied object would still refer to the original's.
    explicit CStandInTypeInfo(bool bTakesDeclaredNames) : m_bTakesDeclared(bTakesDeclaredNames)
    {
        m_bstrIn.tdesc.vt = VT_BSTR;
        m_bstrIn.paramdesc.wParamFlags = PARAMFLAG_FIN;
        m_int.vt = VT_INT;
        m_uint.vt = VT_UINT;
        m_bstr.vt = VT_BSTR;
        m_intOut = Out(&m_int);
        m_uintOut = Out(&m_uint);
        m_bstrOut = Out(&m_bstr);
        // Parameters stand in declaration order here, the reverse of the order in which Invoke
        // receives the arguments.
        m_funcs = {{kConnect, {m_bstrIn, m_intOut}},
                   {kGetWorkingDirectory, {m_bstrOut, m_intOut}},
                   {kGetFileSize, {m_bstrIn, m_uintOut, m_intOut}},
                   {kGetTransferStatus, {m_uintOut, m_uintOut}}};
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constant because the object lives on the test's stack and must not be deleted
    // by a Release.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Hands out a pointer to a member, so ReleaseTypeAttr has nothing to free. Only the function
    // count is filled in.
    HRESULT STDMETHODCALLTYPE GetTypeAttr(TYPEATTR** ppTypeAttr) override
    {
        m_attr.cFuncs = static_cast<WORD>(m_funcs.size());
        *ppTypeAttr = &m_attr;
        return S_OK;
    }
    // The index is a position from 0, not a member id: index 2 gives kGetFileSize, whose id is 3.
    // The description points into m_funcs, which must not change while a caller holds it.
    HRESULT STDMETHODCALLTYPE GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override
    {
        if (index >= m_funcs.size())
            return E_INVALIDARG;
        SFunc& f = m_funcs[index];
        f.desc.memid = f.memid;
        f.desc.lprgelemdescParam = f.params.data();
        f.desc.cParams = static_cast<short>(f.params.size());
        f.desc.invkind = INVOKE_FUNC;
        *ppFuncDesc = &f.desc;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR*, UINT, MEMBERID*) override { return E_NOTIMPL; }
    void STDMETHODCALLTYPE ReleaseTypeAttr(TYPEATTR*) override {}
    void STDMETHODCALLTYPE ReleaseFuncDesc(FUNCDESC*) override {}
    HRESULT STDMETHODCALLTYPE GetRefTypeOfImplType(UINT, HREFTYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRefTypeInfo(HREFTYPE, ITypeInfo**) override { return E_NOTIMPL; }

    // Types are checked before the client is touched. A refused attempt therefore sends no command
    // and writes no out-value, and the same call can be made again with other type names.
    HRESULT STDMETHODCALLTYPE Invoke(PVOID pvInstance, MEMBERID memid, WORD, DISPPARAMS* pParams, VARIANT*,
                                     EXCEPINFO*, UINT*) override
    {
        ++m_nAttempts;
        // The match is exact: VT_BYREF | VT_INT is 0x4016 and VT_BYREF | VT_I4 is 0x4003, although
        // both point at the same 32-bit integer.
        const VARTYPE vtInt = VT_BYREF | (m_bTakesDeclared ? VT_INT : VT_I4);
        const VARTYPE vtUint = VT_BYREF | (m_bTakesDeclared ? VT_UINT : VT_UI4);
        // For GetFileSize, a[2] is the name, a[1] the size and a[0] the result code.
        VARIANTARG* a = pParams->rgvarg;  // last first
        auto isInt = [&](int i) { return a[i].vt == vtInt; };
        auto isUint = [&](int i) { return a[i].vt == vtUint; };
        auto isBstrRef = [&](int i) { return a[i].vt == (VT_BYREF | VT_BSTR); };
        IFtpClient* p = static_cast<IFtpClient*>(pvInstance);
        switch (memid) {
        case kConnect:
            if (a[1].vt != VT_BSTR || !isInt(0))
                return DISP_E_TYPEMISMATCH;
            return p->Connect(a[1].bstrVal, static_cast<int*>(a[0].byref));
        case kGetWorkingDirectory:
            if (!isBstrRef(1) || !isInt(0))
                return DISP_E_TYPEMISMATCH;
            return p->GetWorkingDirectory(static_cast<BSTR*>(a[1].byref), static_cast<int*>(a[0].byref));
        case kGetFileSize:
            if (a[2].vt != VT_BSTR || !isUint(1) || !isInt(0))
                return DISP_E_TYPEMISMATCH;
            return p->GetFileSize(a[2].bstrVal, static_cast<unsigned*>(a[1].byref), static_cast<int*>(a[0].byref));
        case kGetTransferStatus:
            if (!isUint(1) || !isUint(0))
                return DISP_E_TYPEMISMATCH;
            return p->GetTransferStatus(static_cast<unsigned*>(a[1].byref), static_cast<unsigned*>(a[0].byref));
        }
        return E_NOTIMPL;
    }

    // Reading also resets the count, so each call is judged by its own attempts.
    int TakeAttempts()
    {
        int n = m_nAttempts;
        m_nAttempts = 0;
        return n;
    }

private:
    struct SFunc {
        MEMBERID memid;
        std::vector<ELEMDESC> params;
        FUNCDESC desc{};
    };
    // Describes an out-parameter as a pointer to the given type. Only the address is kept, so the
    // pointee must live as long as the description.
    static ELEMDESC Out(TYPEDESC* pPointee)
    {
        ELEMDESC e{};
        e.tdesc.vt = VT_PTR;
        e.tdesc.lptdesc = pPointee;
        e.paramdesc.wParamFlags = PARAMFLAG_FOUT;
        return e;
    }

    bool m_bTakesDeclared;
    int m_nAttempts = 0;
    TYPEDESC m_int{}, m_uint{}, m_bstr{};
    ELEMDESC m_bstrIn{}, m_intOut{}, m_uintOut{}, m_bstrOut{};
    std::vector<SFunc> m_funcs;
    TYPEATTR m_attr{};
};

// How a caller passes its integers by reference.
enum class ECaller { Declared, Automation, Script };

const char* CallerName(ECaller e)
{
    return e == ECaller::Declared ? "VT_INT/VT_UINT" : e == ECaller::Automation ? "VT_I4/VT_UI4" : "Variants";
}

// One out-argument over a caller's storage.
struct SOut {
    // The start values match no result the test expects, so storage that was never written fails
    // the comparison, even where 0 is expected.
    int n = -77;
    unsigned u = 77;
    VARIANT v{};
    // The argument holds the address of a member of this object, which must therefore outlive the
    // call. A script's argument refers to the whole Variant, the others to the bare integer.
    VARIANT Int(ECaller e)
    {
        VARIANT a{};
        a.vt = e == ECaller::Script ? VT_BYREF | VT_VARIANT : VT_BYREF | (e == ECaller::Declared ? VT_INT : VT_I4);
        a.byref = e == ECaller::Script ? static_cast<void*>(&v) : &n;
        return a;
    }
    VARIANT Uint(ECaller e)
    {
        VARIANT a{};
        a.vt = e == ECaller::Script ? VT_BYREF | VT_VARIANT : VT_BYREF | (e == ECaller::Declared ? VT_UINT : VT_UI4);
        a.byref = e == ECaller::Script ? static_cast<void*>(&v) : &u;
        return a;
    }
    // The value that came back, whichever way it was passed.
    long long Value(ECaller e, bool bUnsigned) const
    {
        // A script gets 3000000000 as a double, as it is above 2147483647, the largest VT_I4. A
        // Variant left empty or given another type yields -999, which no check accepts.
        if (e == ECaller::Script)
            return v.vt == VT_I4 ? v.lVal : v.vt == VT_R8 ? static_cast<long long>(v.dblVal) : -999;
        return bUnsigned ? static_cast<long long>(u) : n;
    }
};

// Takes the arguments in declaration order and reverses them for DISPPARAMS. The copies are
// shallow: by-reference arguments still point at the caller's storage, so the out-values land
// there.
HRESULT Call(CStandInTypeInfo& typeInfo, IFtpClient* p, MEMBERID memid, std::vector<VARIANT> args)
{
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    return InvokeForScripts(&typeInfo, &typeInfo, p, memid, 1, &params, nullptr, nullptr, nullptr);
}

// Lends the string without copying it; the caller's CBstr keeps ownership and must outlive the
// call.
VARIANT In(BSTR bstr)
{
    VARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = bstr;
    return v;
}

TEST(IntegerNames, EitherNameReachesTheMethodAndTheOutValuesTheCaller)
{
    // The size is above 2^31 and below 2^32, so it fits an unsigned but would turn negative in an
    // int.
    const std::string strListing = "-rw-r--r-- 1 ftp ftp 3000000000 Mar 15 10:30 big\r\n";
    for (bool bTakesDeclared : {true, false})
        for (ECaller caller : {ECaller::Declared, ECaller::Automation, ECaller::Script}) {
            const std::string strCase = std::string(CallerName(caller)) + (bTakesDeclared ? " to VT_INT" : " to VT_I4");
            std::vector<CFakeFtpServer::Step> script{Send(kGreeting), Reply("PWD", "257 \"/pub\" is cwd\r\n")};
            // The single GetFileSize call below is served both of these listings; no other call
            // here asks for one.
            for (int i = 0; i < 2; ++i) {
                if (i == 0)  // the type stays in force for the second
                    script.push_back(Reply("TYPE A N", "200 ok\r\n"));
                script.push_back(Passive());
                script.push_back(fake::Transfer("LIST big", strListing));
            }
            script.push_back(Reply("QUIT", "221 Bye.\r\n"));
            CFakeFtpServer srv(script);
            CStandInTypeInfo typeInfo(bTakesDeclared);
            CRef<IFtpClientEx> client = NewClient();
            client->SetDataTransferMode(1);
            CBstr host = MakeBstr(srv.Address()), big = MakeBstr("big");
            // Renamed only when the first name was the refused one; a script's temporaries start as VT_I4.
            const bool bFirstTaken = bTakesDeclared == (caller == ECaller::Declared);
            // With a VT_INT type information, Declared needs one attempt, Automation and Script
            // two. With a VT_I4 one, Declared needs two and the others one.
            const int nAttempts = bFirstTaken ? 1 : 2;

            // Fresh storage for each call, so a value left by an earlier one cannot pass for a new
            // result.
            SOut res;
            EXPECT_EQ(Call(typeInfo, client.Get(), kConnect, {In(host.Get()), res.Int(caller)}), S_OK) << strCase;
            EXPECT_EQ(typeInfo.TakeAttempts(), nAttempts) << strCase;
            EXPECT_EQ(res.Value(caller, false), 220) << strCase;

            SOut dirRes;
            BSTR bstrDir = nullptr;
            VARIANT dir{};
            dir.vt = VT_BYREF | VT_BSTR;
            dir.byref = &bstrDir;
            EXPECT_EQ(Call(typeInfo, client.Get(), kGetWorkingDirectory, {dir, dirRes.Int(caller)}), S_OK) << strCase;
            EXPECT_EQ(typeInfo.TakeAttempts(), nAttempts) << strCase;
            EXPECT_EQ(BstrText(bstrDir), u"/pub") << strCase;
            // The returned string belongs to the caller.
            SysFreeString(bstrDir);
            EXPECT_EQ(dirRes.Value(caller, false), 257) << strCase;

            SOut size, sizeRes;
            EXPECT_EQ(Call(typeInfo, client.Get(), kGetFileSize, {In(big.Get()), size.Uint(caller), sizeRes.Int(caller)}),
                      S_OK)
                << strCase;
            EXPECT_EQ(typeInfo.TakeAttempts(), nAttempts) << strCase;
            EXPECT_EQ(size.Value(caller, true), 3000000000LL) << strCase;
            EXPECT_EQ(sizeRes.Value(caller, false), 226) << strCase;

            // Both arguments are unsigned here, so a retry has to rename the two together;
            // changing one alone would be refused again.
            SOut percent, bytes;
            EXPECT_EQ(Call(typeInfo, client.Get(), kGetTransferStatus, {percent.Uint(caller), bytes.Uint(caller)}), S_OK)
                << strCase;
            EXPECT_EQ(typeInfo.TakeAttempts(), nAttempts) << strCase;
            EXPECT_EQ(percent.Value(caller, true), 0) << strCase;
            EXPECT_EQ(bytes.Value(caller, true), 0) << strCase;
            // Sends the scripted QUIT, the last step, before Finish and Failure look at how the
            // script went.
            client->Disconnect();
            srv.Finish();
            EXPECT_EQ(srv.Failure(), "") << strCase;
        }
}

}  // namespace
