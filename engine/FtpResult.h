// The result codes of the FTP engine, shared by the engine and the COM layer.
// Failures carry facility 4 with severity and bit 30 set (0xC004xxxx);
// successes with information carry facility 4 alone (0x0004xxxx).
#pragma once

#include "platform/PlatformTypes.h"

namespace ftpresult_detail {
constexpr HRESULT Code(std::uint32_t nValue) { return static_cast<HRESULT>(static_cast<std::int32_t>(nValue)); }
}  // namespace ftpresult_detail

constexpr HRESULT FTP_S_PASSWORD_REQUIRED = ftpresult_detail::Code(0x00040523);
constexpr HRESULT FTP_S_COMMAND_SUPERFLUOUS = ftpresult_detail::Code(0x00040525);
constexpr HRESULT FTP_E_NOT_CONNECTED = ftpresult_detail::Code(0xC0040401);
constexpr HRESULT FTP_E_CONNECTION_LOST = ftpresult_detail::Code(0xC0040402);
constexpr HRESULT FTP_E_LOCAL_CREATE_FAILED = ftpresult_detail::Code(0xC0040509);
constexpr HRESULT FTP_E_LOCAL_WRITE_FAILED = ftpresult_detail::Code(0xC004050B);
constexpr HRESULT FTP_E_SOCKET_FAILED = ftpresult_detail::Code(0xC0040516);
constexpr HRESULT FTP_E_CONNECTION_REFUSED = ftpresult_detail::Code(0xC0040517);
constexpr HRESULT FTP_E_CONNECT_TIMEOUT = ftpresult_detail::Code(0xC0040518);
constexpr HRESULT FTP_E_HOST_NOT_FOUND = ftpresult_detail::Code(0xC0040519);
constexpr HRESULT FTP_E_TRANSFER_ABORTED = ftpresult_detail::Code(0xC0040524);
constexpr HRESULT FTP_E_ACCOUNT_REQUIRED = ftpresult_detail::Code(0xC0040526);
constexpr HRESULT FTP_E_SERVICE_NOT_AVAILABLE = ftpresult_detail::Code(0xC0040527);
constexpr HRESULT FTP_E_DATA_CONNECTION_FAILED = ftpresult_detail::Code(0xC0040528);
constexpr HRESULT FTP_E_FILE_BUSY = ftpresult_detail::Code(0xC0040529);
constexpr HRESULT FTP_E_ACTION_ABORTED = ftpresult_detail::Code(0xC0040530);
constexpr HRESULT FTP_E_INSUFFICIENT_STORAGE = ftpresult_detail::Code(0xC0040531);
constexpr HRESULT FTP_E_UNEXPECTED_REPLY = ftpresult_detail::Code(0xC0040532);
constexpr HRESULT FTP_E_NOT_IMPLEMENTED = ftpresult_detail::Code(0xC0040533);
constexpr HRESULT FTP_E_NOT_LOGGED_IN = ftpresult_detail::Code(0xC0040534);
constexpr HRESULT FTP_E_STORAGE_EXCEEDED = ftpresult_detail::Code(0xC0040535);
constexpr HRESULT FTP_E_FILE_NAME_NOT_ALLOWED = ftpresult_detail::Code(0xC0040536);
constexpr HRESULT FTP_E_ALREADY_CONNECTED = ftpresult_detail::Code(0xC0040537);
constexpr HRESULT FTP_E_TLS_REFUSED = ftpresult_detail::Code(0xC0040540);
constexpr HRESULT FTP_E_TLS_FAILED = ftpresult_detail::Code(0xC0040541);
constexpr HRESULT FTP_E_CERTIFICATE_NOT_TRUSTED = ftpresult_detail::Code(0xC0040542);
constexpr HRESULT FTP_E_BUSY = ftpresult_detail::Code(0xC0040543);
constexpr HRESULT FTP_E_RESUME_REFUSED = ftpresult_detail::Code(0xC0040544);
constexpr HRESULT FTP_E_NOT_SUPPORTED = ftpresult_detail::Code(0xC0040545);
constexpr HRESULT FTP_E_TRANSFER_INCOMPLETE = ftpresult_detail::Code(0xC0040546);
constexpr HRESULT FTP_E_VERIFY_FAILED = ftpresult_detail::Code(0xC0040547);
constexpr HRESULT FTP_E_SYNC_INCOMPLETE = ftpresult_detail::Code(0xC0040548);
constexpr HRESULT FTP_E_PROXY_FAILED = ftpresult_detail::Code(0xC0040549);
constexpr HRESULT FTP_E_LOCAL_OPEN_FAILED = ftpresult_detail::Code(0xC0040602);
constexpr HRESULT FTP_E_FILE_NOT_FOUND = ftpresult_detail::Code(0xC0040603);
constexpr HRESULT FTP_E_DIRECTORY_NOT_CREATED = ftpresult_detail::Code(0xC0040605);
constexpr HRESULT FTP_E_DISK_FULL = ftpresult_detail::Code(0xC0040608);

// The symbolic name of a result code ("FTP_E_FILE_NOT_FOUND", "S_OK", ...),
// or null for a code that is not the engine's or a standard one it knows.
const char* FtpResultName(HRESULT hr);
// The same code in words ("the server has no such file"), for a failure's
// description where nothing more is known; null as FtpResultName.
const char* FtpResultText(HRESULT hr);
// True for a code that a reply of the server produces (a refusal mapped
// from its reply code, or a reply the operation did not expect).
bool FtpResultFromReply(HRESULT hr);
