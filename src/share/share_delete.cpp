/* Batch deletion of shares: collect, forbid, tell the plug-ins, delete one share at a time,
 * write the database, remove the moved folders in one go. */
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include <tavo/exec.h>

#include "frame/close_mark.h"
#include "frame/progress.h"
#include "frame/report.h"
#include "frame/share_db_transaction.h"
#include "share/share_delete_internal.h"

namespace {

using tavo::SharePtr;

/* Records of the batch, one slot per name; empty slots for names not found. */
using Records = std::vector<SharePtr>;
/* For a name given twice, the item that stands for it; -1 elsewhere. */
using Duplicates = std::vector<int>;

const char *ItemName(const VESKSZLIST *pNames, int i) {
  return VESKCSzListGet(pNames, static_cast<size_t>(i));
}

/* Reads the record of every name under the lock. -1 ends the batch. */
int CollectShares(const VESKSZLIST *pNames, int count, PVESKCMRESULT pResult, Records &records, Duplicates &dups) {
  tavo::ShareDBTransaction txn;
  if (!txn.ok()) return -1;
  for (int i = 0; i < count; ++i) {
    const char *name = ItemName(pNames, i);
    int code = 0;
    if (name == nullptr || *name == '\0') {
      code = ERR_INVALID_ARGUMENT;
    } else {
      TAVOSHARE *share = nullptr;
      if (TAVOShareDBGet(txn.db(), name, &share) < 0) {
        TAVO_LOG(LOG_ERR, "Fail to get share info: %s", name);
        code = VESKCErrGet();
      } else {
        // A share named twice is deleted once; the later item only reports the outcome. Two
        // records of it would resurrect the share if the later one were given back.
        for (int j = 0; j < i && dups[i] < 0; ++j) {
          if (records[j] && strcasecmp(records[j]->name, share->name) == 0) dups[i] = j;
        }
        if (dups[i] < 0) records[i].reset(share);
        else TAVOShareFree(share);
        continue;
      }
    }
    if (VESKCMResultSetCoreError(pResult, i, code) < 0) return -1;
  }
  if (!txn.End()) TAVO_ERR_SET(ERR_UNLOCK_FAILED);
  return 0;
}

/* Opens a transaction for the forbid step and the give-back, logging as those steps do. */
bool OpenForRecords(tavo::ShareDBTransaction &txn) {
  if (txn.ok()) return true;
  SHARE_DELETE_LOG_TXN_FAILURE(txn);
  return false;
}

/* Sets or clears the forbidden flag of each share on the record stored now (so a change that
 * landed since the records were collected is kept) and writes the database once. A forbidden
 * share carries the mark of this process until it is deleted or given back, so one left
 * behind by a killed delete can be told from one its administrator closed. Each slot of
 * shares is replaced by the record written (emptied, when forbidding, for a share that is gone
 * or closed by another running delete). False on failure (nothing is written then). */
bool WriteAccess(std::vector<SharePtr *> &shares, bool forbid) {
  tavo::ShareDBTransaction txn;
  if (!OpenForRecords(txn)) return false;
  std::vector<SharePtr> written;
  for (SharePtr *slot : shares) {
    TAVOSHARE *raw = nullptr;
    if (!slot || !*slot) {
      TAVO_LOG(LOG_ERR, "invalid share structure");
      return false;
    }
    if (TAVOShareDBGet(txn.db(), (*slot)->name, &raw) < 0) raw = nullptr;
    SharePtr stored(raw);
    if (forbid && (!stored || tavo::CloseMarkIsOthers(stored.get()))) {
      // Gone since it was collected, or being deleted by another running delete: not this
      // batch's to delete, or both would report it deleted.
      written.emplace_back();
      continue;
    }
    bool marked = stored && VESKShareIsForbiddenSet(stored.get(), forbid ? 1 : 0) == 0 &&
                  (forbid ? tavo::CloseMarkSet(stored.get()) : tavo::CloseMarkClear(stored.get())) == 0;
    if (!marked || TAVOShareDBSet(txn.db(), stored->name, stored.get()) != 0) {
      if (forbid) TAVO_LOG(LOG_ERR, "fail to TAVOShareDBSet (%s)", (*slot)->name);
      else TAVO_LOG(LOG_ERR, "Cannot set database.");
      return false;
    }
    written.push_back(std::move(stored));
  }
  if (txn.Commit() != 0) {
    if (forbid) TAVO_LOG(LOG_ERR, "fail to TAVOShareDBDump");
    else TAVO_LOG(LOG_ERR, "Cannot set database.");
    return false;
  }
  for (size_t i = 0; i < shares.size(); ++i) *shares[i] = std::move(written[i]);
  // A lock that cannot be released does not undo the forbid.
  return txn.End() || forbid;
}

bool IsPending(const int *codes, int i) { return codes[i] == ERR_OPERATION_FAILED; }

/* Every pending share is forbidden in the database before anything is removed, so no
 * service hands out a share that is half gone. */
int ForbidShares(PVESKCMRESULT pResult, int count, Records &records, const Duplicates &dups) {
  int n = 0;
  const int *codes = VESKCMResultCoreErrorsGet(pResult, &n);
  if (codes == nullptr || n != count) {
    TAVO_LOG(LOG_ERR, "VESKCMResultCoreErrorsGet fail");
    return -1;
  }
  std::vector<SharePtr *> pending;
  for (int i = 0; i < count; ++i) {
    if (!IsPending(codes, i) || dups[i] >= 0) continue;
    pending.push_back(records[i] ? &records[i] : nullptr);
  }
  if (!WriteAccess(pending, true)) {
    TAVO_LOG(LOG_ERR, "Fail to set shares forbidden");
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    if (IsPending(codes, i) && dups[i] < 0 && !records[i] &&
        VESKCMResultSetCoreError(pResult, i, ERR_SHARE_NOT_FOUND) < 0)
      return -1;
  }
  return 0;
}

/* A share that could not be deleted is opened again: its forbidden flag is cleared and the
 * record written back. */
void GiveBack(SharePtr &share) {
  if (!share) return;
  std::vector<SharePtr *> one{&share};
  WriteAccess(one, false);
}

/* One last write of the database; false when it could not be made. */
bool FinalWrite() {
  tavo::ShareDBTransaction txn;
  if (!txn.ok()) {
    SHARE_DELETE_LOG_TXN_FAILURE(txn);
    return false;
  }
  if (txn.Commit() != 0) {
    TAVO_LOG(LOG_ERR, "Fail to dump share database.");
    return false;
  }
  // A lock that cannot be released does not undo the write.
  txn.End();
  return true;
}

/* Every folder renamed into "@tmp" goes in one "/bin/rm" run. */
int RemoveMovedFolders(const VESKSZLIST *pMoved, const std::vector<bool> &kept, PVESKCMRESULT pResult,
                       const std::vector<int> &movers) {
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>("/bin/rm"));
  argv.push_back(const_cast<char *>("-rf"));
  for (size_t i = 0; i < VESKCSzListCount(pMoved); ++i) {
    if (i < kept.size() && kept[i]) continue;
    argv.push_back(const_cast<char *>(VESKCSzListGet(pMoved, i)));
  }
  if (argv.size() == 2) return 0;
  argv.push_back(nullptr);
  if (VESKCExecv("/bin/rm", argv.data(), 0) == 0) return 0;
  TAVO_LOG(LOG_ERR, "Remove shares failed.");
  TAVO_ERR_SET(ERR_REMOVE_FAILED);
  // The shares are gone but some of their data may be left in "@tmp": the items whose folders
  // were moved carry the failure as a plug-in error.
  for (int index : movers) {
    if (VESKCMResultSetPluginError(pResult, index, ERR_REMOVE_FAILED) < 0) {
      TAVO_LOG(LOG_DEBUG, "VESKCMResultSetPluginError fail");
      return -1;
    }
  }
  return 0;
}

std::vector<TAVOSHARE *> RawRecords(const Records &records) {
  std::vector<TAVOSHARE *> raw;
  for (const auto &r : records) raw.push_back(r.get());
  return raw;
}

int SetPluginArgs(VESKPLUGIN *plugin, PVESKCMRESULT pResult, int result, int count,
                  const std::vector<TAVOSHARE *> &raw, int removeData) {
  int n = 0;
  tavo::ShareDeletePluginContext ctx;
  ctx.plugin = plugin;
  ctx.codes = VESKCMResultCoreErrorsGet(pResult, &n);
  ctx.result = result;
  ctx.count = count;
  ctx.records = raw.data();
  ctx.removeData = removeData;
  return ShareDeletePluginArgsSet(&ctx);
}

int CustomDelete(const VESKSZLIST *pNames, int removeData, PVESKCMRESULT *ppResult,
                 TAVOSHARE_DELETE_REMOVER remover, void *pRemoverArg) {
  TAVO_CHECK_ARG(NULL != pNames, -1);
  TAVO_CHECK_ARG(NULL != ppResult, -1);
  TAVO_CHECK_ARG(NULL != *ppResult, -1);
  TAVO_CHECK_ARG(NULL != remover, -1);
  PVESKCMRESULT pResult = *ppResult;
  const int count = static_cast<int>(VESKCSzListCount(pNames));
  if (VESKCMResultInit(pResult, count, ERR_OPERATION_FAILED) < 0) return -1;

  Records records(static_cast<size_t>(count));
  Duplicates dups(static_cast<size_t>(count), -1);
  if (CollectShares(pNames, count, pResult, records, dups) < 0) return -1;
  bool anyFound = false;
  for (const auto &r : records) anyFound = anyFound || r != nullptr;
  if (!anyFound) return 0;

  if (ForbidShares(pResult, count, records, dups) < 0) return -1;
  std::vector<TAVOSHARE *> raw = RawRecords(records);
  // From here on every early exit must open the forbidden shares again: nothing of them has
  // been removed yet, and a share left forbidden would stay unreachable for good.
  auto giveBackPending = [&] {
    int n = 0;
    const int *codes = VESKCMResultCoreErrorsGet(pResult, &n);
    for (int i = 0; codes != nullptr && i < n; ++i) {
      if (!IsPending(codes, i)) continue;
      GiveBack(records[i]);
      raw[i] = records[i].get();
    }
  };

  VESKPLUGIN *pluginRaw = nullptr;
  if (VESKPluginSDKInit("share", "share_delete", &pluginRaw) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to do plugin init");
    tavo::ErrorStateSaver keep;
    giveBackPending();
    return -1;
  }
  tavo::PluginPtr plugin(pluginRaw);
  if (SetPluginArgs(plugin.get(), pResult, 0, count, raw, removeData) != 0 ||
      VESKPluginAction(TAVO_PLUGIN_ACTION_PRE, plugin.get()) < 0) {
    TAVO_LOG(LOG_ERR, "Fail to execute share plugin (PRE)");
  }

  int result = -1;
  [&] {
    tavo::SzListPtr moved(VESKCSzListAlloc(1024));
    if (!moved) {
      TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
      tavo::ErrorStateSaver keep;
      giveBackPending();
      return;
    }
    VESKCErrSetEx(ERR_NONE, __FILE_NAME__, __LINE__);

    int deleted = 0;
    std::vector<int> movers;  /* items whose remover moved folders into "@tmp" */
    std::vector<bool> kept;   /* per moved folder: left in "@tmp" for the administrator */
    // Progress counts the shares, and with data the final removal of the renamed folders.
    unsigned long long done = 0, total = removeData ? 1 : 0;
    for (int i = 0; i < count; ++i) total += VESKCMResultCoreErrorGet(pResult, i) == ERR_OPERATION_FAILED && raw[i];
    for (int i = 0; i < count; ++i) {
      if (VESKCMResultCoreErrorGet(pResult, i) != ERR_OPERATION_FAILED || raw[i] == nullptr) continue;
      size_t movedBefore = VESKCSzListCount(moved.get());
      VESKSZLIST *movedRaw = moved.release();
      int rc = ShareDeleteOne(raw[i], pResult, i, removeData, &movedRaw, remover, pRemoverArg);
      moved.reset(movedRaw);
      kept.resize(VESKCSzListCount(moved.get()), rc == kShareDeleteEntryKept);
      if (rc == 0) {
        ++deleted;
        if (VESKCSzListCount(moved.get()) > movedBefore) movers.push_back(i);
      } else if (rc == kShareDeleteEntryKept) {
        // Its entry is still there (forbidden): its data stays in "@tmp", where it can be
        // found again, instead of being removed with the others.
      } else {
        GiveBack(records[i]);
        raw[i] = records[i].get();
      }
      tavo::ShareProgressReport(TAVO_PROGRESS_ITEMS, ++done, total, raw[i]->name, VESKCMResultCoreErrorGet(pResult, i));
    }

    for (int i = 0; i < count; ++i) {
      if (dups[i] >= 0) VESKCMResultSetCoreError(pResult, i, VESKCMResultCoreErrorGet(pResult, dups[i]));
    }
    if (!FinalWrite()) {
      for (int i = 0; i < count; ++i) VESKCMResultSetCoreError(pResult, i, ERR_OPERATION_FAILED);
      return;
    }
    if (deleted > 0 && VESKCSzListCount(moved.get()) > 0 &&
        RemoveMovedFolders(moved.get(), kept, pResult, movers) < 0) {
      return;
    }
    if (removeData) tavo::ShareProgressReport(TAVO_PROGRESS_ITEMS, total, total);
    if (deleted == 0) {
      if (VESKCErrGet() == ERR_NONE) TAVO_ERR_SET(ERR_SHARE_NOT_FOUND);
      return;
    }
    int n = 0;
    const int *codes = VESKCMResultCoreErrorsGet(pResult, &n);
    result = -1;
    for (int i = 0; codes != nullptr && i < n; ++i) {
      if (codes[i] == 0) result = 0;
    }
  }();

  tavo::ErrorStateSaver keep;
  if (SetPluginArgs(plugin.get(), pResult, result, count, raw, removeData) != 0 ||
      VESKPluginAction(TAVO_PLUGIN_ACTION_POST, plugin.get()) < 0) {
    TAVO_LOG(LOG_ERR, "Fail to execute share plugin (POST)");
  }
  plugin.reset();
  return result;
}

}  // namespace

extern "C" {

int TAVOShareCustomDelete(const VESKSZLIST *pNames, int removeData, PVESKCMRESULT *ppResult,
                          TAVOSHARE_DELETE_REMOVER remover, void *pRemoverArg) {
  TAVO_C_GUARD(-1, { return CustomDelete(pNames, removeData, ppResult, remover, pRemoverArg); })
}

int TAVOShareDelete(const VESKSZLIST *pNames, int removeData, PVESKCMRESULT *ppResult) {
  TAVO_C_GUARD(-1, { return CustomDelete(pNames, removeData, ppResult, ShareDeleteEntity, nullptr); })
}

}  // extern "C"
