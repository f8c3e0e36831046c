// The certificate a TLS server shows, read again when the component has
// refused it: the component's interface tells no host what it refused.
#pragma once

#include <string>

// Connects to the host string once more through ftpcli's own copy of the
// engine and gives the certificate the server showed: its fingerprint
// ("SHA256:AB:CD:...", as a host string's fingerprint option takes it) and
// its subject. False when no certificate came.
bool ReadServerCertificate(const std::string& strHost, std::string* pstrPin, std::string* pstrSubject);
