// The checks every method makes before it reaches the engine: null
// out-pointers first (E_POINTER, nothing written), then empty strings in
// parameter order (E_INVALIDARG with the argument-check code in pnRes).
// One table describes the methods; the cases are made from it, and the fake
// server shows that none of them sent anything.
#include <functional>

#include "ComTestUtil.h"

namespace {

// Must differ from every argument-check code, otherwise a pnRes nobody wrote could pass for one
// that was set. A call refused with E_POINTER has to leave 12345 here.
constexpr int kResSentinel = 12345;
constexpr unsigned kDwSentinel = 777;

// The out-pointers a method takes.
enum class EOut { Res, Bstr, DwFirst, DwSecond };

// The full set of out-pointers goes to each call, and the lambda in the table picks those its
// method takes. Pointers a method has no parameter for are simply not passed on.
struct SOuts {
    int* pnRes;
    BSTR* pbstr;
    unsigned int* pdwFirst;
    unsigned int* pdwSecond;
};

using Call = std::function<HRESULT(IFtpClientEx*, BSTR, BSTR, const SOuts&)>;

// One row of the table. outs must list just the pointers the method really takes: nulling any
// other would never reach the method, and the expected E_POINTER would not come.
struct SMethod {
    const char* pszName;
    // At most two entries, because Call and RunCase carry only a first and a second string.
    std::vector<int> anStringCodes;  // the code of each string argument in parameter order; 0: never refused
    std::vector<EOut> outs;
    Call call;
};

const int PATH = FTP_ARG_EMPTY_PATH;
const int HOST = FTP_ARG_EMPTY_HOST;
const int LOCAL = FTP_ARG_EMPTY_LOCAL_NAME;
const int REMOTE = FTP_ARG_EMPTY_REMOTE_NAME;
const int ARG = FTP_ARG_EMPTY_ARGUMENT;

// The table is built on the first call and lives until the program ends, so references to a row
// and pointers into its outs stay valid while the cases run.
const std::vector<SMethod>& Methods()
{
    using P = IFtpClientEx*;
    using O = const SOuts&;
    // The codes follow each method's own parameter order, which differs between similar methods:
    // PutFile is {LOCAL, REMOTE}, while GetFile and GetFileSimple are {REMOTE, LOCAL}. GetFileList
    // has 0 because an empty folder is accepted there. A new method needs its codes in the order
    // it checks them, and a lambda that ignores the arguments it has no use for.
    static const std::vector<SMethod> methods = {
        {"Connect", {HOST}, {EOut::Res}, [](P p, BSTR a, BSTR, O o) { return p->Connect(a, o.pnRes); }},
        {"SetWorkingDirectory", {PATH}, {EOut::Res},
         [](P p, BSTR a, BSTR, O o) { return p->SetWorkingDirectory(a, o.pnRes); }},
        {"GetWorkingDirectory", {}, {EOut::Res, EOut::Bstr},
         [](P p, BSTR, BSTR, O o) { return p->GetWorkingDirectory(o.pbstr, o.pnRes); }},
        {"CreateDirectory", {PATH}, {EOut::Res}, [](P p, BSTR a, BSTR, O o) { return p->CreateDirectory(a, o.pnRes); }},
        {"RemoveDirectory", {PATH}, {EOut::Res}, [](P p, BSTR a, BSTR, O o) { return p->RemoveDirectory(a, o.pnRes); }},
        {"PutFile", {LOCAL, REMOTE}, {EOut::Res}, [](P p, BSTR a, BSTR b, O o) { return p->PutFile(a, b, o.pnRes); }},
        {"GetFile", {REMOTE, LOCAL}, {EOut::Res}, [](P p, BSTR a, BSTR b, O o) { return p->GetFile(a, b, o.pnRes); }},
        {"RenameFile", {ARG, ARG}, {EOut::Res}, [](P p, BSTR a, BSTR b, O o) { return p->RenameFile(a, b, o.pnRes); }},
        {"DeleteFile", {ARG}, {EOut::Res}, [](P p, BSTR a, BSTR, O o) { return p->DeleteFile(a, o.pnRes); }},
        {"GetFileList", {0}, {EOut::Res, EOut::Bstr},
         [](P p, BSTR a, BSTR, O o) { return p->GetFileList(a, o.pbstr, o.pnRes); }},
        {"SetUserName", {ARG}, {EOut::Res}, [](P p, BSTR a, BSTR, O o) { return p->SetUserName(a, o.pnRes); }},
        {"SetPassword", {ARG}, {EOut::Res}, [](P p, BSTR a, BSTR, O o) { return p->SetPassword(a, o.pnRes); }},
        {"Login", {ARG, ARG}, {EOut::Res}, [](P p, BSTR a, BSTR b, O o) { return p->Login(a, b, o.pnRes); }},
        {"GetTransferStatus", {}, {EOut::DwFirst, EOut::DwSecond},
         [](P p, BSTR, BSTR, O o) { return p->GetTransferStatus(o.pdwFirst, o.pdwSecond); }},
        {"NoOperation", {}, {EOut::Res}, [](P p, BSTR, BSTR, O o) { return p->NoOperation(o.pnRes); }},
        {"GetFileSize", {ARG}, {EOut::Res, EOut::DwSecond},
         [](P p, BSTR a, BSTR, O o) { return p->GetFileSize(a, o.pdwSecond, o.pnRes); }},
        {"IfFileExist", {ARG}, {EOut::Res}, [](P p, BSTR a, BSTR, O o) { return p->IfFileExist(a, o.pnRes); }},
        {"Abort", {}, {EOut::Res}, [](P p, BSTR, BSTR, O o) { return p->Abort(o.pnRes); }},
        {"GetFileSimple", {REMOTE, LOCAL}, {EOut::Res},
         [](P p, BSTR a, BSTR b, O o) { return p->GetFileSimple(a, b, o.pnRes); }},
    };
    return methods;
}

// The out-values of one call, preset to sentinels that show what was written.
class CProbe {
public:
    // m_bstr borrows the pointer that m_sentinel holds, so a method that writes the out-BSTR shows
    // up as a changed pointer. m_sentinel has to stay declared before m_bstr, since members are
    // initialised in declaration order.
    CProbe() : m_sentinel(MakeBstr("untouched")), m_bstr(m_sentinel.Get()) {}

    // The out-pointers, with the one named by pNull (if any) left null.
    SOuts Outs(const EOut* pNull)
    {
        // Gives null for the one chosen slot and the real address for the others; with pNull null,
        // no slot matches and all four addresses are passed.
        auto slot = [&](EOut out, auto* p) { return pNull && *pNull == out ? nullptr : p; };
        return {slot(EOut::Res, &m_nRes), slot(EOut::Bstr, &m_bstr), slot(EOut::DwFirst, &m_dwFirst),
                slot(EOut::DwSecond, &m_dwSecond)};
    }
    // Only the result code varies between the refusals: the sentinel after E_POINTER, the argument
    // code after E_INVALIDARG. The other values must survive both. The BSTR is compared by
    // pointer, not by text.
    void ExpectUntouched(int nExpectedRes) const
    {
        EXPECT_EQ(m_nRes, nExpectedRes);
        EXPECT_EQ(m_bstr, m_sentinel.Get());
        EXPECT_EQ(m_dwFirst, kDwSentinel);
        EXPECT_EQ(m_dwSecond, kDwSentinel);
    }

private:
    CBstr m_sentinel;
    int m_nRes = kResSentinel;
    BSTR m_bstr;
    unsigned int m_dwFirst = kDwSentinel;
    unsigned int m_dwSecond = kDwSentinel;
};

// The ways a string argument can be empty, and a valid one.
enum class EString { Null, ZeroLength, Valid };

// Null and zero-length are kept apart because a BSTR of length 0 is a real pointer, so a plain
// null check would let it through. Get lends the pointer; the struct keeps ownership.
struct SStrings {
    CBstr zeroLength = MakeBstr(std::u16string());
    CBstr valid = MakeBstr("name");
    BSTR Get(EString kind) const
    {
        switch (kind) {
        case EString::Null:
            return nullptr;
        case EString::ZeroLength:
            return zeroLength.Get();
        case EString::Valid:
            break;
        }
        return valid.Get();
    }
};

const char* NameOf(EOut out)
{
    switch (out) {
    case EOut::Res:
        return "pnRes";
    case EOut::Bstr:
        return "the out-BSTR";
    case EOut::DwFirst:
        return "the first unsigned";
    case EOut::DwSecond:
        break;
    }
    return "the second unsigned";
}

const char* NameOf(EString kind)
{
    return kind == EString::Null ? "null" : kind == EString::ZeroLength ? "zero-length" : "valid";
}

// Makes one call and checks both its HRESULT and what it wrote. A null pNull means that all
// out-pointers are valid.
void RunCase(IFtpClientEx* pClient, const SMethod& method, const EOut* pNull, EString first, EString second,
             HRESULT hrExpected, int nExpectedRes)
{
    // Added to each failure message in this scope, for example "PutFile, strings valid/null",
    // since all the cases fail on the same lines below.
    SCOPED_TRACE(std::string(method.pszName) + ", strings " + NameOf(first) + "/" + NameOf(second) +
                 (pNull ? std::string(", ") + NameOf(*pNull) + " null" : ""));
    // Shared by all cases. The methods receive them as in-parameters, which stay the caller's, so
    // a method must neither free nor change them.
    static const SStrings strings;
    // Made anew for each case, so a value written by one call cannot hide or spoil the next check.
    CProbe probe;
    EXPECT_EQ(method.call(pClient, strings.Get(first), strings.Get(second), probe.Outs(pNull)), hrExpected);
    probe.ExpectUntouched(nExpectedRes);
}

TEST(ClientArgumentChecks, RefuseNullOutPointersThenEmptyStringsAndSendNothing)
{
    // The script holds nothing but the greeting, so it has no answer ready for a command; whatever
    // the client sends appears in the list that Finish returns.
    CFakeFtpServer srv({fake::Send(kGreeting)});
    {
        // The inner block gives up the client before the server's record is read, so a command
        // sent on release would be seen too.
        CRef<IFtpClientEx> client = ConnectedClient(srv);
        for (const SMethod& method : Methods()) {
            const std::size_t nStrings = method.anStringCodes.size();
            // A null out-pointer wins over everything, empty strings included.
            for (const EOut& out : method.outs)
                for (EString kind : {EString::Null, EString::Valid})
                    RunCase(client.Get(), method, &out, kind, kind, E_POINTER, kResSentinel);
            // Each empty string in turn, the others valid; then all empty: the first one's code.
            for (std::size_t i = 0; i < nStrings; ++i) {
                // A code of 0 marks a string that may be empty. Calling with it would get past the
                // checks and reach the server.
                if (method.anStringCodes[i] == 0)
                    continue;
                for (EString kind : {EString::Null, EString::ZeroLength}) {
                    // For PutFile with i = 1 the strings are valid/null and the code expected is
                    // that of REMOTE. With one string i is only ever 0, so the second stays valid
                    // and the lambda ignores it.
                    EString first = i == 0 ? kind : EString::Valid;
                    EString second = i == 1 ? kind : EString::Valid;
                    RunCase(client.Get(), method, nullptr, first, second, E_INVALIDARG, method.anStringCodes[i]);
                }
            }
            // Shows the order of the checks: GetFile with both names empty must report the remote
            // name, its first parameter. RenameFile and Login have the same code twice, so for
            // them this cannot tell which string was checked first.
            if (nStrings == 2)
                RunCase(client.Get(), method, nullptr, EString::ZeroLength, EString::Null, E_INVALIDARG,
                        method.anStringCodes[0]);
        }
    }
    EXPECT_EQ(srv.Finish(), std::vector<std::string>());
    EXPECT_EQ(srv.Failure(), "");
}

TEST(ClientArgumentChecks, GetTypeInfoCountNeedsItsOutPointer)
{
    CRef<IFtpClientEx> client = NewClient();
    EXPECT_EQ(client->GetTypeInfoCount(nullptr), E_POINTER);
    // Preset to something other than 1, so that the value checked below must have been written by
    // the call.
    UINT nCount = 5;
    EXPECT_EQ(client->GetTypeInfoCount(&nCount), S_OK);
    EXPECT_EQ(nCount, 1u);
}

}  // namespace
