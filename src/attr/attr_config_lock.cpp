/* The attribute lock: one flock for the whole store, shared for readers and exclusive for
 * writers, nesting per thread so that a call made while an outer call holds the lock does not
 * deadlock on itself. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <tavo/file.h>
#include <tavo/root.h>

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr int kNonBlockingTries = 101;
constexpr useconds_t kRetryPause = 50000;

struct LockState {
  int fd = -1;
  int mode = 0;
  int depth = 0;
};

thread_local LockState tState;

void Reset(LockState &s) {
  s.fd = -1;
  s.mode = 0;
  s.depth = 0;
}

/* In a child the descriptor still refers to the parent's locked file description: closing our
 * copy leaves the parent's lock alone (an unlock would release it for the parent too), and
 * the child starts without a hold. */
void ForgetLockInChild() {
  if (tState.fd >= 0) close(tState.fd);
  Reset(tState);
}

__attribute__((constructor)) void RegisterForkHandler() { pthread_atfork(nullptr, nullptr, ForgetLockInChild); }

int OpenLockFile() {
  std::string path = tavo::RootPath(SHARE_ATTR_LOCK_FILE);
  int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0444);
  if (fd < 0 && errno == ENOENT) {
    // The run-time lock folder is made on demand, as for the platform's other lock files.
    std::vector<char> copy(path.begin(), path.end());
    copy.push_back('\0');
    TAVOFSMkdirP(dirname(copy.data()), 0755, -1, -1);
    fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0444);
  }
  return fd;
}

}  // namespace

extern "C" TAVO_EXPORT int ShareAttrConfigLock(int op) {
  bool shared = op & SHARE_ATTR_LOCK_SH, exclusive = op & SHARE_ATTR_LOCK_EX;
  if ((op & SHARE_ATTR_LOCK_UN) || shared == exclusive) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  LockState &s = tState;
  // An upgrade would have to drop the shared hold first, letting another writer in between.
  if ((s.mode & SHARE_ATTR_LOCK_SH) && exclusive) {
    TAVO_ERR_SET(ERR_LOCK_FAILED);
    return -1;
  }
  if (s.fd != -1) {
    ++s.depth;
    return 0;
  }
  s.fd = OpenLockFile();
  if (s.fd < 0) {
    Reset(s);
    TAVO_ERR_SET(ERR_OPEN_FAILED);
    return -1;
  }
  int ok;
  if (op & SHARE_ATTR_LOCK_NB) {
    ok = -1;
    for (int attempt = 1; attempt <= kNonBlockingTries; ++attempt) {
      if ((ok = flock(s.fd, op & 15)) == 0) break;
      if (attempt < kNonBlockingTries) usleep(kRetryPause);
    }
  } else {
    ok = flock(s.fd, op & 15);
  }
  if (ok != 0) {
    close(s.fd);
    Reset(s);
    TAVO_ERR_SET(ERR_LOCK_FAILED);
    return -1;
  }
  s.depth = 1;
  s.mode = op & 15;
  return 0;
}

extern "C" TAVO_EXPORT int ShareAttrConfigUnlock(void) {
  LockState &s = tState;
  if (s.fd == -1) return 0;
  if (s.depth > 1) {
    --s.depth;
    return 0;
  }
  int ret = flock(s.fd, LOCK_UN);
  if (ret != 0) {
    TAVO_ERR_SET(ERR_UNLOCK_FAILED);
    return ret;
  }
  close(s.fd);
  Reset(s);
  return 0;
}
