// Moving a share to another volume, or re-creating it on its own volume with new btrfs
// properties: validate, close the share, move the data, rewrite the database entry, renew
// links, map and services, reopen the share.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include <tavo/numbers.h>
#include <tavo/quota.h>
#include <tavo/services.h>
#include <tavo/snapshot.h>
#include <tavo/systemd.h>
#include <tavo/volume.h>
#include <tavoshare/classify.h>
#include <tavoshare/links.h>
#include <tavoshare/map.h>
#include <tavoshare/move.h>
#include <tavoshare/relocation.h>
#include <tavoshare/setplugin.h>
#include <tavoshare/snapshot.h>
#include <tavoshare/update.h>
#include <tavoshare/validate.h>

#include "frame/report.h"
#include "relocation/share_move_interrupt.h"

namespace {

constexpr const char *kFileServices = "file-protocol.target";
constexpr unsigned int kEventMoveStarted = 0x11800D16;
constexpr unsigned int kEventMoveFinished = 0x11800D17;
constexpr unsigned int kEventMoveFailed = 0x11800D18;
constexpr unsigned int kEventMoveInterrupted = 0x11800D19;

int ApplyForbidden(PTAVOSHARE pShare, void *pCtx) { return VESKShareIsForbiddenSet(pShare, *static_cast<int *>(pCtx)); }

/* Opens or closes the stored share to access; the flag is applied to the record read under the
 * lock, so a change another process made meanwhile is kept. */
int SetAccess(const char *szName, int permit) {
  int forbidden = permit ? 0 : 1;
  return TAVOShareUpdateByName(szName, ApplyForbidden, &forbidden);
}

/* What the orchestration has done so far: what the failure exit and the SIGTERM ending undo. */
struct MoveState {
  tavo::SharePtr oldShare;
  tavo::SharePtr newShare;
  PVESKPLUGIN plugin = nullptr;
  bool forbidden = false;
  std::string oldVolume;
  std::string destVolume;
  TAVOSHAREQUOTA quota = {0, 0};

  ~MoveState() {
    if (plugin) ShareSetPluginExit(plugin);
  }
  void Event(int level, unsigned int id) const {
    TAVOLogSet1(2, level, id, oldShare->name, oldVolume.c_str(), destVolume.c_str(), "");
  }
  void Post(int result) {
    if (!plugin) return;
    if (newShare && ShareSetPluginAction(TAVO_PLUGIN_ACTION_POST, plugin, oldShare.get(), newShare.get(), result) < 0)
      TAVO_LOG(LOG_ERR, "Fail to execute share plugin (POST)");
    ShareSetPluginExit(plugin);
    plugin = nullptr;
  }
  /* The failure exit, and the SIGTERM ending before its event. */
  void GiveBack() {
    tavo::ErrorStateSaver saved;
    Post(-1);
    if (forbidden) SetAccess(oldShare->name, 1);
    forbidden = false;
  }
};

void OnTerm(MoveState &s) {
  if (!s.oldShare) return;
  s.GiveBack();
  if (!s.oldVolume.empty()) s.Event(1, kEventMoveInterrupted);
}

/* The new record: the new path, and the cold-storage attribute of the new place. */
tavo::SharePtr NewShareRecord(const TAVOSHARE *pOld, const char *szNewPath) {
  tavo::SharePtr share(TAVOShareAlloc(pOld));
  if (!share || VESKSharePathSet(share.get(), szNewPath) != 0) return nullptr;
  int attribute = TAVO_VOLATTR_NONE;
  TAVOVolumeAttributeGet(szNewPath, &attribute);
  int cold = attribute == TAVO_VOLATTR_COLD_STORAGE ? 1 : 0;
  int wasCold = (pOld->status & TAVO_SHARE_STATUS_COLD_STORAGE) ? 1 : 0;
  if (cold != wasCold && VESKShareIsColdStorageSet(share.get(), cold) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to set cold-storage attribute[%d] to share[%s]", cold, share->name);
    return nullptr;
  }
  return share;
}

bool OutsideLocation(const char *szOldPath, const char *szNewPath) {
  return VESKShareLocTypeGet(szOldPath) == TAVO_LOC_OUTSIDE || VESKShareLocTypeGet(szNewPath) == TAVO_LOC_OUTSIDE;
}

/* The new subvolume gets the old one's share quota and applies the user quotas it carries. */
int SetQuotas(const char *szNewPath, const TAVOSHAREQUOTA *pQuota) {
  if (pQuota && pQuota->limitMiB > 0 &&
      TAVOQuotaShareQuotaSet(szNewPath, static_cast<unsigned long long>(pQuota->limitMiB), pQuota->warnPercent) != 0)
    return -1;
  return TAVOQuotaShareQuotaSync(szNewPath);
}

int CustomMove(MoveState &s, std::mutex &lock, const char *szName, const char *szDestVolume,
               TAVOPROGRESSCALLBACK pfnProgress, void *pUserData, TAVOSHAREMOVER pfnMover, PCTAVOSHAREARGS pArgs) {
  if (!szName || !szDestVolume || !pfnMover) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PTAVOSHARE raw = nullptr;
  if (TAVOShareGet(szName, &raw) != 0) {
    TAVO_ERR_SET(ERR_SHARE_NOT_FOUND);
    return -1;
  }
  s.oldShare.reset(raw);
  const std::string oldPath = s.oldShare->path ? s.oldShare->path : "";
  char newPath[4096];
  if (TAVOShareGetNewSharePath(s.oldShare.get(), szDestVolume, newPath, sizeof(newPath)) != 1) return -1;
  if (ValidateShareMove(s.oldShare.get(), oldPath.c_str(), newPath, szDestVolume, pArgs) != 0) return -1;
  s.newShare = NewShareRecord(s.oldShare.get(), newPath);
  if (!s.newShare) return -1;
  if (TAVOShareValidate(s.newShare.get()) != 0) return -1;
  // User quotas travel inside the subvolume; its share quota belongs to the subvolume and is
  // given to the new one.
  bool haveQuota = true;
  if (TAVOQuotaShareQuotaGet(oldPath.c_str(), &s.quota) != 0) {
    if (VESKCErrGet() != ERR_NOT_SUPPORTED) {
      TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to get user quota ");
      return -1;
    }
    haveQuota = false;
  }

  if (ShareSetPluginInit(&s.plugin) != 0) return -1;
  if (ShareSetPluginAction(TAVO_PLUGIN_ACTION_PRE, s.plugin, s.oldShare.get(), s.newShare.get(), 0) < 0)
    TAVO_LOG(LOG_ERR, "Fail to execute share plugin (PRE)");
  if (SetAccess(szName, 0) != 0) return -1;
  s.forbidden = true;
  VESKShareIsForbiddenSet(s.newShare.get(), 1);

  char volume[4096];
  if (TAVOShareVolPathGet(oldPath.c_str(), volume, sizeof(volume)) < 0) {
    TAVO_LOG(LOG_ERR, "Fail to parse volume path from [%s]", oldPath.c_str());
    return -1;
  }
  s.oldVolume = volume;
  s.destVolume = szDestVolume;
  s.Event(1, kEventMoveStarted);

  if (!OutsideLocation(oldPath.c_str(), newPath)) {
    int rc;
    {
      // The data moves without the lock: a SIGTERM now ends the move at once.
      tavo::move::Unlocked unlocked(lock);
      // A locked encrypted share is not served, so the file services hold nothing of it; nor
      // do file services that are not running.
      if (!(s.oldShare->status & TAVO_SHARE_STATUS_LOCKED) && TAVOCSystemdActiveStatusGet(kFileServices) == 1) {
        sleep(1);
        TAVOCSystemdReload(kFileServices);
      }
      rc = pfnMover(s.oldShare.get(), s.newShare.get(), pfnProgress, pUserData, pArgs);
    }
    if (rc != 0) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to move %s", szName);
      s.Event(2, kEventMoveFailed);
      return -1;
    }
  }
  ShareTmpFolderCreate(s.newShare.get());
  s.Event(1, kEventMoveFinished);

  if (!OutsideLocation(oldPath.c_str(), newPath) && SetQuotas(newPath, haveQuota ? &s.quota : nullptr) != 0 &&
      VESKCErrGet() != ERR_NOT_SUPPORTED)
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to set user quota ");
  if (TAVOShareSnapCheckSupport(s.newShare.get(), nullptr, TAVO_SNAP_CHECK_SUBVOL) != 0 &&
      VESKCErrGet() == ERR_NOT_SUPPORTED && VESKShareSnapshotBrowsingStatusSet(s.newShare.get(), 0) != 0)
    TAVO_LOG(LOG_ERR, "Failed to set share [%s] snapshot browsing status", szName);
  if (ShareUpdateShareToDB(szName, szName, newPath) != 0) return -1;
  if (VESKShareIsServiceShareName(szName) == 1) TAVOShareServiceLinkSet(szName, newPath);
  if (TAVOShareMapSet(szName, s.newShare.get(), nullptr) != 0)
    TAVO_LOG(LOG_ERR, "Failed to set share right map: name: %s, errno=0x%04X", szName, VESKCErrGet());
  ShareUpdateServiceConfigOnMoveAndRename(s.oldShare.get(), s.newShare.get());

  {
    tavo::ErrorStateSaver saved;
    if (ShareSetPluginAction(TAVO_PLUGIN_ACTION_POST, s.plugin, s.oldShare.get(), s.newShare.get(), 0) < 0)
      TAVO_LOG(LOG_ERR, "Fail to execute share plugin (POST)");
    ShareSetPluginExit(s.plugin);
    s.plugin = nullptr;
    s.forbidden = false;
    SetAccess(szName, 1);
  }
  return 0;
}

}  // namespace

int TAVOShareCustomMove(const char *szName, const char *szDestVolume, TAVOPROGRESSCALLBACK pfnProgress, void *pUserData,
                        TAVOSHAREMOVER pfnMover, PCTAVOSHAREARGS pArgs) {
  TAVO_C_GUARD(-1, {
    MoveState state;
    tavo::move::Interruption interruption([&state]() { OnTerm(state); });
    int rc = CustomMove(state, interruption.Lock(), szName, szDestVolume, pfnProgress, pUserData, pfnMover, pArgs);
    if (rc != 0 && state.oldShare) state.GiveBack();
    interruption.Done();
    return rc;
  })
}

int TAVOShareMove(const char *szName, const char *szDestVolume, TAVOPROGRESSCALLBACK pfnProgress, void *pUserData,
                  PCTAVOSHAREARGS pArgs) {
  TAVO_C_GUARD(-1, {
    if (!szName || !szDestVolume) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    PTAVOSHARE raw = nullptr;
    if (TAVOShareGet(szName, &raw) != 0) return -1;
    tavo::SharePtr share(raw);
    int isCluster = 0;
    if (VESKShareIsClusterGet(share.get(), &isCluster) < 0) return -1;
    if (isCluster) {
      TAVO_ERR_SET(ERR_NOT_SUPPORTED);
      return -1;
    }
    int unbound = TAVOShareSnapUnbindPure(share.get());
    if (unbound < 0 && VESKCErrGet() != ERR_NOT_SUPPORTED) TAVO_LOG_ERR(LOG_ERR, "Failed to unbind for %s", szName);
    int rc = -1;
    int under = ShareCheckMountPointUnder(share->path);
    if (under < 0) {
      TAVO_LOG_ERR(LOG_ERR, "Fail to check mount point under %s", share->path);
    } else if (under == 1) {
      TAVO_ERR_SET(ERR_MOUNT_POINT);
    } else {
      rc = TAVOShareCustomMove(szName, szDestVolume, pfnProgress, pUserData, TAVOShareMoveEntity, pArgs);
    }
    if (unbound == 1) {
      tavo::ErrorStateSaver saved;
      PTAVOSHARE again = nullptr;
      if (TAVOShareGet(szName, &again) != 0 || (TAVOShareSnapBind(again) != 0 && VESKCErrGet() != ERR_NOT_SUPPORTED))
        TAVO_LOG_ERR(LOG_ERR, "Failed to rebind for %s", szName);
      TAVOShareFree(again);
    }
    return rc;
  })
}
