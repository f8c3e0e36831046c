// The TLS client natively. For now no backend: every handshake fails, and
// TlsAvailable says so, so that TLS host strings are refused cleanly.
#include "Tls.h"

namespace plat {

struct CTlsClient::SImpl {};

bool TlsAvailable() { return false; }

CTlsClient::CTlsClient() = default;
CTlsClient::~CTlsClient() = default;

ETlsError CTlsClient::Handshake(FTPSOCKET, const char*, const std::uint8_t*, const CTlsClient*, int)
{
    return ETlsError::Failed;
}

int CTlsClient::Send(const void*, int, int) { return -1; }
int CTlsClient::Recv(void*, int, int) { return -1; }
bool CTlsClient::HasBufferedData() const { return false; }
bool CTlsClient::Shutdown(int) { return false; }
ETlsError CTlsClient::LastError() const { return ETlsError::Failed; }

bool CTlsClient::PeerCertificate(std::uint8_t (&)[kTlsPinSize], std::string&) const { return false; }

}  // namespace plat
