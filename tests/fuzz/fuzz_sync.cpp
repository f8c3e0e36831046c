// Folder mirroring's pure part over any bytes: a glob pattern against a
// path, and a plan over two trees whose names come from the input. Besides
// not crashing: a pattern matches itself, folding the case only widens a
// match, and no plan ever writes or deletes a path with a part that leaves
// its folder (on a download, writes no unsafe name at all), or deletes after
// a walk that was not complete or what is excluded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sync/FtpGlob.h"
#include "sync/FtpSyncPlan.h"

using namespace ftpsync;

namespace {

constexpr std::size_t kMaxGlob = 1024;  // matching costs pattern times path

void Glob(const std::string& strPattern, const std::string& strPath)
{
    const bool bPlain = GlobMatch(strPattern.data(), strPattern.size(), strPath.data(), strPath.size(), false, false);
    const bool bFolded = GlobMatch(strPattern.data(), strPattern.size(), strPath.data(), strPath.size(), false, true);
    if (bPlain && !bFolded)
        std::abort();
    if (!GlobMatch("/**", 3, strPath.data(), strPath.size(), false, false))
        std::abort();
    if (!strPath.empty() && strPath.find_first_of("*?") == std::string::npos && strPath.back() != '/') {
        const std::string strSelf = "/" + strPath;
        if (!GlobMatch(strSelf.data(), strSelf.size(), strPath.data(), strPath.size(), false, false))
            std::abort();
    }
    GlobListMatches(strPattern, strPath, true, false);
}

SSyncListing& ListingOf(SSyncTree& tree, const std::string& strFolder)
{
    for (SSyncListing& l : tree.vListings)
        if (l.strFolder == strFolder)
            return l;
    tree.vListings.push_back({strFolder, EListing::Complete, {}});
    return tree.vListings.back();
}

bool PartsPass(const std::string& strPath, bool bFull)
{
    for (std::size_t nStart = 0;;) {
        const std::size_t nEnd = std::min(strPath.find('/', nStart), strPath.size());
        const char* p = strPath.data() + nStart;
        if (bFull ? IsUnsafeName(p, nEnd - nStart) : LeavesFolder(p, nEnd - nStart))
            return false;
        if (nEnd == strPath.size())
            return true;
        nStart = nEnd + 1;
    }
}

// Lines: an attribute byte (bit 0 target side, 1 folder, 2 link, 3 LIST
// time, 4 the folder's listing failed, 5 unreadable, 6 the LIST time a date
// alone), a size byte, the path.
void Plan(const std::uint8_t* p, std::size_t n)
{
    if (n < 2)
        return;
    SSyncOptions options;
    options.uFlags = p[0] & ~kSyncNoExactTimes;
    options.eDirection = (p[1] & 1) ? ESyncDirection::Upload : ESyncDirection::Download;
    options.nMaxDeletes = (p[1] & 2) ? -1 : p[1] >> 2;
    options.nServerZoneMinutes = (p[1] & 4) ? 60 : 0;
    options.strExclude = "*.x;/e/";
    SSyncTree aTrees[2];
    ListingOf(aTrees[0], "");
    ListingOf(aTrees[1], "");
    bool bComplete = true;
    std::size_t i = 2;
    while (i + 2 <= n) {
        const std::uint8_t bAttr = p[i], bSize = p[i + 1];
        std::size_t nEnd = i + 2;
        while (nEnd < n && p[nEnd] != '\n')
            ++nEnd;
        SSyncEntry entry;
        entry.strPath.assign(reinterpret_cast<const char*>(p + i + 2), nEnd - i - 2);
        entry.bFolder = (bAttr & 2) != 0;
        entry.bLink = (bAttr & 4) != 0;
        entry.qwSize = bSize & 0x0F;
        entry.llTime = 1700000000 + (bSize >> 4) * 20;
        entry.eTime = (bAttr & 8) ? ((bAttr & 0x40) ? ETimePrecision::Days : ETimePrecision::Minutes)
                                  : ETimePrecision::Seconds;
        SSyncTree& tree = aTrees[bAttr & 1];
        const std::size_t nSlash = entry.strPath.rfind('/');
        SSyncListing& listing = ListingOf(tree, nSlash == std::string::npos ? "" : entry.strPath.substr(0, nSlash));
        listing.vEntries.push_back(entry);
        if (entry.bFolder) {
            SSyncListing& own = ListingOf(tree, entry.strPath);
            if (bAttr & 0x30) {
                own.eState = (bAttr & 0x10) ? EListing::Failed : EListing::Unreadable;
                bComplete = false;
            }
        }
        i = nEnd + 1;
    }
    const bool bDownload = options.eDirection == ESyncDirection::Download;
    const SSyncPlan plan = MakeSyncPlan(aTrees[0], aTrees[1], options);
    for (const SSyncItem& item : plan.vItems) {
        const bool bWrites = item.eAction == ESyncAction::Transfer || item.eAction == ESyncAction::MakeFolder;
        if (item.eAction == ESyncAction::Delete && (!bComplete || IsExcluded(item.strPath, item.bFolder, options)))
            std::abort();
        if (bWrites && !PartsPass(item.strPath, bDownload))
            std::abort();
        if (item.eAction == ESyncAction::Delete && !PartsPass(item.strPath, false))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    const char* p = reinterpret_cast<const char*>(pData);
    const std::string strAll(p, nSize);
    const std::size_t nCut = strAll.find('\0');
    if (nCut != std::string::npos && nCut <= kMaxGlob && nSize - nCut - 1 <= kMaxGlob)
        Glob(strAll.substr(0, nCut), strAll.substr(nCut + 1));
    std::string strName(p, nSize);
    if (!IsUnsafeName(strName.data(), strName.size()) && LeavesFolder(strName.data(), strName.size()))
        std::abort();
    Plan(pData, nSize);
    return 0;
}
