/* A new share's subvolume as a writable snapshot of another share's. */
#include <tavo/snapshot.h>

#include <tavo/btrfs.h>
#include <tavo/copy.h>
#include <tavo/errors.h>
#include <tavo/fault.h>
#include <tavo/numbers.h>
#include <tavo/volume.h>

#include <btrfsutil.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "guard.h"
#include "snapshot_internal.h"

namespace {

/* Another file system cannot hold a snapshot: the data is copied into a new subvolume there
 * (a plain folder on a file system without subvolumes). What was made is removed on failure. */
bool CopyAcross(const std::string &source, const std::string &target) {
  bool subvol = TAVOGetFSType(target.c_str()) == TAVO_FSTYPE_BTRFS;
  if (subvol ? TAVOBtrfsCreateSubVol(target.c_str()) != 0 : mkdir(target.c_str(), 0755) != 0) {
    if (!subvol) VESKCErrSet(errno == ENOSPC ? ERR_NO_SPACE : ERR_CREATE_FAILED);
    return false;
  }
  if (TAVOFileCopyDirectory(source.c_str(), target.c_str(), nullptr) == 0) return true;
  int code = VESKCErrGet();
  if (subvol) TAVOBtrfsDeleteSubvolFaultTolerant(target.c_str());
  else VESKCopyRemoveDir(target.c_str());
  VESKCErrSet(code);
  return false;
}

int Clone(const TAVOSHARE *pSource, const TAVOSHARE *pShare) {
  std::string source, target;
  if (!tavo::snap::TargetOf(pSource, source) || !tavo::snap::TargetOf(pShare, target)) return -1;
  if (TAVOBtrfsIsSubVol(source.c_str()) != 1) {
    VESKCErrSet(ERR_NOT_SUPPORTED);
    return -1;
  }
  struct stat st;
  if (lstat(target.c_str(), &st) == 0) {
    VESKCErrSet(ERR_PATH_EXISTS);
    return -1;
  }
  if (TAVOFaultHit("TAVOShareSnapClone")) {
    VESKCErrSet(ERR_OPERATION_FAILED);
    return -1;
  }
  if (btrfs_util_create_snapshot(source.c_str(), target.c_str(), 0, nullptr, nullptr) != BTRFS_UTIL_OK) {
    if (errno != EXDEV && errno != ENOTTY) {
      VESKCErrSet(errno == ENOSPC ? ERR_NO_SPACE : ERR_OPERATION_FAILED);
      return -1;
    }
    if (!CopyAcross(source, target)) return -1;
  }
  // The source's browsing folder (an empty mount point when it was bound) and a hidden mark
  // (a source restored from a snapshot) are not the new share's.
  rmdir((target + "/#snapshot").c_str());
  if (TAVOBtrfsIsSubVol(target.c_str()) == 1 && TAVOBtrfsSubvolHideAttrSet(target.c_str(), 0) != 0) {
    int code = VESKCErrGet();
    TAVOBtrfsDeleteSubvolFaultTolerant(target.c_str());
    VESKCErrSet(code);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" int TAVOShareSnapClone(const TAVOSHARE *pSource, const TAVOSHARE *pShare, int option) {
  PLATFORM_GUARD_BEGIN
  if (!pSource || !pShare || option != 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return Clone(pSource, pShare);
  PLATFORM_GUARD_END(-1)
}
