// Members of IFtpClient2 whose work has not landed yet. Each block belongs to
// the work named above it and goes when that work brings the member's real
// implementation (beside the operations of its topic in FtpClient.cpp);
// until then the member says so with E_NOTIMPL and touches nothing.
#include "FtpClient.h"

// ---- Timeout, LastReplyText and LogFile (the engine's settings and dialogue) -------

STDMETHODIMP CFtpClient::get_Timeout(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CFtpClient::put_Timeout(LONG) { return E_NOTIMPL; }
STDMETHODIMP CFtpClient::get_LastReplyText(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CFtpClient::get_LogFile(BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CFtpClient::put_LogFile(BSTR) { return E_NOTIMPL; }
