/* Writing a changed share record back to the share database. */
#include "attr/attr_internal.h"
#include "frame/report.h"
#include "frame/share_db_transaction.h"
#include "share/share_update_internal.h"

#include <tavoshare/map.h>
#include <tavoshare/setplugin.h>
#include <tavoshare/update.h>
#include <tavoshare/validate.h>
#include <tavo/volume.h>

#include <string.h>

namespace tavo::update {

int WithShareSetNotification(SharePtr &old, const TAVOSHARE *const &pShare, const std::function<int()> &change) {
  PVESKPLUGIN plugin = nullptr;
  int result = -1;
  // The plug-ins are looked for once: one installed meanwhile gets no POST without its PRE.
  bool plugins = false;
  if (ShareSetPluginInit(&plugin) == 0) {
    plugins = VESKPluginHasPlugins(plugin) == 1;
    if (plugins && ShareSetPluginAction(TAVO_PLUGIN_ACTION_PRE, plugin, old.get(), pShare, 0) < 0)
      TAVO_LOG(LOG_ERR, "Fail to execute share plugin (PRE)");
    result = change();
  }
  tavo::ErrorStateSaver saved;
  if (plugins && VESKPluginHasInit(plugin) &&
      ShareSetPluginAction(TAVO_PLUGIN_ACTION_POST, plugin, old.get(), pShare, result) < 0)
    TAVO_LOG(LOG_ERR, "Fail to execute share plugin (POST)");
  ShareSetPluginExit(plugin);
  return result;
}

}  // namespace tavo::update

namespace {

/* The stored record of the name, read through a writable handle without the lock: the
 * transaction that stores the change goes on with that handle when the file is unchanged by
 * then, so an update parses the database once. -1 with the platform's code. */
int ReadStored(const char *name, tavo::ShareDBPtr &db, tavo::SharePtr &stored) {
  if (!*name) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (!db) db.reset(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
  if (!db) {
    TAVO_ERR_SET(ERR_OPEN_FAILED);
    return -1;
  }
  TAVOSHARE *raw = nullptr;
  if (TAVOShareDBGet(db.get(), name, &raw) < 0) return -1;
  stored.reset(raw);
  return 0;
}

/* The locked part of an update. With pBase, the record stored now must still be the one the
 * caller started from (ERR_SHARE_CHANGED otherwise). The right map is written before the lock
 * is released, so a delete that follows cannot be overtaken by it. */
int StoreUnderLock(PTAVOSHARE pShare, const TAVOSHARE *pBase, tavo::SharePtr &old, tavo::ShareDBPtr &read) {
  tavo::ShareDBTransaction txn(std::move(read));
  if (!txn.ok()) return -1;
  // Another writer may have changed the share since it was read; the notification after
  // the write must describe what was really replaced.
  TAVOSHARE *raw = nullptr;
  if (TAVOShareDBGet(txn.db(), pShare->name, &raw) < 0) return -1;
  old.reset(raw);
  if (pBase && !VESKShareIsEqual(old.get(), pBase)) {
    TAVO_ERR_SET(ERR_SHARE_CHANGED);
    return -1;
  }
  // A hold keeps the share read-only whatever the caller asks; when the hold cannot be read
  // the share stays read-only too. The record just read under the lock names the share.
  if (ShareAttrReadOnlyCanRegShare(old.get(), nullptr, nullptr) == 0) VESKShareIsReadOnlySet(pShare, 1);
  if (TAVOShareDBSet(txn.db(), pShare->name, pShare) != 0 || txn.Commit() != 0) return -1;
  UpdateServiceConf(old.get(), pShare);
  return txn.End() ? 0 : -1;
}

/* The update of the record pShare; with pBase a compare-and-set against that record. db is
 * the handle pBase was read from, or empty. */
int Update(PTAVOSHARE pShare, const TAVOSHARE *pBase, tavo::ShareDBPtr db = nullptr) {
  tavo::VolumeListHold volumes;  // validation and the map look volumes up many times
  // The stored record; a compare-and-set fails when it changed meanwhile.
  tavo::SharePtr old;
  if (ReadStored(pShare->name, db, old) < 0) return -1;
  if (pBase && !VESKShareIsEqual(old.get(), pBase)) {
    TAVO_ERR_SET(ERR_SHARE_CHANGED);
    return -1;
  }
  // Status bits every share of this name carries.
  pShare->status |= ShareDefaultStatusGet(pShare->name);
  // Cold storage follows the volume's attribute.
  int attribute = 0;
  if (TAVOVolumeAttributeGet(pShare->path, &attribute) < 0) {
    TAVO_LOG(LOG_ERR, "Failed to get volume attribute upon [%s]", pShare->path);
    return -1;
  }
  VESKShareIsColdStorageSet(pShare, attribute == TAVO_VOLATTR_COLD_STORAGE ? 1 : 0);
  // Validation.
  if (TAVOShareValidate(pShare) < 0) return -1;
  // An update never moves a share.
  if (!old->path || strcmp(old->path, pShare->path) != 0) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  // Nor converts it.
  int oldEnc = 0;
  int newEnc = 0;
  if (VESKShareIsEncryptionGet(old.get(), &oldEnc) < 0 || VESKShareIsEncryptionGet(pShare, &newEnc) < 0) {
    TAVO_LOG(LOG_ERR, "Can't get share status.");
    return -1;
  }
  if (oldEnc != newEnc) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  // Nothing changed: nothing to write or announce.
  if (VESKShareIsEqual(old.get(), pShare)) return 0;
  // Store under the lock, announced to the "share_set" plug-ins.
  return tavo::update::WithShareSetNotification(old, pShare,
                                                [&] { return StoreUnderLock(pShare, pBase, old, db); });
}

/* Attempts of a change by name before a share that keeps changing is given up on. */
constexpr int kChangeAttempts = 100;

}  // namespace

extern "C" TAVO_EXPORT void UpdateServiceConf(const TAVOSHARE *pOldShare, const TAVOSHARE *pNewShare) {
  if (!pOldShare || !pNewShare || !pOldShare->name) return;
  try {
    if (TAVOShareMapSet(pOldShare->name, pNewShare, nullptr) < 0)
      TAVO_LOG(LOG_ERR, "Failed to set share right map: old name: %s, new name: %s, errno=0x%04X", pOldShare->name,
               pNewShare->name ? pNewShare->name : "", VESKCErrGet());
  } catch (...) {
    // The map follows the database; an update never fails because of it.
  }
}

extern "C" TAVO_EXPORT int TAVOShareUpdate(PTAVOSHARE pShare) {
  // Arguments.
  TAVO_CHECK_ARG(((void *)0) != pShare, -1);
  TAVO_CHECK_ARG(((void *)0) != pShare->name, -1);
  TAVO_CHECK_ARG(((void *)0) != pShare->path, -1);
  TAVO_C_GUARD(-1, { return Update(pShare, nullptr); })
}

extern "C" TAVO_EXPORT int TAVOShareCompareAndUpdate(const TAVOSHARE *pBase, PTAVOSHARE pShare) {
  TAVO_CHECK_ARG(((void *)0) != pBase, -1);
  TAVO_CHECK_ARG(((void *)0) != pShare, -1);
  TAVO_CHECK_ARG(((void *)0) != pShare->name, -1);
  TAVO_CHECK_ARG(((void *)0) != pShare->path, -1);
  TAVO_C_GUARD(-1, { return Update(pShare, pBase); })
}

extern "C" TAVO_EXPORT int TAVOShareUpdateByName(const char *szShareName, TAVOSHARE_CHANGE pfnChange, void *pCtx) {
  TAVO_CHECK_ARG(((void *)0) != szShareName, -1);
  TAVO_CHECK_ARG(((void *)0) != pfnChange, -1);
  TAVO_C_GUARD(-1, {
    for (int attempt = 0; attempt < kChangeAttempts; ++attempt) {
      tavo::ShareDBPtr db;
      tavo::SharePtr base;
      if (ReadStored(szShareName, db, base) < 0) return -1;
      tavo::SharePtr share(TAVOShareAlloc(base.get()));
      if (!share) return -1;
      if (pfnChange(share.get(), pCtx) != 0) return -1;
      if (!share->name || !share->path) {
        TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
      }
      if (Update(share.get(), base.get(), std::move(db)) == 0) return 0;
      if (VESKCErrGet() != ERR_SHARE_CHANGED) return -1;
    }
    return -1;
  })
}
