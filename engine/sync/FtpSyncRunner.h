// Folder mirroring, the runner: walks both trees (FtpSyncWalk.h), makes the
// plan (FtpSyncPlan.h), settles its undecided items, and carries it out
// through CFtpAPI sessions, the given one and, where asked, up to seven more
// of the same log-in (FtpSyncSessions.h), which share the walk, the settling
// and the transfers.
//
// How a plan is carried out:
//   - skips are reported at once; then the folders to make, in plan order,
//     on the given session; then the transfers, spread over the sessions;
//     then FinalizeDeletes, and the deletes in plan order, last.
//   - a download goes to "." + name + ".ftp-part" beside its file (through
//     ResumeFile) and takes the file's place only once whole; one that fails
//     leaves that file, with the source's listed time as its mark, and the
//     next run goes on from it where the mark still matches.
//   - an upload with kSyncTempNames goes to NAME.part and is renamed
//     (RNFR/RNTO) once whole.
//   - times are kept unless kSyncKeepTimesOff: a download's local file takes
//     the server's time (the listing's where exact, else MDTM), an upload's
//     remote file the local time (MFMT or SITE UTIME, where the server has one).
//   - Cancel lets the running transfers end and starts nothing more: the
//     rest is reported as not done (FTP_E_TRANSFER_ABORTED), and no delete
//     is made.
// Every observer call comes on the thread that called Compare or Apply.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FtpResult.h"
#include "sync/FtpSyncPlan.h"
#include "sync/FtpSyncWalk.h"

class CFtpAPI;

namespace ftpsync {

class CSyncSessions;

// What became of one item of a plan.
struct SItemOutcome {
    HRESULT hr = S_FALSE;  // S_FALSE: not carried out (a skip has its result from the comparison on)
    int nReply = 0;        // the last FTP reply of its operation, 0 for a local one
};

struct SSyncProgress {
    std::uint64_t qwFilesDone = 0, qwFilesTotal = 0;
    std::uint64_t qwBytesDone = 0, qwBytesTotal = 0;
};

class ISyncObserver {
public:
    // An item done, or found not to be done (a skip, a held delete, a cancel).
    virtual void OnSyncItem(const SSyncItem& item, const SItemOutcome& outcome) = 0;
    // The files and bytes of the transfers: at most ten times a second, and
    // once at the end of the transfers.
    virtual void OnSyncProgress(const SSyncProgress& progress) = 0;

protected:
    ~ISyncObserver() = default;
};

// One mirror: what to mirror; once compared, the plan and its outcomes.
struct SSyncJob {
    std::string strLocal;   // the local top, platform path text
    std::string strRemote;  // the remote top, as the server takes it ("" the working folder)
    SSyncOptions options;
    int nConnections = 1;   // 1..kMaxConnections

    bool bCompared = false;
    bool bApplied = false;
    SSyncPlan plan;
    std::vector<SItemOutcome> vOutcomes;  // one per plan item
    SWalkReport remoteReport, localReport;
    // The first session's time-setting refused on the server (uploads): kept
    // times could not be kept there.
    bool bRemoteTimesRefused = false;
    std::size_t nSessionsUsed = 0;  // sessions that carried transfers
};

class CSyncRunner {
public:
    static constexpr int kMaxConnections = 8;

    // ftp: a connected, logged-in session; pObserver may be null. With more
    // than one connection asked for, the extra sessions last as long as the
    // runner (a Compare and the Apply after it share them).
    CSyncRunner(CFtpAPI& ftp, ISyncObserver* pObserver);
    ~CSyncRunner();
    CSyncRunner(const CSyncRunner&) = delete;
    CSyncRunner& operator=(const CSyncRunner&) = delete;

    // Walks both trees and makes the plan, with its undecided items settled
    // (MDTM, or hashes with kSyncChecksum, for those items only). Changes
    // nothing anywhere. S_OK also where some listing failed (the plan says
    // which, and holds its deletes); a failure only when the source's top
    // cannot be listed, the target's cannot be looked at, the connection
    // ends, the walk is cancelled, or a checksum is asked of a server that
    // has none (FTP_E_NOT_SUPPORTED).
    HRESULT Compare(SSyncJob* pJob, int* pnRes);
    // Carries a compared plan out, once (a second Apply is E_FAIL).
    // FTP_E_SYNC_INCOMPLETE where anything failed or was not done, or deletes
    // were held back; S_OK where all of the plan was done.
    HRESULT Apply(SSyncJob* pJob, int* pnRes);
    // Compare, then Apply.
    HRESULT Run(SSyncJob* pJob, int* pnRes);
    // From any thread: what runs ends, nothing more starts.
    void Cancel() { m_bCancel.store(true); }
    bool Cancelled() const { return m_bCancel.load(); }

private:
    HRESULT Settle(const SSyncJob& job, const SSyncPlan& plan, SSyncTree* pRemote, SSyncTree* pLocal,
                   std::map<std::string, HRESULT>* pUnsettled, int* pnRes);

    CFtpAPI& m_ftp;
    ISyncObserver* m_pObserver;
    std::atomic<bool> m_bCancel{false};
    std::unique_ptr<CSyncSessions> m_pSessions;
};

// The result a skipped item carries: S_OK for one that is as it should be
// (excluded, a link, an extra kept), a failure for one that shows the run
// incomplete (an unsafe name, a collision, a listing that failed, a delete
// held back).
HRESULT SkipResult(const SSyncItem& item, const SSyncJob& job);

}  // namespace ftpsync
