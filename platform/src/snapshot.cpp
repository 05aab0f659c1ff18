/* The share snapshot module's places: support, the snapshot folder and the module's other
 * folders, the run-lock folder and the metadata lock, and the record's browsing status. */
#include <btrfsutil.h>
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include <tavo/errors.h>
#include <tavo/file.h>
#include <tavo/lock.h>
#include <tavo/numbers.h>
#include <tavo/root.h>
#include <tavo/snapshot.h>
#include <tavo/volume.h>

#include "snapshot_internal.h"

// Returns 0 when the share's path is on Btrfs and, if the flag asks for it, is itself a subvolume;
// otherwise it returns -1 with the error set.
extern "C" TAVO_EXPORT int TAVOShareSnapCheckSupport(const TAVOSHARE *pShare, int *pFsType, int flags) {
  const char *path = pShare ? VESKSharePathGet(pShare) : nullptr;
  if (!path || !*path) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  int fsType = TAVOGetFSType(path);
  // Filled before the type is judged, so the caller learns the file system even when the answer is
  // not supported.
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

namespace tavo::snap {

// Leaves volume untouched on failure.
bool VolumeOf(const std::string &path, std::string &volume) {
  char buf[4096];
  if (TAVOShareVolPathGet(path.c_str(), buf, sizeof(buf)) < 0) return false;
  volume = buf;
  return true;
}

std::string SnapDirOf(const std::string &volume, const std::string &name) {
  return volume + "/" + TAVO_SNAP_DIR_NAME + "/" + name;
}

// The settings file sits in a folder beside the shares' snapshot folders, not inside the share's
// own, so deleting the snapshots does not remove it.
std::string InfoFileOf(const std::string &volume, const std::string &name) {
  return volume + "/" + TAVO_SNAP_DIR_NAME + "/" + TAVO_SNAP_INFO_DIR_NAME + "/" + name + ".conf";
}

// Gives the folder to act on: the share's path, or for a share with the encryption bit the path
// VESKShareEncryptPathGet derives from it. target changes only on success.
bool TargetOf(const TAVOSHARE *pShare, std::string &target) {
  const char *path = pShare ? VESKSharePathGet(pShare) : nullptr;
  int encryption = 0;
  if (!path || !*path || VESKShareIsEncryptionGet(pShare, &encryption) < 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  if (!encryption) {
    target = path;
    return true;
  }
  char lower[4096];
  if (VESKShareEncryptPathGet(path, lower, sizeof(lower)) < 0) return false;
  target = lower;
  return true;
}

// Needs both members: the path finds the volume and the name picks the folder on it.
bool SnapDirOfShare(const TAVOSHARE *pShare, std::string &dir) {
  const char *path = pShare ? VESKSharePathGet(pShare) : nullptr;
  const char *name = pShare ? VESKShareNameGet(pShare) : nullptr;
  if (!path || !*path || !name || !*name) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  std::string volume;
  if (!VolumeOf(path, volume)) return false;
  dir = SnapDirOf(volume, name);
  return true;
}

// Refuses names starting with "." (so "." and ".." too) or "@", names over 255 bytes, and those
// with a slash, square bracket or control character. "a[1]" fails.
bool IsSnapName(const char *szName) {
  if (!szName || !*szName || *szName == '.' || *szName == '@' || strlen(szName) > 255) return false;
  // The cast to unsigned matters where char is signed: UTF-8 bytes from 0x80 up would be negative
  // there and count as control characters.
  for (const char *p = szName; *p; ++p)
    if (*p == '/' || *p == '[' || *p == ']' || static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return false;
  return true;
}

}  // namespace tavo::snap

namespace {

/* Answers for a module folder: 1 exists (made when blCreate), 0 absent, -1 failure. */
int GetOrCreate(const std::string &dir, unsigned int mode, char *szBuf, size_t cbBuf, int blCreate) {
  // The closing NUL needs room too: a path of 20 characters takes a buffer of 21.
  if (dir.size() + 1 > cbBuf) {
    VESKCErrSet(ERR_BUFFER_TOO_SMALL);
    return -1;
  }
  // Copied before the folder is looked for, so the caller has the path even when the answer is 0
  // or the creation fails.
  memcpy(szBuf, dir.c_str(), dir.size() + 1);
  if (VESKCFileCheckDir(dir.c_str()) == 1) return 1;
  if (!blCreate) return 0;
  if (TAVOFSMkdirP(dir.c_str(), mode, -1, -1) < 0) {
    VESKCErrSet(ERR_CREATE_FAILED);
    return -1;
  }
  return 1;
}

}  // namespace

extern "C" TAVO_EXPORT int TAVOShareSnapGetOrCreateSnapDir(const TAVOSHARE *pShare, char *szBuf, size_t cbBuf,
                                                          int blCreate) {
  try {
    std::string dir;
    if (!szBuf || cbBuf == 0) {
      VESKCErrSet(ERR_INVALID_ARGUMENT);
      return -1;
    }
    if (!tavo::snap::SnapDirOfShare(pShare, dir)) return -1;
    // Mode 0755 lets other users enter and list the snapshot folder, while
    // TAVOShareSnapGetOrCreateDir makes its folders with 0700, for the owner only.
    return GetOrCreate(dir, 0755, szBuf, cbBuf, blCreate);
  } catch (...) {
    VESKCErrSet(ERR_SYSTEM);
    return -1;
  }
}

extern "C" TAVO_EXPORT int TAVOShareSnapGetOrCreateDir(const TAVOSHARE *pShare, const char *szDirName, char *szBuf,
                                                      size_t cbBuf, int blCreate) {
  try {
    const char *path = pShare ? VESKSharePathGet(pShare) : nullptr;
    // szDirName is joined straight onto the volume path, so a name containing a slash is refused.
    if (!path || !*path || !szDirName || !*szDirName || strchr(szDirName, '/') || !szBuf || cbBuf == 0) {
      VESKCErrSet(ERR_INVALID_ARGUMENT);
      return -1;
    }
    std::string volume;
    if (!tavo::snap::VolumeOf(path, volume)) return -1;
    return GetOrCreate(volume + "/" + szDirName, 0700, szBuf, cbBuf, blCreate);
  } catch (...) {
    VESKCErrSet(ERR_SYSTEM);
    return -1;
  }
}

extern "C" TAVO_EXPORT int TAVOShareSnapCreateRunLockShareSnapDir(void) {
  std::string dir = tavo::RootPath(TAVO_SNAP_RUN_LOCK_DIR);
  if (VESKCFileCheckDir(dir.c_str()) == 1) return 0;
  if (TAVOFSMkdirP(dir.c_str(), 0777, -1, -1) < 0) {
    VESKCErrSet(ERR_CREATE_FAILED);
    return -1;
  }
  // The umask can take bits from the mode of a new folder, and chmod is not subject to it. A
  // folder that already exists returned above and keeps its mode.
  chmod(dir.c_str(), 0777);
  return 0;
}

// Returns the descriptor from the lock call, which the caller then holds, or -1. Each share name
// has its own lock file, so different shares do not wait for each other.
extern "C" TAVO_EXPORT int TAVOShareSnapLockMetaFile(const TAVOSHARE *pShare, int exclusive) {
  try {
    const char *name = pShare ? VESKShareNameGet(pShare) : nullptr;
    // The name becomes part of the lock file's name, so a slash in it is refused.
    if (!name || !*name || strchr(name, '/')) {
      VESKCErrSet(ERR_INVALID_ARGUMENT);
      return -1;
    }
    // Has to come before the lock, whose file lies below this folder.
    if (TAVOShareSnapCreateRunLockShareSnapDir() < 0) return -1;
    std::string file = tavo::RootPath(std::string(TAVO_SNAP_RUN_LOCK_DIR) + "/sharesnap_meta_lock/" + name + ".lock");
    int fd = -1;
    if (!VESKCFileLockTimeByFile(file.c_str(), exclusive, TAVO_SNAP_META_LOCK_SECONDS, &fd)) return -1;
    return fd;
  } catch (...) {
    VESKCErrSet(ERR_SYSTEM);
    return -1;
  }
}

extern "C" TAVO_EXPORT int VESKShareSnapshotBrowsingStatusSet(PTAVOSHARE pShare, int value) {
  if (!pShare) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return VESKShareFieldSet(pShare, TAVO_SHARE_KEY_SNAP_BROWSING, value ? "yes" : "no") < 0 ? -1 : 0;
}

// An absent field or any text other than "yes", "true" or "1" reads as 0; -1 is returned only for
// null arguments.
extern "C" TAVO_EXPORT int VESKShareSnapshotBrowsingStatusGet(const TAVOSHARE *pShare, int *pValue) {
  if (!pShare || !pValue) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  const char *v = VESKShareFieldGet(pShare, TAVO_SHARE_KEY_SNAP_BROWSING);
  *pValue = v && (!strcasecmp(v, "yes") || !strcmp(v, "1") || !strcasecmp(v, "true")) ? 1 : 0;
  return 0;
}
