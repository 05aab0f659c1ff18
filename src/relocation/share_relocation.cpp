// The orchestration of a move or transform: validate, close the share, move the data, rewrite
// the database entry, renew links, map and services, reopen the share.
#include "relocation/share_relocation.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <tavo/numbers.h>
#include <tavo/services.h>
#include <tavo/snapshot.h>
#include <tavo/systemd.h>
#include <tavo/volume.h>
#include <tavoshare/classify.h>
#include <tavoshare/links.h>
#include <tavoshare/map.h>
#include <tavoshare/relocation.h>
#include <tavoshare/setplugin.h>
#include <tavoshare/snapshot.h>
#include <tavoshare/update.h>
#include <tavoshare/validate.h>

#include "frame/share_access.h"
#include "relocation/share_move_internal.h"
#include "relocation/share_browsing_unbound.h"
#include "relocation/share_move_interrupt.h"

namespace tavo::move {

namespace {

constexpr const char *kFileServices = "file-protocol.target";
constexpr unsigned int kEventStarted = 0x11800D16;
constexpr unsigned int kEventFinished = 0x11800D17;
constexpr unsigned int kEventFailed = 0x11800D18;
constexpr unsigned int kEventInterrupted = 0x11800D19;

/* The new record: the new path, and the cold-storage attribute of the new place. */
SharePtr NewShareRecord(const TAVOSHARE *pOld, const char *szNewPath) {
  SharePtr share(TAVOShareAlloc(pOld));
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

bool OutsideLocation(const std::string &oldPath, const std::string &newPath) {
  return VESKShareLocTypeGet(oldPath.c_str()) == TAVO_LOC_OUTSIDE ||
         VESKShareLocTypeGet(newPath.c_str()) == TAVO_LOC_OUTSIDE;
}

/* The new subvolume gets the old one's share quota and applies the user quotas it carries. */
int SetQuotas(const char *szNewPath, const TAVOSHAREQUOTA *pQuota) {
  if (pQuota && pQuota->limitMiB > 0 &&
      TAVOQuotaShareQuotaSet(szNewPath, static_cast<unsigned long long>(pQuota->limitMiB), pQuota->warnPercent) != 0)
    return -1;
  return TAVOQuotaShareQuotaSync(szNewPath);
}

}  // namespace

Relocation::~Relocation() {
  if (plugin_) ShareSetPluginExit(plugin_);
}

int Relocation::Check(const char *szNewPath) {
  return ValidateShareMove(old_.get(), oldPath_.c_str(), szNewPath, destVolume_, args_);
}

int Relocation::RewriteDatabase() { return ShareUpdateShareToDB(name_, name_, newPath_.c_str()); }

void Relocation::Event(int level, unsigned int id) const {
  TAVOLogSet1(2, level, id, old_->name, oldLabel_.c_str(), destLabel_.c_str(), "");
}

void Relocation::PostShareSet(int result) {
  if (!plugin_) return;
  if (new_ && ShareSetPluginAction(TAVO_PLUGIN_ACTION_POST, plugin_, old_.get(), new_.get(), result) < 0)
    TAVO_LOG(LOG_ERR, "Fail to execute share plugin (POST)");
  ShareSetPluginExit(plugin_);
  plugin_ = nullptr;
}

/* The failure exit, and the SIGTERM ending before its event. */
void Relocation::GiveBack(bool interrupted) {
  ErrorStateSaver saved;
  NotifyPost(-1, interrupted);
  PostShareSet(-1);
  if (forbidden_ && ShareAccessReopen(old_->name) != 0) TAVO_LOG_ERR(LOG_ERR, "Failed to permit access to %s", name_);
  forbidden_ = false;
}

void Relocation::OnTerm() {
  if (!old_) return;
  // The ending runs while the data moves: what the default mover mounted for it goes first.
  if (mover_ == TAVOShareMoveEntity && new_) AbandonEntityMove(old_.get(), new_.get());
  GiveBack(true);
  if (!oldLabel_.empty()) Event(1, kEventInterrupted);
}

int Relocation::Run() {
  Interruption interruption([this]() { OnTerm(); });
  interruption_ = &interruption;
  int rc = Steps();
  if (rc != 0 && old_) GiveBack(false);
  interruption.Done();
  interruption_ = nullptr;
  return rc;
}

int Relocation::Steps() {
  if (!name_ || !destVolume_ || !mover_) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PTAVOSHARE raw = nullptr;
  if (TAVOShareGet(name_, &raw) != 0) {
    TAVO_ERR_SET(ERR_SHARE_NOT_FOUND);
    return -1;
  }
  old_.reset(raw);
  oldPath_ = old_->path ? old_->path : "";
  char newPath[4096];
  if (TAVOShareGetNewSharePath(old_.get(), destVolume_, newPath, sizeof(newPath)) != 1) {
    TAVO_LOG(LOG_ERR, "fail to TAVOShareGetNewSharePath() (%s)", destVolume_);
    return -1;
  }
  newPath_ = newPath;
  if (Check(newPath) != 0) return -1;
  new_ = NewShareRecord(old_.get(), newPath);
  if (!new_ || ShapeNewRecord(new_.get()) != 0) return -1;
  if (TAVOShareValidate(new_.get()) != 0) return -1;
  // User quotas travel inside the subvolume; its share quota belongs to the subvolume and is
  // given to the new one.
  haveQuota_ = true;
  if (TAVOQuotaShareQuotaGet(oldPath_.c_str(), &quota_) != 0) {
    if (VESKCErrGet() != ERR_NOT_SUPPORTED) {
      TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to get user quota ");
      return -1;
    }
    haveQuota_ = false;
  }

  if (NotifyPre() != 0) return -1;
  if (TellsShareSet()) {
    if (ShareSetPluginInit(&plugin_) != 0) return -1;
    if (ShareSetPluginAction(TAVO_PLUGIN_ACTION_PRE, plugin_, old_.get(), new_.get(), 0) < 0)
      TAVO_LOG(LOG_ERR, "Fail to execute share plugin (PRE)");
  }
  // Closed with this process's mark, so that `tavoshare check` reopens a share that a killed
  // move or transform left closed.
  if (ShareAccessClose(name_) != 0) return -1;
  forbidden_ = true;
  VESKShareIsForbiddenSet(old_.get(), 1);
  VESKShareIsForbiddenSet(new_.get(), 1);

  char volume[4096];
  if (TAVOShareVolPathGet(oldPath_.c_str(), volume, sizeof(volume)) < 0) {
    TAVO_LOG(LOG_ERR, "Fail to parse volume path from [%s]", oldPath_.c_str());
    return -1;
  }
  std::string oldLabel = volume, destLabel = destVolume_;
  Labels(oldLabel, destLabel);
  oldLabel_ = oldLabel;
  destLabel_ = destLabel;
  Event(1, kEventStarted);

  const bool outside = OutsideLocation(oldPath_, newPath_);
  if (!outside) {
    int rc;
    {
      // The data moves without the lock: a SIGTERM now ends the operation at once.
      DataWork work(*interruption_);
      // A locked encrypted share is not served, so the file services hold nothing of it; nor
      // do file services that are not running.
      if (!(old_->status & TAVO_SHARE_STATUS_LOCKED) && TAVOCSystemdActiveStatusGet(kFileServices) == 1) {
        sleep(1);
        TAVOCSystemdReload(kFileServices);
      }
      rc = MoveData(old_.get(), new_.get(), progress_, userData_);
    }
    if (rc != 0) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to move %s", name_);
      Event(2, kEventFailed);
      return -1;
    }
  }
  ShareTmpFolderCreate(new_.get());
  Event(1, kEventFinished);

  if (!outside && SetQuotas(newPath_.c_str(), haveQuota_ ? &quota_ : nullptr) != 0 && VESKCErrGet() != ERR_NOT_SUPPORTED)
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to set user quota ");
  if (TAVOShareSnapCheckSupport(new_.get(), nullptr, TAVO_SNAP_CHECK_SUBVOL) != 0 && VESKCErrGet() == ERR_NOT_SUPPORTED &&
      VESKShareSnapshotBrowsingStatusSet(new_.get(), 0) != 0)
    TAVO_LOG(LOG_ERR, "Failed to set share [%s] snapshot browsing status", name_);
  if (RewriteDatabase() != 0) {
    if (!outside) UndoData();
    return -1;
  }
  if (VESKShareIsServiceShareName(name_) == 1) TAVOShareServiceLinkSet(name_, newPath_.c_str());
  if (TAVOShareMapSet(name_, new_.get(), nullptr) != 0)
    TAVO_LOG(LOG_ERR, "Failed to set share right map: name: %s, errno=0x%04X", name_, VESKCErrGet());
  ShareUpdateServiceConfigOnMoveAndRename(old_.get(), new_.get());

  {
    ErrorStateSaver saved;
    NotifyPost(0, false);
    PostShareSet(0);
    forbidden_ = false;
    if (ShareAccessReopen(name_) != 0) TAVO_LOG_ERR(LOG_ERR, "Failed to permit access to %s", name_);
  }
  return 0;
}

int RelocateChecked(const char *szName, const char *szDestVolume, TAVOPROGRESSCALLBACK pfnProgress, void *pUserData,
                    PCTAVOSHAREARGS pArgs, int (*pfnMountCheck)(const char *), CustomRelocation pfnCustom) {
  if (!szName || !szDestVolume) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  auto mountsBelow = [pfnMountCheck](const TAVOSHARE *pShare) {
    int under = pfnMountCheck(pShare->path);
    if (under < 0) TAVO_LOG_ERR(LOG_ERR, "Fail to check mount point under %s", pShare->path);
    return under;
  };
  auto relocate = [&]() {
    return pfnCustom(szName, szDestVolume, pfnProgress, pUserData, TAVOShareMoveEntity, pArgs);
  };
  return WithBrowsingUnbound(szName, mountsBelow, relocate, szName);
}

}  // namespace tavo::move
