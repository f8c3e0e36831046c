// Folder mirroring, the walks: the remote tree listed through a CFtpAPI
// session and the local tree listed through the platform, each as the
// SSyncTree that MakeSyncPlan compares (FtpSyncPlan.h says how the listings
// are used). The walks change nothing on either side.
//
// Paths in the trees are UTF-8, parts joined by '/': remote names are
// converted from the connection's code page (CRemoteNames), local names are
// platform path text, which is UTF-8 for every name a remote one can match.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <string>

#include "FtpResult.h"
#include "sync/FtpSyncPlan.h"

class CFtpAPI;

namespace ftpsync {

class CSyncSessions;

// A remote name as the plan holds it and as the server takes it.
class CRemoteNames {
public:
    explicit CRemoteNames(bool bUtf8) : m_bUtf8(bUtf8) {}
    // False where the name does not come back the same (bytes the code page
    // does not have): such a name is kept, but marked unsafe by the walker.
    bool ToPlan(const char* p, std::size_t n, std::string* pstrOut) const;
    std::string ToRemote(const std::string& strPlan) const;

private:
    bool m_bUtf8;
};

// A relative path under a top: "" and "a" give "a", "/" and "a" give "/a",
// "t" and "a" give "t/a", "t/" and "a" give "t/a", and "t" and "" give "t".
std::string JoinPath(const std::string& strTop, const std::string& strRelative);

// Our own name for a download under way, beside the file it becomes
// ("." + name + ".ftp-part"): what the local walk leaves out.
std::string PartialName(const std::string& strName);
bool IsPartialName(const std::string& strName);

// How the walk of one side went.
struct SWalkReport {
    std::size_t nListings = 0;         // folders listed, the top included
    std::size_t nFailedListings = 0;
    std::size_t nUnreadableLines = 0;  // over all listings
    bool bTopMissing = false;          // the top folder is not there (only where allowed)
    bool bMachineListings = false;     // MLSD (else LIST)
    // Why each failed folder failed (relative path, "" for the top).
    std::map<std::string, HRESULT> mapFailures;
};

// The remote tree under strTop (as the server takes it; "" is the working
// folder), by MLSD where the server offers it, else by LIST -a (plain LIST
// where the server does not take the option). A line no format reads is
// counted and makes its folder Unreadable; a refused listing fails that
// folder only; links are not followed (nor a folder that is one of its own
// parents, as MLSD servers that follow links show it). A failure of the top
// itself is the result: FTP_E_FILE_NOT_FOUND where it is not there, unless
// bMayBeMissing (the target of an upload), where the tree is then one empty
// Complete listing and bTopMissing is set. pStop, where given, ends the walk
// between two listings once set (FTP_E_TRANSFER_ABORTED); so does a lost
// connection of ftp (its result). With pSessions the folders below the top
// are listed on all of its sessions at once (ftp is its given one); a folder
// whose session ends goes to another.
HRESULT WalkRemoteTree(CFtpAPI& ftp, const std::string& strTop, const SSyncOptions& options, bool bMayBeMissing,
                       SSyncTree* pTree, SWalkReport* pReport, int* pnRes, const std::atomic<bool>* pStop = nullptr,
                       CSyncSessions* pSessions = nullptr);

// The local tree under strTop (platform path text). Links, junctions and
// special files are entries that are never followed; our own partial
// downloads are left out. A top that is not there is FTP_E_LOCAL_OPEN_FAILED,
// or with bMayBeMissing (the target of a download) an empty tree as above.
HRESULT WalkLocalTree(const std::string& strTop, const SSyncOptions& options, bool bMayBeMissing, SSyncTree* pTree,
                      SWalkReport* pReport);

}  // namespace ftpsync
