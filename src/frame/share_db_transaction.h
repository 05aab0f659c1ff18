#pragma once
/* One change of the share database from start to end: the share-configuration lock is taken,
 * the database opened for writing (so every read through db() sees the file as it is under the
 * lock), Commit() writes it out, and the handle is closed and the lock released on every exit,
 * exceptions included. A transaction that is not committed writes nothing. Transactions nest
 * within a thread, as the lock does; an inner one must be opened after an outer one's last
 * change and committed before the outer one reads again. */
#include <tavo/errors.h>
#include <tavo/lock.h>
#include <tavo/sharedb.h>

namespace tavo {

/* The code for a share-configuration lock that could not be taken: ERR_LOCK_FAILED, except
 * where the lock failed for a read-only file system, which no wait cures and the caller must
 * be told about. Read right after the failed lock. */
inline int ShareConfLockError() {
  return VESKCErrGet() == ERR_VOLUME_READ_ONLY ? ERR_VOLUME_READ_ONLY : ERR_LOCK_FAILED;
}

class ShareDBTransaction {
 public:
  /* ok() tells whether the lock and the open both worked; when not, the last error is
   * ERR_LOCK_FAILED or ERR_VOLUME_READ_ONLY (locked() false), or ERR_OPEN_FAILED. */
  ShareDBTransaction();
  /* Goes on with the database handle an earlier transaction kept (End(&keep)) when the file
   * still holds what that handle read, so an operation that must let go of the lock between
   * its reads and its write parses the database once; otherwise it is opened afresh. */
  explicit ShareDBTransaction(ShareDBPtr earlier);
  ~ShareDBTransaction() = default;
  bool locked() const { return lock_.held(); }
  bool ok() const { return db_ != nullptr; }
  PTAVOSHAREDB db() const { return db_.get(); }
  /* Opens the database again when it was written since it was opened (by a nested
   * transaction, for instance in a creator called meanwhile), so that Commit() cannot put back
   * what that one replaced. Changes not yet committed are dropped then. False with
   * ERR_OPEN_FAILED. */
  bool Refresh();
  /* Writes the changes out (TAVOShareDBDump); 0 or -1 with the last error. */
  int Commit();
  /* Closes the database and releases the lock now; false with ERR_UNLOCK_FAILED when the lock
   * could not be released. */
  bool End();
  /* The same, but the database handle is handed to *pKeep instead of being closed. */
  bool End(ShareDBPtr *pKeep);
  ShareDBTransaction(const ShareDBTransaction &) = delete;
  ShareDBTransaction &operator=(const ShareDBTransaction &) = delete;

 private:
  ShareConfLock lock_;  /* declared first: released after the database is closed */
  ShareDBPtr db_;
};

}  // namespace tavo
