/* Writing a changed share record back to the share database. */
#include "frame/report.h"
#include "share/share_update_internal.h"

#include <tavoshare/holds.h>
#include <tavoshare/map.h>
#include <tavoshare/setplugin.h>
#include <tavoshare/update.h>
#include <tavoshare/validate.h>
#include <tavo/lock.h>
#include <tavo/volume.h>

#include <string.h>

namespace tavo::update {

int WithShareSetNotification(SharePtr &old, const TAVOSHARE *pShare, const std::function<int()> &change) {
  PVESKPLUGIN plugin = nullptr;
  int result = -1;
  if (ShareSetPluginInit(&plugin) == 0) {
    if (ShareSetPluginAction(TAVO_PLUGIN_ACTION_PRE, plugin, old.get(), pShare, 0) < 0)
      TAVO_LOG(LOG_ERR, "Fail to execute share plugin (PRE)");
    result = change();
  }
  tavo::ErrorStateSaver saved;
  if (plugin && VESKPluginHasInit(plugin) &&
      ShareSetPluginAction(TAVO_PLUGIN_ACTION_POST, plugin, old.get(), pShare, result) < 0)
    TAVO_LOG(LOG_ERR, "Fail to execute share plugin (POST)");
  ShareSetPluginExit(plugin);
  return result;
}

int ShareDBStore(const TAVOSHARE *pShare) {
  ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
  if (!db) {
    TAVO_ERR_SET(ERR_OPEN_FAILED);
    return -1;
  }
  if (TAVOShareDBSet(db.get(), pShare->name, pShare) != 0) return -1;
  return TAVOShareDBDump(db.get()) == 0 ? 0 : -1;
}

}  // namespace tavo::update

namespace {

/* Steps 12 to 16: the locked part of an update. */
int StoreUnderLock(PTAVOSHARE pShare, tavo::SharePtr &old) {
  if (VESKCFileLock(TAVO_LOCK_SHARE_CONF, TAVO_LOCK_MODE_EXCLUSIVE) != 0) {
    TAVO_ERR_SET(ERR_LOCK_FAILED);
    return -1;
  }
  int result;
  {
    // Another writer may have changed the share since it was read; the notification after
    // the write must describe what was really replaced.
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(pShare->name, &raw) < 0) {
      tavo::ErrorStateSaver keep;
      VESKCFileUnlock(TAVO_UNLOCK_SHARE_CONF);
      return -1;
    }
    old.reset(raw);
    // A hold keeps the share read-only whatever the caller asks; when the hold cannot be read
    // the share stays read-only too.
    if (TAVOShareAttrReadOnlyCanReg(pShare->name, nullptr, nullptr) == 0) VESKShareIsReadOnlySet(pShare, 1);
    result = tavo::update::ShareDBStore(pShare);
  }
  if (VESKCFileUnlock(TAVO_UNLOCK_SHARE_CONF) != 0) {
    TAVO_ERR_SET(ERR_UNLOCK_FAILED);
    return -1;
  }
  return result;
}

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
  // 1.
  TAVO_CHECK_ARG(((void *)0) != pShare, -1);
  TAVO_CHECK_ARG(((void *)0) != pShare->name, -1);
  TAVO_CHECK_ARG(((void *)0) != pShare->path, -1);
  TAVO_C_GUARD(-1, {
    // 2.
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(pShare->name, &raw) < 0) return -1;
    tavo::SharePtr old(raw);
    // 3.
    pShare->status |= ShareDefaultStatusGet(pShare->name);
    // 4, 5.
    int attribute = 0;
    if (TAVOVolumeAttributeGet(pShare->path, &attribute) < 0) {
      TAVO_LOG(LOG_ERR, "Failed to get volume attribute upon [%s]", pShare->path);
      return -1;
    }
    VESKShareIsColdStorageSet(pShare, attribute == TAVO_VOLATTR_COLD_STORAGE ? 1 : 0);
    // 6.
    if (TAVOShareValidate(pShare) < 0) return -1;
    // 7. An update never moves a share.
    if (!old->path || strcmp(old->path, pShare->path) != 0) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    // 8. Nor converts it.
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
    // 9.
    if (VESKShareIsEqual(old.get(), pShare)) return 0;
    // 10 to 18.
    return tavo::update::WithShareSetNotification(old, pShare, [&]() -> int {
      int result = StoreUnderLock(pShare, old);
      // 17. The map is written outside the lock: its readers never wait for the database.
      if (result == 0) UpdateServiceConf(old.get(), pShare);
      return result;
    });
  })
}
