/*
 * Turns the outcome of a method call into the calling thread's COM error object. One table pairs
 * each reportable function name with the interface that declares it and the name a host sees;
 * FindFtpMethod searches it, and the header's ReportedCall uses the answer to decide whether a
 * call is reported here at all. ReportCall then joins the shown name with the words of the failure
 * frame and installs a fresh error object, or clears the thread's old one. A second table answers
 * which interfaces have error objects and has to stay in step with CInnerUnknown::QueryInterface.
 */
#include "ErrorInfo.h"

#include <cstring>
#include <string>

#include "Bstr.h"
#include "FtpClient.h"

namespace {

// The error object's source: the ProgID of the class.
const char kSource[] = "FtpClient.FtpClient";

// The initialisers follow the field order of SFtpMethod, so a change there must be made here too.
// FTP_METHOD(Connect, IID_IFtpClient) becomes {"Connect", &IID_IFtpClient, "Connect"}.
#define FTP_METHOD(name, iid) {#name, &iid, #name}
#define FTP_PROPERTY_GET(name, iid) {"get_" #name, &iid, #name}
#define FTP_PROPERTY_PUT(name, iid) {"put_" #name, &iid, #name}
// Gives two rows for one property: Timeout yields "get_Timeout" and "put_Timeout", both shown to
// the host as "Timeout". A read-only property uses FTP_PROPERTY_GET alone.
#define FTP_PROPERTY(name, iid) FTP_PROPERTY_GET(name, iid), FTP_PROPERTY_PUT(name, iid)

// Every method of the object's interfaces but IUnknown's and Invoke, which
// leaves the error object of the member it calls.
const SFtpMethod kMethods[] = {
    FTP_METHOD(Connect, IID_IFtpClient),
    FTP_METHOD(Disconnect, IID_IFtpClient),
    FTP_METHOD(IsConnected, IID_IFtpClient),
    FTP_METHOD(SetWorkingDirectory, IID_IFtpClient),
    FTP_METHOD(GetWorkingDirectory, IID_IFtpClient),
    FTP_METHOD(CreateDirectory, IID_IFtpClient),
    FTP_METHOD(RemoveDirectory, IID_IFtpClient),
    FTP_METHOD(PutFile, IID_IFtpClient),
    FTP_METHOD(GetFile, IID_IFtpClient),
    FTP_METHOD(RenameFile, IID_IFtpClient),
    FTP_METHOD(DeleteFile, IID_IFtpClient),
    FTP_METHOD(GetFileList, IID_IFtpClient),
    FTP_METHOD(SetUserName, IID_IFtpClient),
    FTP_METHOD(SetPassword, IID_IFtpClient),
    FTP_METHOD(Login, IID_IFtpClient),
    FTP_METHOD(GetTransferStatus, IID_IFtpClient),
    FTP_METHOD(NoOperation, IID_IFtpClient),
    FTP_METHOD(GetFileSize, IID_IFtpClient),
    FTP_METHOD(IfFileExist, IID_IFtpClient),
    FTP_METHOD(Abort, IID_IFtpClient),
    FTP_METHOD(FFirstFile, IID_IFtpClient),
    FTP_METHOD(FNextFile, IID_IFtpClient),
    FTP_METHOD(GetFileSimple, IID_IFtpClientEx),
    FTP_METHOD(SetDataTransferMode, IID_IFtpClientEx),
    FTP_PROPERTY(Passive, IID_IFtpClient2),
    FTP_PROPERTY(Timeout, IID_IFtpClient2),
    FTP_PROPERTY_GET(LastReplyText, IID_IFtpClient2),
    FTP_PROPERTY(LogFile, IID_IFtpClient2),
    FTP_PROPERTY_GET(CertificateFingerprint, IID_IFtpClient2),
    FTP_PROPERTY_GET(CertificateSubject, IID_IFtpClient2),
    FTP_METHOD(GetFileSize64, IID_IFtpClient2),
    FTP_METHOD(GetTransferStatus64, IID_IFtpClient2),
    FTP_METHOD(ResumeFile, IID_IFtpClient2),
    FTP_METHOD(ResumePutFile, IID_IFtpClient2),
    FTP_METHOD(GetFileTime, IID_IFtpClient2),
    FTP_METHOD(SetFileTime, IID_IFtpClient2),
    FTP_PROPERTY(PreserveTime, IID_IFtpClient2),
    FTP_METHOD(CompareFolders, IID_IFtpClient3),
    FTP_METHOD(SyncFolders, IID_IFtpClient3),
    FTP_PROPERTY(SyncInclude, IID_IFtpClient3),
    FTP_PROPERTY(SyncExclude, IID_IFtpClient3),
    FTP_PROPERTY(TimeTolerance, IID_IFtpClient3),
    FTP_PROPERTY(MaxDeletes, IID_IFtpClient3),
    FTP_PROPERTY(Connections, IID_IFtpClient3),
    FTP_PROPERTY(ServerTimeZone, IID_IFtpClient3),
    FTP_METHOD(GetFileHash, IID_IFtpClient3),
    FTP_METHOD(HashLocalFile, IID_IFtpClient3),
    FTP_PROPERTY(VerifyTransfers, IID_IFtpClient3),
    FTP_METHOD(StartGetFile, IID_IFtpClient3),
    FTP_METHOD(StartPutFile, IID_IFtpClient3),
    FTP_METHOD(StartResumeFile, IID_IFtpClient3),
    FTP_METHOD(StartResumePutFile, IID_IFtpClient3),
    FTP_METHOD(StartSyncFolders, IID_IFtpClient3),
    FTP_METHOD(Wait, IID_IFtpClient3),
    FTP_PROPERTY_GET(Busy, IID_IFtpClient3),
    FTP_PROPERTY_GET(AsyncResult, IID_IFtpClient3),
    FTP_PROPERTY_GET(AsyncReplyCode, IID_IFtpClient3),
    FTP_PROPERTY_GET(AsyncSyncResult, IID_IFtpClient3),
    FTP_PROPERTY(Proxy, IID_IFtpClient3),
    FTP_PROPERTY(TrustedCertificates, IID_IFtpClient3),
    FTP_METHOD(GetTypeInfoCount, IID_IDispatch),
    FTP_METHOD(GetTypeInfo, IID_IDispatch),
    FTP_METHOD(GetIDsOfNames, IID_IDispatch),
    FTP_METHOD(EnumConnectionPoints, IID_IConnectionPointContainer),
    FTP_METHOD(FindConnectionPoint, IID_IConnectionPointContainer),
    FTP_METHOD(GetClassInfo, IID_IProvideClassInfo),
    FTP_METHOD(GetGUID, IID_IProvideClassInfo2),
};

#undef FTP_PROPERTY
#undef FTP_PROPERTY_PUT
#undef FTP_PROPERTY_GET
#undef FTP_METHOD

// The interfaces the object answers to (QueryInterface), IUnknown aside.
const IID* const kInterfaces[] = {
    &IID_IDispatch,        &IID_IFtpClient,      &IID_IFtpClientEx,
    &IID_IFtpClient2,      &IID_IFtpClient3,     &IID_IConnectionPointContainer,
    &IID_IProvideClassInfo, &IID_IProvideClassInfo2, &IID_ISupportErrorInfo,
};

// The words of the description end as a sentence does.
void EndSentence(std::string& str)
{
    // back() must not be called on an empty string, so that case stands in as '\0' and ends up as
    // a lone full stop.
    const char c = str.empty() ? '\0' : str.back();
    if (c != '.' && c != '!' && c != '?')
        str += '.';
}

}  // namespace

const SFtpMethod* FindFtpMethod(const char* pszFunction)
{
    // Some compilers give the class's name too.
    const char* pszColons = std::strrchr(pszFunction, ':');
    // "CFtpClient::Connect" leaves "Connect" after its last colon; a name without colons is
    // compared whole.
    const char* pszName = pszColons ? pszColons + 1 : pszFunction;
    // The match is exact and case-sensitive, and the first row wins. A method added to the class
    // without a row here goes unreported by ReportedCall.
    for (const SFtpMethod& m : kMethods)
        if (std::strcmp(m.pszFunction, pszName) == 0)
            return &m;
    // Null makes ReportedCall run the body without a frame and leave the thread's error object
    // alone.
    return nullptr;
}

const SFtpMethod* FtpMethods(std::size_t* pnCount)
{
    *pnCount = sizeof kMethods / sizeof kMethods[0];
    return kMethods;
}

bool InterfaceHasErrorInfo(REFIID riid)
{
    // IUnknown is not in the list, so it gets false like an unknown interface.
    for (const IID* p : kInterfaces)
        if (IsEqualIID(riid, *p))
            return true;
    return false;
}

void NoteEmptyArgument(int nCode)
{
    // FTP_ARG_EMPTY_ARGUMENT has no words of its own and falls through to "an argument", as does a
    // code not named here.
    const char* pszWhat = nCode == FTP_ARG_EMPTY_PATH          ? "the path"
                          : nCode == FTP_ARG_EMPTY_HOST        ? "the host name"
                          : nCode == FTP_ARG_EMPTY_LOCAL_NAME  ? "the local file name"
                          : nCode == FTP_ARG_EMPTY_REMOTE_NAME ? "the remote file name"
                                                               : "an argument";
    CFtpFailureFrame::Note(E_INVALIDARG, std::string(pszWhat) + " is empty");
}

void ReportCall(const SFtpMethod& method, HRESULT hr, const CFtpFailureFrame& frame) noexcept
{
    // Success codes other than S_OK, such as S_FALSE, also clear the object, so that a host does
    // not read the words of an earlier failure.
    if (SUCCEEDED(hr)) {
        SetErrorInfo(0, nullptr);
        return;
    }
    // The function is noexcept, so an exception from building the strings would end the process if
    // it were not caught here.
    try {
        std::string strText = std::string(method.pszShown) + ": " + frame.Describe(hr);
        EndSentence(strText);
        CBstr description(NarrowToBstr(strText.c_str(), plat::ECodePage::Utf8));
        CBstr source(NarrowToBstr(kSource, plat::ECodePage::Utf8));
        CRef<ICreateErrorInfo> create;
        CRef<IErrorInfo> info;
        // The chain stops at its first failure, so create is used only once CreateErrorInfo has
        // filled it. Whichever step fails, the thread is left with no error object rather than a
        // half-filled or an old one.
        if (!description.Get() || !source.Get() || FAILED(CreateErrorInfo(create.Receive())) ||
            FAILED(create->SetGUID(*method.pInterface)) || FAILED(create->SetSource(source.Get())) ||
            FAILED(create->SetDescription(description.Get())) ||
            FAILED(create->QueryInterface(IID_IErrorInfo, info.ReceiveVoid()))) {
            SetErrorInfo(0, nullptr);
            return;
        }
        // SetErrorInfo takes its own reference, so both CRef objects can drop theirs at the end of
        // the block.
        SetErrorInfo(0, info.Get());
    } catch (...) {
        SetErrorInfo(0, nullptr);  // no memory for the words: no stale ones either
    }
}
