/* Batch deletion of shares: collect and claim them, tell the plug-ins, delete one share at a
 * time, delete every entry in one write of the database, remove the moved folders in one go. */
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include <tavo/beneath.h>
#include <tavo/volume.h>

#include "frame/close_mark.h"
#include "frame/progress.h"
#include "frame/report.h"
#include "frame/share_db_transaction.h"
#include "share/share_delete_internal.h"
#include "share/share_delete_journal.h"

namespace {

using tavo::SharePtr;

/* Records of the batch, one slot per name; empty slots for names not found. */
using Records = std::vector<SharePtr>;
/* For a name given twice, the item that stands for it; -1 elsewhere. */
using Duplicates = std::vector<int>;

struct Batch {
  const VESKSZLIST *names = nullptr;
  int count = 0;
  PVESKCMRESULT result = nullptr;
  int removeData = 0;
  Records records;
  Duplicates dups;
  std::vector<bool> forbiddenBefore;  /* per item: the share was forbidden before the batch */
  std::vector<bool> dataRemoved;      /* per item deleted: its event says the data went */
  tavo::ShareDBPtr db;                /* the database as read when the shares were claimed */
};

const char *ItemName(const VESKSZLIST *pNames, int i) {
  return VESKCSzListGet(pNames, static_cast<size_t>(i));
}

bool IsPending(const Batch &b, int i) { return VESKCMResultCoreErrorGet(b.result, i) == ERR_OPERATION_FAILED; }

/* Another running operation works on the share: a move that closed it, or another delete. */
bool HeldByOther(const TAVOSHARE *share, const std::string &self) {
  if (tavo::CloseMarkIsOthers(share)) return true;
  const std::string owner = tavo::DeleteNoteOwner(share->name);
  return !owner.empty() && owner != self && !tavo::ProcessMarkIsGone(owner);
}

/* A share this batch no longer deletes is free for other deletes again. Its database entry was
 * never changed, so nothing else needs giving back. */
void GiveBack(Batch &b, int i) {
  SharePtr &share = b.records[i];
  if (!share) return;
  tavo::DeleteNoteRemove(share->name);
  VESKShareIsForbiddenSet(share.get(), b.forbiddenBefore[i] ? 1 : 0);
}

void GiveBackPending(Batch &b) {
  for (int i = 0; i < b.count; ++i) {
    if (IsPending(b, i)) GiveBack(b, i);
  }
}

/* Reads the record of every name under the lock and claims each share with a delete note; a
 * share that another running operation holds is not this batch's to delete (or both would
 * report it deleted) and reads as not found. The records given to the plug-ins are forbidden,
 * as the shares are for the batch's length. The database as read is kept for the final write.
 * -1 ends the batch (no claim is left then). */
int ClaimShares(Batch &b, bool &anyFound) {
  tavo::ShareDBTransaction txn;
  if (!txn.ok()) return -1;
  const std::string self = tavo::ProcessMarkOfSelf();
  for (int i = 0; i < b.count; ++i) {
    const char *name = ItemName(b.names, i);
    int code = 0;
    if (name == nullptr || *name == '\0') {
      code = ERR_INVALID_ARGUMENT;
    } else {
      TAVOSHARE *raw = nullptr;
      if (TAVOShareDBGet(txn.db(), name, &raw) < 0) {
        TAVO_LOG(LOG_ERR, "Fail to get share info: %s", name);
        code = VESKCErrGet();
      } else {
        SharePtr share(raw);
        anyFound = true;
        // A share named twice is deleted once; the later item only reports the outcome.
        for (int j = 0; j < i && b.dups[i] < 0; ++j) {
          if (b.records[j] && strcasecmp(b.records[j]->name, share->name) == 0) b.dups[i] = j;
        }
        if (b.dups[i] >= 0) continue;
        if (HeldByOther(share.get(), self)) {
          code = ERR_SHARE_NOT_FOUND;
        } else {
          if (!tavo::DeleteNoteWrite(share->name)) {
            TAVO_LOG(LOG_ERR, "Fail to set shares forbidden");
            GiveBackPending(b);
            return -1;
          }
          int forbidden = 0;
          b.forbiddenBefore[i] = VESKShareIsForbiddenGet(share.get(), &forbidden) == 0 && forbidden;
          VESKShareIsForbiddenSet(share.get(), 1);
          b.records[i] = std::move(share);
          continue;
        }
      }
    }
    if (VESKCMResultSetCoreError(b.result, i, code) < 0) {
      GiveBackPending(b);
      return -1;
    }
  }
  b.db.reset();
  if (!txn.End(&b.db)) TAVO_ERR_SET(ERR_UNLOCK_FAILED);
  return 0;
}

/* Every deleted share's entry goes in one write of the database, then the shares' right-map
 * sections, under the lock (an update that writes the map takes it too, so it cannot put a
 * section back after its entry is gone), then the events. False when the database could not be
 * written: then no entry is gone. */
bool DeleteEntries(Batch &b, const std::vector<int> &deleted) {
  tavo::ShareDBTransaction txn(std::move(b.db));
  if (!txn.ok()) {
    SHARE_DELETE_LOG_TXN_FAILURE(txn);
    return false;
  }
  std::vector<const char *> names;
  for (int i : deleted) {
    const char *name = b.records[i]->name;
    if (TAVOShareDBDelete(txn.db(), name) != 0 && VESKCErrGet() != ERR_NOT_FOUND)
      TAVO_LOG(LOG_ERR, "Failed to delete the share: %s", name);
    names.push_back(name);
  }
  if (txn.Commit() != 0) {
    TAVO_LOG(LOG_ERR, "Fail to dump share database.");
    return false;
  }
  ShareDeleteMapSections(names);
  for (int i : deleted) {
    ShareDeleteEventLog(b.records[i].get(), b.dataRemoved[i]);
    tavo::DeleteNoteRemove(b.records[i]->name);
  }
  // A lock that cannot be released does not undo the write.
  txn.End();
  return true;
}

/* After a failed final write the entries are all still there. A share whose data went keeps its
 * note, so `tavoshare check` finishes its deletion once this process has ended (its data waits in
 * "@tmp" until then); the others are free again. */
void KeepUnfinished(Batch &b, const std::vector<int> &deleted) {
  for (int i : deleted) {
    if (!b.dataRemoved[i]) GiveBack(b, i);
  }
}

/* Every folder renamed into "@tmp" is removed here, in the process: the walk never follows a
 * link (a user may have planted one in the share) and never enters another mount. */
int RemoveMovedFolders(const VESKSZLIST *pMoved, PVESKCMRESULT pResult, const std::vector<int> &movers) {
  bool failed = false;
  for (size_t i = 0; i < VESKCSzListCount(pMoved); ++i) {
    if (TAVOBeneathRemoveTree(nullptr, VESKCSzListGet(pMoved, i)) != 0) failed = true;
  }
  if (!failed) return 0;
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

int SetPluginArgs(VESKPLUGIN *plugin, const Batch &b, int result) {
  int n = 0;
  std::vector<TAVOSHARE *> raw = RawRecords(b.records);
  tavo::ShareDeletePluginContext ctx;
  ctx.plugin = plugin;
  ctx.codes = VESKCMResultCoreErrorsGet(b.result, &n);
  ctx.result = result;
  ctx.count = b.count;
  ctx.records = raw.data();
  ctx.removeData = b.removeData;
  return ShareDeletePluginArgsSet(&ctx);
}

/* Deletes every claimed share but for its entry; the items deleted so far go into `deleted`,
 * those whose folders went into "@tmp" into `movers`. The progress total. */
unsigned long long DeleteEach(Batch &b, VESKSZLIST *&moved, std::vector<int> &deleted, std::vector<int> &movers,
                TAVOSHARE_DELETE_REMOVER remover, void *pRemoverArg) {
  // Progress counts the shares, and with data the final removal of the renamed folders.
  unsigned long long done = 0, total = b.removeData ? 1 : 0;
  for (int i = 0; i < b.count; ++i) total += IsPending(b, i) && b.records[i];
  for (int i = 0; i < b.count; ++i) {
    if (!IsPending(b, i) || !b.records[i]) continue;
    size_t movedBefore = VESKCSzListCount(moved);
    bool dataRemoved = false;
    if (ShareDeleteOne(b.records[i].get(), b.result, i, b.removeData, &moved, remover, pRemoverArg, &dataRemoved) == 0) {
      deleted.push_back(i);
      b.dataRemoved[i] = dataRemoved;
      if (VESKCSzListCount(moved) > movedBefore) movers.push_back(i);
    } else {
      GiveBack(b, i);
    }
    tavo::ShareProgressReport(TAVO_PROGRESS_ITEMS, ++done, total, b.records[i]->name,
                              VESKCMResultCoreErrorGet(b.result, i));
  }
  return total;
}

int CustomDelete(const VESKSZLIST *pNames, int removeData, PVESKCMRESULT *ppResult,
                 TAVOSHARE_DELETE_REMOVER remover, void *pRemoverArg) {
  TAVO_CHECK_ARG(NULL != pNames, -1);
  TAVO_CHECK_ARG(NULL != ppResult, -1);
  TAVO_CHECK_ARG(NULL != *ppResult, -1);
  TAVO_CHECK_ARG(NULL != remover, -1);
  tavo::VolumeListHold volumes;  // the batch's many volume look-ups check the list once
  Batch b;
  b.names = pNames;
  b.result = *ppResult;
  b.removeData = removeData;
  b.count = static_cast<int>(VESKCSzListCount(pNames));
  if (VESKCMResultInit(b.result, b.count, ERR_OPERATION_FAILED) < 0) return -1;
  b.records.resize(static_cast<size_t>(b.count));
  b.dups.assign(static_cast<size_t>(b.count), -1);
  b.forbiddenBefore.assign(static_cast<size_t>(b.count), false);
  b.dataRemoved.assign(static_cast<size_t>(b.count), false);

  bool anyFound = false;
  if (ClaimShares(b, anyFound) < 0) return -1;
  if (!anyFound) return 0;
  // From here on every early exit must free the claimed shares again: nothing of them has been
  // removed yet.
  VESKPLUGIN *pluginRaw = nullptr;
  if (VESKPluginSDKInit("share", "share_delete", &pluginRaw) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to do plugin init");
    tavo::ErrorStateSaver keep;
    GiveBackPending(b);
    return -1;
  }
  tavo::PluginPtr plugin(pluginRaw);
  if (SetPluginArgs(plugin.get(), b, 0) != 0 || VESKPluginAction(TAVO_PLUGIN_ACTION_PRE, plugin.get()) < 0) {
    TAVO_LOG(LOG_ERR, "Fail to execute share plugin (PRE)");
  }

  int result = -1;
  [&] {
    tavo::SzListPtr movedList(VESKCSzListAlloc(1024));
    if (!movedList) {
      TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
      tavo::ErrorStateSaver keep;
      GiveBackPending(b);
      return;
    }
    VESKCErrSetEx(ERR_NONE, __FILE_NAME__, __LINE__);

    std::vector<int> deleted, movers;
    VESKSZLIST *moved = movedList.release();
    const unsigned long long total = DeleteEach(b, moved, deleted, movers, remover, pRemoverArg);
    movedList.reset(moved);

    for (int i = 0; i < b.count; ++i) {
      if (b.dups[i] >= 0) VESKCMResultSetCoreError(b.result, i, VESKCMResultCoreErrorGet(b.result, b.dups[i]));
    }
    if (deleted.empty()) {
      if (VESKCErrGet() == ERR_NONE) TAVO_ERR_SET(ERR_SHARE_NOT_FOUND);
      return;
    }
    if (!DeleteEntries(b, deleted)) {
      KeepUnfinished(b, deleted);
      for (int i = 0; i < b.count; ++i) VESKCMResultSetCoreError(b.result, i, ERR_OPERATION_FAILED);
      return;
    }
    if (RemoveMovedFolders(movedList.get(), b.result, movers) < 0) return;
    if (b.removeData) tavo::ShareProgressReport(TAVO_PROGRESS_ITEMS, total, total);
    result = 0;
  }();

  tavo::ErrorStateSaver keep;
  if (SetPluginArgs(plugin.get(), b, result) != 0 || VESKPluginAction(TAVO_PLUGIN_ACTION_POST, plugin.get()) < 0) {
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
