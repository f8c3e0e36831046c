/*
 * Gives the engine tests a connected client, loopback sockets, a scratch folder and repeatable
 * bytes. The port helpers build on one another: ClosedPort binds through HoldPort, which takes its
 * address from LoopbackAddress, and PortOf reads back the port the system chose. Failed calls in
 * the client and address helpers are reported as gtest expectations, so the test carries on after
 * them.
 */
#include "EngineTestUtil.h"

#include <gtest/gtest.h>

SClient::SClient(CFakeFtpServer& srv, bool bPassive)
{
    int nRes = 0;
    ftp.SetDataTransferMode(bPassive ? 1 : 0);
    EXPECT_EQ(ftp.Connect(srv.Address().c_str(), &nRes), S_OK);
}

std::pair<std::uint32_t, std::uint32_t> SClient::Status()
{
    // Starting at 99 keeps a figure that the call left unwritten from passing for a real 0.
    std::uint32_t dwPercent = 99, dwBytes = 99;
    EXPECT_EQ(ftp.GetTransferStatus(&dwPercent, &dwBytes), S_OK);
    return {dwPercent, dwBytes};
}

plat::SSockAddr LoopbackAddress(const char* pszAddress, std::uint16_t nPort)
{
    plat::SSockAddr addr;
    EXPECT_TRUE(plat::ParseNumericAddress(pszAddress, nPort, &addr)) << pszAddress;
    return addr;
}

std::uint16_t ClosedPort(const char* pszAddress)
{
    plat::CSocket s;
    HoldPort(&s, pszAddress);
    return PortOf(s);  // closing the unlistened socket leaves the port refusing connections
}

bool HoldPort(plat::CSocket* psock, const char* pszAddress, std::uint16_t nPort)
{
    const plat::SSockAddr addr = LoopbackAddress(pszAddress, nPort);
    psock->Reset(plat::SockCreateTcp(addr.eFamily));
    if (psock->IsValid() && plat::SockBind(psock->Get(), addr))
        return true;
    psock->Close();
    return false;
}

std::uint16_t PortOf(const plat::CSocket& sock)
{
    plat::SSockAddr bound;
    return plat::SockGetLocalAddress(sock.Get(), &bound) ? bound.nPort : 0;
}

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

CTempDir::CTempDir()
{
    unsigned char ab[8];
    plat::FillRandom(ab, sizeof ab);
    std::string strName = "ftptest-";
    for (unsigned char b : ab) {
        strName += "0123456789abcdef"[b >> 4];
        strName += "0123456789abcdef"[b & 15];
    }
    std::filesystem::path path = std::filesystem::temp_directory_path() / strName;
    std::filesystem::create_directories(path);
    m_strPath = path.generic_string();
}

CTempDir::~CTempDir()
{
    // With an error_code, a failed removal is reported in ec instead of thrown, which in a
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(m_strPath, ec);
}

std::vector<std::string> CTempDir::Files() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_strPath))
        names.push_back(entry.path().filename().generic_string());
    // The directory iterator gives no fixed order, so tests could not compare the list unsorted.
    std::sort(names.begin(), names.end());
    return names;
}

std::string PatternBytes(std::size_t nSize, unsigned nSeed)
{
    std::string str(nSize, '\0');
    // The state must not start at 0, because the shifts and XORs below would then yield only
    // zeros.
    std::uint32_t x = 2463534242u ^ nSeed;
    for (std::size_t i = 0; i < nSize; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        str[i] = static_cast<char>(x);
    }
    return str;
}

bool LongRuns()
{
    const char* psz = std::getenv("FTP_TEST_LONG");
    return psz && *psz && std::string(psz) != "0";
}

