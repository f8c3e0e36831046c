// Whole sessions through IFtpClientEx against real servers (pyftpdlib and
// vsftpd), in active and passive mode.
#include <algorithm>
#include <filesystem>
#include <iterator>

#include "ComTestUtil.h"
#include "EngineTestUtil.h"
#include "RealServerTest.h"

namespace {

// Gives every test a connected, logged-in session in the mode that Passive() selects, and
// disconnects it afterwards. The tests act through m_client and then look at the server's folder
// on the local disk through LocalPath, so a result the client reports is checked against what
// really happened there. Most calls give two answers to check: the HRESULT and, in nRes, the
// server's reply code.
class RealClient : public RealServerTest {
protected:
    void SetUp() override
    {
        RealServerTest::SetUp();
        m_client = NewClient();
        // A fatal failure in SetUp skips the test body, so no test runs without a session.
        // TearDown still runs, which is why it tests m_client for null.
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
        // Widens one char to one UTF-16 unit, which is right for ASCII only. Text in other scripts
        // goes through MakeBstr with a u16string instead.
        m_strings.push_back(MakeBstr(std::u16string(str.begin(), str.end())));
        // The vector keeps ownership, so callers must not free the result. Two calls in one
        // argument list can grow the vector in between, so this relies on a relocated CBstr still
        // holding the same BSTR.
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
        // A failure comes back as text, not as an empty string, so a test that expects an empty
        // folder cannot pass because the listing failed, and the mismatch message shows both
        // codes.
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
    // This folder is left on the server at the end of the test, so the name has to be new on each
    // run: creating an existing folder is refused, as the second CreateDirectory shows.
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

    // Written straight to the server's disk, so the listing, size and existence checks don't
    // depend on the client's own upload.
    WriteLocalFile(LocalPath(strDir + "/old.txt"), "contents");
    EXPECT_NE(List("").find("old.txt"), std::string::npos);
    EXPECT_EQ(m_client->IfFileExist(Bstr("old.txt"), &nRes), S_OK);
    unsigned int dwSize = 0;
    EXPECT_EQ(m_client->GetFileSize(Bstr("old.txt"), &dwSize, &nRes), S_OK);
    EXPECT_EQ(dwSize, 8u);
    EXPECT_EQ(m_client->RenameFile(Bstr("old.txt"), Bstr("new.txt"), &nRes), S_OK);
    EXPECT_EQ(nRes, 250);
    // The rename has to move the file, not copy it: the old name is gone while the contents are
    // found under the new one.
    EXPECT_EQ(m_client->IfFileExist(Bstr("old.txt"), &nRes), FTP_E_FILE_NOT_FOUND);
    EXPECT_EQ(ReadLocalFile(LocalPath(strDir + "/new.txt")), "contents");
    EXPECT_EQ(m_client->DeleteFile(Bstr("new.txt"), &nRes), S_OK);
    EXPECT_FALSE(LocalPathExists(LocalPath(strDir + "/new.txt")));

    // Back to the root, because strGone below is relative to it and the root listing must show the
    // new folder.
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
    // Removing the same folder a second time gives the error used for a missing file.
    EXPECT_EQ(m_client->RemoveDirectory(Bstr(strGone), &nRes), FTP_E_FILE_NOT_FOUND);
    // After several refused commands, a plain 200 shows that replies and commands still pair up.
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
    // Compared on the server's disk, so an upload fault cannot be hidden by a matching fault in
    // the download.
    EXPECT_EQ(ReadLocalFile(LocalPath(strRemote)), strData);
    unsigned int dwSize = 0;
    EXPECT_EQ(m_client->GetFileSize(Bstr(strRemote), &dwSize, &nRes), S_OK);
    EXPECT_EQ(dwSize, 10000u);

    EXPECT_EQ(m_client->GetFile(Bstr(strRemote), Bstr(strLocalOut), &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    EXPECT_EQ(ReadLocalFile(strLocalOut), strData);
    // The figures stay readable after the transfer has ended: 10000 of 10000 bytes, so 100
    // percent.
    unsigned int dwPercent = 0, dwBytes = 0;
    EXPECT_EQ(m_client->GetTransferStatus(&dwPercent, &dwBytes), S_OK);
    EXPECT_EQ(dwPercent, 100u);
    EXPECT_EQ(dwBytes, 10000u);

    EXPECT_EQ(m_client->GetFileSimple(Bstr(strRemote), Bstr(strLocalSimple), &nRes), S_OK);
    EXPECT_EQ(nRes, 226);
    EXPECT_EQ(ReadLocalFile(strLocalSimple), strData);
    EXPECT_EQ(m_client->GetFile(Bstr(strDir + "/no-such-file"), Bstr(strLocalOut + ".missing"), &nRes),
              FTP_E_FILE_NOT_FOUND);
    // A download the server refuses must not leave an empty local file behind.
    EXPECT_FALSE(LocalPathExists(strLocalOut + ".missing"));

    // The file goes first, since a folder must be empty to be removed.
    EXPECT_EQ(m_client->DeleteFile(Bstr(strRemote), &nRes), S_OK);
    EXPECT_EQ(m_client->RemoveDirectory(Bstr(strDir), &nRes), S_OK);
}

// Names in several scripts, on the server and on the local disk, through
// every operation that names a file; compared as UTF-16. Both servers
// announce UTF8. The local folder's name is beyond the ANSI code page too, so
// under Wine this is the wide file API's path, temporary download file and
// its replace included.
TEST_P(RealClient, KeepsNamesInEveryScriptBothWays)
{
    // The last name holds a character outside the basic plane: two UTF-16 units, but four bytes in
    // UTF-8.
    const std::u16string astrNames[] = {u"caf\u00e9.txt", u"\u03b1\u03b2\u03b3.txt", u"\u65e5\u672c\u8a9e.txt",
                                        u"smile-\U0001F600.txt"};
    const std::string strUnique = UniqueName("names");
    const std::u16string strDir = std::u16string(strUnique.begin(), strUnique.end()) + u"-\u00f1\u03c9\u6587";
    CTempDir temp;
    const std::string strLocalDir = temp.Path(Utf8(u"l\u00f6cal-\u0436-\u4e2d-\U0001F4C1"));
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(strLocalDir)));
    int nRes = 0;
    // The temporary BSTR lives until the end of the full expression, so it outlasts the call it is
    // passed to.
    ASSERT_EQ(m_client->CreateDirectory(MakeBstr(strDir).Get(), &nRes), S_OK);
    ASSERT_EQ(m_client->SetWorkingDirectory(MakeBstr(strDir).Get(), &nRes), S_OK);
    EXPECT_EQ(WorkingDirectory(), u"/" + strDir);

    for (const std::u16string& strName : astrNames) {
        SCOPED_TRACE(Utf8(strName));
        const std::string strLocal = strLocalDir + "/" + Utf8(strName);
        // Each file contains its own name, so two files swapped or merged on the way would be
        // noticed.
        WriteLocalFile(strLocal, "contents of " + Utf8(strName));
        EXPECT_EQ(m_client->PutFile(MakeBstr(FromUtf8(strLocal)).Get(), MakeBstr(strName).Get(), &nRes), S_OK);
        EXPECT_EQ(nRes, 226);
        EXPECT_EQ(ReadLocalFile(LocalPath(Utf8(strDir + u"/" + strName))), "contents of " + Utf8(strName));
    }

    BSTR bstr = nullptr;
    ASSERT_EQ(m_client->GetFileList(nullptr, &bstr, &nRes), S_OK);
    CBstr list(bstr);
    const std::u16string strList = BstrText(list.Get());
    std::vector<std::u16string> entries;
    FtpFileAttributes entry = {};
    int nStatus = 0;
    HRESULT hr = m_client->FFirstFile(nullptr, &entry, &nStatus);
    // A status of 0 means that entry holds a record, and 1 means the end. A failed call ends the
    // loop too, so the check for 1 below tells a complete walk from a broken one.
    while (hr == S_OK && nStatus == 0) {
        entries.push_back(BstrText(entry.bstrFileName));
        // The caller owns each name. It is freed and the struct cleared before the next call, so
        // no stale pointer is left in it.
        SysFreeString(entry.bstrFileName);
        entry = FtpFileAttributes();
        hr = m_client->FNextFile(&entry, &nStatus);
    }
    EXPECT_EQ(nStatus, 1);
    // The order of a listing is up to the server, so both sides are sorted before the comparison.
    std::sort(entries.begin(), entries.end());
    std::vector<std::u16string> expected(std::begin(astrNames), std::end(astrNames));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);

    for (const std::u16string& strName : astrNames) {
        SCOPED_TRACE(Utf8(strName));
        // Including the line end proves that the name is not cut short or followed by stray
        // characters.
        EXPECT_NE(strList.find(strName + u"\r\n"), std::u16string::npos);
        const std::u16string strRenamed = u"\u00fcber-" + strName;
        EXPECT_EQ(m_client->RenameFile(MakeBstr(strName).Get(), MakeBstr(strRenamed).Get(), &nRes), S_OK);
        EXPECT_EQ(nRes, 250);
        EXPECT_EQ(m_client->IfFileExist(MakeBstr(strRenamed).Get(), &nRes), S_OK);
        unsigned int dwSize = 0;
        EXPECT_EQ(m_client->GetFileSize(MakeBstr(strRenamed).Get(), &dwSize, &nRes), S_OK);
        // The size is in UTF-8 bytes, not UTF-16 units: for the first name, 12 for the prefix plus
        // 9 for the name gives 21, where the wide text has only 20 units.
        EXPECT_EQ(dwSize, Utf8(u"contents of " + strName).size());

        // Downloaded twice to a new local name: the second replaces the first through the temporary file.
        const std::string strBack = strLocalDir + "/" + Utf8(u"back-" + strName);
        WriteLocalFile(strBack, "an older file");
        EXPECT_EQ(m_client->GetFile(MakeBstr(strRenamed).Get(), MakeBstr(FromUtf8(strBack)).Get(), &nRes), S_OK);
        EXPECT_EQ(ReadLocalFile(strBack), "contents of " + Utf8(strName));
        const std::string strSimple = strLocalDir + "/" + Utf8(u"simple-" + strName);
        EXPECT_EQ(m_client->GetFileSimple(MakeBstr(strRenamed).Get(), MakeBstr(FromUtf8(strSimple)).Get(), &nRes),
                  S_OK);
        EXPECT_EQ(ReadLocalFile(strSimple), "contents of " + Utf8(strName));
        EXPECT_EQ(m_client->DeleteFile(MakeBstr(strRenamed).Get(), &nRes), S_OK);
        EXPECT_FALSE(LocalPathExists(LocalPath(Utf8(strDir + u"/" + strRenamed))));
    }
    // Nothing was left beside the local files: every temporary file went.
    std::vector<std::string> localFiles;
    for (const auto& file : std::filesystem::directory_iterator(std::filesystem::u8path(strLocalDir)))
        localFiles.push_back(file.path().filename().u8string());
    // Each name leaves three files, the original, the "back-" copy and the "simple-" copy: 3 * 4 =
    // 12. One temporary file left over would make it 13.
    EXPECT_EQ(localFiles.size(), 3 * std::size(astrNames));

    // The session has to leave the folder before it is removed. The loop has already deleted every
    // file in it.
    ASSERT_EQ(m_client->SetWorkingDirectory(MakeBstr(u"/").Get(), &nRes), S_OK);
    EXPECT_EQ(m_client->RemoveDirectory(MakeBstr(strDir).Get(), &nRes), S_OK);
}

#ifndef FTPTEST_UNDER_WINE
// An old file whose name is Latin-1 bytes, on a server that speaks UTF-8:
// vsftpd sends the bytes as they are, which read as U+FFFD; pyftpdlib
// mends them itself. Either way the entry is whole. (Only natively: a
// Windows program cannot make such a name.)
TEST_P(RealClient, ReadsANameThatIsNoUtf8WithTheReplacementCharacter)
{
    const std::string strDir = UniqueName("latin1");
    int nRes = 0;
    ASSERT_EQ(m_client->CreateDirectory(Bstr(strDir), &nRes), S_OK);
    // Byte E9 opens a three-byte UTF-8 sequence, but a "t" or a dot follows, so neither one can be
    // decoded. Those characters also end the hex escapes, which would swallow a following digit or
    // a letter from a to f.
    WriteLocalFile(LocalPath(strDir + "/old-\xe9t\xe9.txt"), "old");
    WriteLocalFile(LocalPath(strDir + "/new.txt"), "new");
    FtpFileAttributes entry = {};
    int nStatus = 0;
    std::vector<std::u16string> names;
    HRESULT hr = m_client->FFirstFile(Bstr(strDir), &entry, &nStatus);
    while (hr == S_OK && nStatus == 0) {
        names.push_back(BstrText(entry.bstrFileName));
        SysFreeString(entry.bstrFileName);
        entry = FtpFileAttributes();
        hr = m_client->FNextFile(&entry, &nStatus);
    }
    EXPECT_EQ(nStatus, 1);
    std::sort(names.begin(), names.end());
    // Fatal, because the lines below index both names. "new.txt" sorts first, as n comes before o.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], u"new.txt");
    if (ServerName().compare(0, 6, "vsftpd") == 0)  // on ::1 too
        EXPECT_EQ(names[1], u"old-\uFFFDt\uFFFD.txt");
    else
        EXPECT_EQ(names[1].size(), 11u);
    // Removed on the disk, because the name as read no longer identifies the file: U+FFFD sent
    // back as UTF-8 is three other bytes, not E9.
    std::filesystem::remove_all(std::filesystem::u8path(LocalPath(strDir)));
}
#endif

// The TEST_P bodies run only for the servers and modes instantiated here. The second line adds the
// IPv6 ones.
FTP_REAL_SERVER_SUITE(RealClient);
FTP_REAL_IPV6_SERVER_SUITE(RealClient);

}  // namespace
