// Whole sessions through IFtpClientEx against real servers (pyftpdlib and
// vsftpd), in active and passive mode.
#include "ComTestUtil.h"
#include "EngineTestUtil.h"
#include "RealServerTest.h"

namespace {

class RealClient : public RealServerTest {
protected:
    void SetUp() override
    {
        RealServerTest::SetUp();
        m_client = NewClient();
        ASSERT_TRUE(m_client);
        ASSERT_EQ(m_client->SetDataTransferMode(Passive() ? 1 : 0), S_OK);
        int nRes = 0;
        ASSERT_EQ(m_client->Connect(Bstr(m_server.strAddress), &nRes), S_OK);
        ASSERT_EQ(nRes, 220);
        ASSERT_EQ(m_client->Login(Bstr(m_server.strUser), Bstr(m_server.strPassword), &nRes), S_OK);
        ASSERT_EQ(nRes, 230);
    }
    void TearDown() override
    {
        if (m_client) {
            EXPECT_EQ(m_client->Disconnect(), S_OK);
        }
    }

    // A BSTR that lives until the test ends.
    BSTR Bstr(const std::string& str)
    {
        m_strings.push_back(MakeBstr(std::u16string(str.begin(), str.end())));
        return m_strings.back().Get();
    }
    std::u16string WorkingDirectory()
    {
        BSTR bstr = nullptr;
        int nRes = 0;
        EXPECT_EQ(m_client->GetWorkingDirectory(&bstr, &nRes), S_OK);
        EXPECT_EQ(nRes, 257);
        CBstr path(bstr);
        return BstrText(path.Get());
    }
    std::string List(const std::string& strPath)
    {
        BSTR bstr = nullptr;
        int nRes = 0;
        HRESULT hr = m_client->GetFileList(Bstr(strPath), &bstr, &nRes);
        CBstr list(bstr);
        if (hr != S_OK)
            return "failed " + std::to_string(hr) + " " + std::to_string(nRes);
        EXPECT_EQ(nRes, 226);
        std::u16string text = BstrText(list.Get());
        return std::string(text.begin(), text.end());  // the fixtures' names are ASCII
    }

    CRef<IFtpClientEx> m_client;
    std::vector<CBstr> m_strings;
};

TEST_P(RealClient, ManagesFoldersAndListsThem)
{
    const std::string strDir = UniqueName("comdir");
    int nRes = 0;
    EXPECT_EQ(WorkingDirectory(), u"/");
    ASSERT_EQ(m_client->CreateDirectory(Bstr(strDir), &nRes), S_OK);
    EXPECT_EQ(nRes, 257);
    EXPECT_EQ(m_client->CreateDirectory(Bstr(strDir), &nRes), FTP_E_DIRECTORY_NOT_CREATED);
    ASSERT_EQ(m_client->SetWorkingDirectory(Bstr(strDir), &nRes), S_OK);
    EXPECT_EQ(nRes, 250);
    const std::string strPath = "/" + strDir;
    EXPECT_EQ(WorkingDirectory(), std::u16string(strPath.begin(), strPath.end()));
    EXPECT_EQ(List(""), "");

    WriteLocalFile(LocalPath(strDir + "/old.txt"), "contents");
    EXPECT_NE(List("").find("old.txt"), std::string::npos);
    EXPECT_EQ(m_client->IfFileExist(Bstr("old.txt"), &nRes), S_OK);
    unsigned int dwSize = 0;
    EXPECT_EQ(m_client->GetFileSize(Bstr("old.txt"), &dwSize, &nRes), S_OK);
    EXPECT_EQ(dwSize, 8u);
    EXPECT_EQ(m_client->RenameFile(Bstr("old.txt"), Bstr("new.txt"), &nRes), S_OK);
    EXPECT_EQ(nRes, 250);
    EXPECT_EQ(m_client->IfFileExist(Bstr("old.txt"), &nRes), FTP_E_FILE_NOT_FOUND);
    EXPECT_EQ(ReadLocalFile(LocalPath(strDir + "/new.txt")), "contents");
    EXPECT_EQ(m_client->DeleteFile(Bstr("new.txt"), &nRes), S_OK);
    EXPECT_FALSE(LocalPathExists(LocalPath(strDir + "/new.txt")));

    ASSERT_EQ(m_client->SetWorkingDirectory(Bstr("/"), &nRes), S_OK);
    std::string strRoot = List("");
    for (const char* pszName : {"known", "empty", strDir.c_str()})
        EXPECT_NE(strRoot.find(pszName), std::string::npos) << pszName << " in\n" << strRoot;
    // The folder removed is one no session entered: the threaded pyftpdlib
    // shares one process working directory among its sessions, and removing
    // a folder it was left in makes every later CWD on that server fail.
    const std::string strGone = strDir + "/gone";
    ASSERT_EQ(m_client->CreateDirectory(Bstr(strGone), &nRes), S_OK);
    EXPECT_EQ(m_client->RemoveDirectory(Bstr(strGone), &nRes), S_OK);
    EXPECT_FALSE(LocalPathExists(LocalPath(strGone)));
    EXPECT_EQ(m_client->RemoveDirectory(Bstr(strGone), &nRes), FTP_E_FILE_NOT_FOUND);
    EXPECT_EQ(m_client->NoOperation(&nRes), S_OK);
    EXPECT_EQ(nRes, 200);
}

TEST_P(RealClient, UploadsAndDownloadsWithProgress)
{
    const std::string strDir = UniqueName("comxfer");
    CTempDir local;
    const std::string strLocalIn = local.Path("in.bin");
    const std::string strLocalOut = local.Path("out.bin");
    const std::string strLocalSimple = local.Path("simple.bin");
    const std::string strData = PatternBytes(10000);
    WriteLocalFile(strLocalIn, strData);

    // Paths instead of a change of folder: this test is about the transfers.
    const std::string strRemote = strDir + "/data.bin";
    int nRes = 0;
    ASSERT_EQ(m_client->CreateDirectory(Bstr(strDir), &nRes), S_OK);
    EXPECT_EQ(m_client->PutFile(Bstr(strLocalIn), Bstr(strRemote), &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    EXPECT_EQ(ReadLocalFile(LocalPath(strRemote)), strData);
    unsigned int dwSize = 0;
    EXPECT_EQ(m_client->GetFileSize(Bstr(strRemote), &dwSize, &nRes), S_OK);
    EXPECT_EQ(dwSize, 10000u);

    EXPECT_EQ(m_client->GetFile(Bstr(strRemote), Bstr(strLocalOut), &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    EXPECT_EQ(ReadLocalFile(strLocalOut), strData);
    unsigned int dwPercent = 0, dwBytes = 0;
    EXPECT_EQ(m_client->GetTransferStatus(&dwPercent, &dwBytes), S_OK);
    EXPECT_EQ(dwPercent, 100u);
    EXPECT_EQ(dwBytes, 10000u);

    EXPECT_EQ(m_client->GetFileSimple(Bstr(strRemote), Bstr(strLocalSimple), &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    EXPECT_EQ(ReadLocalFile(strLocalSimple), strData);
    EXPECT_EQ(m_client->GetFile(Bstr(strDir + "/no-such-file"), Bstr(strLocalOut + ".missing"), &nRes),
              FTP_E_FILE_NOT_FOUND);
    EXPECT_FALSE(LocalPathExists(strLocalOut + ".missing"));

    EXPECT_EQ(m_client->DeleteFile(Bstr(strRemote), &nRes), S_OK);
    EXPECT_EQ(m_client->RemoveDirectory(Bstr(strDir), &nRes), S_OK);
}

FTP_REAL_SERVER_SUITE(RealClient);
FTP_REAL_IPV6_SERVER_SUITE(RealClient);

}  // namespace
