/* Snapshot browsing: the share's snapshot folder bind-mounted read-only on "<share>/#snapshot". */
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <tavo/file.h>
#include <tavo/lock.h>
#include <tavo/mount.h>
#include <tavo/root.h>
#include <tavo/snapshot.h>
#include <tavo/volume.h>
#include <tavoshare/snapshot.h>
#include <tavoshare/update.h>

#include "frame/report.h"

namespace {

// Shows a share's snapshots in a folder inside the share through a read-only bind mount, and takes
// that mount away again. Binding reloads the share from the database, checks support and
// encryption, and then, under a lock file per share, saves the browsing status and mounts.
// Unbinding detaches the mount and removes the folder. The full unbind also clears the saved
// status, while the pure one leaves it, so that a caller such as the restore can bind again
// afterwards.
constexpr const char *kBrowseName = "#snapshot";
constexpr const char *kLockDir = "/run/lock/sharesnap/sharesnap_browsing_mount_lock";
constexpr int kBindLockSeconds = 2;

std::string BrowseFolder(const TAVOSHARE *pShare) { return std::string(VESKSharePathGet(pShare)) + "/" + kBrowseName; }

/* 1 when the browse folder is a mount point or has one below it, 0 when not, -1 on failure. */
int CarriesMount(const std::string &browse) {
  // A non-zero answer is final: 1 already settles the question and -1 is a failure, so the search
  // below the folder runs just for 0.
  int mounted = TAVOMountIsMounted(browse.c_str());
  if (mounted != 0) return mounted;
  return TAVOFSHasMountPoint(browse.c_str());
}

/* The share as the database has it; failures go to standard output, as callers of the
 * browsing calls (scripts) expect. */
tavo::SharePtr Fetch(const TAVOSHARE *pShare) {
  TAVOSHARE *raw = nullptr;
  if (!VESKShareNameGet(pShare) || TAVOShareGet(VESKShareNameGet(pShare), &raw) < 0) {
    printf("TAVOShareGet failed.[0x%04X %s:%d]\n", VESKCErrGet(), VESKCErrorGetFile(), VESKCErrorGetLine());
    return nullptr;
  }
  return tavo::SharePtr(raw);
}

// Changes the flag in the loaded record, then stores that record. Both callers pass the copy
// fetched from the database, not the const share they were given.
int SaveBrowsingStatus(TAVOSHARE *pShare, int value) {
  if (VESKShareSnapshotBrowsingStatusSet(pShare, value) < 0) {
    TAVO_LOG(LOG_ERR, "Failed to set share [%s] snapshot browsing status", VESKShareNameGet(pShare));
    return -1;
  }
  if (TAVOShareUpdate(pShare) < 0) {
    TAVO_LOG(LOG_ERR, "Failed to update share DB");
    return -1;
  }
  return 0;
}

/* Makes the lock folder; a file in its place is ERR_NOT_DIRECTORY. */
int PrepareLockFolder() {
  // The parent folder has to exist first, since the mkdir below makes just the last part of the
  // path.
  if (TAVOShareSnapCreateRunLockShareSnapDir() < 0) return -1;
  std::string dir = tavo::RootPath(kLockDir);
  int isDir = VESKCFileCheckDir(dir.c_str());
  if (isDir == 1) return 0;
  if (VESKCFileExist(dir.c_str()) == 1) {
    TAVO_ERR_SET(ERR_NOT_DIRECTORY);
    return -1;
  }
  // EEXIST counts as success, because another process may have made the folder since the check
  // above.
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    int err = errno;
    TAVO_LOG(LOG_ERR, "Failed to mkdir [%s], errno=%d/%m\n", kLockDir, err);
    TAVO_ERR_SET(ERR_CREATE_FAILED);
    return -1;
  }
  chmod(dir.c_str(), 0777);  // the umask must not narrow a folder every user's tools lock in
  return 0;
}

// Returns 0 once the snapshots are mounted, and also when a mount was already there; in that case
// neither the status nor the mount is touched.
int Bind(const TAVOSHARE *pGiven) {
  tavo::SharePtr share = Fetch(pGiven);
  if (!share) return -1;
  if (TAVOShareSnapCheckSupport(share.get(), nullptr, TAVO_SNAP_CHECK_SUBVOL) < 0) return -1;
  int encryption = 0;
  if (VESKShareIsEncryptionGet(share.get(), &encryption) < 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to get encryption status of share [%s]", VESKShareNameGet(share.get()));
    return -1;
  }
  if (encryption) {
    TAVO_ERR_SET(ERR_NOT_SUPPORTED);
    return -1;
  }
  char snapDir[1024];
  if (TAVOShareSnapGetOrCreateSnapDir(share.get(), snapDir, sizeof(snapDir), 1) != 1) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to get snapshot directory of share %s", VESKShareNameGet(share.get()));
    return -1;
  }
  std::string browse = BrowseFolder(share.get());
  if (VESKCFileCheckDir(browse.c_str()) != 1) {
    if (mkdir(browse.c_str(), 0777) != 0) {
      int err = errno;
      TAVO_LOG(LOG_ERR, "Failed to mkdir %s, errno=%d/%m\n", browse.c_str(), err);
      TAVO_ERR_SET(ERR_CREATE_FAILED);
      return -1;
    }
    // mkdir narrows its mode by the umask, so the full 0777 is set again here.
    chmod(browse.c_str(), 0777);
  }

  // The name becomes part of the lock file's path, so it must not be empty: a share "photo" locks
  // "photo.lock".
  const char *name = VESKShareNameGet(pGiven);
  if (!name || !*name) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  std::string lockFile = tavo::RootPath(std::string(kLockDir) + "/" + name + ".lock");
  if (PrepareLockFolder() < 0) return -1;
  int lockFd = -1;
  // Processes that bind the same share take turns here. Without the lock, two of them could both
  // find no mount and stack one on the other.
  if (!VESKCFileLockTimeByFile(lockFile.c_str(), 1, kBindLockSeconds, &lockFd)) return -1;

  // The steps run in a lambda so that each return inside it still reaches the unlock below.
  int result = [&]() -> int {
    int carries = CarriesMount(browse);
    if (carries < 0) return -1;
    if (carries == 1) return 0;
    if (SaveBrowsingStatus(share.get(), 1) < 0) return -1;
    if (TAVOMountBind(snapDir, browse.c_str()) != 0) {
      TAVO_ERR_SET(ERR_OPERATION_FAILED);
      TAVO_LOG(LOG_ERR, "Failed to mount %s on %s\n", snapDir, browse.c_str());
      return -1;
    }
    // A bind mount does not take the read-only flag when it is first made, so a second call
    // remounts it. Until that succeeds the snapshots are writable through the browse folder.
    if (TAVOMountRemountReadOnlyBind(browse.c_str()) != 0) {
      // A writable view of the snapshots must not stay.
      if (TAVOUnmount(browse.c_str(), nullptr) != 0) TAVO_LOG(LOG_ERR, "Failed to umount %s %m", browse.c_str());
      TAVO_ERR_SET(ERR_OPERATION_FAILED);
      TAVO_LOG(LOG_ERR, "Failed to mount %s as readonly\n", browse.c_str());
      return -1;
    }
    return 0;
  }();

  {
    // A failed unlock is logged but changes neither the result nor the error state left by the
    // mount steps.
    tavo::ErrorStateSaver keep;
    if (VESKCFileUnlockByFile(lockFd) != 0)
    {
      int code = VESKCErrGet();
      const char *file = VESKCErrorGetFile();
      int line = VESKCErrorGetLine();
      TAVO_LOG(LOG_ERR, "Fail to VESKCFileUnlockByFile of share(%s) browsing mount lock[0x%04X %s:%d]", name, code,
               file, line);
    }
  }
  return result;
}

// Returns 1 when a mount was detached, 0 when there was none and -1 on failure. The restore
// depends on the 1 to know that it must bind again.
int UnbindPure(const TAVOSHARE *pShare) {
  if (TAVOShareSnapCheckSupport(pShare, nullptr, 0) < 0) return -1;
  std::string browse = BrowseFolder(pShare);
  int carries = CarriesMount(browse);
  if (carries <= 0) return carries;
  // The lazy option detaches the folder at once, even while programs still have files open below
  // it.
  if (TAVOUnmount(browse.c_str(), "-l") != 0) {
    TAVO_ERR_SET(ERR_OPERATION_FAILED);
    TAVO_LOG(LOG_ERR, "Failed to umount %s\n", browse.c_str());
    return -1;
  }
  // rmdir removes nothing but an empty folder. Its failure is ignored, as Bind reuses a folder
  // that is already there.
  rmdir(browse.c_str());
  return 1;
}

}  // namespace

extern "C" TAVO_EXPORT int TAVOShareSnapBind(const TAVOSHARE *pShare) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(pShare, -1);
    return Bind(pShare);
  })
}

// Works on the caller's record as given, without a database lookup, and leaves the saved browsing
// status alone.
extern "C" TAVO_EXPORT int TAVOShareSnapUnbindPure(const TAVOSHARE *pShare) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(pShare, -1);
    return UnbindPure(pShare);
  })
}

// Clears the saved status even when nothing was mounted. A failure to save it is logged and does
// not alter the returned 0 or 1.
extern "C" TAVO_EXPORT int TAVOShareSnapUnbind(const TAVOSHARE *pShare) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(pShare, -1);
    tavo::SharePtr share = Fetch(pShare);
    if (!share) return -1;
    int unbound = UnbindPure(share.get());
    if (unbound < 0) return -1;
    {
      tavo::ErrorStateSaver keep;
      SaveBrowsingStatus(share.get(), 0);
    }
    return unbound;
  })
}
