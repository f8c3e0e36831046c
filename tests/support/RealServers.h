// The real FTP servers started for the test run (tests/servers/realservers.py).
#pragma once

#include <string>
#include <vector>

struct SRealServer {
    std::string strName;      // "pyftpdlib" or "vsftpd"; "pyftpdlib6" or "vsftpd6" on ::1
    std::string strAddress;   // "127.0.0.1:PORT", "[::1]:PORT"
    std::string strUser;
    std::string strPassword;
    std::string strRoot;      // the user's root folder, as this process names it
    std::string strAnonRoot;  // the anonymous root, as this process names it
};

// The server of that name, or false when the run started none.
bool FindRealServer(const std::string& strName, SRealServer* pServer);

// The two server names, for parameterised tests.
std::vector<std::string> RealServerNames();
// The same two servers on ::1.
std::vector<std::string> RealIpv6ServerNames();
