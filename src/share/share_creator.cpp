// The default creator: makes the share's folder or adopts one that is there already.
#include <errno.h>
#include <sys/stat.h>

#include <string>

#include <tavo/beneath.h>
#include <tavo/btrfs.h>
#include <tavo/file.h>
#include <tavo/numbers.h>
#include <tavo/share.h>
#include <tavo/str.h>
#include <tavo/volume.h>
#include <tavoshare/acl.h>
#include <tavoshare/args.h>
#include <tavoshare/relocation.h>

#include "frame/report.h"
#include "share/share_create_internal.h"

namespace {

/* A new subvolume gets nodatacow before compression: the flag only takes on an empty inode,
 * and the order keeps the two independent of each other. */
int ApplyBtrfsArgs(const char *szTarget, PCTAVOSHAREARGS pArgs) {
  if (!pArgs) return 0;
  if (TAVOShareArgsGetNodatacow(pArgs) == 1 && TAVOFSSetNodatacow(szTarget) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to set nodatacow on share: %s.", szTarget);
    return -1;
  }
  if (TAVOShareArgsGetCompression(pArgs) == 1 && TAVOFSSetCompression(szTarget) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to set compression on share: %s.", szTarget);
    return -1;
  }
  return 0;
}

int MakeFolder(PTAVOSHARE pShare, const char *szTarget, int fsType, int aclStatus, PCTAVOSHAREARGS pArgs) {
  if (fsType == TAVO_FSTYPE_BTRFS) {
    if (TAVOShareSnapShareCreate(szTarget, pShare->name) != 0) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to create share, path=%s", szTarget);
      TAVO_ERR_SET(ERR_CREATE_FAILED);
      return -1;
    }
    if (ApplyBtrfsArgs(szTarget, pArgs) < 0) return -1;
  } else if (mkdir(szTarget, 0777) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to mkdir , path=%s\n", szTarget);
    TAVO_ERR_SET(ERR_CREATE_FAILED);
    return -1;
  }
  if (aclStatus) return TAVOShareDefaultAclSet(pShare) < 0 ? -1 : 0;
  if (chmod(szTarget, 0777) != 0) TAVO_LOG(LOG_ERR, "chmod on %s failed. %m", szTarget);
  return 0;
}

/* An existing folder becomes the share as it is, except that a btrfs volume keeps shares in
 * subvolumes only (snapshots and quotas work per subvolume). */
int AdoptFolder(const char *szTarget, int fsType) {
  if (fsType != TAVO_FSTYPE_BTRFS) return 0;
  if (TAVOBtrfsIsSubVol(szTarget) == 1) return 0;
  TAVO_LOG(LOG_ERR, "Found normal folder in HESP Btrfs volume, path=%s\n", szTarget);
  TAVO_ERR_SET(ERR_PATH_EXISTS);
  return -1;
}

}  // namespace

int ShareCreateEntity(PTAVOSHARE pShare, PCTAVOSHAREARGS pArgs) {
  TAVO_C_GUARD(-1, {
    if (!pShare) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    int encryption = 0;
    int cluster = 0;
    int aclStatus = 0;
    if (VESKShareIsEncryptionGet(pShare, &encryption) < 0 || VESKShareIsClusterGet(pShare, &cluster) < 0 ||
        VESKShareACLStatusGet(pShare, &aclStatus) < 0)
      return -1;
    if (cluster) {
      TAVO_ERR_SET(ERR_NOT_SUPPORTED);
      return -1;
    }
    const char *path = VESKSharePathGet(pShare);
    TAVOVOLINFO info;
    if (!path || TAVOMountVolInfoGet(path, &info) < 0) return -1;
    const char *volume = info.szMountPath;
    int fsType = info.fsType;
    if (fsType < 0) return -1;

    char target[4096];
    if (encryption) {
      if (VESKShareEncryptPathGet(path, target, sizeof(target)) < 0) return -1;
    } else if (VESKCStrSnprintf(target, sizeof(target), "%s", path) < 0) {
      return -1;
    }

    // The folder is examined as it is: a link in its place (to a folder outside the volume)
    // would make every later step of the share work on the link's target.
    struct stat st;
    bool exists = TAVOBeneathLstat(volume, target, &st) == 0;
    if (!exists && VESKCErrGet() != ERR_FILE_NOT_FOUND) {
      TAVO_ERR_SET(ERR_SYSTEM);
      return -1;
    }
    if (exists && S_ISLNK(st.st_mode)) {
      TAVO_LOG(LOG_ERR, "Share folder %s is a symbolic link; not adopted", target);
      TAVO_ERR_SET(ERR_SYMLINK);
      return -1;
    }
    exists = exists && S_ISDIR(st.st_mode);

    int kind = 0;
    if (ShareCheckVolumeAlive(target, &kind) != 1) {
      // A read-only volume can still take a share whose folder is there already.
      if (!(VESKCErrGet() == ERR_VOLUME_READ_ONLY && exists)) return -1;
    }
    if (exists) return AdoptFolder(target, fsType);
    return MakeFolder(pShare, target, fsType, aclStatus, pArgs);
  })
}
