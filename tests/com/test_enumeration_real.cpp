// The enumeration against real servers: a folder of known files and a subfolder.
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "ComTestUtil.h"
#include "FtpAPI.h"
#include "ListRecord.h"
#include "RealServerTest.h"

namespace {

// Walks the folder "known" through FFirstFile and FNextFile, keeps each record's attributes, size
// and time by name, and compares them with what the folder should hold. The walk is steered by the
// status as well as the HRESULT: S_OK with 0 brings a record, S_OK with 1 is the end.
class RealEnumeration : public RealServerTest {};

std::uint64_t Ticks(const FILETIME& ft) { return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

TEST_P(RealEnumeration, GivesARecordForEveryEntry)
{
    CRef<IFtpClientEx> client = NewClient();
    ASSERT_TRUE(client);
    client->SetDataTransferMode(Passive() ? 1 : 0);
    int nRes = 0;
    auto bstr = [](const std::string& str) { return MakeBstr(str); };
    ASSERT_EQ(client->Connect(bstr(m_server.strAddress).Get(), &nRes), S_OK);
    ASSERT_EQ(client->Login(bstr(m_server.strUser).Get(), bstr(m_server.strPassword).Get(), &nRes), S_OK);

    struct SSeen {
        DWORD dwAttributes;
        DWORD dwSize;
        std::uint64_t nWhen;
    };
    std::map<std::u16string, SSeen> seen;
    FtpFileAttributes a{};
    // 9 is neither a record (0) nor the end (1), so a call that leaves the status unset cannot
    // pass.
    int nStatus = 9;
    HRESULT hr = client->FFirstFile(bstr("known").Get(), &a, &nStatus);
    while (hr == S_OK && nStatus == 0) {
        seen[BstrText(a.bstrFileName)] = {a.dwFileAttributes, a.nFileSizeLow, Ticks(a.ftLastWriteTime)};
        SysFreeString(a.bstrFileName);
        // The loop owns the name and has just freed it; the null keeps a dangling pointer out of
        // the struct handed to FNextFile.
        a.bstrFileName = nullptr;
        hr = client->FNextFile(&a, &nStatus);
    }
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(nStatus, 1);

    const std::map<std::u16string, std::pair<DWORD, DWORD>> expected = {
        {u"alpha.txt", {0x20, 1234}}, {u"beta.bin", {0x20, 0}}, {u"gamma with spaces.txt", {0x20, 10000}}};
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& e : expected) {
        ASSERT_TRUE(seen.count(e.first)) << std::string(e.first.begin(), e.first.end());
        EXPECT_EQ(seen[e.first].dwAttributes, e.second.first);
        EXPECT_EQ(seen[e.first].dwSize, e.second.second);
    }
    ASSERT_TRUE(seen.count(u"sub"));
    EXPECT_EQ(seen[u"sub"].dwAttributes, 0x10u);
    // The fixtures were made when the servers started: within the last day, to the minute.
    const std::uint64_t nNow = (static_cast<std::uint64_t>(std::time(nullptr)) + 11644473600ull) * 10000000ull;
    // FILETIME counts 100 ns units from 1601, 11644473600 seconds before 1970. The day is added to
    // the entry's side, so nothing unsigned is subtracted and can wrap.
    for (const auto& s : seen) {
        EXPECT_LE(s.second.nWhen, nNow + 60 * 10000000ull);
        EXPECT_GE(s.second.nWhen + 86400 * 10000000ull, nNow);
    }
    client->Disconnect();
}

// The folder odd/ of the fixtures, as the enumeration gives it and as its
// LIST and MLSD lines read through the engine's parser: the link by its own
// name, the sparse file's size past 4 GiB whole, the leading blank and the
// UTF-8 name kept. The enumeration reads MLSD where the server offers it.
struct SOddSeen {
    DWORD dwAttributes;
    std::uint64_t qwSize;
};
using COddSeen = std::map<std::u16string, SOddSeen>;

void ExpectOddEntries(const COddSeen& seen, bool bLinkSizeKnown)
{
    const COddSeen expected = {{u"target.txt", {0x20, 12}},
                               {u" leading blank.txt", {0x20, 3}},
                               {u"\u00e9t\u00e9 \u65e5\u672c.txt", {0x20, 4}},
                               {u"sparse.bin", {0x20, 5000000000ULL}},
                               {u"link", {0x20, 10}}};  // the link's own size: its target's name
    std::vector<std::u16string> names;
    for (const auto& s : seen)
        names.push_back(s.first);
    ASSERT_EQ(names, (std::vector<std::u16string>{u" leading blank.txt", u"link", u"sparse.bin", u"target.txt",
                                                  u"\u00e9t\u00e9 \u65e5\u672c.txt"}));
    for (const auto& e : expected) {
        SCOPED_TRACE(std::string(e.first.begin(), e.first.end()));
        EXPECT_EQ(seen.at(e.first).dwAttributes, e.second.dwAttributes);
        if (e.first != u"link" || bLinkSizeKnown) {
            EXPECT_EQ(seen.at(e.first).qwSize, e.second.qwSize);
        }
    }
}

// How the link reads in a listing.
struct SOddLink {
    bool bLink = false;
    std::string strTarget;
};

// odd/ listed through the engine, by LIST or by MLSD, every line read by
// the parser (none may be unreadable); the link's entry in pLink.
COddSeen EngineOddEntries(CFtpAPI& ftp, bool bMachine, SOddLink* pLink)
{
    char* psz = nullptr;
    int nRes = 0;
    const HRESULT hr = bMachine ? ftp.GetMachineList("odd", &psz, &nRes) : ftp.GetFileList("odd", &psz, &nRes);
    std::unique_ptr<char[]> text(psz);
    EXPECT_EQ(hr, S_OK);
    COddSeen listed;
    if (!psz)
        return listed;
    const plat::SUtcTime now = plat::UtcNow();
    for (const char* p = psz;;) {
        ftplist::SListEntry entry;
        std::size_t nUsed = 0;
        const std::size_t nLeft = std::strlen(p);
        const ftplist::ERead eRead = bMachine ? ftplist::ReadMlsdEntry(p, nLeft, &entry, &nUsed)
                                              : ftplist::ReadListEntry(p, nLeft, now, &entry, &nUsed);
        p += nUsed;
        if (eRead == ftplist::ERead::End)
            break;
        EXPECT_NE(eRead, ftplist::ERead::Unreadable) << psz;
        if (eRead != ftplist::ERead::Entry)
            continue;
        FtpFileAttributes r{};
        EXPECT_TRUE(listrecord::ToRecord(entry, plat::ECodePage::Utf8, &r)) << psz;
        if (!r.bstrFileName)
            continue;
        listed[BstrText(r.bstrFileName)] = {r.dwFileAttributes, entry.qwSize};
        SysFreeString(r.bstrFileName);
        if (std::string(entry.pName, entry.nName) == "link")
            *pLink = {entry.bLink, std::string(entry.pTarget ? entry.pTarget : "", entry.nTarget)};
    }
    return listed;
}

TEST_P(RealEnumeration, ReadsLinksSparseFilesLeadingBlanksAndUtf8NamesExactly)
{
    // pyftpdlib's MLSD follows the link: its target's size, and no mark of a link.
    const bool bMlsdFollowsLinks = ServerName().rfind("pyftpdlib", 0) == 0;
    CRef<IFtpClientEx> client = NewClient();
    ASSERT_TRUE(client);
    client->SetDataTransferMode(Passive() ? 1 : 0);
    int nRes = 0;
    ASSERT_EQ(client->Connect(MakeBstr(m_server.strAddress).Get(), &nRes), S_OK);
    ASSERT_EQ(client->Login(MakeBstr(m_server.strUser).Get(), MakeBstr(m_server.strPassword).Get(), &nRes), S_OK);
    COddSeen seen;
    FtpFileAttributes a{};
    int nStatus = 9;
    HRESULT hr = client->FFirstFile(MakeBstr("odd").Get(), &a, &nStatus);
    while (hr == S_OK && nStatus == 0) {
        seen[BstrText(a.bstrFileName)] = {a.dwFileAttributes, (std::uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow};
        SysFreeString(a.bstrFileName);
        a.bstrFileName = nullptr;
        hr = client->FNextFile(&a, &nStatus);
    }
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(nStatus, 1);
    ExpectOddEntries(seen, !bMlsdFollowsLinks);
    client->Disconnect();

    // Both listings through the engine and the parser, in this test's data mode.
    CFtpAPI ftp;
    ftp.SetDataTransferMode(Passive() ? 1 : 0);
    ASSERT_EQ(ftp.Connect(m_server.strAddress.c_str(), &nRes), S_OK);
    ASSERT_EQ(ftp.Login(m_server.strUser.c_str(), m_server.strPassword.c_str(), &nRes), S_OK);
    {
        SCOPED_TRACE("LIST");
        SOddLink link;
        ExpectOddEntries(EngineOddEntries(ftp, false, &link), true);
        EXPECT_TRUE(link.bLink);
        EXPECT_EQ(link.strTarget, "target.txt");
    }
    if (ftp.HasMachineListings()) {
        SCOPED_TRACE("MLSD");
        SOddLink link;
        ExpectOddEntries(EngineOddEntries(ftp, true, &link), !bMlsdFollowsLinks);
        EXPECT_EQ(link.bLink, !bMlsdFollowsLinks);
        EXPECT_EQ(link.strTarget, "");  // neither Pure-FTPd nor ProFTPD names it
    } else {
        EXPECT_EQ(ServerName().rfind("vsftpd", 0), 0u) << "only vsftpd offers no MLSD";
    }
    ftp.Disconnect();
}

FTP_LISTING_SERVER_SUITE(RealEnumeration);
FTP_REAL_IPV6_SERVER_SUITE(RealEnumeration);

}  // namespace
