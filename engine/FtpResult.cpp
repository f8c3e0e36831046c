/*
 * Translates the engine's result codes in two directions, from constant tables. MapReplyCode turns
 * a server's numeric reply into an HRESULT through the first table. The three FtpResult functions
 * take an HRESULT back to its symbolic name, its wording and whether a server reply produces it,
 * all through FindResult on the second table. The tables meet in the HRESULT: each code the first
 * can yield has a row marked as a reply in the second. Nothing here changes at run time, so no
 * call depends on an earlier one.
 */
#include "FtpAPI.h"
#include "FtpResult.h"

namespace {

struct SReplyMapping {
    int nReplyCode;
    HRESULT hr;
};

// Several replies may share one result: 332 and 532 both give FTP_E_ACCOUNT_REQUIRED, 451 and 551
// both FTP_E_ACTION_ABORTED, so the reply number cannot be recovered from the HRESULT. The 202 row
// yields a success code, unlike the others.
const SReplyMapping kReplyMap[] = {
    {202, FTP_S_COMMAND_SUPERFLUOUS},
    {332, FTP_E_ACCOUNT_REQUIRED},
    {421, FTP_E_SERVICE_NOT_AVAILABLE},
    {425, FTP_E_DATA_CONNECTION_FAILED},
    {426, FTP_E_TRANSFER_ABORTED},
    {450, FTP_E_FILE_BUSY},
    {451, FTP_E_ACTION_ABORTED},
    {452, FTP_E_INSUFFICIENT_STORAGE},
    {502, FTP_E_NOT_IMPLEMENTED},
    {530, FTP_E_NOT_LOGGED_IN},
    {532, FTP_E_ACCOUNT_REQUIRED},
    {550, FTP_E_FILE_NOT_FOUND},
    {551, FTP_E_ACTION_ABORTED},
    {552, FTP_E_STORAGE_EXCEEDED},
    {553, FTP_E_FILE_NAME_NOT_ALLOWED},
};

// What a result says in words, and whether a reply of the server is what
// produces it: the description of a failure that no cause was noted for
// quotes that reply where it is a refusal.
enum class EResultSource { Local, Reply };

struct SResultName {
    HRESULT hr;
    const char* pszName;
    EResultSource eSource;
    const char* pszText;  // the failure in words, as a description's last resort
};

constexpr EResultSource kLocal = EResultSource::Local;
constexpr EResultSource kReply = EResultSource::Reply;

// The # operator takes the argument as written, before macro expansion, so the name comes out as
// "S_OK" even where S_OK is itself a macro. Passing the code through a second macro would lose
// that. The order of the braces must follow the fields of SResultName.
#define FTP_RESULT_NAME(code, source, text) {code, #code, source, text}
// A code added to FtpResult.h or to kReplyMap needs a row here; without one its name and text are
// null and FtpResultFromReply answers false for it.
const SResultName kResultNames[] = {
    FTP_RESULT_NAME(S_OK, kLocal, ""),
    FTP_RESULT_NAME(S_FALSE, kLocal, ""),
    FTP_RESULT_NAME(E_FAIL, kLocal, "the operation failed"),
    FTP_RESULT_NAME(E_POINTER, kLocal, "an out-parameter is a null pointer"),
    FTP_RESULT_NAME(E_INVALIDARG, kLocal, "an argument is not valid"),
    FTP_RESULT_NAME(E_OUTOFMEMORY, kLocal, "out of memory"),
    FTP_RESULT_NAME(E_UNEXPECTED, kLocal, "an unexpected failure"),
    FTP_RESULT_NAME(E_NOTIMPL, kLocal, "not implemented"),
    FTP_RESULT_NAME(FTP_S_PASSWORD_REQUIRED, kReply, ""),
    FTP_RESULT_NAME(FTP_S_COMMAND_SUPERFLUOUS, kReply, ""),
    FTP_RESULT_NAME(FTP_E_NOT_CONNECTED, kLocal, "not connected (call Connect first)"),
    FTP_RESULT_NAME(FTP_E_CONNECTION_LOST, kLocal, "the connection to the server was lost"),
    FTP_RESULT_NAME(FTP_E_LOCAL_CREATE_FAILED, kLocal, "the local file cannot be created"),
    FTP_RESULT_NAME(FTP_E_LOCAL_WRITE_FAILED, kLocal, "the local file cannot be written"),
    FTP_RESULT_NAME(FTP_E_SOCKET_FAILED, kLocal, "the system gave no socket"),
    FTP_RESULT_NAME(FTP_E_CONNECTION_REFUSED, kLocal, "the server refused the connection"),
    FTP_RESULT_NAME(FTP_E_CONNECT_TIMEOUT, kLocal, "the server did not answer the connection in time"),
    FTP_RESULT_NAME(FTP_E_HOST_NOT_FOUND, kLocal, "the host is not found"),
    FTP_RESULT_NAME(FTP_E_TRANSFER_ABORTED, kReply, "the transfer was aborted"),
    FTP_RESULT_NAME(FTP_E_ACCOUNT_REQUIRED, kReply, "the server asks for an account"),
    FTP_RESULT_NAME(FTP_E_SERVICE_NOT_AVAILABLE, kReply, "the server's service is not available"),
    FTP_RESULT_NAME(FTP_E_DATA_CONNECTION_FAILED, kReply, "the server cannot open the data connection"),
    FTP_RESULT_NAME(FTP_E_FILE_BUSY, kReply, "the file is busy on the server"),
    FTP_RESULT_NAME(FTP_E_ACTION_ABORTED, kReply, "the server aborted the action"),
    FTP_RESULT_NAME(FTP_E_INSUFFICIENT_STORAGE, kReply, "the server has not enough storage"),
    FTP_RESULT_NAME(FTP_E_UNEXPECTED_REPLY, kReply, "the server's reply was not one expected"),
    FTP_RESULT_NAME(FTP_E_NOT_IMPLEMENTED, kReply, "the server does not implement the command"),
    FTP_RESULT_NAME(FTP_E_NOT_LOGGED_IN, kReply, "not logged in"),
    FTP_RESULT_NAME(FTP_E_STORAGE_EXCEEDED, kReply, "the storage allowed on the server is used up"),
    FTP_RESULT_NAME(FTP_E_FILE_NAME_NOT_ALLOWED, kReply, "the server does not allow the file name"),
    FTP_RESULT_NAME(FTP_E_ALREADY_CONNECTED, kLocal, "already connected (call Disconnect first)"),
    FTP_RESULT_NAME(FTP_E_TLS_REFUSED, kReply, "the server refused TLS"),
    FTP_RESULT_NAME(FTP_E_TLS_FAILED, kLocal, "the TLS handshake failed"),
    FTP_RESULT_NAME(FTP_E_CERTIFICATE_NOT_TRUSTED, kLocal, "the server's certificate is not trusted"),
    FTP_RESULT_NAME(FTP_E_BUSY, kLocal, "refused while an event of this object is being handled"),
    FTP_RESULT_NAME(FTP_E_RESUME_REFUSED, kReply, "the transfer cannot be resumed"),
    FTP_RESULT_NAME(FTP_E_NOT_SUPPORTED, kReply, "the server offers no way to do this"),
    FTP_RESULT_NAME(FTP_E_TRANSFER_INCOMPLETE, kLocal, "the transfer is incomplete"),
    FTP_RESULT_NAME(FTP_E_VERIFY_FAILED, kLocal, "the checksums of the two copies differ"),
    FTP_RESULT_NAME(FTP_E_SYNC_INCOMPLETE, kLocal, "the folder run did not do all it planned"),
    FTP_RESULT_NAME(FTP_E_PROXY_FAILED, kLocal, "the proxy did not make the connection"),
    FTP_RESULT_NAME(FTP_E_LOCAL_OPEN_FAILED, kLocal, "the local file cannot be opened"),
    FTP_RESULT_NAME(FTP_E_FILE_NOT_FOUND, kReply, "the server has no such file"),
    FTP_RESULT_NAME(FTP_E_DIRECTORY_NOT_CREATED, kReply, "the directory was not created"),
    FTP_RESULT_NAME(FTP_E_DISK_FULL, kLocal, "the local disk is full"),
};
#undef FTP_RESULT_NAME

}  // namespace

// The result is not necessarily a failure: 202 maps to FTP_S_COMMAND_SUPERFLUOUS, which passes a
// SUCCEEDED test.
HRESULT CFtpAPI::MapReplyCode(int nReplyCode)
{
    for (const SReplyMapping& m : kReplyMap)
        if (m.nReplyCode == nReplyCode)
            return m.hr;
    // Any number without a row ends here, whatever its class: 500 gives this failure, and so does
    // a positive reply such as 226.
    return FTP_E_UNEXPECTED_REPLY;
}

namespace {

// The pointer leads into the static table, so it stays valid for the whole run and is not to be
// freed. The first row with the code wins, so a second row for the same code would never be found.
const SResultName* FindResult(HRESULT hr)
{
    for (const SResultName& n : kResultNames)
        if (n.hr == hr)
            return &n;
    return nullptr;
}

}  // namespace

const char* FtpResultName(HRESULT hr)
{
    const SResultName* p = FindResult(hr);
    // The name is a string literal, which the caller may keep but must not free.
    return p ? p->pszName : nullptr;
}

const char* FtpResultText(HRESULT hr)
{
    const SResultName* p = FindResult(hr);
    return p ? p->pszText : nullptr;
}

bool FtpResultFromReply(HRESULT hr)
{
    const SResultName* p = FindResult(hr);
    // The null test comes first, so an unknown code counts as not from a reply.
    // FTP_E_FILE_NOT_FOUND gives true, FTP_E_DISK_FULL false.
    return p && p->eSource == EResultSource::Reply;
}
