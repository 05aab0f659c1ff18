#pragma once
/* Cross-process locks on lock files under <root>/run/tavosdk/lock. */
#include <tavo/export.h>

TAVO_BEGIN_DECLS
/* The share-configuration lock (VESKCFileLock(70, 5)). It nests within a thread and serialises
 * threads and processes. 0 on success; ERR_LOCK_FAILED when it cannot be had. */
TAVO_EXPORT int VESKCFileLock(int lockId, int mode);
/* VESKCFileUnlock(64): releases one level; non-zero (ERR_UNLOCK_FAILED) when not held. */
TAVO_EXPORT int VESKCFileUnlock(int lockId);
/* Exclusive flock on szPath (created 0600 with its folder when missing), retried for up to
 * `seconds`. Non-zero with *pFd set when held; 0 when not (ERR_LOCK_FAILED when busy). */
TAVO_EXPORT int VESKCFileLockTimeByFile(const char *szPath, int exclusive, int seconds, int *pFd);
/* Blocking form of the above. */
TAVO_EXPORT int VESKCFileLockByFile(const char *szPath, int exclusive, int *pFd);
TAVO_EXPORT int VESKCFileUnlockByFile(int fd);
TAVO_END_DECLS

#ifdef __cplusplus
namespace tavo {
/* Holds the share-configuration lock for a scope. */
class ShareConfLock {
 public:
  ShareConfLock() : held_(VESKCFileLock(70, 5) == 0) {}
  ~ShareConfLock() { if (held_) VESKCFileUnlock(64); }
  bool held() const { return held_; }
  /* Releases early; false when the release failed. */
  bool Release() { bool ok = !held_ || VESKCFileUnlock(64) == 0; held_ = false; return ok; }
  ShareConfLock(const ShareConfLock &) = delete;
  ShareConfLock &operator=(const ShareConfLock &) = delete;
 private:
  bool held_;
};
/* Holds a lock file for a scope. */
class FileLockHold {
 public:
  FileLockHold() = default;
  ~FileLockHold() { Reset(); }
  int *fd() { return &fd_; }
  bool held() const { return fd_ >= 0; }
  void Reset() { if (fd_ >= 0) VESKCFileUnlockByFile(fd_); fd_ = -1; }
  FileLockHold(const FileLockHold &) = delete;
  FileLockHold &operator=(const FileLockHold &) = delete;
 private:
  int fd_ = -1;
};
}  // namespace tavo
#endif
