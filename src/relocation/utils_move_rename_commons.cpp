// Checks and follow-ups shared by move, rename and transform.
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <tavo/kvfile.h>
#include <tavo/lock.h>
#include <tavo/nfs.h>
#include <tavo/root.h>
#include <tavo/services.h>
#include <tavo/share.h>
#include <tavo/sharedb.h>
#include <tavo/support.h>
#include <tavo/volume.h>
#include <tavoshare/relocation.h>

#include "frame/report.h"
#include "frame/share_db_transaction.h"

namespace {

// Bounds both the copy target read in FollowCopyTarget and the anonymous FTP root read further
// down.
constexpr size_t kServiceValueSize = 492;

/* Examines one form of the new path: 0 absent, 1 present or unexpected failure (code set). */
int PathOccupied(const char *szPath) {
  struct stat st;
  // Only ENOENT counts as absent. When a parent in the path is a plain file, stat fails with
  // ENOTDIR, which takes the failure branch below and returns 1 like an existing folder.
  if (stat(szPath, &st) == 0) {
    TAVO_ERR_SET(ERR_PATH_EXISTS);
    return 1;
  }
  if (errno != ENOENT) {
    // Copied at once, because the calls that follow may change errno before the number is logged.
    int err = errno;
    TAVO_ERR_SET(ERR_SYSTEM);
    TAVO_LOG(LOG_ERR, "Unkow sys error: %d [%m]", err);
    return 1;
  }
  return 0;
}

/* A copy target kept in the system configuration follows the share's new name. */
void FollowCopyTarget(const char *szFeature, const char *szKey, const char *szOldName, const char *szNewName,
                      bool usb) {
  if (!VESKCSupportGet(szFeature)) return;
  char value[kServiceValueSize] = "";
  int rc = VESKCFileGetKeyValue(tavo::RootPath("/etc/tavoinfo.conf").c_str(), szKey, value, sizeof(value), 0);
  if (rc < 0) {
    if (usb) TAVO_LOG(LOG_ERR, "Failed to get USBCopy destination folder");
    else TAVO_LOG(LOG_ERR, "Failed to get SDCopy destination folder");
    return;
  }
  // No stored value, or one naming another share, is left alone. The match is exact, so a target
  // "Music" does not follow a share "music".
  if (rc == 0 || strcmp(value, szOldName) != 0) return;
  if (VESKCINFOSetKeyValue(szKey, szNewName) != 0) {
    if (usb) TAVO_LOG(LOG_ERR, "Failed to get USBCopy destination folder");
    else TAVO_LOG(LOG_ERR, "Failed to get SDCopy destination folder");
  }
}

}  // namespace

// Returns 1 when the volume can be used and 0 otherwise, also when an exception is caught. *pKind
// is written only once the volume lookup has succeeded: 1 for removable or eSATA, 0 for other
// kinds, even if the volume then proves read-only.
int ShareCheckVolumeAlive(const char *szPath, int *pKind) {
  TAVO_C_GUARD(0, {
    if (!szPath || !pKind) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return 0;
    }
    TAVOVOLINFO info;
    memset(&info, 0, sizeof(info));
    // A path on no volume has no record; the platform's own answer is replaced by 0x8300.
    if (TAVOMountVolInfoGet(szPath, &info) < 0 || info.szMountPath[0] == '\0') {
      TAVO_LOG_ERR_TIGHT(LOG_ERR, "TAVOMountVolInfoGet() failed");
      TAVO_ERR_SET(ERR_VOLUME_INFO_FAILED);
      return 0;
    }
    if (info.kind == TAVO_VOLKIND_REMOVABLE || info.kind == TAVO_VOLKIND_ESATA) {
      *pKind = 1;
      // Returned before the writable flag is looked at, so that flag decides only for the other
      // kinds of volume.
      return 1;
    }
    *pKind = 0;
    if (info.writable) return 1;
    TAVO_ERR_SET(ERR_VOLUME_READ_ONLY);
    return 0;
  })
}

// Turns the 1/0 answer of ShareCheckVolumeAlive into 0/-1. The new path is checked first, so when
// both volumes fail, the error code left is the new one's.
int ShareCheckPathStatus(const char *szOldPath, const char *szNewPath) {
  TAVO_C_GUARD(-1, {
    if (!szOldPath || !szNewPath) return -1;
    int kind = 0;
    if (ShareCheckVolumeAlive(szNewPath, &kind) != 1) return -1;
    if (ShareCheckVolumeAlive(szOldPath, &kind) != 1) return -1;
    return 0;
  })
}

// Returns 0 only when both the folder and its lower encrypted folder are absent; an error or
// exception returns 1, so a doubtful path is never reported free.
int ShareCheckNewSharePathExist(const char *szPath) {
  TAVO_C_GUARD(1, {
    if (!szPath) return 1;
    char lower[4096];
    if (VESKShareEncryptPathGet(szPath, lower, sizeof(lower)) < 0) return 1;
    sync();
    if (PathOccupied(szPath)) return 1;
    if (PathOccupied(lower)) return 1;
    return 0;
  })
}

// Reads, changes and stores the entry within one transaction; the first failing step skips the
// rest, including the commit. The entry is looked up and stored under the old name while the
// record carries the new one: for "a" to "b", Get("a"), name set to "b", Set("a"). Rename undoes
// this by swapping the names and passing the old path.
int ShareUpdateShareToDB(const char *szOldName, const char *szNewName, const char *szNewPath) {
  TAVO_C_GUARD(-1, {
    if (!szOldName || !szNewName || !szNewPath) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    int result = -1;
    PTAVOSHARE share = nullptr;
    {
      tavo::ShareDBTransaction txn;
      if (txn.ok() && TAVOShareDBGet(txn.db(), szOldName, &share) == 0 && VESKShareNameSet(share, szNewName) == 0 &&
          VESKSharePathSet(share, szNewPath) == 0 && TAVOShareDBSet(txn.db(), szOldName, share) == 0 &&
          txn.Commit() == 0) {
        // Set only after the commit. A failed unlock below records an error code but leaves this
        // 0, as the entry is already rewritten.
        result = 0;
      }
      if (txn.locked() && !txn.End()) TAVO_ERR_SET(ERR_UNLOCK_FAILED);
    }
    TAVOShareFree(share);
    return result;
  })
}

// Runs after the share has been renamed, so failures are logged and the next step still runs;
// nothing is returned or thrown to the caller.
void ShareUpdateServiceConfigOnMoveAndRename(const TAVOSHARE *pOldShare, const TAVOSHARE *pNewShare) {
  try {
    if (!pOldShare || !pNewShare) return;
    const char *oldName = pOldShare->name ? pOldShare->name : "";
    const char *newName = pNewShare->name ? pNewShare->name : "";
    const char *oldPath = pOldShare->path;
    const char *newPath = pNewShare->path;

    // NFS rules are matched by path, the settings below by share name, so a missing path skips
    // only this step.
    if (VESKCSupportGet("supportNFS") && oldPath && newPath) {
      if (TAVONFSRuleChangePath(oldPath, newPath) != 0)
        TAVO_LOG(LOG_ERR, "Failed to change path from %s to %s", oldPath, newPath);
    }
    FollowCopyTarget("sdcopy", "sdcopyfolder", oldName, newName, false);
    FollowCopyTarget("usbcopy", "usbcopyfolder", oldName, newName, true);

    char ftpRoot[kServiceValueSize] = "";
    if (TAVOFTPAnonymousRootGet(ftpRoot, sizeof(ftpRoot)) < 0) {
      TAVO_LOG(LOG_ERR, "TAVOFTPAnonymousRootGet() failed!! tavoerr=[0x%04X]", VESKCErrGet());
    } else if (ftpRoot[0] && strcasecmp(ftpRoot, oldName) == 0) {
      // Reached on a match that ignores case, unlike the copy targets: a root "Music" does follow
      // a share "music".
      if (TAVOFTPAnonymousRootSet(newName) != 0)
        TAVO_LOG(LOG_ERR, "TAVOFTPAnonymousRootSet() failed!! tavoerr=[0x%04X]", VESKCErrGet());
    }

    if (TAVOAFPTimeMachineSet(oldName, newName) != 0)
      TAVO_LOG(LOG_ERR, "Failed to rename time machine share: old: %s, new name: %s, errno=0x%04X", oldName, newName,
               VESKCErrGet());
  } catch (...) {
    // best effort: nothing to report
  }
}
