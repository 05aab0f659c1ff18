#include "frame/share_db_transaction.h"

#include "frame/report.h"

#include <tavo/numbers.h>
#include <tavo/root.h>

namespace tavo {

ShareDBTransaction::ShareDBTransaction() {
  if (!lock_.held()) {
    TAVO_ERR_SET(ShareConfLockError());
    return;
  }
  Open();
}

namespace {

bool SameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

struct stat DatabaseStat() {
  struct stat st = {};
  if (stat(RootPath(TAVO_SHARE_DB_PATH).c_str(), &st) != 0) st = {};
  return st;
}

}  // namespace

/* Under the lock nobody else writes the file, so what is read and the stat after it agree. */
void ShareDBTransaction::Open() {
  db_.reset(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
  if (!db_) {
    TAVO_ERR_SET(ERR_OPEN_FAILED);
    return;
  }
  seen_ = DatabaseStat();
}

bool ShareDBTransaction::Refresh() {
  if (!lock_.held()) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return false;
  }
  if (db_ && SameFile(seen_, DatabaseStat())) return true;
  Open();
  return ok();
}

int ShareDBTransaction::Commit() {
  if (!db_) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (TAVOShareDBDump(db_.get()) != 0) return -1;
  seen_ = DatabaseStat();
  return 0;
}

bool ShareDBTransaction::End() {
  db_.reset();
  if (lock_.Release()) return true;
  TAVO_ERR_SET(ERR_UNLOCK_FAILED);
  return false;
}

}  // namespace tavo
