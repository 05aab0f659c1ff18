/*
 * Carries one change of the share database: the constructor takes the lock and only then gets a
 * handle, Refresh() replaces an outdated one, Commit() writes it out, and End() gives it up. A
 * null db_ stands for every failed open, so callers test ok() before using db().
 */
#include "frame/share_db_transaction.h"

#include "frame/report.h"

#include <tavo/numbers.h>

namespace tavo {

ShareDBTransaction::ShareDBTransaction() : ShareDBTransaction(ShareDBPtr()) {}

ShareDBTransaction::ShareDBTransaction(ShareDBPtr earlier) {
  if (!lock_.held()) {
    TAVO_ERR_SET(ShareConfLockError());
    return;
  }
  if (earlier && TAVOShareDBIsCurrent(earlier.get()) == 1) db_ = std::move(earlier);
  else db_.reset(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
  if (!db_) TAVO_ERR_SET(ERR_OPEN_FAILED);
}

bool ShareDBTransaction::Refresh() {
  if (!lock_.held()) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return false;
  }
  if (db_ && TAVOShareDBIsCurrent(db_.get()) == 1) return true;
  db_.reset(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
  if (!db_) TAVO_ERR_SET(ERR_OPEN_FAILED);
  return ok();
}

int ShareDBTransaction::Commit() {
  if (!db_) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return TAVOShareDBDump(db_.get()) == 0 ? 0 : -1;
}

bool ShareDBTransaction::End() { return End(nullptr); }

bool ShareDBTransaction::End(ShareDBPtr *pKeep) {
  // Moving leaves db_ null, so a later Commit() fails with ERR_INVALID_ARGUMENT.
  if (pKeep) *pKeep = std::move(db_);
  db_.reset();
  if (lock_.Release()) return true;
  TAVO_ERR_SET(ERR_UNLOCK_FAILED);
  return false;
}

}  // namespace tavo
