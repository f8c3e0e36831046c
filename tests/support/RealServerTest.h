// A test fixture over the real servers, parameterised by server and data mode.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <tuple>

#include "RealServers.h"

class RealServerTest : public ::testing::TestWithParam<std::tuple<std::string, bool>> {
protected:
    void SetUp() override;
    const std::string& ServerName() const { return std::get<0>(GetParam()); }
    bool Passive() const { return std::get<1>(GetParam()); }
    // A folder name unique to this test, server and mode.
    std::string UniqueName(const std::string& strStem) const;
    // The local path of a name under the user's root.
    std::string LocalPath(const std::string& strRemote) const { return m_server.strRoot + "/" + strRemote; }

    SRealServer m_server;
};

std::string RealServerParamName(const ::testing::TestParamInfo<std::tuple<std::string, bool>>& info);

#define FTP_REAL_SERVER_SUITE(Suite)                                                                  \
    INSTANTIATE_TEST_SUITE_P(Servers, Suite,                                                         \
                             ::testing::Combine(::testing::ValuesIn(RealServerNames()), ::testing::Bool()), \
                             RealServerParamName)

// A listing suite: the same servers and ProFTPD.
#define FTP_LISTING_SERVER_SUITE(Suite)                                                               \
    INSTANTIATE_TEST_SUITE_P(Servers, Suite,                                                         \
                             ::testing::Combine(::testing::ValuesIn(ListingServerNames()), ::testing::Bool()), \
                             RealServerParamName)

// The same suite against the servers on ::1: the data commands become EPSV and EPRT.
#define FTP_REAL_IPV6_SERVER_SUITE(Suite)                                                             \
    INSTANTIATE_TEST_SUITE_P(Ipv6Servers, Suite,                                                     \
                             ::testing::Combine(::testing::ValuesIn(RealIpv6ServerNames()), ::testing::Bool()), \
                             RealServerParamName)

// Small file helpers for tests that look at the servers' folders directly.
// Paths are UTF-8 (ASCII paths read the same in every code page), so that
// names beyond the ANSI code page reach the file system whole on Windows too.
std::string ReadLocalFile(const std::string& strPath);
void WriteLocalFile(const std::string& strPath, const std::string& strBytes);
bool LocalPathExists(const std::string& strPath);
// Writes a file of the pattern bytes without holding it in memory.
void WritePatternFile(const std::string& strPath, std::uint64_t nSize, unsigned nSeed = 1);
// A digest of a file's bytes and its size, for comparing large files.
std::pair<std::uint64_t, std::uint64_t> FileDigest(const std::string& strPath);
