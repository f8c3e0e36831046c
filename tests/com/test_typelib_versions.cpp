// The type library against what 1.0 shipped: every member of IFtpClient and
// IFtpClientEx keeps its dispatch identifier, kind and signature, both in
// those interfaces and in IFtpClient2 and IFtpClient3, which late-bound
// callers now reach them through by name; IFtpClient3 keeps IFtpClient2's.
#include <fstream>
#include <map>

#include "TypeLibTestUtil.h"

namespace {

// The lines of the 1.0 dump (tests/com/typelib-1.0-dispids.txt) by interface.
std::map<std::string, std::vector<std::string>> Version10Lines()
{
    std::map<std::string, std::vector<std::string>> lines;
    std::ifstream file(FTPTEST_TYPELIB_1_0_DUMP);
    EXPECT_TRUE(file.good()) << FTPTEST_TYPELIB_1_0_DUMP;
    std::string strLine;
    while (std::getline(file, strLine)) {
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        if (strLine.empty() || strLine[0] == '#')
            continue;
        lines[strLine.substr(0, strLine.find(' '))].push_back(strLine);
    }
    return lines;
}

// A dump line's text after its interface's name.
std::string Member(const std::string& strLine) { return strLine.substr(strLine.find(' ')); }

class TypeLibVersions : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_typeLib = RegisteredTypeLib();
        ASSERT_TRUE(m_typeLib);
        m_old = Version10Lines();
        ASSERT_EQ(m_old.size(), 2u);
        ASSERT_EQ(m_old["IFtpClient"].size(), 22u);
        ASSERT_EQ(m_old["IFtpClientEx"].size(), 2u);
    }

    CRef<ITypeLib> m_typeLib;
    std::map<std::string, std::vector<std::string>> m_old;
};

TEST_F(TypeLibVersions, TheOldInterfacesAreAsVersion10DescribedThem)
{
    for (const auto& entry : {std::make_pair(&IID_IFtpClient, "IFtpClient"),
                              std::make_pair(&IID_IFtpClientEx, "IFtpClientEx")}) {
        CRef<ITypeInfo> typeInfo;
        ASSERT_EQ(m_typeLib->GetTypeInfoOfGuid(*entry.first, typeInfo.Receive()), S_OK);
        EXPECT_EQ(DispatchIdLines(typeInfo.Get()), m_old[entry.second]);
    }
}

TEST_F(TypeLibVersions, TheNewerInterfacesHaveEveryOldMemberUnderItsOldIdentifier)
{
    CRef<ITypeInfo> client2;
    ASSERT_EQ(m_typeLib->GetTypeInfoOfGuid(IID_IFtpClient2, client2.Receive()), S_OK);
    const std::vector<std::string> version11 = DispatchIdLines(client2.Get());
    for (const GUID* pGuid : {&IID_IFtpClient2, &IID_IFtpClient3}) {
        CRef<ITypeInfo> typeInfo;
        ASSERT_EQ(m_typeLib->GetTypeInfoOfGuid(*pGuid, typeInfo.Receive()), S_OK);
        std::vector<std::string> members;
        for (const std::string& strLine : DispatchIdLines(typeInfo.Get()))
            members.push_back(Member(strLine));
        for (const auto& entry : m_old)
            for (const std::string& strLine : entry.second)
                EXPECT_NE(std::find(members.begin(), members.end(), Member(strLine)), members.end()) << strLine;
        for (const std::string& strLine : version11)
            EXPECT_NE(std::find(members.begin(), members.end(), Member(strLine)), members.end()) << strLine;
    }
}

// By name through the object, as a script finds them: the 1.0 identifiers,
// IFtpClientEx's two methods included, which 1.0 left without names.
TEST_F(TypeLibVersions, AnObjectGivesEveryOldNameItsOldIdentifier)
{
    CRef<IFtpClientEx> client = NewClient();
    for (const auto& entry : m_old) {
        for (const std::string& strLine : entry.second) {
            const std::size_t nId = strLine.find(' ') + 1, nName = strLine.find(' ', strLine.find(' ', nId) + 1) + 1;
            const std::string strName = strLine.substr(nName, strLine.find('(') - nName);
            const DISPID expected = static_cast<DISPID>(std::stoul(strLine.substr(nId, 10), nullptr, 16));
            CBstr name = MakeBstr(strName);
            LPOLESTR apszNames[] = {name.Get()};
            DISPID dispid = DISPID_UNKNOWN;
            EXPECT_EQ(client->GetIDsOfNames(IID_NULL, apszNames, 1, LOCALE_USER_DEFAULT, &dispid), S_OK) << strName;
            EXPECT_EQ(dispid, expected) << strName;
        }
    }
}

// LoadRegTypeLib gives a caller that asks for 1.0 or 1.1 the registered 1.2.
TEST_F(TypeLibVersions, ACallerAskingForAnOlderVersionGetsVersion12)
{
    for (WORD wMinor : {0, 1}) {
        CRef<ITypeLib> loaded;
        ASSERT_EQ(LoadRegTypeLib(LIBID_FTPCLIENTLib, 1, wMinor, LOCALE_NEUTRAL, loaded.Receive()), S_OK);
        TLIBATTR* pAttr = nullptr;
        ASSERT_EQ(loaded->GetLibAttr(&pAttr), S_OK);
        EXPECT_EQ(pAttr->wMajorVerNum, 1);
        EXPECT_EQ(pAttr->wMinorVerNum, 2);
        loaded->ReleaseTLibAttr(pAttr);
    }
}

}  // namespace
