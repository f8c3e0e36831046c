// The objects a folder comparison hands out: the plan (IFtpSyncPlan), which
// CompareFolders returns to be shown and applied and SyncFolders returns
// carried out, and its items (IFtpSyncItem). They only convert: the plan and
// each item's outcome are the engine's (sync/FtpSyncRunner.h).
//
// A plan holds its job and the client that made it (Apply goes through that
// client). An item is a snapshot of one item as it was when it was asked
// for: a plan applied since gives new items with the outcomes.
#pragma once

#include <memory>

#include "ComBoundary.h"
#include "FtpClientInterfaces.h"
#include "platform/Platform.h"
#include "sync/FtpSyncRunner.h"

class CFtpClient;

// A job and the lock its readers and its run take (re-entrant: an event
// handler of the run may read the plan on the run's own thread).
struct SSyncJobHolder {
    plat::CRecursiveLock cs;
    ftpsync::SSyncJob job;
};

// The plan object of a job, holding pClient (through its controlling
// unknown pClientUnknown) for Apply.
HRESULT CreateSyncPlanObject(CFtpClient* pClient, IUnknown* pClientUnknown, std::shared_ptr<SSyncJobHolder> holder,
                             IDispatch** ppPlan);

// What the plan's totals say: before it is carried out, what is planned;
// after, what was done.
struct SSyncTotals {
    long nCount = 0, nTransfers = 0, nDeletes = 0, nFailed = 0;
    double dBytes = 0;
};
SSyncTotals TotalsOf(const ftpsync::SSyncJob& job);
// The type library's action and reason of an item (the engine's settling
// reasons are shown as the comparison they stand for).
long ActionOf(const ftpsync::SSyncItem& item);
long ReasonOf(const ftpsync::SSyncItem& item);
