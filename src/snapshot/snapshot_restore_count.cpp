/* The count of restores in progress, kept under its lock file, and the last restore time. */
#include <stdlib.h>
#include <time.h>

#include <string>

#include <tavo/kvfile.h>
#include <tavo/lock.h>
#include <tavo/root.h>
#include <tavo/snapshot.h>
#include <tavoshare/snapshot.h>

#include "frame/report.h"

namespace {

// Keeps the number of running restores in a key-value file shared between processes, and records
// when a share was last restored. The count is read, changed by the delta and written back under
// one lock file, so two restores that start together do not lose an update. A restore passes 1
// before its work and -1 after it. The new count is returned, so callers test for a negative
// value, not for non-zero.
constexpr const char *kCountFile = "/run/lock/sharesnap/sharesnap_restore_count";
constexpr const char *kCountLock = "/run/lock/sharesnap/sharesnap_restore.lock";
constexpr const char *kCountKey = "restoreCount";
constexpr int kCountLockSeconds = 10;

/* The stored count; a missing file is 0, and so (logged) is anything unreadable. */
int ReadCount(const std::string &file) {
  char value[32] = "";
  int rc = VESKCFileGetKeyValue(file.c_str(), kCountKey, value, sizeof(value), 0);
  if (rc == 0) return 0;
  char *end = nullptr;
  long count = rc > 0 ? strtol(value, &end, 10) : 0;
  // "3" gives 3, while "3x" stops at the x and gives 0, as do empty, negative and very large
  // values. The order matters: when rc is negative, end is still null and must not be read.
  if (rc < 0 || end == value || *end != '\0' || count < 0 || count > 1000000) {
    TAVO_LOG_ERR(LOG_ERR, "Fail to get restore counter in %s.", kCountFile);
    return 0;
  }
  return static_cast<int>(count);
}

}  // namespace

// The sum is held at 0 or above: a count file lost during a restore reads as 0, and the closing -1
// leaves it at 0. The lock holder's descriptor is set to -1 before the explicit unlock, so the
// holder does not release it again.
int SnapUpdateRestoreCount(int delta) {
  TAVO_C_GUARD(-1, {
    if (TAVOShareSnapCreateRunLockShareSnapDir() != 0) {
      TAVO_LOG_ERR(LOG_ERR, "Fail in SnapCreateRunLockShareSnapDir");
      return -1;
    }
    tavo::FileLockHold lock;
    if (!VESKCFileLockTimeByFile(tavo::RootPath(kCountLock).c_str(), 1, kCountLockSeconds, lock.fd())) {
      TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to VESKCFileLockTimeByFile : %s", kCountLock);
      return -1;
    }
    const std::string file = tavo::RootPath(kCountFile);
    int count = ReadCount(file) + delta;
    if (count < 0) count = 0;
    int result = count;
    if (VESKCFileSetKeyValue(file.c_str(), kCountKey, std::to_string(count).c_str(), 0) != 0) {
      TAVO_LOG_ERR(LOG_ERR, "Fail to update restore counter in %s.", kCountFile);
      result = -1;
    }
    tavo::ErrorStateSaver keep;
    int fd = *lock.fd();
    *lock.fd() = -1;
    if (VESKCFileUnlockByFile(fd) != 0) TAVO_LOG_ERR_TIGHT(LOG_ERR, "VESKCFileUnlockByFile fail: %s", kCountLock);
    return result;
  })
}

// Stores the seconds since 1970 as decimal text. Any non-zero result of the setter becomes -1.
int SnapUpdateRestoreTime(const TAVOSHARE *pShare) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(pShare, -1);
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) {
      TAVO_ERR_SET(ERR_OPERATION_FAILED);
      return -1;
    }
    std::string value = std::to_string(static_cast<unsigned long long>(now));
    return TAVOShareSnapConfSet(pShare->name, "last_restore", value.c_str()) == 0 ? 0 : -1;
  })
}
