#include "Results.h"

#include <cstdint>
#include <cstdio>

namespace {

// What a failure is, for what ftpcli shows under it.
enum class EKind {
    Other,    // no more to show
    Refusal,  // taken from a refusing reply (4xx, 5xx): the reply says why
    Unexpected,  // taken from a reply of any code the call did not expect
    Local,    // a local file could not be used: the system says why
};

struct SName {
    std::uint32_t dwValue;
    const char* pszName;
    EKind eKind;
};

// Every code the component returns, and the few the COM run time returns
// when it cannot make the object.
const SName kResultNames[] = {
    {0x00000000, "S_OK", EKind::Other},
    {0x00000001, "S_FALSE", EKind::Other},
    {0x80004001, "E_NOTIMPL", EKind::Other},
    {0x80004002, "E_NOINTERFACE", EKind::Other},
    {0x80004003, "E_POINTER", EKind::Other},
    {0x80004005, "E_FAIL", EKind::Other},
    {0x8000FFFF, "E_UNEXPECTED", EKind::Other},
    {0x80070057, "E_INVALIDARG", EKind::Refusal},  // GetFileSize: the name's test refused
    {0x8007000E, "E_OUTOFMEMORY", EKind::Other},
    {0x80040111, "CLASS_E_CLASSNOTAVAILABLE", EKind::Other},
    {0x80040154, "REGDB_E_CLASSNOTREG", EKind::Other},
    {0x800401F0, "CO_E_NOTINITIALIZED", EKind::Other},
    {0x800401F3, "CO_E_CLASSSTRING", EKind::Other},
    {0x00040523, "FTP_S_PASSWORD_REQUIRED", EKind::Other},
    {0x00040525, "FTP_S_COMMAND_SUPERFLUOUS", EKind::Other},
    {0xC0040401, "FTP_E_NOT_CONNECTED", EKind::Other},
    {0xC0040402, "FTP_E_CONNECTION_LOST", EKind::Other},
    {0xC0040509, "FTP_E_LOCAL_CREATE_FAILED", EKind::Local},
    {0xC004050B, "FTP_E_LOCAL_WRITE_FAILED", EKind::Local},
    {0xC0040516, "FTP_E_SOCKET_FAILED", EKind::Other},
    {0xC0040517, "FTP_E_CONNECTION_REFUSED", EKind::Other},
    {0xC0040518, "FTP_E_CONNECT_TIMEOUT", EKind::Other},
    {0xC0040519, "FTP_E_HOST_NOT_FOUND", EKind::Other},
    {0xC0040524, "FTP_E_TRANSFER_ABORTED", EKind::Refusal},
    {0xC0040526, "FTP_E_ACCOUNT_REQUIRED", EKind::Refusal},
    {0xC0040527, "FTP_E_SERVICE_NOT_AVAILABLE", EKind::Refusal},
    {0xC0040528, "FTP_E_DATA_CONNECTION_FAILED", EKind::Refusal},
    {0xC0040529, "FTP_E_FILE_BUSY", EKind::Refusal},
    {0xC0040530, "FTP_E_ACTION_ABORTED", EKind::Refusal},
    {0xC0040531, "FTP_E_INSUFFICIENT_STORAGE", EKind::Refusal},
    {0xC0040532, "FTP_E_UNEXPECTED_REPLY", EKind::Unexpected},
    {0xC0040533, "FTP_E_NOT_IMPLEMENTED", EKind::Refusal},
    {0xC0040534, "FTP_E_NOT_LOGGED_IN", EKind::Refusal},
    {0xC0040535, "FTP_E_STORAGE_EXCEEDED", EKind::Refusal},
    {0xC0040536, "FTP_E_FILE_NAME_NOT_ALLOWED", EKind::Refusal},
    {0xC0040537, "FTP_E_ALREADY_CONNECTED", EKind::Other},
    {0xC0040540, "FTP_E_TLS_REFUSED", EKind::Refusal},
    {0xC0040541, "FTP_E_TLS_FAILED", EKind::Other},
    {0xC0040542, "FTP_E_CERTIFICATE_NOT_TRUSTED", EKind::Other},
    {0xC0040543, "FTP_E_BUSY", EKind::Other},
    {0xC0040544, "FTP_E_RESUME_REFUSED", EKind::Refusal},
    {0xC0040545, "FTP_E_NOT_SUPPORTED", EKind::Refusal},
    {0xC0040546, "FTP_E_TRANSFER_INCOMPLETE", EKind::Other},
    {0xC0040547, "FTP_E_VERIFY_FAILED", EKind::Other},
    {0xC0040548, "FTP_E_SYNC_INCOMPLETE", EKind::Other},
    {0xC0040549, "FTP_E_PROXY_FAILED", EKind::Other},
    {0xC0040602, "FTP_E_LOCAL_OPEN_FAILED", EKind::Local},
    {0xC0040603, "FTP_E_FILE_NOT_FOUND", EKind::Refusal},
    {0xC0040605, "FTP_E_DIRECTORY_NOT_CREATED", EKind::Refusal},
    {0xC0040608, "FTP_E_DISK_FULL", EKind::Local},
};

// Written to pnRes with E_INVALIDARG when a string argument is empty.
const char* const kArgumentCheckNames[] = {
    "FTP_ARG_EMPTY_PATH",         // -400000
    "FTP_ARG_EMPTY_HOST",         // -400001
    "FTP_ARG_EMPTY_LOCAL_NAME",   // -400002
    "FTP_ARG_EMPTY_REMOTE_NAME",  // -400003
    "FTP_ARG_EMPTY_ARGUMENT",     // -400004
};
constexpr int kFirstArgumentCheck = -400000;


std::string Hex(HRESULT hr)
{
    char szHex[16];
    std::snprintf(szHex, sizeof szHex, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
    return szHex;
}

const SName* Find(HRESULT hr)
{
    for (const SName& name : kResultNames)
        if (name.dwValue == static_cast<std::uint32_t>(hr))
            return &name;
    return nullptr;
}

}  // namespace

const char* ResultName(HRESULT hr)
{
    const SName* pName = Find(hr);
    return pName ? pName->pszName : nullptr;
}

const char* ArgumentCheckName(int nRes)
{
    const int nIndex = kFirstArgumentCheck - nRes;
    const int nCount = static_cast<int>(sizeof kArgumentCheckNames / sizeof kArgumentCheckNames[0]);
    return nIndex >= 0 && nIndex < nCount ? kArgumentCheckNames[nIndex] : nullptr;
}

std::string DescribeResult(HRESULT hr)
{
    const char* pszName = ResultName(hr);
    if (!pszName)
        return Hex(hr);
    if (hr == S_OK)
        return pszName;
    return std::string(pszName) + " (" + Hex(hr) + ")";
}

std::string DescribeReplyCode(int nRes)
{
    const char* pszName = ArgumentCheckName(nRes);
    return pszName ? std::to_string(nRes) + " (" + pszName + ")" : std::to_string(nRes);
}

bool IsServerRefusal(HRESULT hr, int nReplyCode)
{
    const SName* pName = Find(hr);
    if (pName && pName->eKind == EKind::Unexpected)
        return true;
    return pName && pName->eKind == EKind::Refusal && nReplyCode >= 400 && nReplyCode <= 599;
}

int ReplyCodeOf(const std::string& strReply)
{
    int nCode = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (i >= strReply.size() || strReply[i] < '0' || strReply[i] > '9')
            return 0;
        nCode = nCode * 10 + (strReply[i] - '0');
    }
    return nCode;
}

bool IsLocalFailure(HRESULT hr)
{
    const SName* pName = Find(hr);
    return pName && pName->eKind == EKind::Local;
}
