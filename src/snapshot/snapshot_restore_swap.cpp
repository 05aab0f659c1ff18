/* The subvolume swap of a snapshot restore: the share's subvolume is parked in the volume's
 * restoring folder, a writable snapshot of the snapshot takes its place (with the parked
 * subvolume's user-quota limits), and the parked one is deleted. Access is closed meanwhile. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <tavo/acl.h>
#include <tavo/btrfs.h>
#include <tavo/mount.h>
#include <tavo/quota.h>
#include <tavo/share.h>
#include <tavo/snapshot.h>
#include <tavo/volume.h>
#include <tavoshare/update.h>

#include "frame/report.h"
#include "frame/share_access.h"
#include "snapshot/snapshot_restore_internal.h"

namespace {

// Bit of the archive masks read from the target and the snapshot. Where the two masks differ in
// it, the share's record has to follow the snapshot.
constexpr unsigned int kArchiveWinShare = 0x10;
// Parked leftovers get suffixes from -0 to -999; beyond that the restore is refused.
constexpr int kParkNumbers = 1000;
// With the half-second pause below, a busy lock is waited out for about 15 seconds.
constexpr int kReopenAttempts = 30;
constexpr useconds_t kReopenPauseMicros = 500 * 1000;

using tavo::SharePtr;

// Uses lstat, so a symbolic link counts as existing even when its target is gone. Any lstat
// failure reads as absent.
bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

/* The share's subvolume: its folder, or the lower folder of a locked encrypted share. */
int TargetOf(const TAVOSHARE *pShare, std::string &target) {
  int encryption = 0, locked = 0;
  if (VESKShareIsEncryptionGet(pShare, &encryption) < 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to get encryption status of share [%s]", pShare->name);
    return -1;
  }
  if (!encryption) {
    target = pShare->path;
    return 0;
  }
  // The "encrypted" status is about the present state: it is taken as locked, while the earlier
  // flag tells whether the share uses encryption at all.
  if (VESKShareIsEncryptedGet(pShare, &locked) < 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to get encrypted status of share [%s]", pShare->name);
    return -1;
  }
  // An encrypted share that is unlocked is refused with ERR_NOT_SUPPORTED; only plain and locked
  // shares get a target.
  if (!locked) {
    TAVO_ERR_SET(ERR_NOT_SUPPORTED);
    return -1;
  }
  char lower[4096];
  if (VESKShareEncryptPathGet(pShare->path, lower, sizeof(lower)) < 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to get encrypt path of share [%s]", pShare->name);
    return -1;
  }
  target = lower;
  return 0;
}

/* -2 with ERR_MOUNT_POINT when something is mounted on or below the target. */
int CheckNoMount(const TAVOSHARE *pShare, const std::string &target) {
  int on = TAVOMountIsMounted(target.c_str());
  // The deeper search runs only when the target itself is not a mount point. Otherwise the first
  // answer is carried over, so a 1 or an error from either call meets the same two tests: on = 1
  // gives below = 1 and the result -2.
  int below = on == 0 ? TAVOFSHasMountPoint(target.c_str()) : on;
  if (below < 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to check TAVOFSHasMountPoint[%s]", target.c_str());
    return -1;
  }
  if (below == 1) {
    TAVO_ERR_SET(ERR_MOUNT_POINT);
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Error: share [%s] has mount point on it.", pShare->name);
    return -2;
  }
  return 0;
}

/* The parking path, with a stale parked copy moved to the first free numbered name. */
int ParkingPath(const TAVOSHARE *pShare, std::string &parking) {
  char dir[1024];
  if (TAVOShareSnapGetOrCreateDir(pShare, TAVO_SNAP_RESTORING_DIR_NAME, dir, sizeof(dir), 1) != 1) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to create restoring directory for share [%s]", pShare->name);
    return -1;
  }
  parking = std::string(dir) + "/" + pShare->name;
  if (!Exists(parking)) return 0;
  // Takes the lowest free number. If "music" and "music-0" are both in the folder, the old "music"
  // becomes "music-1" and the plain name is free for the new parking.
  for (int i = 0; i < kParkNumbers; ++i) {
    std::string aside = parking + "-" + std::to_string(i);
    if (Exists(aside)) continue;
    if (rename(parking.c_str(), aside.c_str()) != 0)
      TAVO_LOG(LOG_ERR, "rename from %s to %s failed. %m", parking.c_str(), aside.c_str());
    return 0;
  }
  // Reached only when all the numbered names are taken.
  TAVO_LOG(LOG_ERR, "Restore tmporary directory [%s] exists and failed to rename", parking.c_str());
  return -1;
}

// Carries the new flag through the untyped context pointer of the share update.
struct WinShareMode {
  int value;
};

// Callback for TAVOShareUpdateByName that gives three settings of the share record the same value.
// A setting that fails is logged and the others are still tried; the result is 0 either way.
int ApplyWinShareMode(PTAVOSHARE pShare, void *pCtx) {
  int value = static_cast<WinShareMode *>(pCtx)->value;
  if (VESKShareIsWinShareSet(pShare, value) < 0)
    TAVO_LOG(LOG_ERR, "Failed to set share [%s] win share archive bit", pShare->name);
  if (VESKShareACLStatusSet(pShare, value) < 0)
    TAVO_LOG(LOG_ERR, "Failed to set share [%s] acl archive bit", pShare->name);
  if (VESKShareIsSkipSmbPermSet(pShare, value) < 0)
    TAVO_LOG(LOG_ERR, "Failed to set share [%s] skip smb perm archive bit", pShare->name);
  return 0;
}

/* Steps 9 to 14, with access closed. */
int SwapClosed(const TAVOSHARE *pShare, const std::string &target, const std::string &snap, unsigned int targetArchive,
               unsigned int snapArchive, const TAVOSHAREQUOTA &quota) {
  std::string parking;
  if (ParkingPath(pShare, parking) != 0) return -1;
  // The target path must be vacant before the snapshot is taken, because the new subvolume is
  // created under that same name.
  if (rename(target.c_str(), parking.c_str()) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to rename [%s] to [%s]", target.c_str(), parking.c_str());
    TAVO_ERR_SET(ERR_OPERATION_FAILED);
    return -1;
  }
  // The parked subvolume supplies the user-quota limits, the snapshot the data, and the target
  // path receives the result. This is one reason why the parked copy has to outlive this call.
  if (TAVOBtrfsSnapshotTakeWithUsrQuotaLimit(parking.c_str(), snap.c_str(), target.c_str()) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to take snapshot from [%s] -u %s", snap.c_str(), parking.c_str());
    TAVO_ERR_SET(ERR_OPERATION_FAILED);
    // Undoes the parking, so the share has its former data again. A failure of this second rename
    // is logged and does not change the result.
    if (rename(parking.c_str(), target.c_str()) != 0)
      TAVO_LOG(LOG_ERR, "rename from %s to %s failed. %m", parking.c_str(), target.c_str());
    return -1;
  }
  TAVOBtrfsSubvolHideAttrSet(target.c_str(), 0);
  // A limit of 0 means there is no share quota to carry over; a failed quota read in the caller
  // ends up here as 0 too. Failing to set the quota does not fail the restore.
  if (quota.limitMiB != 0 &&
      TAVOQuotaShareQuotaSet(target.c_str(), static_cast<unsigned long long>(quota.limitMiB), quota.warnPercent) != 0)
    TAVO_LOG(LOG_ERR, "Failed to set share [%s] quota", pShare->name);
  // The record is touched only when the bit differs. Target 0x10 and snapshot 0 give mode 0, the
  // reverse gives mode 1, and equal bits skip the update.
  if ((targetArchive & kArchiveWinShare) != (snapArchive & kArchiveWinShare)) {
    WinShareMode mode{(snapArchive & kArchiveWinShare) ? 1 : 0};
    if (TAVOShareUpdateByName(pShare->name, ApplyWinShareMode, &mode) != 0)
      TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to update share [%s] DB", pShare->name);
  }
  // Deleting comes last, since until the snapshot is in place the parked copy is the only way
  // back. If it fails, the result is -1 although the share already holds the restored data.
  if (TAVOBtrfsDeleteSubvolFaultTolerant(parking.c_str()) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to delete subvol [%s]", parking.c_str());
    TAVO_ERR_SET(ERR_OPERATION_FAILED);
    return -1;
  }
  return 0;
}

/* Step 15: access is given back, waiting out a busy share-configuration lock for a while. */
void Reopen(const TAVOSHARE *pShare) {
  // The attempts below set error codes of their own; the saver keeps the one SwapClosed left for
  // the caller.
  tavo::ErrorStateSaver keep;
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    if (tavo::ShareAccessReopen(pShare->name) == 0) return;
    // Only a busy lock is worth another attempt; any other error ends the loop at once and is
    // logged.
    if (VESKCErrGet() != ERR_LOCK_FAILED) break;
    usleep(kReopenPauseMicros);
  }
  TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to reset forbidden bit of share [%s]", pShare->name);
}

}  // namespace

// Returns 0 when the swap is complete, -2 when a mount is in the way, and -1 for other failures.
// Checks and reads come before access is closed, so a refused request does not interrupt the
// share's users.
int SnapRestoreSwapSubvolumes(const char *szName, const char *szSnap) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(szName, &raw) < 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "TAVOShareGet [%s] failed.", szName);
    return -1;
  }
  // From here on the record is released on every return path.
  SharePtr share(raw);
  std::string target;
  if (TargetOf(share.get(), target) != 0) return -1;
  // The swap renames and deletes whole subvolumes, so an ordinary folder is not accepted as the
  // target.
  if (TAVOBtrfsIsSubVol(target.c_str()) != 1) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  int mounted = CheckNoMount(share.get(), target);
  if (mounted != 0) return mounted;
  char dir[1024];
  if (TAVOShareSnapGetOrCreateSnapDir(share.get(), dir, sizeof(dir), 0) != 1) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Can't find snapshot directory for share [%s]", szName);
    return -1;
  }
  // The name comes from the caller: it must name a snapshot in the folder, nothing beside it.
  const std::string snap = std::string(dir) + "/" + szSnap;
  if (strchr(szSnap, '/') || !strcmp(szSnap, ".") || !strcmp(szSnap, "..") || TAVOBtrfsIsSubVol(snap.c_str()) != 1) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  // Both masks are read before the swap, because afterwards the target path leads to the restored
  // subvolume and the old bit could no longer be compared.
  unsigned int targetArchive = 0, snapArchive = 0;
  if (TAVOACLArchiveGet(target.c_str(), -1, &targetArchive) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to get sahre [%s] archive bit", szName);
    return -1;
  }
  if (TAVOACLArchiveGet(snap.c_str(), -1, &snapArchive) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to get snapshot [%s] archive bit", szSnap);
    return -1;
  }
  // Also read while the path still leads to the old subvolume. A failed read is not fatal: the
  // structure is cleared again and SwapClosed then skips the quota.
  TAVOSHAREQUOTA quota = {};
  if (TAVOQuotaShareQuotaGet(target.c_str(), &quota) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to get share [%s] quota", szName);
    quota = TAVOSHAREQUOTA{};
  }
  if (tavo::ShareAccessClose(szName) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to stop permit access on share [%s] ", szName);
    return -1;
  }
  int result = SwapClosed(share.get(), target, snap, targetArchive, snapArchive, quota);
  // Runs whether the swap succeeded or not, so a failed restore does not leave the share closed on
  // that account. The result was stored first and is returned unchanged.
  Reopen(share.get());
  return result;
}
