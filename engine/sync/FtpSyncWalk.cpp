// The walks of folder mirroring. The remote walk lists one folder at a time
// through the session's own listing operations and reads each listing with
// the one listing parser; the local walk lists through the platform.
#include "sync/FtpSyncWalk.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "FtpAPI.h"
#include "FtpListParse.h"
#include "sync/FtpSyncSessions.h"

namespace ftpsync {

namespace {

constexpr char kPartialSuffix[] = ".ftp-part";

bool IsDotName(const char* p, std::size_t n) { return (n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.'); }

std::int64_t FloorSeconds(std::int64_t llMs) { return llMs >= 0 ? llMs / 1000 : -((-llMs + 999) / 1000); }

// The listings of one remote tree, folder by folder: the top on the given
// session, the rest on every session of the run, each taking the next
// folder queued. What the listings found is kept under m_mutex; the
// listings themselves run outside it.
class CRemoteWalk {
public:
    CRemoteWalk(CFtpAPI& ftp, const std::string& strTop, const SSyncOptions& options, SSyncTree* pTree,
                SWalkReport* pReport, const std::atomic<bool>* pStop)
        : m_ftp(ftp), m_strTop(strTop), m_options(options), m_pTree(pTree), m_pReport(pReport), m_pStop(pStop),
          m_names(ftp.IsUtf8()), m_bMlsd(ftp.HasMachineListings()), m_now(plat::UtcNow())
    {
        m_pReport->bMachineListings = m_bMlsd;
    }

    // The top: a failure is the walk's. On S_OK the folders to list next are queued.
    HRESULT ListTop(bool bMayBeMissing, int* pnRes)
    {
        SSyncListing listing;
        HRESULT hr = !m_bMlsd && !m_strTop.empty() ? CheckTopExists(pnRes) : S_OK;
        if (hr >= 0 && m_bMlsd)
            KeepTopUnique();
        if (hr >= 0)
            hr = List(m_ftp, m_strTop, &listing, pnRes);
        if (hr < 0) {
            // The target of an upload that the server refuses to list is
            // taken for one not there yet (servers say so by 550, 501, 450...):
            // the upload makes it, and where it was there, making it fails
            // before anything is sent. Nothing of it is deleted meanwhile.
            if (!(bMayBeMissing && m_ftp.IsConnected() >= 0 && *pnRes >= 400))
                return hr;
            m_pReport->bTopMissing = true;
            m_pTree->vListings.push_back(SSyncListing());
            return S_OK;
        }
        Keep(std::move(listing));
        return S_OK;
    }

    // Every folder queued, and what they hold, on every session of pSessions
    // (or the given one alone).
    HRESULT ListRest(int* pnRes, CSyncSessions* pSessions)
    {
        if (pSessions && !m_vPending.empty())
            pSessions->RunPhase([this](CFtpAPI& ftp, std::size_t nSession) { Work(ftp, nSession == 0); }, nullptr);
        else
            Work(m_ftp, true);
        if (m_hrFatal < 0) {
            *pnRes = m_nFatalRes;
            return m_hrFatal;
        }
        return m_pStop && m_pStop->load() ? FTP_E_TRANSFER_ABORTED : S_OK;
    }

private:
    CFtpAPI& m_ftp;
    const std::string& m_strTop;
    const SSyncOptions& m_options;
    SSyncTree* m_pTree;
    SWalkReport* m_pReport;
    const std::atomic<bool>* m_pStop;
    const CRemoteNames m_names;
    const bool m_bMlsd;
    const plat::SUtcTime m_now;
    // LIST -a: not known yet; taken, with the folder's own "." line in each
    // listing; taken without it; or not taken (plain LIST then). Known once
    // the top is listed (a top without entries has no folders to list).
    enum class EDashA { Unknown, WithDots, NoDots, No } m_eDashA = EDashA::Unknown;
    // What a reading of a listing found.
    struct SFound {
        bool bAny = false;  // any line that is an entry
        bool bDot = false;  // the folder's own "." among them
    };
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_vPending;  // folders to list
    std::size_t m_nListing = 0;           // folders being listed
    HRESULT m_hrFatal = S_OK;             // the given session's connection ended
    int m_nFatalRes = 0;
    // The unique fact of each folder listed (MLSD), by relative path.
    std::map<std::string, std::string> m_mapUnique;

    bool Stopped() const { return m_hrFatal < 0 || (m_pStop && m_pStop->load()); }

    // The next folder to list; false once none is queued and none being
    // listed could queue more, or the walk stopped.
    bool Take(std::string* pstrFolder)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (Stopped())
                return false;
            if (!m_vPending.empty()) {
                *pstrFolder = m_vPending.back();
                m_vPending.pop_back();
                ++m_nListing;
                return true;
            }
            if (m_nListing == 0)
                return false;
            m_cv.wait(lock);
        }
    }

    // One session's part of the walk.
    void Work(CFtpAPI& ftp, bool bGiven)
    {
        for (std::string strFolder; Take(&strFolder);) {
            SSyncListing listing;
            listing.strFolder = strFolder;
            int nRes = 0;
            const HRESULT hr = List(ftp, JoinPath(m_strTop, m_names.ToRemote(strFolder)), &listing, &nRes);
            std::unique_lock<std::mutex> lock(m_mutex);
            --m_nListing;
            m_cv.notify_all();
            if (hr < 0 && ftp.IsConnected() < 0) {
                // The given session's end is the walk's; another session's
                // folder goes to those left.
                if (bGiven) {
                    m_hrFatal = hr;
                    m_nFatalRes = nRes;
                } else {
                    m_vPending.push_back(strFolder);
                }
                return;
            }
            if (hr < 0) {
                listing.eState = EListing::Failed;
                listing.vEntries.clear();
                ++m_pReport->nFailedListings;
                m_pReport->mapFailures[strFolder] = hr;
                m_pTree->vListings.push_back(std::move(listing));
                continue;
            }
            KeepLocked(std::move(listing));
        }
    }

    // What names the top folder, for telling a way back up to it: MLSD shows
    // it in its own line where the server sends one, MLST always.
    void KeepTopUnique()
    {
        std::string strEntry;
        int nRes = 0;
        if (m_ftp.GetMachineEntry(m_strTop.c_str(), &strEntry, &nRes) != S_OK)
            return;
        ftplist::SListEntry e;
        std::size_t nUsed = 0;
        ftplist::ReadMlsdEntry(strEntry.data(), strEntry.size(), &e, &nUsed);
        if (e.nUnique > 0)
            m_mapUnique[std::string()].assign(e.pUnique, e.nUnique);
    }

    // A LIST of a name that is not there is an empty listing on some
    // servers (vsftpd among them): the top is looked for by CWD first, and
    // the working folder given back, so that no missing top reads as empty.
    HRESULT CheckTopExists(int* pnRes)
    {
        char* pszWorking = nullptr;
        if (m_ftp.GetWorkingDirectory(&pszWorking, pnRes) != S_OK)
            return S_OK;  // nowhere to come back to: the listing decides
        const std::unique_ptr<char[]> working(pszWorking);
        const HRESULT hr = m_ftp.SetWorkingDirectory(m_strTop.c_str(), pnRes);
        if (hr < 0)
            return hr;
        int nRes = 0;
        const HRESULT hrBack = m_ftp.SetWorkingDirectory(pszWorking, &nRes);
        return hrBack < 0 ? hrBack : S_OK;
    }

    HRESULT Fetch(CFtpAPI& ftp, const std::string& strPath, bool bDashA, std::unique_ptr<char[]>* pText, int* pnRes)
    {
        char* pszList = nullptr;
        HRESULT hr;
        if (m_bMlsd) {
            hr = ftp.GetMachineList(strPath.c_str(), &pszList, pnRes);
        } else {
            // LIST -a, for the names that begin with a dot (hidden otherwise).
            const std::string strArgument = bDashA ? (strPath.empty() ? "-a" : "-a " + strPath) : strPath;
            hr = ftp.GetFileList(strArgument.c_str(), &pszList, pnRes);
        }
        pText->reset(pszList);
        return hr;
    }

    // One folder's listing, read into pListing.
    HRESULT List(CFtpAPI& ftp, const std::string& strPath, SSyncListing* pListing, int* pnRes)
    {
        std::unique_ptr<char[]> text;
        HRESULT hr = Fetch(ftp, strPath, m_eDashA != EDashA::No, &text, pnRes);
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_bMlsd && m_eDashA == EDashA::Unknown) {
            // A server that does not take "-a" refuses it, or reads it as a
            // name and lists nothing: plain LIST then tells.
            const bool bRefused = hr < 0 && ftp.IsConnected() >= 0 && *pnRes >= 500;
            const SFound found = hr >= 0 ? Read(text.get(), pListing, false) : SFound();
            if (bRefused || (hr >= 0 && !found.bAny)) {
                lock.unlock();
                std::unique_ptr<char[]> plain;
                int nRes = 0;
                const HRESULT hrPlain = Fetch(ftp, strPath, false, &plain, &nRes);
                lock.lock();
                SSyncListing probe;
                probe.strFolder = pListing->strFolder;
                if (hrPlain >= 0 && (bRefused || Read(plain.get(), &probe, false).bAny)) {
                    m_eDashA = EDashA::No;
                    text = std::move(plain);
                    *pnRes = nRes;
                    hr = hrPlain;
                }
            } else if (hr >= 0) {
                m_eDashA = found.bDot ? EDashA::WithDots : EDashA::NoDots;
            }
        }
        if (hr < 0)
            return hr;
        pListing->vEntries.clear();
        pListing->eState = EListing::Complete;
        const SFound found = Read(text.get(), pListing, true);
        // Where every listing shows its own "." line, one without it listed
        // no folder: vsftpd answers a LIST of a folder it may not read with
        // that folder's own line, and of a name that is not there with
        // nothing, both with 226. Taken as they are, they would make a whole
        // folder look empty.
        if (m_eDashA == EDashA::WithDots && !found.bDot) {
            pListing->vEntries.clear();
            return FTP_E_FILE_NOT_FOUND;
        }
        return S_OK;
    }

    // Reads a listing's text (under m_mutex); with bCount (the final reading
    // of a listing) into its entries, counting the unreadable lines.
    SFound Read(const char* pszText, SSyncListing* pListing, bool bCount)
    {
        const char* p = pszText ? pszText : "";
        std::size_t n = std::char_traits<char>::length(p);
        SFound found;
        while (n > 0) {
            ftplist::SListEntry e;
            std::size_t nUsed = 0;
            const ftplist::ERead eRead =
                m_bMlsd ? ftplist::ReadMlsdEntry(p, n, &e, &nUsed) : ftplist::ReadListEntry(p, n, m_now, &e, &nUsed);
            p += nUsed;
            n -= nUsed;
            if (eRead == ftplist::ERead::End)
                break;
            if (eRead == ftplist::ERead::Unreadable) {
                if (bCount) {
                    pListing->eState = EListing::Unreadable;
                    ++m_pReport->nUnreadableLines;
                }
                continue;
            }
            if (eRead == ftplist::ERead::NoEntry) {
                if (e.bSelf && bCount)
                    m_mapUnique[pListing->strFolder].assign(e.pUnique ? e.pUnique : "", e.nUnique);
                continue;
            }
            found.bAny = true;
            // ls -a shows the folder and its parent; they are no entries.
            if (IsDotName(e.pName, e.nName)) {
                found.bDot = found.bDot || e.nName == 1;
                continue;
            }
            if (bCount)
                pListing->vEntries.push_back(Entry(pListing->strFolder, e));
        }
        return found;
    }

    SSyncEntry Entry(const std::string& strFolder, const ftplist::SListEntry& e)
    {
        SSyncEntry entry;
        std::string strName;
        entry.bUnsafeName = !m_names.ToPlan(e.pName, e.nName, &strName);
        entry.strPath = JoinPath(strFolder, strName);
        entry.bFolder = e.bFolder;
        entry.bLink = e.bLink;
        entry.qwSize = e.bFolder ? 0 : e.qwSize;
        if (e.eTime == ftplist::ETimeKind::Utc) {
            entry.eTime = ETimePrecision::Seconds;
            entry.llTime = FloorSeconds(e.llTimeMs);
        } else if (e.eTime == ftplist::ETimeKind::ServerLocal) {
            entry.eTime = e.bDateOnly ? ETimePrecision::Days : ETimePrecision::Minutes;
            entry.llTime = FloorSeconds(e.llTimeMs);
        }
        if (entry.bFolder && !entry.bLink && e.nUnique > 0) {
            const std::string strUnique(e.pUnique, e.nUnique);
            if (IsAncestor(strFolder, strUnique))
                entry.bLink = true;  // a way back up: a link the server followed
            else
                m_mapUnique[entry.strPath] = strUnique;
        }
        return entry;
    }

    // Whether a unique fact is that of strFolder or of a folder above it.
    bool IsAncestor(std::string strFolder, const std::string& strUnique) const
    {
        for (;;) {
            const auto it = m_mapUnique.find(strFolder);
            if (it != m_mapUnique.end() && it->second == strUnique)
                return true;
            if (strFolder.empty())
                return false;
            const std::size_t nSlash = strFolder.rfind('/');
            strFolder = nSlash == std::string::npos ? std::string() : strFolder.substr(0, nSlash);
        }
    }

    void Keep(SSyncListing listing)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        KeepLocked(std::move(listing));
    }

    // Under m_mutex: a listing done, its folders queued.
    void KeepLocked(SSyncListing listing)
    {
        ++m_pReport->nListings;
        for (const SSyncEntry& entry : listing.vEntries)
            if (ShouldList(entry, true, m_options))
                m_vPending.push_back(entry.strPath);
        m_pTree->vListings.push_back(std::move(listing));
        m_cv.notify_all();
    }
};

SSyncEntry LocalEntry(const std::string& strFolder, const plat::SLocalDirEntry& d)
{
    SSyncEntry entry;
    entry.strPath = JoinPath(strFolder, d.strName);
    entry.bFolder = d.eKind == plat::ELocalKind::Folder;
    // A link or junction is never followed; a device or FIFO is never read
    // or written either, and is reported as one.
    entry.bLink = d.eKind == plat::ELocalKind::Link || d.eKind == plat::ELocalKind::Other;
    entry.qwSize = d.eKind == plat::ELocalKind::File ? d.qwSize : 0;
    entry.llTime = FloorSeconds(d.llModifiedMs);
    entry.eTime = ETimePrecision::Seconds;
    return entry;
}

}  // namespace

bool CRemoteNames::ToPlan(const char* p, std::size_t n, std::string* pstrOut) const
{
    if (m_bUtf8) {
        // Kept as the bytes they are; bytes that are no UTF-8 do not come back the same.
        std::u16string strWide;
        std::string strBack;
        pstrOut->assign(p, n);
        return plat::NarrowToWide(p, n, plat::ECodePage::Utf8, strWide) &&
               plat::WideToNarrow(strWide.data(), strWide.size(), plat::ECodePage::Utf8, strBack) && strBack == *pstrOut;
    }
    std::u16string strWide;
    std::string strBack;
    if (!plat::NarrowToWide(p, n, plat::ECodePage::Conversion, strWide) ||
        !plat::WideToNarrow(strWide.data(), strWide.size(), plat::ECodePage::Utf8, *pstrOut)) {
        pstrOut->assign(p, n);
        return false;
    }
    return plat::WideToNarrow(strWide.data(), strWide.size(), plat::ECodePage::Conversion, strBack) &&
           strBack == std::string(p, n);
}

std::string CRemoteNames::ToRemote(const std::string& strPlan) const
{
    if (m_bUtf8)
        return strPlan;
    std::u16string strWide;
    std::string strOut;
    if (!plat::NarrowToWide(strPlan.data(), strPlan.size(), plat::ECodePage::Utf8, strWide) ||
        !plat::WideToNarrow(strWide.data(), strWide.size(), plat::ECodePage::Conversion, strOut))
        return strPlan;
    return strOut;
}

std::string JoinPath(const std::string& strTop, const std::string& strRelative)
{
    if (strTop.empty())
        return strRelative;
    if (strRelative.empty())
        return strTop;
    return strTop.back() == '/' ? strTop + strRelative : strTop + "/" + strRelative;
}

std::string PartialName(const std::string& strName) { return "." + strName + kPartialSuffix; }

bool IsPartialName(const std::string& strName)
{
    const std::size_t nSuffix = sizeof kPartialSuffix - 1;
    return strName.size() > nSuffix + 1 && strName[0] == '.' &&
           strName.compare(strName.size() - nSuffix, nSuffix, kPartialSuffix) == 0;
}

HRESULT WalkRemoteTree(CFtpAPI& ftp, const std::string& strTop, const SSyncOptions& options, bool bMayBeMissing,
                       SSyncTree* pTree, SWalkReport* pReport, int* pnRes, const std::atomic<bool>* pStop,
                       CSyncSessions* pSessions)
{
    *pnRes = 0;
    pTree->vListings.clear();
    *pReport = SWalkReport();
    if (ftp.IsConnected() < 0)
        return FTP_E_NOT_CONNECTED;
    CRemoteWalk walk(ftp, strTop, options, pTree, pReport, pStop);
    const HRESULT hr = walk.ListTop(bMayBeMissing, pnRes);
    if (hr < 0)
        return hr;
    return walk.ListRest(pnRes, pSessions);
}

HRESULT WalkLocalTree(const std::string& strTop, const SSyncOptions& options, bool bMayBeMissing, SSyncTree* pTree,
                      SWalkReport* pReport)
{
    pTree->vListings.clear();
    *pReport = SWalkReport();
    const plat::ETargetKind eTop = plat::JudgeLocalTarget(strTop.c_str()).eKind;
    if (eTop != plat::ETargetKind::Folder) {
        if (!(bMayBeMissing && eTop == plat::ETargetKind::None))
            return FTP_E_LOCAL_OPEN_FAILED;
        pReport->bTopMissing = true;
        pTree->vListings.push_back(SSyncListing());
        return S_OK;
    }
    std::vector<std::string> vPending{std::string()};
    std::vector<plat::SLocalDirEntry> vFound;
    while (!vPending.empty()) {
        SSyncListing listing;
        listing.strFolder = vPending.back();
        vPending.pop_back();
        if (!plat::ListLocalFolder(JoinPath(strTop, listing.strFolder).c_str(), &vFound)) {
            if (listing.strFolder.empty())
                return FTP_E_LOCAL_OPEN_FAILED;
            listing.eState = EListing::Failed;
            ++pReport->nFailedListings;
            pReport->mapFailures[listing.strFolder] = FTP_E_LOCAL_OPEN_FAILED;
            pTree->vListings.push_back(std::move(listing));
            continue;
        }
        ++pReport->nListings;
        for (const plat::SLocalDirEntry& d : vFound) {
            if (IsPartialName(d.strName) && d.eKind == plat::ELocalKind::File)
                continue;  // our own download under way
            listing.vEntries.push_back(LocalEntry(listing.strFolder, d));
            if (ShouldList(listing.vEntries.back(), false, options))
                vPending.push_back(listing.vEntries.back().strPath);
        }
        pTree->vListings.push_back(std::move(listing));
    }
    return S_OK;
}

}  // namespace ftpsync
