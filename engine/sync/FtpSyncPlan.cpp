// The march: for one folder, the entries of both sides sorted by name (the
// name folded for a case-insensitive target) and walked together; each name
// gives at most one item, a folder on both sides a march one level down.
//
// Decisions taken here, each the safe one:
// - A name is checked for safety before anything else, so that an unsafe
//   name is reported even when a pattern would also have excluded it.
// - Names are checked by the plan itself: a remote name of a download in
//   full (it becomes a local file), every other name for leaving its folder
//   (a remote name of an upload is only ever overwritten or deleted on the
//   server; a local name is the platform's, but ".." is never followed).
// - Two entries of one folder that are one name at the target (letters'
//   case on a case-insensitive target, or the same name listed twice) are
//   all skipped: which one would win is an accident of listing order.
// - A folder against a file of the same name is skipped, with or without
//   kSyncDeleteExtras: replacing either would mean a delete before the
//   transfers, and deletes come last and only after a walk without error.
// - Links on either side are skipped and never deleted: a transfer onto a
//   link would write where it points, and deleting a linked folder's
//   contents would delete outside the tree.
// - A folder whose listing failed (or was never listed) gets no item of its
//   contents: a missing target listing would make every file look missing.
//   Any failed or unreadable listing holds back every delete of the walk.
// - An extra folder is deleted only when everything in it is: an excluded
//   file, a link or an unsafe name inside keeps it (and its parents).
// - Only the source's newness counts: a target newer than its source is the
//   same (the target's times are the transfers' where times are not kept).
// - A LIST time (to the minute) is compared to the minute: a source in the
//   target's minute is the same. A LIST date alone stands for its whole day.
//   MDTM is asked only where the source may be newer beyond the tolerance
//   and need not be, or where a time is unknown.
#include "sync/FtpSyncPlan.h"

#include <algorithm>
#include <limits>
#include <map>

#include "sync/FtpGlob.h"

namespace ftpsync {

namespace {

// Times are clamped to this so that adding a tolerance cannot overflow.
constexpr std::int64_t kTimeLimit = std::int64_t(1) << 60;
constexpr std::int64_t kMinute = 60;

bool EqualNoCase(const char* p, std::size_t n, const char* psz)
{
    std::size_t i = 0;
    for (; i < n && psz[i]; ++i) {
        char c = p[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != psz[i])
            return false;
    }
    return i == n && !psz[i];
}

// The name before its first dot, blanks before the dot dropped, as Windows
// reads a device name ("con .txt" is CON).
bool IsReservedDevice(const char* p, std::size_t n)
{
    std::size_t nBase = 0;
    while (nBase < n && p[nBase] != '.')
        ++nBase;
    while (nBase > 0 && p[nBase - 1] == ' ')
        --nBase;
    static const char* const apszPlain[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* psz : apszPlain)
        if (EqualNoCase(p, nBase, psz))
            return true;
    if (nBase < 4 || !(EqualNoCase(p, 3, "COM") || EqualNoCase(p, 3, "LPT")))
        return false;
    if (nBase == 4)
        return p[3] >= '1' && p[3] <= '9';
    // Superscript one, two, three in UTF-8.
    return nBase == 5 && static_cast<unsigned char>(p[3]) == 0xC2 &&
           (static_cast<unsigned char>(p[4]) == 0xB9 || static_cast<unsigned char>(p[4]) == 0xB2 ||
            static_cast<unsigned char>(p[4]) == 0xB3);
}

constexpr std::int64_t kDay = 86400;

// Floor to a whole unit of a grid shifted by llShift (a day of the server's
// zone), for times before 1970 too.
std::int64_t FloorTo(std::int64_t ll, std::int64_t llUnit, std::int64_t llShift = 0)
{
    const std::int64_t x = ll + llShift;
    return x - ((x % llUnit) + llUnit) % llUnit - llShift;
}

// The seconds one step of a precision stands for.
std::int64_t UnitOf(ETimePrecision e)
{
    return e == ETimePrecision::Days ? kDay : e == ETimePrecision::Minutes ? kMinute : 1;
}

std::string Fold(const std::string& str)
{
    std::string strOut(str);
    for (char& c : strOut)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return strOut;
}

struct SNamed {
    std::string strKey;  // the name, folded where the target ignores case
    const SSyncEntry* pEntry;
};

// A time as the interval it stands for, in UTC.
struct SSpan {
    std::int64_t llLow, llHigh;
};

class CPlanner {
public:
    CPlanner(const SSyncTree& source, const SSyncTree& target, const SSyncOptions& options)
        : m_options(options),
          m_bFold((options.uFlags & kSyncCaseInsensitiveTarget) != 0),
          m_bSourceRemote(options.eDirection == ESyncDirection::Download)
    {
        Index(source, m_mapSource);
        Index(target, m_mapTarget);
    }

    SSyncPlan Run()
    {
        March("", "", true);
        m_plan.vItems.insert(m_plan.vItems.end(), m_vDeletes.begin(), m_vDeletes.end());
        FinalizeDeletes(&m_plan, m_bWalkFailed, m_options);
        return m_plan;
    }

private:
    const SSyncOptions& m_options;
    const bool m_bFold;
    const bool m_bSourceRemote;
    std::map<std::string, const SSyncListing*> m_mapSource, m_mapTarget;
    SSyncPlan m_plan;
    std::vector<SSyncItem> m_vDeletes;
    bool m_bWalkFailed = false;

    bool Flag(unsigned u) const { return (m_options.uFlags & u) != 0; }

    void Index(const SSyncTree& tree, std::map<std::string, const SSyncListing*>& map)
    {
        for (const SSyncListing& listing : tree.vListings) {
            map.emplace(listing.strFolder, &listing);
            if (listing.eState != EListing::Complete)
                m_bWalkFailed = true;
        }
    }

    SSyncItem Item(const SSyncEntry* pSource, const SSyncEntry* pTarget, ESyncAction eAction, ESyncReason eReason) const
    {
        SSyncItem item;
        const SSyncEntry* pAny = pSource ? pSource : pTarget;
        item.strPath = pAny->strPath;
        item.bFolder = pAny->bFolder;
        item.eAction = eAction;
        item.eReason = eReason;
        if (pSource) {
            item.qwSourceSize = pSource->qwSize;
            item.eSourceTime = pSource->eTime;
            item.llSourceTime = pSource->eTime == ETimePrecision::None ? 0 : Span(*pSource, m_bSourceRemote).llLow;
        }
        if (pTarget) {
            item.qwTargetSize = pTarget->qwSize;
            item.eTargetTime = pTarget->eTime;
            item.llTargetTime = pTarget->eTime == ETimePrecision::None ? 0 : Span(*pTarget, !m_bSourceRemote).llLow;
        }
        return item;
    }

    void Add(const SSyncItem& item) { m_plan.vItems.push_back(item); }

    void AddFolderItem(const std::string& strFolder, ESyncReason eReason)
    {
        SSyncItem item;
        item.strPath = strFolder;
        item.bFolder = true;
        item.eReason = eReason;
        Add(item);
    }

    // The listing of a folder that must be known, or null once reported.
    const SSyncListing* Listing(const std::map<std::string, const SSyncListing*>& map, const std::string& strFolder)
    {
        const auto it = map.find(strFolder);
        if (it == map.end() || it->second->eState == EListing::Failed) {
            m_bWalkFailed = true;
            AddFolderItem(strFolder, ESyncReason::ListingFailed);
            return nullptr;
        }
        if (it->second->eState == EListing::Unreadable)
            AddFolderItem(strFolder, ESyncReason::UnreadableLine);
        return it->second;
    }

    // The entries of a listing by name; an entry whose path is not within
    // its folder gets no name, which makes it unsafe.
    std::vector<SNamed> Sorted(const SSyncListing* pListing) const
    {
        std::vector<SNamed> v;
        if (!pListing)
            return v;
        const std::string& strFolder = pListing->strFolder;
        const std::size_t nPrefix = strFolder.empty() ? 0 : strFolder.size() + 1;
        for (const SSyncEntry& entry : pListing->vEntries) {
            const bool bWithin = entry.strPath.size() > nPrefix && entry.strPath.compare(0, strFolder.size(), strFolder) == 0 &&
                                 (strFolder.empty() || entry.strPath[strFolder.size()] == '/');
            std::string strName = bWithin ? entry.strPath.substr(nPrefix) : std::string();
            v.push_back({m_bFold ? Fold(strName) : strName, &entry});
        }
        std::stable_sort(v.begin(), v.end(), [](const SNamed& a, const SNamed& b) { return a.strKey < b.strKey; });
        return v;
    }

    bool Unsafe(const SNamed& named, bool bRemote) const
    {
        // The key may be folded; the checks do not care about case.
        const std::string& strName = named.strKey;
        if (named.pEntry->bUnsafeName || LeavesFolder(strName.data(), strName.size()))
            return true;
        return bRemote && m_bSourceRemote && IsUnsafeName(strName.data(), strName.size());
    }

    // One folder: strSource at the source, strTarget at the target, or no
    // target folder at all (bTarget false: everything in it is missing).
    void March(const std::string& strSource, const std::string& strTarget, bool bTarget)
    {
        const SSyncListing* pSource = Listing(m_mapSource, strSource);
        if (!pSource)
            return;
        const SSyncListing* pTarget = nullptr;
        if (bTarget && !(pTarget = Listing(m_mapTarget, strTarget)))
            return;
        const std::vector<SNamed> vSource = Sorted(pSource), vTarget = Sorted(pTarget);
        std::size_t i = 0, j = 0;
        while (i < vSource.size() || j < vTarget.size()) {
            const std::string& strKey = i < vSource.size() && (j == vTarget.size() || vSource[i].strKey <= vTarget[j].strKey)
                                            ? vSource[i].strKey
                                            : vTarget[j].strKey;
            std::size_t iEnd = i, jEnd = j;
            while (iEnd < vSource.size() && vSource[iEnd].strKey == strKey)
                ++iEnd;
            while (jEnd < vTarget.size() && vTarget[jEnd].strKey == strKey)
                ++jEnd;
            if (iEnd - i > 1 || jEnd - j > 1) {
                for (; i < iEnd; ++i)
                    Fail(Item(vSource[i].pEntry, nullptr, ESyncAction::Skip, ESyncReason::CaseCollision));
                for (; j < jEnd; ++j)
                    Fail(Item(nullptr, vTarget[j].pEntry, ESyncAction::Skip, ESyncReason::CaseCollision));
                continue;
            }
            Decide(i < iEnd ? &vSource[i] : nullptr, j < jEnd ? &vTarget[j] : nullptr);
            i = iEnd;
            j = jEnd;
        }
    }

    void Fail(const SSyncItem& item)
    {
        Add(item);
        ++m_plan.nFailed;
    }

    // One name; returns true when the target entry will be deleted (whole).
    bool Decide(const SNamed* pS, const SNamed* pT)
    {
        const SSyncEntry* s = pS ? pS->pEntry : nullptr;
        const SSyncEntry* t = pT ? pT->pEntry : nullptr;
        const SSyncEntry& any = s ? *s : *t;
        if ((pS && Unsafe(*pS, m_bSourceRemote)) || (pT && Unsafe(*pT, !m_bSourceRemote))) {
            Fail(Item(s, t, ESyncAction::Skip, ESyncReason::UnsafeName));
            return false;
        }
        if (IsExcluded(any.strPath, any.bFolder, m_options)) {
            Add(Item(s, t, ESyncAction::Skip, ESyncReason::Excluded));
            return false;
        }
        if ((s && s->bLink) || (t && t->bLink)) {
            Add(Item(s, t, ESyncAction::Skip, ESyncReason::Link));
            return false;
        }
        if (s && t && s->bFolder != t->bFolder) {
            Fail(Item(s, t, ESyncAction::Skip, ESyncReason::KindClash));
            return false;
        }
        if (any.bFolder && Flag(kSyncNoRecursion))
            return false;
        if (!t) {
            Add(Item(s, t, s->bFolder ? ESyncAction::MakeFolder : ESyncAction::Transfer, ESyncReason::Missing));
            if (s->bFolder)
                March(s->strPath, std::string(), false);
            return false;
        }
        if (!s)
            return Extra(*t);
        if (s->bFolder)
            March(s->strPath, t->strPath, true);
        else
            Compare(*s, *t);
        return false;
    }

    bool Extra(const SSyncEntry& t)
    {
        if (!Flag(kSyncDeleteExtras)) {
            Add(Item(nullptr, &t, ESyncAction::Skip, ESyncReason::Extra));
            return false;
        }
        bool bWhole = true;
        if (t.bFolder) {
            const SSyncListing* pListing = Listing(m_mapTarget, t.strPath);
            bWhole = pListing && pListing->eState == EListing::Complete;
            for (const SNamed& named : Sorted(pListing))
                bWhole = Decide(nullptr, &named) && bWhole;
        }
        // A folder that keeps something is left, without a word: what keeps it has its item.
        if (bWhole)
            m_vDeletes.push_back(Item(nullptr, &t, ESyncAction::Delete, ESyncReason::Extra));
        return bWhole;
    }

    // The server zone's offset, in seconds east of UTC.
    std::int64_t Zone() const { return std::int64_t(m_options.nServerZoneMinutes) * kMinute; }

    SSpan Span(const SSyncEntry& e, bool bRemote) const
    {
        std::int64_t ll = std::max(-kTimeLimit, std::min(kTimeLimit, e.llTime));
        const std::int64_t llUnit = UnitOf(e.eTime);
        if (llUnit == 1)
            return {ll, ll};
        if (bRemote)
            ll -= Zone();
        const std::int64_t llLow = FloorTo(ll, llUnit, Zone());
        return {llLow, llLow + llUnit - 1};
    }

    void Compare(const SSyncEntry& s, const SSyncEntry& t)
    {
        SSyncItem item = Item(&s, &t, ESyncAction::Transfer, ESyncReason::All);
        const SSpan spanS = Span(s, m_bSourceRemote), spanT = Span(t, !m_bSourceRemote);
        if (Flag(kSyncAll))
            return Add(item);
        item.eReason = ESyncReason::Size;
        if (s.qwSize != t.qwSize)
            return Add(item);
        if (Flag(kSyncSizeOnly))
            return Same();
        if (Flag(kSyncChecksum)) {
            item.eReason = ESyncReason::Checksum;
            if (s.strHash.empty() || t.strHash.empty()) {
                item.eAction = ESyncAction::Undecided;
                item.eReason = ESyncReason::NeedsChecksum;
                return Add(item);
            }
            return s.strHash != t.strHash ? Add(item) : Same();
        }
        const bool bCanAsk = !Flag(kSyncNoExactTimes);
        if (s.eTime == ETimePrecision::None || t.eTime == ETimePrecision::None) {
            // Unknown at the remote side: MDTM may tell; unknown locally: the size decides.
            const bool bRemoteUnknown = (m_bSourceRemote ? s : t).eTime == ETimePrecision::None;
            if (!(bRemoteUnknown && bCanAsk))
                return Same();
            item.eAction = ESyncAction::Undecided;
            item.eReason = ESyncReason::NeedsExactTime;
            return Add(item);
        }
        const std::int64_t llTolerance = std::max(0, m_options.nTimeTolerance);
        item.eReason = ESyncReason::Newer;
        // Against a LIST time, to its minute: a source in the target's minute
        // or before is the same. Times are kept on both sides, so a file
        // mirrored before has its source's very time; asking MDTM here would
        // ask it for every file of a LIST-only server on every run. A date
        // alone is no such time: a file changed later that day would be
        // missed, so the same day asks.
        if ((s.eTime == ETimePrecision::Minutes || t.eTime == ETimePrecision::Minutes) &&
            s.eTime != ETimePrecision::Days && t.eTime != ETimePrecision::Days &&
            FloorTo(spanS.llLow, kMinute) <= FloorTo(spanT.llLow, kMinute))
            return Same();
        if (spanS.llLow > spanT.llHigh + llTolerance)
            return Add(item);
        if (spanS.llHigh <= spanT.llLow + llTolerance || !bCanAsk)
            return Same();
        item.eAction = ESyncAction::Undecided;
        item.eReason = ESyncReason::NeedsExactTime;
        Add(item);
    }

    void Same() { ++m_plan.nSame; }
};

void Count(SSyncPlan* pPlan)
{
    pPlan->nTransfers = pPlan->nDeletes = pPlan->nUndecided = 0;
    pPlan->qwBytes = 0;
    for (const SSyncItem& item : pPlan->vItems) {
        if (item.eAction == ESyncAction::Transfer) {
            ++pPlan->nTransfers;
            pPlan->qwBytes += item.qwSourceSize;
        }
        pPlan->nDeletes += item.eAction == ESyncAction::Delete ? 1 : 0;
        pPlan->nUndecided += item.eAction == ESyncAction::Undecided ? 1 : 0;
    }
}

}  // namespace

SSyncPlan MakeSyncPlan(const SSyncTree& source, const SSyncTree& target, const SSyncOptions& options)
{
    return CPlanner(source, target, options).Run();
}

void FinalizeDeletes(SSyncPlan* pPlan, bool bFailure, const SSyncOptions& options)
{
    Count(pPlan);
    if (pPlan->eDeletesHeld == EDeletesHeld::No) {
        if (bFailure)
            pPlan->eDeletesHeld = EDeletesHeld::Failure;
        else if (options.nMaxDeletes >= 0 && pPlan->nDeletes > static_cast<std::size_t>(options.nMaxDeletes))
            pPlan->eDeletesHeld = EDeletesHeld::Cap;
    }
    if (pPlan->eDeletesHeld == EDeletesHeld::No)
        return;
    for (SSyncItem& item : pPlan->vItems)
        if (item.eAction == ESyncAction::Delete)
            item.eAction = ESyncAction::Skip;
    pPlan->nDeletes = 0;
}

bool LeavesFolder(const char* pName, std::size_t nName)
{
    if (nName == 0 || (nName == 1 && pName[0] == '.') || (nName == 2 && pName[0] == '.' && pName[1] == '.'))
        return true;
    for (std::size_t i = 0; i < nName; ++i)
        if (pName[i] == '/' || pName[i] == '\\' || pName[i] == '\0')
            return true;
    return false;
}

bool IsUnsafeName(const char* pName, std::size_t nName)
{
    if (LeavesFolder(pName, nName))
        return true;
    for (std::size_t i = 0; i < nName; ++i) {
        const unsigned char c = static_cast<unsigned char>(pName[i]);
        if (c < 0x20 || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
            return true;
    }
    const char cLast = pName[nName - 1];
    return cLast == '.' || cLast == ' ' || IsReservedDevice(pName, nName);
}

bool IsExcluded(const std::string& strPath, bool bFolder, const SSyncOptions& options)
{
    const bool bFold = (options.uFlags & kSyncCaseInsensitiveTarget) != 0;
    if (GlobListMatches(options.strExclude, strPath, bFolder, bFold))
        return true;
    if (bFolder || options.strInclude.find_first_not_of("; ") == std::string::npos)
        return false;
    return !GlobListMatches(options.strInclude, strPath, bFolder, bFold);
}

bool ShouldList(const SSyncEntry& entry, bool bRemote, const SSyncOptions& options)
{
    if (!entry.bFolder || entry.bLink || entry.bUnsafeName || (options.uFlags & kSyncNoRecursion) != 0 ||
        IsExcluded(entry.strPath, true, options))
        return false;
    if (!bRemote)
        return true;
    // Every part, since a listed name may itself hold '/' and "..".
    const std::string& str = entry.strPath;
    for (std::size_t nStart = 0;;) {
        const std::size_t nEnd = std::min(str.find('/', nStart), str.size());
        const bool bUnsafe = options.eDirection == ESyncDirection::Download
                                 ? IsUnsafeName(str.data() + nStart, nEnd - nStart)
                                 : LeavesFolder(str.data() + nStart, nEnd - nStart);
        if (bUnsafe)
            return false;
        if (nEnd == str.size())
            return true;
        nStart = nEnd + 1;
    }
}

}  // namespace ftpsync
