// What the component reports, in words: the names of its result codes and
// of the argument-check codes it writes to pnRes. A host has only the DLL and
// the published values (docs/hosts.md lists them with their meanings), so
// ftpcli keeps its own table of them.
#pragma once

#include <string>

// The codes by name (FTP_E_TRANSFER_ABORTED, ...) come with the interfaces,
// from the type library's enum FtpResultCode.
#include "FtpClientInterfaces.h"

// The symbolic name of a result code ("S_OK", "FTP_E_FILE_NOT_FOUND", ...),
// or null for a value the table does not hold.
const char* ResultName(HRESULT hr);

// The name of an argument-check code ("FTP_ARG_EMPTY_PATH", ...), or null
// when nRes is none (for example an FTP reply code).
const char* ArgumentCheckName(int nRes);

// "S_OK", "FTP_E_FILE_NOT_FOUND (0xC0040603)" or, for a value without a
// name, "0x80070005".
std::string DescribeResult(HRESULT hr);

// "226", or "-400003 (FTP_ARG_EMPTY_REMOTE_NAME)".
std::string DescribeReplyCode(int nRes);

// Whether a failed call was the server's refusal, so that its last reply
// (whose code is nReplyCode, 0 for one without digits) says why: a result
// the component maps from a refusing reply, and that reply a refusal (4xx
// or 5xx; any reply for FTP_E_UNEXPECTED_REPLY). A local failure, a refused
// certificate, a time-out or a lost connection is not, whatever was read last.
bool IsServerRefusal(HRESULT hr, int nReplyCode);

// The code of a reply's text ("550 No such file" gives 550), or 0.
int ReplyCodeOf(const std::string& strReply);

// Whether the failure is one of a local file (FTP_E_LOCAL_*, FTP_E_DISK_FULL).
bool IsLocalFailure(HRESULT hr);
