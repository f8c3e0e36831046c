// Folder mirroring's pure part: the glob matcher, the name check and the
// plan over two trees, each from a table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sync/FtpGlob.h"
#include "sync/FtpSyncPlan.h"

using namespace ftpsync;

namespace {

TEST(SyncGlob, MatchesTheTable)
{
    const struct {
        const char* pszList;
        const char* pszPath;
        // bFolder says that the path names a folder, which a pattern ending in '/' requires; bFold
        // asks for a match that ignores case; bMatch is the answer expected.
        bool bFolder, bFold, bMatch;
    } cases[] = {
        {"*.txt", "a.txt", false, false, true},
        {"*.txt", "d/e/a.txt", false, false, true},      // unanchored: the last parts
        {"/*.txt", "d/a.txt", false, false, false},      // anchored at the top
        {"/*.txt", "a.txt", false, false, true},
        {"/d/*", "d/a", false, false, true},
        {"/d/*", "d/e/a", false, false, false},          // '*' stays within a part
        {"/d/**", "d/e/a", false, false, true},          // '**' crosses parts
        {"/a/**/b", "a/b", false, false, true},          // "**/" may be no part
        {"/a/**/b", "a/x/y/b", false, false, true},
        {"/a/**/b", "a/xb", false, false, false},
        {"/**.c", "d/e.c", false, false, true},
        {"??.c", "ab.c", false, false, true},
        {"?.c", "ab.c", false, false, false},
        {"/a?b", "a/b", false, false, false},            // '?' is no '/'
        {"b/*.o", "a/b/x.o", false, false, true},
        {"b/*.o", "a/cb/x.o", false, false, false},      // at a part's start only
        {"a*b*c", "aXbYc", false, false, true},
        {"/a*b*c", "aXbY/c", false, false, false},
        {"build/", "build", true, false, true},          // folders only
        {"build/", "build", false, false, false},
        {"*.TXT", "a.txt", false, true, true},           // a case-insensitive target
        {"*.TXT", "a.txt", false, false, false},
        {" *.tmp ; *.bak", "x.bak", false, false, true}, // a list, blanks dropped
        {" *.tmp ; *.bak", "x.tmpx", false, false, false},
        {";;", "x", false, false, false},
        {"", "x", false, false, false},
        {"*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false, false},
    };
    // EXPECT lets the loop go on after a wrong row, and the message names the pattern and path, as
    // the rows have no titles.
    for (const auto& c : cases)
        EXPECT_EQ(GlobListMatches(c.pszList, c.pszPath, c.bFolder, c.bFold), c.bMatch)
            << "'" << c.pszList << "' on '" << c.pszPath << "'";
}

// Two judgements of one name. Names that only contain a device name ("xcon.txt", "console") or
// carry a number outside 1 to 9 ("COM0", "LPT10") pass, while the superscript one in UTF-8 after
// "COM" counts as a device's digit.
TEST(SyncNames, JudgesEveryKindOfName)
{
    const struct {
        // A std::string and not a char pointer, so that the row with a NUL inside keeps its three
        // bytes; as a C string it would end after "a" and look harmless.
        std::string strName;
        // Every row that leaves its folder is unsafe too, but not the other way round: "c:x" or
        // "CON" is unsafe and still stays in its folder. The planner's rows below depend on the
        // difference, since local names are held to the weaker rule.
        bool bUnsafe, bLeaves;
    } cases[] = {
        {"report.txt", false, false},
        {".profile", false, false},
        {"xcon.txt", false, false},
        {"console", false, false},
        {"COM0", false, false},
        {"LPT10", false, false},
        {"", true, true},
        {".", true, true},
        {"..", true, true},
        {"a/b", true, true},
        {"/abs", true, true},
        {"a\\b", true, true},
        {std::string("a\0b", 3), true, true},
        {"c:x", true, false},
        {"a<b", true, false},
        {"a|b", true, false},
        {"a?", true, false},
        {"a\tb", true, false},
        {"x.", true, false},
        {"x ", true, false},
        {"CON", true, false},
        {"con.txt", true, false},
        {"Con .txt", true, false},
        {"prn", true, false},
        {"aux.tar.gz", true, false},  // a device whatever the extension
        {"NUL", true, false},
        {"com1", true, false},
        {"LPT9.log", true, false},
        {"COM\xC2\xB9", true, false},
    };
    for (const auto& c : cases) {
        // The length goes along with the pointer, as the bytes up to the first NUL are not the
        // whole name.
        EXPECT_EQ(IsUnsafeName(c.strName.data(), c.strName.size()), c.bUnsafe) << c.strName;
        EXPECT_EQ(LeavesFolder(c.strName.data(), c.strName.size()), c.bLeaves) << c.strName;
    }
}

// Being a multiple of 60, it is what a minute listing shows for T0 to T0 + 59. So T0 + 30 lies in
// the same minute and T0 - 1 in the one before, which the rows on LIST times count on.
constexpr std::int64_t T0 = 1700000040;  // a whole minute

// A multiple of 86400: D0 + 80000 is still the same day, D0 + 86400 the next one.
constexpr std::int64_t D0 = 1699920000;  // a whole day (UTC)

// An entry: kind 'f' file, 'd' folder, 'l' link; precision 's', 'm', 'd' (a
// date alone), 'n'.
// The path's folder is up to its last '/'; "d#a/b" is the name "a/b" in
// folder d (path "d/a/b"), "d@b/x" the path "b/x" in d's listing.
struct E {
    // The fields are filled by position, so a row that sets the time must also give kind and size.
    const char* pszPath;
    char cKind = 'f';
    // The defaults make two plain entries of one name equal in size and time. A row therefore
    // spells out just the field that is to differ.
    std::uint64_t qwSize = 10;
    std::int64_t llTime = T0;
    char cTime = 's';
};

// Listings not complete: "!x" failed, "?x" unreadable, "-x" not listed ("." is the top).
SSyncTree Tree(const std::vector<E>& vEntries, const std::vector<std::string>& vStates = {})
{
    // Builds the tree in two passes: first the entries, each put in its folder's listing, then the
    // states, which change or remove listings that the first pass made.
    SSyncTree tree;
    // Finds a folder's listing or appends a complete, empty one, so each folder has at most one.
    // The reference holds only until the next call, as an append may move the vector's elements.
    auto listing = [&tree](const std::string& strFolder) -> SSyncListing& {
        for (SSyncListing& l : tree.vListings)
            if (l.strFolder == strFolder)
                return l;
        tree.vListings.push_back({strFolder, EListing::Complete, {}});
        return tree.vListings.back();
    };
    // The top comes first and exists even without entries. An empty row is thus a folder listed in
    // full with nothing in it, and vListings[0] is the top, which a later test uses.
    listing("");
    for (const E& e : vEntries) {
        std::string strPath = e.pszPath, strFolder;
        // '#' is looked for before '@', and both before the last '/', because the names after the
        // marks hold slashes that must not choose the folder.
        const std::size_t nHash = strPath.find('#'), nAt = strPath.find('@'), nSlash = strPath.rfind('/');
        if (nHash != std::string::npos) {
            strFolder = strPath.substr(0, nHash);
            // "d#a/../../y" gives folder "d" and path "d/a/../../y". With the '#' in front there
            // is no folder to join, so "#/abs" keeps the path "/abs" in the top listing.
            strPath = strFolder + (nHash ? "/" : "") + strPath.substr(nHash + 1);
        } else if (nAt != std::string::npos) {
            strFolder = strPath.substr(0, nAt);
            // Here the folder is cut from the path: "d@b/x" puts "b/x" into the listing of "d", a
            // path that does not lie below its own listing's folder.
            strPath.erase(0, nAt + 1);
        } else if (nSlash != std::string::npos) {
            strFolder = strPath.substr(0, nSlash);
        }
        SSyncEntry entry;
        entry.strPath = strPath;
        entry.bFolder = e.cKind == 'd';
        entry.bLink = e.cKind == 'l';
        entry.qwSize = e.qwSize;
        entry.llTime = e.llTime;
        // Any letter other than 's', 'm' or 'd' ends as None, so 'n' needs no case of its own.
        entry.eTime = e.cTime == 's'   ? ETimePrecision::Seconds
                      : e.cTime == 'm' ? ETimePrecision::Minutes
                      : e.cTime == 'd' ? ETimePrecision::Days
                                       : ETimePrecision::None;
        // A folder entry also gets a listing of its own, even if no row puts anything in it.
        // Without one the planner would take the folder as failed, as the row with "-s" shows.
        listing(strFolder).vEntries.push_back(entry);
        if (entry.bFolder)
            listing(strPath);
    }
    for (const std::string& str : vStates) {
        // The first character is the state and the rest the folder: "?." marks the top, "!s" the
        // folder "s".
        const std::string strFolder = str.substr(1) == "." ? "" : str.substr(1);
        if (str[0] == '-') {
            // Folder names are unique among the listings, so there is at most one to erase.
            for (std::size_t i = 0; i < tree.vListings.size(); ++i)
                if (tree.vListings[i].strFolder == strFolder)
                    tree.vListings.erase(tree.vListings.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            listing(strFolder).eState = str[0] == '!' ? EListing::Failed : EListing::Unreadable;
        }
    }
    return tree;
}

// Writes the plan as one line in the order of its items, so that comparing strings checks order,
// action, path and reason together. Files that need nothing have no item, hence an empty string
// where all is the same.
std::string Summary(const SSyncPlan& plan)
{
    // Indexed by the value of the action, so the letters must stand in the enum's order.
    static const char* const apszAction[] = {"T", "M", "D", "S", "U"};
    // Likewise in the order of the reasons; a reason added to the enum needs its word at the same
    // place here.
    static const char* const apszReason[] = {"missing", "size",   "newer",      "checksum",  "all",   "extra",
                                             "excluded", "link",  "unsafe",     "unreadable", "listing",
                                             "collision", "clash", "exact", "hash"};
    std::string str;
    for (const SSyncItem& item : plan.vItems) {
        str += str.empty() ? "" : ", ";
        // The top folder's path is empty and is shown as ".", as in "S . unreadable".
        str += std::string(apszAction[static_cast<int>(item.eAction)]) + " " + (item.strPath.empty() ? "." : item.strPath) +
               " " + apszReason[static_cast<int>(item.eReason)];
    }
    return str;
}

// 'N' for deletes not held, 'F' for held after a failure, 'C' for the remaining case, the cap.
char Held(EDeletesHeld e)
{
    return e == EDeletesHeld::No ? 'N' : e == EDeletesHeld::Failure ? 'F' : 'C';
}

SSyncOptions Options(unsigned uFlags, ESyncDirection eDirection = ESyncDirection::Download)
{
    SSyncOptions options;
    options.uFlags = uFlags;
    options.eDirection = eDirection;
    return options;
}

// Works on its own copy and returns it, so calls can be nested. It sets all four fields each time:
// a second With without a cap lifts the cap of the first. A cap of -1 is no limit, and the zone is
// in minutes east of UTC.
SSyncOptions With(SSyncOptions options, const char* pszInclude, const char* pszExclude, int nMaxDeletes = -1,
                  int nZone = 0)
{
    options.strInclude = pszInclude;
    options.strExclude = pszExclude;
    options.nMaxDeletes = nMaxDeletes;
    options.nServerZoneMinutes = nZone;
    return options;
}

// Each row plans one small pair of trees. A folder is made before its contents are sent, and an
// extra folder is deleted after its contents. "d" stays, without an item, where an excluded file
// in it is kept. An empty include list lets every file through, although the matcher itself finds
// no match in an empty list.
TEST(SyncPlan, DecidesEachRule)
{
    // The direction decides which side's names are remote. On a download a remote "CON" is
    // skipped, while on an upload a local "CON" is sent, and only a name that leaves its folder is
    // refused.
    const ESyncDirection Up = ESyncDirection::Upload, Down = ESyncDirection::Download;
    const unsigned Del = kSyncDeleteExtras, CI = kSyncCaseInsensitiveTarget;
    const struct {
        const char* pszWhat;
        // Times are compared as ranges with two seconds of tolerance. A minute entry at T0 covers
        // T0 to T0 + 59: against T0 - 1 it may be newer or not, so the exact time is asked for; T0
        // + 120 against T0 is newer either way. A shared minute counts as the same, but a shared
        // day does not and asks. With a zone of 60, a listed T0 + 3600 means T0 in UTC.
        std::vector<E> vSource, vTarget;
        // A listing that failed, is missing or has an unreadable line makes files look absent that
        // may be there. So one such listing on either side holds the deletes of the whole plan,
        // not just those of its folder.
        std::vector<std::string> vSourceStates, vTargetStates;
        SSyncOptions options;
        // The whole plan as Summary writes it; an item too many fails the row as much as one
        // missing.
        const char* pszPlan;
        // The cap is all or nothing: with two extras and a cap of 1 both are kept and this is 'C'.
        // It can be 'F' even where deleting was not asked for.
        char cHeld;
    } cases[] = {
        {"missing", {{"a"}}, {}, {}, {}, Options(0), "T a missing", 'N'},
        {"size", {{"a", 'f', 10}}, {{"a", 'f', 11}}, {}, {}, Options(0), "T a size", 'N'},
        {"newer beyond the tolerance", {{"a", 'f', 10, T0 + 3}}, {{"a"}}, {}, {}, Options(0), "T a newer", 'N'},
        {"newer within the tolerance", {{"a", 'f', 10, T0 + 2}}, {{"a"}}, {}, {}, Options(0), "", 'N'},
        {"target newer", {{"a"}}, {{"a", 'f', 10, T0 + 100}}, {}, {}, Options(0), "", 'N'},
        {"LIST minute: a local second of that minute is the same", {{"a", 'f', 10, T0, 'm'}}, {{"a", 'f', 10, T0 + 30}},
         {}, {}, Options(0), "", 'N'},
        {"LIST minute just after the local second", {{"a", 'f', 10, T0, 'm'}}, {{"a", 'f', 10, T0 - 1}}, {}, {},
         Options(0), "U a exact", 'N'},
        {"LIST minute before the local second", {{"a", 'f', 10, T0, 'm'}}, {{"a", 'f', 10, T0 + 61}}, {}, {},
         Options(0), "", 'N'},
        {"LIST minute clearly newer", {{"a", 'f', 10, T0 + 120, 'm'}}, {{"a"}}, {}, {}, Options(0), "T a newer", 'N'},
        {"LIST minute clearly older", {{"a", 'f', 10, T0, 'm'}}, {{"a", 'f', 10, T0 + 100}}, {}, {}, Options(0), "",
         'N'},
        {"LIST time one hour east", {{"a", 'f', 10, T0 + 3600, 'm'}}, {{"a", 'f', 10, T0 - 1}}, {}, {},
         With(Options(0), "", "", -1, 60), "U a exact", 'N'},
        {"LIST time one hour east, the same minute", {{"a", 'f', 10, T0 + 3600, 'm'}}, {{"a", 'f', 10, T0 + 30}}, {},
         {}, With(Options(0), "", "", -1, 60), "", 'N'},
        {"LIST time one hour west", {{"a", 'f', 10, T0 - 3600, 'm'}}, {{"a", 'f', 10, T0 - 1}}, {}, {},
         With(Options(0), "", "", -1, -60), "U a exact", 'N'},
        {"no exact times to be had", {{"a", 'f', 10, T0, 'm'}}, {{"a", 'f', 10, T0 - 1}}, {}, {},
         Options(kSyncNoExactTimes), "", 'N'},
        {"upload onto a LIST time", {{"a", 'f', 10, T0 + 61}}, {{"a", 'f', 10, T0, 'm'}}, {}, {}, Options(0, Up),
         "U a exact", 'N'},
        {"upload onto a LIST time of the same minute", {{"a", 'f', 10, T0 + 30}}, {{"a", 'f', 10, T0, 'm'}}, {}, {},
         Options(0, Up), "", 'N'},
        {"LIST date: a local second of that day asks", {{"a", 'f', 10, D0, 'd'}}, {{"a", 'f', 10, D0 + 80000}},
         {}, {}, Options(0), "U a exact", 'N'},
        {"LIST date: a local second after that day", {{"a", 'f', 10, D0, 'd'}}, {{"a", 'f', 10, D0 + 86400}}, {}, {},
         Options(0), "", 'N'},
        {"LIST date clearly newer", {{"a", 'f', 10, D0, 'd'}}, {{"a", 'f', 10, D0 - 86400}}, {}, {}, Options(0),
         "T a newer", 'N'},
        {"LIST date: the server's day, one hour east", {{"a", 'f', 10, D0, 'd'}}, {{"a", 'f', 10, D0 - 3600 + 10}},
         {}, {}, With(Options(0), "", "", -1, 60), "U a exact", 'N'},
        {"LIST date: the day before in the server's zone", {{"a", 'f', 10, D0, 'd'}}, {{"a", 'f', 10, D0 - 3600 - 10}},
         {}, {}, With(Options(0), "", "", -1, 60), "T a newer", 'N'},
        {"remote time unknown", {{"a", 'f', 10, 0, 'n'}}, {{"a"}}, {}, {}, Options(0, Down), "U a exact", 'N'},
        {"local time unknown: the size decides", {{"a"}}, {{"a", 'f', 10, 0, 'n'}}, {}, {}, Options(0, Down), "", 'N'},
        {"all", {{"a"}, {"b"}}, {{"a"}}, {}, {}, Options(kSyncAll), "T a all, T b missing", 'N'},
        {"size only", {{"a", 'f', 10, T0 + 100}, {"b", 'f', 9}}, {{"a"}, {"b"}}, {}, {}, Options(kSyncSizeOnly),
         "T b size", 'N'},
        {"checksum", {{"a"}}, {{"a"}}, {}, {}, Options(kSyncChecksum), "U a hash", 'N'},
        {"a folder made", {{"d", 'd'}, {"d/a"}}, {}, {}, {}, Options(0), "M d missing, T d/a missing", 'N'},
        {"extras kept", {}, {{"b"}, {"d", 'd'}, {"d/x"}}, {}, {}, Options(0), "S b extra, S d extra", 'N'},
        {"extras deleted, contents first", {{"a"}}, {{"a"}, {"b"}, {"d", 'd'}, {"d/x"}}, {}, {}, Options(Del),
         "D b extra, D d/x extra, D d extra", 'N'},
        {"under the cap", {}, {{"b"}, {"c"}}, {}, {}, With(Options(Del), "", "", 2), "D b extra, D c extra", 'N'},
        {"over the cap", {}, {{"b"}, {"c"}}, {}, {}, With(Options(Del), "", "", 1), "S b extra, S c extra", 'C'},
        {"excluded: neither sent nor deleted", {{"a.log"}, {"b"}}, {{"c.log"}}, {}, {},
         With(Options(Del), "", "*.log"), "S a.log excluded, T b missing, S c.log excluded", 'N'},
        {"an excluded file keeps its folder", {}, {{"d", 'd'}, {"d/k.keep"}, {"d/x"}}, {}, {},
         With(Options(Del), "", "*.keep"), "S d/k.keep excluded, D d/x extra", 'N'},
        {"included: files only", {{"a.txt"}, {"b.bin"}, {"d", 'd'}, {"d/c.txt"}}, {}, {}, {},
         With(Options(0), "*.txt", ""), "T a.txt missing, S b.bin excluded, M d missing, T d/c.txt missing", 'N'},
        {"exclusion wins", {{"secret.txt"}}, {}, {}, {}, With(Options(0), "*.txt", "secret*"),
         "S secret.txt excluded", 'N'},
        {"an excluded folder is not walked", {{"build", 'd'}, {"build/x"}}, {{"build", 'd'}, {"build/y"}}, {}, {},
         With(Options(Del), "", "/build/"), "S build excluded", 'N'},
        {"a failed source listing holds every delete", {{"s", 'd'}}, {{"b"}, {"s", 'd'}}, {"!s"}, {}, Options(Del),
         "S s listing, S b extra", 'F'},
        {"a failed target listing: nothing planned in it", {{"s", 'd'}, {"s/a"}}, {{"s", 'd'}}, {}, {"!s"},
         Options(Del), "S s listing", 'F'},
        {"a folder not listed counts as failed", {{"s", 'd'}, {"s/a"}}, {}, {"-s"}, {}, Options(0), "M s missing, S s listing",
         'F'},
        {"an unreadable line holds every delete", {{"a"}}, {{"b"}}, {}, {"?."}, Options(Del),
         "S . unreadable, T a missing, S b extra", 'F'},
        {"unsafe remote names", {{"#../x"}, {"#/abs"}, {"CON"}, {"d", 'd'}, {"d#a/../../y"}, {"ok"}}, {}, {}, {},
         Options(0), "S ../x unsafe, S /abs unsafe, S CON unsafe, M d missing, S d/a/../../y unsafe, T ok missing",
         'N'},
        {"a path outside its listing's folder", {{"d", 'd'}, {"d@b/x"}}, {}, {}, {}, Options(0), "M d missing, S b/x unsafe",
         'N'},
        {"upload onto a device name the server may have", {{"CON", 'f', 9}}, {{"CON"}, {"#.."}}, {}, {},
         Options(Del, Up), "S .. unsafe, T CON size", 'N'},
        {"a local name that leaves its folder", {}, {{"#.."}, {"CON"}}, {}, {}, Options(Del), "S .. unsafe, D CON extra",
         'N'},
        {"links", {{"l", 'l'}, {"m"}}, {{"m", 'l'}, {"n", 'l'}}, {}, {}, Options(Del), "S l link, S m link, S n link",
         'N'},
        {"a case collision", {{"A.txt"}, {"a.txt"}, {"b"}}, {{"B"}}, {}, {}, Options(CI),
         "S A.txt collision, S a.txt collision", 'N'},
        {"the same names on a case-sensitive target", {{"A.txt"}, {"a.txt"}}, {}, {}, {}, Options(0),
         "T A.txt missing, T a.txt missing", 'N'},
        {"a folder matched across case", {{"Docs", 'd'}, {"Docs/x"}}, {{"docs", 'd'}, {"docs/x"}, {"docs/y"}}, {}, {},
         Options(Del | CI), "D docs/y extra", 'N'},
        {"a name listed twice", {{"a"}, {"a"}}, {}, {}, {}, Options(0), "S a collision, S a collision", 'N'},
        {"a file onto a folder", {{"x"}}, {{"x", 'd'}, {"x/y"}}, {}, {}, Options(Del), "S x clash", 'N'},
        {"a folder onto a file", {{"x", 'd'}, {"x/y"}}, {{"x"}}, {}, {}, Options(Del), "S x clash", 'N'},
        {"no recursion", {{"b"}, {"s", 'd'}, {"s/a"}}, {{"e", 'd'}, {"e/f"}}, {}, {}, Options(Del | kSyncNoRecursion),
         "T b missing", 'N'},
    };
    for (const auto& c : cases) {
        const SSyncPlan plan =
            MakeSyncPlan(Tree(c.vSource, c.vSourceStates), Tree(c.vTarget, c.vTargetStates), c.options);
        // The row's title goes into the message, as the plan alone does not tell which rule broke.
        EXPECT_EQ(Summary(plan), c.pszPlan) << c.pszWhat;
        EXPECT_EQ(Held(plan.eDeletesHeld), c.cHeld) << c.pszWhat;
    }
}

// One file of each fate: "a" and "b" are missing, "c" has a minute time that could be newer, "d"
// is the same, "CON" is unsafe and "x" is extra.
TEST(SyncPlan, CountsTheTotals)
{
    const SSyncPlan plan = MakeSyncPlan(Tree({{"a", 'f', 10}, {"b", 'f', 20}, {"c", 'f', 5, T0, 'm'}, {"d"}, {"CON"}}),
                                        Tree({{"c", 'f', 5, T0 - 1}, {"d"}, {"x"}}), Options(kSyncDeleteExtras));
    EXPECT_EQ(Summary(plan), "S CON unsafe, T a missing, T b missing, U c exact, D x extra");
    EXPECT_EQ(plan.nTransfers, 2u);
    // 10 + 20 for "a" and "b"; the 5 bytes of "c" are not counted while it is undecided.
    EXPECT_EQ(plan.qwBytes, 30u);
    EXPECT_EQ(plan.nUndecided, 1u);
    EXPECT_EQ(plan.nDeletes, 1u);
    // The unsafe "CON" counts as failed, yet it does not hold the delete of "x": its listing is
    // complete, so what is extra is still known.
    EXPECT_EQ(plan.nFailed, 1u);
    // "d" shows up in this count alone, as it has no item.
    EXPECT_EQ(plan.nSame, 1u);
}

// The runner's round: the undecided files get their MDTM times, and the
// second plan decides them.
TEST(SyncPlan, ExactTimesDecideTheSecondPlan)
{
    SSyncOptions options = With(Options(0), "", "", -1, 120);
    // Listed two hours ahead, to match the zone of 120 minutes: both are the minute from T0 in
    // UTC, and the targets lie one second before it.
    SSyncTree source = Tree({{"new", 'f', 10, T0 + 7200, 'm'}, {"old", 'f', 10, T0 + 7200, 'm'}});
    const SSyncTree target = Tree({{"new", 'f', 10, T0 - 1}, {"old", 'f', 10, T0 - 1}});
    const SSyncPlan first = MakeSyncPlan(source, target, options);
    // ASSERT, because the lines below read the first item.
    ASSERT_EQ(Summary(first), "U new exact, U old exact");
    EXPECT_EQ(first.vItems[0].llSourceTime, T0);  // UTC, the zone taken off
    // The local time is passed on as it was; the server's zone applies to the remote side only.
    EXPECT_EQ(first.vItems[0].llTargetTime, T0 - 1);
    for (SSyncEntry& e : source.vListings[0].vEntries) {
        // With a precision of seconds the time is taken as UTC and no zone comes off. Were it
        // still applied, T0 + 45 would fall two hours back and "new" would look older than its
        // target.
        e.eTime = ETimePrecision::Seconds;
        // "new" becomes 46 seconds newer than its target and is sent; "old" is only one second
        // newer, within the tolerance, and counts as the same.
        e.llTime = e.strPath == "new" ? T0 + 45 : T0;
    }
    const SSyncPlan second = MakeSyncPlan(source, target, options);
    EXPECT_EQ(Summary(second), "T new newer");
    EXPECT_EQ(second.nSame, 1u);
}

// FinalizeDeletes judges a finished plan again, with what is known by then. A failure holds the
// deletes even where the cap would allow them, as in the row with a cap of 5.
TEST(SyncPlan, FinalizeHoldsDeletesAfterAFailure)
{
    const struct {
        bool bFailure;
        int nMaxDeletes;
        char cHeld;
        // Either both deletes stand or none does; a cap of 1 does not let one through.
        std::size_t nDeletes;
    } cases[] = {
        {false, -1, 'N', 2}, {false, 2, 'N', 2}, {false, 1, 'C', 0}, {true, -1, 'F', 0}, {true, 5, 'F', 0},
    };
    for (const auto& c : cases) {
        const SSyncOptions options = With(Options(kSyncDeleteExtras), "", "", c.nMaxDeletes);
        // Planned without the cap, so that both deletes are still in the plan and FinalizeDeletes
        // alone has to apply it.
        SSyncPlan plan = MakeSyncPlan(Tree({{"a"}}), Tree({{"b"}, {"c"}}), With(options, "", "", -1));
        ASSERT_EQ(plan.nDeletes, 2u);
        FinalizeDeletes(&plan, c.bFailure, options);
        EXPECT_EQ(Held(plan.eDeletesHeld), c.cHeld) << c.bFailure << " " << c.nMaxDeletes;
        EXPECT_EQ(plan.nDeletes, c.nDeletes) << c.bFailure << " " << c.nMaxDeletes;
        // A held delete stays in the plan as a skip with its reason unchanged, and the transfer is
        // not touched.
        EXPECT_EQ(Summary(plan), c.nDeletes ? "T a missing, D b extra, D c extra" : "T a missing, S b extra, S c extra");
        // Neither a failure nor a cap this time, yet the skips must not turn back into deletes.
        FinalizeDeletes(&plan, false, With(options, "", "", -1));  // once held, held
        EXPECT_EQ(plan.nDeletes, c.nDeletes);
    }
}

// ShouldList decides whether a folder is entered at all, from its entry, the side it is on and the
// options. Links and files are refused, as are folders that are excluded or, on the remote side,
// have an unsafe part in their path.
TEST(SyncPlan, TheWalkerListsOnlySafeFolders)
{
    const struct {
        const char* pszPath;
        char cKind;
        // The same "d/CON" is refused as a remote folder and listed as a local one.
        bool bRemote;
        unsigned uFlags;
        bool bList;
    } cases[] = {
        {"d", 'd', true, 0, true},
        {"d/e", 'd', false, 0, true},
        {"f", 'f', true, 0, false},
        {"l", 'l', true, 0, false},
        {"d", 'd', true, kSyncNoRecursion, false},
        {"build", 'd', true, 0, false},          // excluded
        {"d/../..", 'd', true, 0, false},
        {"d/CON", 'd', true, 0, false},
        {"d/CON", 'd', false, 0, true},          // local names are the platform's to judge
    };
    for (const auto& c : cases) {
        SSyncEntry entry;
        entry.strPath = c.pszPath;
        entry.bFolder = c.cKind == 'd';
        entry.bLink = c.cKind == 'l';
        // The pattern "/build" has no '/' at its end and still covers the folder, since only a
        // trailing '/' limits a pattern to one kind.
        EXPECT_EQ(ShouldList(entry, c.bRemote, With(Options(c.uFlags), "", "/build")), c.bList) << c.pszPath;
    }
}

}  // namespace
