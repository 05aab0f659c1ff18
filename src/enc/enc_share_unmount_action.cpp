/* Taking an encrypted share's mount off its path: NFS rule, unmount, folder. */
#include <errno.h>
#include <unistd.h>

#include <tavo/mount.h>
#include <tavo/volume.h>
#include <tavo/nfs.h>
#include <tavo/systemd.h>

#include "enc/enc_internal.h"
#include "frame/report.h"

namespace {

void DropNfsRule(const char *szPath) {
  tavo::ErrorStateSaver keep;
  PTAVONFSRULE pRules = nullptr;
  if (TAVONFSRuleExtGet(TAVO_NFS_EXPORTS, szPath, &pRules) <= 0) {
    TAVONFSRuleExtFree(pRules);
    return;
  }
  tavo::NFSRulePtr rules(pRules);
  if (TAVONFSRuleRemove(szPath) < 0) TAVO_LOG(LOG_WARNING, "Failed to remove the rule of path: %s", szPath);
  if (TAVOCSystemdActiveStatusGet("nfs-server") == 1 && TAVOCSystemdReload("nfs-server") < 0)
    TAVO_LOG(LOG_WARNING, "Failed to reload nfs-server");
}

}  // namespace

extern "C" TAVO_EXPORT int TAVOShareEncShareUnmountAction(const char *szPath) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(szPath, -1);
    TAVO_CHECK_ARG('\0' != *szPath, -1);
    DropNfsRule(szPath);
    // Recursive and lazy: mounts below the share (a snapshot view, a disc image) go with it and
    // a busy file does not keep the data reachable.
    int rc = TAVOUnmount(szPath, "-Rl");
    if (rc != 0) {
      int err = errno;
      TAVO_LOG(LOG_ERR, "umount(%s) failed. errno=%d/%m", szPath, err);
    }
    if (TAVOFSDirIsMntPoint(szPath) == 1) {
      TAVO_LOG(LOG_ERR, "umount(%s) failed.", szPath);
      TAVO_ERR_SET(ERR_UNMOUNT_FAILED);
      return -1;
    }
    rmdir(szPath);
    return 0;
  })
}
