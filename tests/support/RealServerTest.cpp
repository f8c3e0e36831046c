#include "RealServerTest.h"

#include "EngineTestUtil.h"

#include <filesystem>
#include <fstream>
#include <sstream>

void RealServerTest::SetUp()
{
    if (FindRealServer(ServerName(), &m_server))
        return;
    if (OptionalRealServer(ServerName()))
        GTEST_SKIP() << ServerName() << " is not unpacked (tools/setup)";
    FAIL() << "the test run started no " << ServerName();
}

std::string RealServerTest::UniqueName(const std::string& strStem) const
{
    const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string strName = strStem + "-" + pInfo->test_suite_name() + "-" + pInfo->name();
    for (char& c : strName)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
            c = '_';
    return strName;
}

std::string RealServerParamName(const ::testing::TestParamInfo<std::tuple<std::string, bool>>& info)
{
    return ServerTestName(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_passive" : "_active");
}

std::string ReadLocalFile(const std::string& strPath)
{
    std::ifstream in(std::filesystem::u8path(strPath), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteLocalFile(const std::string& strPath, const std::string& strBytes)
{
    std::ofstream out(std::filesystem::u8path(strPath), std::ios::binary | std::ios::trunc);
    out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
}

bool LocalPathExists(const std::string& strPath)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::u8path(strPath), ec);
}

void WritePatternFile(const std::string& strPath, std::uint64_t nSize, unsigned nSeed)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    const std::size_t nPiece = 1 << 20;
    for (std::uint64_t n = 0; n < nSize; n += nPiece) {
        std::size_t nNow = nSize - n < nPiece ? static_cast<std::size_t>(nSize - n) : nPiece;
        std::string str = PatternBytes(nNow, nSeed + static_cast<unsigned>(n / nPiece));
        out.write(str.data(), static_cast<std::streamsize>(str.size()));
    }
}

std::pair<std::uint64_t, std::uint64_t> FileDigest(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::uint64_t h = 14695981039346656037ull, nSize = 0;
    std::string buffer(1 << 20, '\0');
    while (in) {
        in.read(&buffer[0], static_cast<std::streamsize>(buffer.size()));
        std::streamsize n = in.gcount();
        for (std::streamsize i = 0; i < n; ++i)
            h = (h ^ static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)])) * 1099511628211ull;
        nSize += static_cast<std::uint64_t>(n);
    }
    return {h, nSize};
}
