// The real FTP servers started for the test run (tests/servers/realservers.py).
#pragma once

#include <string>
#include <vector>

struct SRealServer {
    std::string strName;      // "pyftpdlib", "vsftpd", "pureftpd", "proftpd"; "pyftpdlib6" or "vsftpd6" on ::1; "...-tls..."
    std::string strAddress;   // what Connect takes: "127.0.0.1:PORT", "[::1]:PORT", or a URL for a TLS server
    std::string strHostPort;  // "127.0.0.1:PORT" whatever the server speaks
    std::string strUser;
    std::string strPassword;
    std::string strRoot;      // the user's root folder, as this process names it
    std::string strAnonRoot;  // the anonymous root, as this process names it
};

// The server of that name, or false when the run started none.
bool FindRealServer(const std::string& strName, SRealServer* pServer);

// The names of the servers every real-server suite runs against, for
// parameterised tests: the three plain ones (pyftpdlib, vsftpd, Pure-FTPd),
// and where this build has TLS, the TLS servers (vsftpd explicit and
// implicit, pyftpdlib and Pure-FTPd explicit).
std::vector<std::string> RealServerNames();
// The servers whose listings the listing suites read: RealServerNames(),
// and ProFTPD, which the run leaves out where it is not unpacked (its tests
// then skip: see OptionalRealServer).
std::vector<std::string> ListingServerNames();
// A server the run may leave out: ProFTPD.
bool OptionalRealServer(const std::string& strName);
// The vsftpd with TLS required, explicit or implicit; one that does not
// insist on session reuse where the TLS client cannot resume (under Wine).
std::string VsftpdTlsName(bool bImplicit);
// A server name as part of a test's name.
std::string ServerTestName(const std::string& strServer);
// Any value of servers.env, or empty.
std::string RealServerValue(const std::string& strKey);
// The test CA's certificate file, as this process names it (empty without one).
std::string TestCaFile();
// The same two servers on ::1.
std::vector<std::string> RealIpv6ServerNames();
