// Reading registration scripts: the grammar, the marks, the replacements,
// and the scripts refused before anything could be written.
#include <fstream>
#include <sstream>

#include "ModuleTestUtil.h"
#include "RegScript.h"

namespace {

// Widens character by character without a code page, so it is right for ASCII only.
OleString Ole(const std::string& strAscii) { return OleString(strAscii.begin(), strAscii.end()); }

// Anything outside ASCII turns into a question mark, which keeps the rendered lines printable in a
// failure message.
std::string Ascii(const OleString& str)
{
    std::string strAscii;
    for (OLECHAR c : str)
        strAscii += c < 0x80 ? static_cast<char>(c) : '?';
    return strAscii;
}

// The keys as one line each, nested by path: "CLSID\{...} [ForceRemove] = 'x' ThreadingModel='Both'".
void Render(const SRegKey& key, const std::string& strParent, std::vector<std::string>* pLines)
{
    // The path is kept apart from the line because the subkeys get only the path: a mark or value
    // of A must not show up again in the line for A\B.
    const std::string strPath = strParent.empty() ? Ascii(key.strName) : strParent + "\\" + Ascii(key.strName);
    std::string strLine = strPath;
    if (key.eMark == SRegKey::EMark::ForceRemove)
        strLine += " [ForceRemove]";
    if (key.eMark == SRegKey::EMark::NoRemove)
        strLine += " [NoRemove]";
    // Tells an empty default from none at all: 'A.B 1' = '' gives a line ending in = '', while
    // Programmable gives just its name.
    if (key.bHasDefault)
        strLine += " = '" + Ascii(key.strDefault) + "'";
    for (const SRegValue& value : key.values)
        strLine += " " + Ascii(value.strName) + "='" + Ascii(value.strData) + "'";
    // Added before the subkeys are visited, so a parent's line comes ahead of its children's and
    // siblings keep their order.
    pLines->push_back(strLine);
    for (const SRegKey& subkey : key.subkeys)
        Render(subkey, strPath, pLines);
}

// The path carries a space, a quote and a percent sign on purpose: replaced text has to go in as
// it is, without its quote ending the text or its percent sign opening another replacement.
const std::vector<SRegReplacement> kReplacements = {
    {"MODULE", Ole("C:\\Program Files\\O'Neil 100%\\FtpClient.dll")},
    {"CLSID", Ole("{C1}")},
    {"EMPTY", OleString()},
};

struct SScriptCase {
    const char* pszName;
    const char* pszScript;
    std::vector<std::string> keys;  // empty: the script is refused
};

TEST(RegScript, ReadsKeysMarksValuesAndReplacements)
{
    // In the percent case, %EMPTY% vanishes between a and b and the doubled sign becomes a single
    // one, so 'a%EMPTY%b %% c' reads as "ab % c".
    const SScriptCase cases[] = {
        {"no keys", "HKCR { }", {}},
        {"a bare key", "HKCR { Programmable }", {"Programmable"}},
        {"a default value", "HKCR { Key = 'Some Text' }", {"Key = 'Some Text'"}},
        {"a quoted name with spaces and dots", "HKCR { 'A.B 1' = '' }", {"A.B 1 = ''"}},
        {"nested keys", "HKCR { A { B = 'b' C { D } } E }", {"A", "A\\B = 'b'", "A\\C", "A\\C\\D", "E"}},
        {"marks", "HKCR { NoRemove A { ForceRemove B = 'x' } }", {"A [NoRemove]", "A\\B [ForceRemove] = 'x'"}},
        {"named values", "HKCR { K = 'd' { val One = '1' val 'Two Words' = '2' } }", {"K = 'd' One='1' Two Words='2'"}},
        {"a marked name written as text", "HKCR { 'NoRemove' }", {"NoRemove"}},
        {"replacements in names and texts",
         "HKCR { %CLSID% = '%MODULE%' { '%CLSID%\\x' } }",
         {"{C1} = 'C:\\Program Files\\O'Neil 100%\\FtpClient.dll'", "{C1}\\{C1}\\x"}},
        {"an empty replacement and a percent sign", "HKCR { K = 'a%EMPTY%b %% c' }", {"K = 'ab % c'"}},
        {"comments and line ends", "// heading\r\nHKCR // root\r\n{\r\n  K = 'v' // note\r\n}\r\n// end", {"K = 'v'"}},
    };
    for (const SScriptCase& c : cases) {
        std::vector<SRegKey> keys;
        // Success is required of every case, so the empty list of "no keys" stands for a root
        // block that was read and holds nothing.
        ASSERT_TRUE(ParseRegScript(c.pszScript, kReplacements, &keys)) << c.pszName;
        std::vector<std::string> lines;
        for (const SRegKey& key : keys)
            Render(key, "", &lines);
        EXPECT_EQ(lines, c.keys) << c.pszName;
    }
}

TEST(RegScript, RefusesWhatItCannotReadWhole)
{
    // Some of these go wrong only after a whole key or even the whole root block has been read,
    // such as the extra closing brace. They show that keys already read do not reach the caller
    // when the rest is refused.
    const struct {
        const char* pszName;
        const char* pszScript;
    } cases[] = {
        {"empty", ""},
        {"another root", "HKLM { K }"},
        {"no root", "{ K }"},
        {"an unclosed block", "HKCR { K { L }"},
        {"a closing brace too many", "HKCR { K } }"},
        {"text after the root", "HKCR { K } L"},
        {"an unclosed text", "HKCR { K = 'v }"},
        {"a default that is a word", "HKCR { K = v }"},
        {"a missing default", "HKCR { K = }"},
        {"a value without data", "HKCR { K { val V } }"},
        {"a value of the root", "HKCR { val V = 'x' }"},
        {"a mark without a key", "HKCR { ForceRemove }"},
        {"an unknown replacement", "HKCR { K = '%APPID%' }"},
        {"a lone percent sign", "HKCR { K = '100%' }"},
        {"a stray equals sign", "HKCR { = 'x' }"},
    };
    for (const auto& c : cases) {
        // The list starts with a key of its own, so the checks below can tell a list left alone
        // from one that was cleared, added to or overwritten.
        std::vector<SRegKey> keys(1);
        keys[0].strName = Ole("untouched");
        EXPECT_FALSE(ParseRegScript(c.pszScript, kReplacements, &keys)) << c.pszName;
        // Fatal, because the next line reads the first key and needs it to exist.
        ASSERT_EQ(keys.size(), 1u) << c.pszName;
        EXPECT_EQ(Ascii(keys[0].strName), "untouched") << c.pszName;
    }
}

// The module's own script reads with the replacements the registrar gives it.
TEST(RegScript, TheModulesScriptReads)
{
    std::ifstream in(FTP_REGISTRATION_SCRIPT, std::ios::binary);
    ASSERT_TRUE(in) << FTP_REGISTRATION_SCRIPT;
    std::ostringstream script;
    script << in.rdbuf();
    // One-letter values keep the expected lines short and show where a replacement went: in
    // CLSID\C the first part is the key's literal name and C is the class id put in.
    const std::vector<SRegReplacement> replacements = {{"MODULE", Ole("M")}, {"CLSID", Ole("C")}, {"LIBID", Ole("L")}};
    std::vector<SRegKey> keys;
    ASSERT_TRUE(ParseRegScript(script.str(), replacements, &keys));
    std::vector<std::string> lines;
    for (const SRegKey& key : keys)
        Render(key, "", &lines);
    // The marks matter as much as the names. CLSID is shared with the other classes of the system
    // and has to carry NoRemove, while ForceRemove belongs on the class's own key below it.
    const std::vector<std::string> expected = {
        "FtpClient.FtpClient.1 = 'FtpClient Class'",
        "FtpClient.FtpClient.1\\CLSID = 'C'",
        "FtpClient.FtpClient = 'FtpClient Class'",
        "FtpClient.FtpClient\\CLSID = 'C'",
        "FtpClient.FtpClient\\CurVer = 'FtpClient.FtpClient.1'",
        "CLSID [NoRemove]",
        "CLSID\\C [ForceRemove] = 'FtpClient Class'",
        "CLSID\\C\\ProgID = 'FtpClient.FtpClient.1'",
        "CLSID\\C\\VersionIndependentProgID = 'FtpClient.FtpClient'",
        "CLSID\\C\\Programmable [ForceRemove]",
        "CLSID\\C\\InprocServer32 = 'M' ThreadingModel='Both'",
        "CLSID\\C\\TypeLib = 'L'",
    };
    // Compares the order too, so moving a key within the script means moving its line here.
    EXPECT_EQ(lines, expected);
}

}  // namespace
