// Soak: one connected object doing thousands of mixed operations and hundreds
// of transfers in one session, with its descriptors and memory flat from
// start to end. The test run also runs it under valgrind.
#include <cstdlib>

#include "ComTestUtil.h"
#include "EngineTestUtil.h"
#include "RealServerTest.h"

namespace {

class Soak : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!FindRealServer("vsftpd", &m_server))
            FAIL() << "the test run started no vsftpd";
        m_client = NewClient();
        int nRes = 0;
        ASSERT_EQ(m_client->Connect(MakeBstr(m_server.strAddress).Get(), &nRes), S_OK);
        ASSERT_EQ(m_client->Login(MakeBstr(m_server.strUser).Get(), MakeBstr(m_server.strPassword).Get(), &nRes), S_OK);
    }
    void TearDown() override
    {
        if (m_client)
            m_client->Disconnect();
    }

    // One round of every kind of operation; two transfers every fifth round.
    void Round(int nRound, const std::string& strDir, const std::string& strLocal)
    {
        int nRes = 0;
        auto ok = [&](HRESULT hr, const char* pszWhat) {
            EXPECT_EQ(hr, S_OK) << pszWhat << " in round " << nRound << ", pnRes " << nRes;
            ++m_nOperations;
        };
        ok(m_client->SetDataTransferMode(nRound % 2), "SetDataTransferMode");
        ok(m_client->NoOperation(&nRes), "NoOperation");
        BSTR bstr = nullptr;
        ok(m_client->GetWorkingDirectory(&bstr, &nRes), "GetWorkingDirectory");
        SysFreeString(bstr);
        ok(m_client->SetWorkingDirectory(MakeBstr("known").Get(), &nRes), "SetWorkingDirectory");
        ok(m_client->SetWorkingDirectory(MakeBstr("/").Get(), &nRes), "SetWorkingDirectory");
        ok(m_client->IfFileExist(MakeBstr("known/alpha.txt").Get(), &nRes), "IfFileExist");
        unsigned dwSize = 0;
        ok(m_client->GetFileSize(MakeBstr("known/alpha.txt").Get(), &dwSize, &nRes), "GetFileSize");
        bstr = nullptr;
        ok(m_client->GetFileList(MakeBstr("known").Get(), &bstr, &nRes), "GetFileList");
        SysFreeString(bstr);
        FtpFileAttributes a{};
        int nStatus = 0;
        HRESULT hr = m_client->FFirstFile(MakeBstr("known").Get(), &a, &nStatus);
        while (hr == S_OK && nStatus == 0) {
            SysFreeString(a.bstrFileName);
            a.bstrFileName = nullptr;
            hr = m_client->FNextFile(&a, &nStatus);
        }
        ok(hr, "FFirstFile/FNextFile");
        const std::string strSub = strDir + "/d" + std::to_string(nRound);
        ok(m_client->CreateDirectory(MakeBstr(strSub).Get(), &nRes), "CreateDirectory");
        ok(m_client->RenameFile(MakeBstr(strSub).Get(), MakeBstr(strSub + "r").Get(), &nRes), "RenameFile");
        ok(m_client->RemoveDirectory(MakeBstr(strSub + "r").Get(), &nRes), "RemoveDirectory");
        if (nRound % 5 == 0) {
            const std::string strRemote = strDir + "/f" + std::to_string(nRound % 3);
            ok(m_client->PutFile(MakeBstr(strLocal).Get(), MakeBstr(strRemote).Get(), &nRes), "PutFile");
            ok(m_client->GetFile(MakeBstr(strRemote).Get(), MakeBstr(strLocal + ".back").Get(), &nRes), "GetFile");
            m_nTransfers += 2;
        }
    }

    SRealServer m_server;
    CRef<IFtpClientEx> m_client;
    int m_nOperations = 0, m_nTransfers = 0;
};

// Sanitizers hold freed memory back for a while: there the leak checker
// stands in for the memory figure.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

TEST_F(Soak, OneObjectStaysFlat)
{
    const bool bValgrind = std::getenv("FTPTEST_UNDER_VALGRIND") != nullptr;
    const int nRounds = LongRuns() ? 5000 : 500;  // 13 operations a round, two transfers every fifth
    CTempDir local;
    WriteLocalFile(local.Path("data"), PatternBytes(64 * 1024));
    unsigned char ab[4];
    plat::FillRandom(ab, sizeof ab);
    const std::string strDir = "soak-" + std::to_string(ab[0] | ab[1] << 8 | ab[2] << 16 | unsigned(ab[3]) << 24);
    int nRes = 0;
    ASSERT_EQ(m_client->CreateDirectory(MakeBstr(strDir).Get(), &nRes), S_OK);

    const int nWarmUp = nRounds / 10;
    int nDescriptors = 0;
    std::uint64_t nResident = 0;
    for (int i = 0; i < nRounds && !HasFailure(); ++i) {
        if (i == nWarmUp) {
            nDescriptors = OpenDescriptors();
            nResident = ResidentBytes();
        }
        Round(i, strDir, local.Path("data"));
    }
    EXPECT_GE(m_nOperations, 2000);
    EXPECT_GE(m_nTransfers, 200);
    if (nDescriptors >= 0) {
        EXPECT_EQ(OpenDescriptors(), nDescriptors) << "descriptors grew";
    }
    if (!bValgrind && !kUnderSanitizer) {
        EXPECT_LE(ResidentBytes(), nResident + 4 * 1024 * 1024) << "memory grew";
    }
    std::printf("soak: %d operations, %d transfers; descriptors %d, resident %llu KiB\n", m_nOperations,
                m_nTransfers, OpenDescriptors(), static_cast<unsigned long long>(ResidentBytes() / 1024));
}

}  // namespace
