#include "RealServers.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/Tls.h"

namespace {

// servers.env as KEY=VALUE pairs. FTPTEST_SERVERS names it; under Wine the
// build passes the path with its drive ("Z:/..."), which the Unix paths
// inside the file need as well.
std::map<std::string, std::string> ReadServerFile()
{
    std::map<std::string, std::string> values;
    const char* pszFile = std::getenv("FTPTEST_SERVERS");
    if (!pszFile)
        return values;
    std::ifstream in(pszFile);
    std::string strLine;
    while (std::getline(in, strLine)) {
        std::size_t n = strLine.find('=');
        if (n != std::string::npos)
            values[strLine.substr(0, n)] = strLine.substr(n + 1);
    }
    return values;
}

std::string LocalPath(const std::string& strUnixPath)
{
    const char* pszFile = std::getenv("FTPTEST_SERVERS");
    std::string strFile = pszFile ? pszFile : "";
    return strFile.substr(0, strFile.find('/')) + strUnixPath;
}

}  // namespace

bool FindRealServer(const std::string& strName, SRealServer* pServer)
{
    static const std::map<std::string, std::string> values = ReadServerFile();
    std::string strKey;
    for (char c : strName)
        strKey += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    strKey += '_';
    auto get = [&](const char* pszField) {
        auto it = values.find(strKey + pszField);
        return it == values.end() ? std::string() : it->second;
    };
    if (get("ADDRESS").empty())
        return false;
    pServer->strName = strName;
    pServer->strAddress = get("URL").empty() ? get("ADDRESS") : get("URL");
    pServer->strHostPort = get("ADDRESS");
    pServer->strUser = get("USER");
    pServer->strPassword = get("PASSWORD");
    pServer->strRoot = LocalPath(get("ROOT"));
    pServer->strAnonRoot = LocalPath(get("ANON_ROOT"));
    return true;
}

std::vector<std::string> RealServerNames()
{
    std::vector<std::string> names = {"pyftpdlib", "vsftpd", "pureftpd"};
    // The same tests over TLS, where this build has it.
    if (plat::TlsAvailable())
        names.insert(names.end(), {VsftpdTlsName(false), VsftpdTlsName(true), "pyftpdlib-tls", "pureftpd-tls"});
    return names;
}

std::vector<std::string> ListingServerNames()
{
    std::vector<std::string> names = RealServerNames();
    names.push_back("proftpd");
    return names;
}

bool OptionalRealServer(const std::string& strName) { return strName == "proftpd"; }

std::string VsftpdTlsName(bool bImplicit)
{
    // Wine's Schannel resumes no TLS session, which vsftpd insists on by default.
    std::string strName = bImplicit ? "vsftpd-tls-implicit" : "vsftpd-tls";
#ifdef FTPTEST_UNDER_WINE
    strName += "-noreuse";
#endif
    return strName;
}

std::string ServerTestName(const std::string& strServer)
{
    std::string str = strServer;
    for (char& c : str)
        if (c == '-')
            c = '_';
    return str;
}

std::string RealServerValue(const std::string& strKey)
{
    static const std::map<std::string, std::string> values = ReadServerFile();
    auto it = values.find(strKey);
    return it == values.end() ? std::string() : it->second;
}

std::string TestCaFile()
{
    const std::string strCa = RealServerValue("TLS_CA");
    return strCa.empty() ? strCa : LocalPath(strCa);
}

std::vector<std::string> RealIpv6ServerNames() { return {"pyftpdlib6", "vsftpd6"}; }
