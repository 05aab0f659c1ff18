/* The default remover: whatever is mounted below the share goes first, then its data is
 * deleted (a btrfs subvolume through the snapshot module) or renamed aside into "@tmp". */
#include <cerrno>
#include <string>

#include <sys/stat.h>

#include <tavo/beneath.h>
#include <tavo/btrfs.h>
#include <tavo/ea.h>
#include <tavo/isomount.h>
#include <tavo/snapdata.h>
#include <tavo/str.h>
#include <tavo/file.h>
#include <tavo/volume.h>

#include "frame/report.h"
#include "share/share_delete_internal.h"

namespace {

/* Nothing may stay mounted below the folder whose data goes. -1 on failure. */
int UnmountStage(PTAVOSHARE pShare, int isEncryption) {
  const char *path = pShare->path;
  if (path == nullptr) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (VESKShareLocTypeGet(path) == TAVO_LOC_UNKNOWN) {
    TAVO_ERR_SET(ERR_MOUNT_POINT);
    return -1;
  }
  // A look below the folder spares reading the mount table when nothing is mounted there: the
  // disc images, remote folders and snapshot browsing mounts taken off here all lie below it.
  const bool mayHaveMounts = TAVOFSMayHaveMountBelow(path) != 0;
  if (mayHaveMounts && TAVOFSISORemoteUnmount(path, 8608, 1) < 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to unmount iso/remote mount points under %s", path);
    TAVO_ERR_SET(ERR_UNMOUNT_FAILED);
    return -1;
  }
  if (mayHaveMounts && VESKCFileExist(path) == 1 && TAVOShareSnapUnbindPure(pShare) < 0 &&
      VESKCErrGet() != ERR_NOT_SUPPORTED) {
    TAVO_LOG_ERR(LOG_ERR, "TAVOShareSnapUnbindPure failed.");
  }
  // Taking an unlocked share off its folder shows the lower folder, which is looked at anew.
  if (isEncryption) TAVOShareEncShareUnmountPure(pShare);
  if (isEncryption ? TAVOFSMayHaveMountBelow(path) == 0 : !mayHaveMounts) return 0;
  int under = ShareCheckMountPointUnder(path);
  if (under < 0) {
    TAVO_LOG(LOG_ERR, "ShareCheckMountPointUnder on %s failed.", path);
    return -1;
  }
  if (under == 1) {
    TAVO_ERR_SET(ERR_MOUNT_POINT);
    return -1;
  }
  return 0;
}

/* The extended-attribute folder beside a share whose data went without "@tmp" (a deleted
 * subvolume, a folder that was gone already): a new share of the same name must not inherit
 * its UUID. */
void RemoveIdentity(const char *szSharePath) {
  char eaDir[4096];
  if (TAVOEADirPath(0, szSharePath, eaDir, sizeof(eaDir)) < 0) return;
  if (TAVOBeneathRemoveTree(nullptr, eaDir) != 0) TAVO_LOG_ERR(LOG_ERR, "Failed to remove %s", eaDir);
}

}  // namespace

extern "C" int ShareDeleteEntity(PTAVOSHARE pShare, int removeData, PVESKSZLIST *ppMovedList, void *pArg) {
  TAVO_C_GUARD(-1, {
    if (pShare == nullptr || ppMovedList == nullptr || *ppMovedList == nullptr) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    int isCluster = 0;
    int isEncryption = 0;
    if (VESKShareIsClusterGet(pShare, &isCluster) < 0) return -1;
    if (VESKShareIsEncryptionGet(pShare, &isEncryption) < 0) return -1;
    if (pShare->path == nullptr) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    char folder[4096];
    if (isEncryption) {
      if (VESKShareEncryptPathGet(pShare->path, folder, sizeof(folder)) < 0) return -1;
    } else if (VESKCStrlcpy(folder, pShare->path, sizeof(folder)) >= sizeof(folder)) {
      TAVO_ERR_SET(ERR_BUFFER_TOO_SMALL);
      return -1;
    }

    if (UnmountStage(pShare, isEncryption) < 0) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to check mount points under %s", pShare->path);
      return -1;
    }
    if (isCluster || !removeData) return 0;
    struct stat st;
    if (TAVOBeneathLstat(nullptr, folder, &st) != 0) {
      RemoveIdentity(pShare->path);  // the data is gone already; its identity goes too
      return 0;
    }

    int fsType = TAVOGetFSType(folder);
    // A link in the folder's place is moved aside as itself, never taken for a subvolume.
    if (fsType == TAVO_FSTYPE_BTRFS && S_ISDIR(st.st_mode) && TAVOBtrfsIsSubVol(folder) == 1) {
      if (TAVOShareSnapDataDelete(folder) != 0 && VESKCErrGet() != ERR_NOT_SUPPORTED) {
        TAVO_LOG_ERR(LOG_ERR, "Failed to delete share %s", folder);
        return -1;
      }
      RemoveIdentity(pShare->path);
      return 0;
    }
    if (ShareMove2Tmp(folder, fsType, ppMovedList) != 0) {
      // A volume without room even for "@tmp" is what deleting a share should cure: the data
      // is removed where it is instead.
      if (VESKCErrGet() == ERR_NO_SPACE && TAVOBeneathRemoveTree(nullptr, folder) == 0) {
        RemoveIdentity(pShare->path);
        return 0;
      }
      TAVO_LOG_ERR(LOG_ERR, "ShareMove2Tmp() failed; szPath == [%s]", folder);
      return -1;
    }
    return 0;
  })
}
