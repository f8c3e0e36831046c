#include "RealServerTest.h"

#include <filesystem>
#include <fstream>
#include <sstream>

void RealServerTest::SetUp()
{
    if (!FindRealServer(ServerName(), &m_server))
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
    return std::get<0>(info.param) + (std::get<1>(info.param) ? "_passive" : "_active");
}

std::string ReadLocalFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteLocalFile(const std::string& strPath, const std::string& strBytes)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
}

bool LocalPathExists(const std::string& strPath)
{
    std::error_code ec;
    return std::filesystem::exists(strPath, ec);
}
