// Placeholders for the operations still being written; replaced file by file.
#include "FtpAPI.h"

HRESULT CFtpAPI::PutFile(const char*, const char*, int* pnRes) { *pnRes = 0; return E_FAIL; }
HRESULT CFtpAPI::RetrieveFile(const char*, const char*, int* pnRes, bool) { *pnRes = 0; return E_FAIL; }
HRESULT CFtpAPI::GetFile(const char* r, const char* l, int* pnRes) { return RetrieveFile(r, l, pnRes, true); }
HRESULT CFtpAPI::GetFileSimple(const char* r, const char* l, int* pnRes) { return RetrieveFile(r, l, pnRes, false); }
HRESULT CFtpAPI::GetTransferStatus(std::uint32_t* a, std::uint32_t* b) { if (!a || !b) return E_POINTER; *a = m_dwPercent; *b = m_dwBytesTransferred; return S_OK; }
HRESULT CFtpAPI::Abort(int*) { m_hAbortEvent.Set(); return S_OK; }
