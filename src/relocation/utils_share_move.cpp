// Steps of the entity move that its kinds share: eCryptfs mounts, removal, the
// extended-attribute folder and its BackupData.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <tavo/beneath.h>
#include <tavo/btrfs.h>
#include <tavo/copy.h>
#include <tavo/ea.h>
#include <tavo/file.h>
#include <tavo/mount.h>
#include <tavoshare/enc.h>

#include "frame/report.h"
#include "relocation/share_move_internal.h"

namespace tavo::move {

namespace {

// Mounts and unmounts eCryptfs folders, deletes an entity whether it is a subvolume or a plain
// tree, and carries extended-attribute folders along with moved data. Tree moves go through
// MoveTree, which turns from a rename to copy and delete across file systems. BackupData travels
// on its own: Park sets it aside, Restore renames it into the destination's attribute folder, and
// the destructor returns it to the source if Restore has not succeeded.
bool IsDir(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* rename(2), or across file systems a copy and the removal of the source. */
bool MoveTree(const std::string &from, const std::string &to) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  // EXDEV alone leads to the copy; after another error nothing has moved and errno still tells
  // why.
  if (errno != EXDEV) return false;
  if (TAVOFileCopyDirectory(from.c_str(), to.c_str(), nullptr) != 0) {
    // The source is still whole here, so only the partial copy is dropped.
    TAVOBeneathRemoveTree(nullptr, to.c_str());
    return false;
  }
  // False here means the copy is complete but the source could not be fully removed, so both may
  // exist.
  return TAVOBeneathRemoveTree(nullptr, from.c_str()) == 0;
}

}  // namespace

int MountEcryptfs(const char *szLower, const char *szMountPoint, const char *szPassword, int keyLength) {
  if (!szLower || !szMountPoint || !szPassword) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  for (const char *folder : {szLower, szMountPoint}) {
    if (TAVOFSMkdirP(folder, 0755, -1, -1) != 0) {
      TAVO_LOG(LOG_ERR, "fail to create dir [%s]", folder);
      return -1;
    }
  }
  char password[TAVO_ENC_PASSWORD_BUF];
  snprintf(password, sizeof(password), "%s", szPassword);
  // A keyLength of 16 is passed on; another value, such as 0 or 24, becomes 32.
  int rc = ShareEncLowerMount(szLower, szMountPoint, password, keyLength == 16 ? 16 : 32);
  // Wiped before rc is looked at, so the failure path leaves no password on the stack either.
  explicit_bzero(password, sizeof(password));
  if (rc != 0) {
    TAVO_LOG(LOG_ERR, "Mount ecryptfs failed. Mount share (%s) failed.", szMountPoint);
    TAVO_ERR_SET(ERR_SYSTEM);
    return -1;
  }
  // Success of the mount call is not enough: an answer other than 1 fails the whole step.
  if (TAVOMountIsMounted(szMountPoint) != 1) {
    TAVO_ERR_SET(ERR_SYSTEM);
    return -1;
  }
  return 0;
}

int UnmountIfMounted(const char *szPath) {
  // A path that is not mounted counts as done, so callers need not check first.
  if (TAVOMountIsMounted(szPath) != 1) return 0;
  if (TAVOUnmount(szPath, "-R") != 0) {
    TAVO_LOG(LOG_ERR, "Unmount ecryptfs failed. Mount share (%s) failed.", szPath);
    TAVO_ERR_SET(ERR_SYSTEM);
    return -1;
  }
  return 0;
}

int RemoveEntity(const char *szPath) {
  if (TAVOBtrfsIsSubVol(szPath) == 1) {
    if (TAVOBtrfsDeleteSubvolFaultTolerant(szPath) != 0) {
      TAVO_LOG(LOG_ERR, "TAVOBtrfsDeleteSubvolFaultTolerant failed.");
      return -1;
    }
    // The attributes are removed separately after the subvolume; the result is ignored because the
    // entity itself is already gone.
    TAVOEARemove(szPath, -1, 0);
    return 0;
  }
  return TAVOBeneathRemoveTree(nullptr, szPath) < 0 ? -1 : 0;
}

bool FollowEADir(const char *szSrcPath, const char *szDstPath) {
  char src[4096], dst[4096];
  if (TAVOEADirPath(0, szSrcPath, src, sizeof(src)) < 0 || TAVOEADirPath(0, szDstPath, dst, sizeof(dst)) < 0)
    return false;
  // False also covers having nothing to move, so it is not by itself an error; no error code is
  // set here.
  if (strcmp(src, dst) == 0 || !IsDir(src)) return false;
  if (IsDir(dst)) {
    char aside[4200];
    // An existing destination folder is kept under a dated name: "/b/ea" at time 1700000000
    // becomes "/b/ea@1700000000".
    snprintf(aside, sizeof(aside), "%s@%ld", dst, static_cast<long>(time(nullptr)));
    if (rename(dst, aside) != 0) {
      TAVO_LOG(LOG_ERR, "Failed to rename '%s' (%m)", dst);
      TAVO_ERR_SET(ERR_RENAME_FAILED);
      return false;
    }
  } else {
    std::string parent = dst;
    size_t slash = parent.rfind('/');
    if (slash == std::string::npos) {
      TAVO_ERR_SET(ERR_BAD_SHARE_PATH);
      return false;
    }
    // "/b/ea" is cut to "/b", which must exist before the move can create "ea" in it.
    parent.resize(slash);
    if (!IsDir(parent) && TAVOEAMKDir(0, parent.c_str()) != 0) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to create eaDir '%s'", parent.c_str());
      return false;
    }
  }
  if (!MoveTree(src, dst)) {
    // Set before logging, because TAVO_LOG_ERR prints the last error.
    TAVO_ERR_SET(ERR_MOVE_FAILED);
    TAVO_LOG_ERR(LOG_ERR, "Failed to move eaDir (%s -> %s)", src, dst);
    return false;
  }
  return true;
}

bool BackupDataParking::Park(const char *szSrcPath, const char *szTmp) {
  char eaDir[4096];
  if (TAVOEADirPath(0, szSrcPath, eaDir, sizeof(eaDir)) < 0) {
    TAVO_LOG(LOG_ERR, "fail to get eadir path. %s", szSrcPath);
    return false;
  }
  std::string backup = std::string(eaDir) + "/BackupData";
  // Nothing to park is a success; parked_ stays empty, which turns Restore and the destructor into
  // no-ops.
  if (!IsDir(backup)) return true;
  // The pid keeps concurrent processes apart: szTmp "/t" and pid 4211 give "/t/4211/BackupData".
  std::string holder = std::string(szTmp) + "/" + std::to_string(getpid());
  std::string parked = holder + "/BackupData";
  if (TAVOFSMkdirP(holder.c_str(), 0755, -1, -1) != 0) {
    TAVO_LOG(LOG_ERR, "fail to mkdir (%s)", holder.c_str());
    return false;
  }
  TAVOBeneathRemoveTree(nullptr, parked.c_str());  // a leftover of an earlier run of this pid
  if (!MoveTree(backup, parked)) {
    TAVO_LOG(LOG_ERR, "fail to copy BackupData (%s)", strerror(errno));
    return false;
  }
  // Recorded only after the move succeeded, since a non-empty parked_ is what makes the destructor
  // act.
  source_ = backup;
  parked_ = parked;
  return true;
}

bool BackupDataParking::Restore(const char *szDstPath) {
  if (parked_.empty()) return true;
  char eaDir[4096];
  if (TAVOEADirPath(0, szDstPath, eaDir, sizeof(eaDir)) < 0) {
    TAVO_LOG(LOG_ERR, "fail to get eadir path. %s", szDstPath);
    return false;
  }
  if (!IsDir(eaDir) && TAVOEAMKDir(0, eaDir) != 0) return false;
  std::string target = std::string(eaDir) + "/BackupData";
  // A plain rename without a copy fallback: szTmp given to Park must lie on the destination's file
  // system. On failure parked_ stays set, so the destructor still returns the data.
  if (rename(parked_.c_str(), target.c_str()) != 0) {
    TAVO_LOG(LOG_ERR, "fail to rename BackupData");
    return false;
  }
  parked_.clear();
  return true;
}

BackupDataParking::~BackupDataParking() {
  if (parked_.empty()) return;
  // Dropping "/BackupData" gives the source's attribute folder, which is created again if it has
  // gone meanwhile.
  std::string eaDir = source_.substr(0, source_.rfind('/'));
  if ((!IsDir(eaDir) && TAVOEAMKDir(0, eaDir.c_str()) != 0) || !MoveTree(parked_, source_))
    TAVO_LOG(LOG_WARNING, "Failed to put BackupData back from %s", parked_.c_str());
}

}  // namespace tavo::move
