/* The parts of the share snapshot module that browsing needs: support, the snapshot folder,
 * the run-lock folder and the record's browsing status. */
#include <btrfsutil.h>
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include <tavo/errors.h>
#include <tavo/file.h>
#include <tavo/numbers.h>
#include <tavo/root.h>
#include <tavo/snapshot.h>
#include <tavo/volume.h>

extern "C" TAVO_EXPORT int TAVOShareSnapCheckSupport(const TAVOSHARE *pShare, int *pFsType, int flags) {
  const char *path = pShare ? VESKSharePathGet(pShare) : nullptr;
  if (!path || !*path) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  int fsType = TAVOGetFSType(path);
  if (pFsType) *pFsType = fsType;
  if (fsType != TAVO_FSTYPE_BTRFS) {
    VESKCErrSet(ERR_NOT_SUPPORTED);
    return -1;
  }
  if ((flags & TAVO_SNAP_CHECK_SUBVOL) && btrfs_util_is_subvolume(path) != BTRFS_UTIL_OK) {
    VESKCErrSet(ERR_NOT_SUPPORTED);
    return -1;
  }
  return 0;
}

extern "C" TAVO_EXPORT int TAVOShareSnapGetOrCreateSnapDir(const TAVOSHARE *pShare, char *szBuf, size_t cbBuf,
                                                          int blCreate) {
  const char *path = pShare ? VESKSharePathGet(pShare) : nullptr;
  const char *name = pShare ? VESKShareNameGet(pShare) : nullptr;
  if (!path || !name || !*name || !szBuf || cbBuf == 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  char volPath[4096];
  if (TAVOShareVolPathGet(path, volPath, sizeof(volPath)) < 0) return -1;
  std::string dir = std::string(volPath) + "/" + TAVO_SNAP_DIR_NAME + "/" + name;
  if (dir.size() + 1 > cbBuf) {
    VESKCErrSet(ERR_BUFFER_TOO_SMALL);
    return -1;
  }
  memcpy(szBuf, dir.c_str(), dir.size() + 1);
  if (VESKCFileCheckDir(dir.c_str()) == 1) return 1;
  if (!blCreate) return 0;
  if (TAVOFSMkdirP(dir.c_str(), 0755, -1, -1) < 0) {
    VESKCErrSet(ERR_CREATE_FAILED);
    return -1;
  }
  return 1;
}

extern "C" TAVO_EXPORT int TAVOShareSnapCreateRunLockShareSnapDir(void) {
  std::string dir = tavo::RootPath(TAVO_SNAP_RUN_LOCK_DIR);
  if (VESKCFileCheckDir(dir.c_str()) == 1) return 0;
  if (TAVOFSMkdirP(dir.c_str(), 0777, -1, -1) < 0) {
    VESKCErrSet(ERR_CREATE_FAILED);
    return -1;
  }
  chmod(dir.c_str(), 0777);
  return 0;
}

extern "C" TAVO_EXPORT int VESKShareSnapshotBrowsingStatusSet(PTAVOSHARE pShare, int value) {
  if (!pShare) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return VESKShareFieldSet(pShare, TAVO_SHARE_KEY_SNAP_BROWSING, value ? "yes" : "no") < 0 ? -1 : 0;
}

extern "C" TAVO_EXPORT int VESKShareSnapshotBrowsingStatusGet(const TAVOSHARE *pShare, int *pValue) {
  if (!pShare || !pValue) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  const char *v = VESKShareFieldGet(pShare, TAVO_SHARE_KEY_SNAP_BROWSING);
  *pValue = v && (!strcasecmp(v, "yes") || !strcmp(v, "1") || !strcasecmp(v, "true")) ? 1 : 0;
  return 0;
}

extern "C" TAVO_EXPORT int TAVOShareSnapList(const TAVOSHARE *pShare, PVESKSZLIST *ppList, int flags, int reserved) {
  if (!ppList || !*ppList) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  char dir[4096];
  int has = TAVOShareSnapGetOrCreateSnapDir(pShare, dir, sizeof(dir), 0);
  if (has <= 0) return has;
  PVESKSZLIST names = nullptr;
  int n = VESKCFileEnumDir(dir, nullptr, &names, VESKC_ENUM_DIR_DIRS);
  for (int i = 0; i < n; ++i) {
    const char *name = VESKCSzListGet(names, static_cast<size_t>(i));
    std::string path = std::string(dir) + "/" + name;
    if (btrfs_util_is_subvolume(path.c_str()) == BTRFS_UTIL_OK) VESKCSzListPush(ppList, name);
  }
  VESKCSzListFree(names);
  return n < 0 ? -1 : 0;
}

/* Snapshots keep no metadata beside their folders here, so there is nothing to bring in step. */
extern "C" TAVO_EXPORT int TAVOShareSnapMetaSync(const TAVOSHARE *pShare) {
  if (!pShare) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return 0;
}
