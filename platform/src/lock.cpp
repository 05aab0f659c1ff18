/* Lock files: the share-configuration lock and plain lock-by-file. */
#include <tavo/lock.h>
#include <tavo/errors.h>
#include <tavo/file.h>
#include <tavo/kvfile.h>
#include <tavo/root.h>

#include "core_internal.h"

#include <pthread.h>
#include <stdlib.h>
#include <sys/file.h>
#include <time.h>

#include <string>

namespace {

constexpr int kShareConfLockId = 70;
constexpr int kShareConfUnlockId = 64;
/* Share-database changes are short; a holder that keeps the lock this long is stuck. The wait
 * is the system key "shareconf_lock_wait" (seconds) when set. */
constexpr int kShareConfDefaultWaitSec = 120;
constexpr const char *kShareConfWaitKey = "shareconf_lock_wait";
constexpr long kRetryNanos = 50L * 1000 * 1000;

void SleepRetry() {
  struct timespec ts = {0, kRetryNanos};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int OpenLockFile(const std::string &path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == ENOENT) {
    if (TAVOFSMkdirP(tavo::core::DirName(path).c_str(), 0755, -1, -1) != 0) return -1;
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  if (fd < 0) VESKCErrSet(errno == EROFS ? ERR_VOLUME_READ_ONLY : ERR_OPEN_FAILED);
  return fd;
}

/* flock with retries every 50 ms for up to `seconds` (one try when 0). */
bool FlockRetry(int fd, int op, int seconds) {
  double deadline = Now() + seconds;
  for (;;) {
    if (flock(fd, op | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (Now() >= deadline) return false;
    SleepRetry();
  }
}

/* Opens the lock file szPath and takes the lock with take(fd); 1 with the held
 * descriptor in *pFd, 0 with the error set. */
template <class Take>
int HoldLockFile(const char *szPath, int *pFd, Take take) {
  int fd = OpenLockFile(szPath);
  if (fd < 0) return 0;
  if (!take(fd)) {
    close(fd);
    VESKCErrSet(ERR_LOCK_FAILED);
    return 0;
  }
  *pFd = fd;
  return 1;
}

/* The share-configuration lock. The flock serialises processes; the recursive mutex
 * serialises the threads of this process (a flock is per open file, so threads sharing the
 * descriptor would not exclude each other) and lets one thread nest. */
struct ShareConfState {
  pthread_mutex_t mutex;
  int fd = -1;    /* held flock, while depth > 0 */
  int depth = 0;  /* nesting of the owning thread */
  pthread_t owner{};
  ShareConfState() { Init(); }
  void Init() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  }
};

ShareConfState &State() {
  static ShareConfState *state = [] {
    auto *s = new ShareConfState;
    /* A forked child holds neither the lock nor the mutex: the parent's flock belongs to the
     * parent (closing our copy of the descriptor leaves it held), and the mutex may have been
     * taken by a thread that does not exist in the child. */
    pthread_atfork(nullptr, nullptr, [] {
      ShareConfState &st = State();
      if (st.fd >= 0) close(st.fd);
      st.fd = -1;
      st.depth = 0;
      st.Init();
    });
    return s;
  }();
  return *state;
}

int ShareConfWaitSeconds() {
  tavo::ErrorStateSaver keep;  // reading the setting must not touch the caller's last error
  char value[32] = "";
  if (VESKCINFOGetKeyValue(kShareConfWaitKey, value, sizeof(value)) <= 0) return kShareConfDefaultWaitSec;
  char *end = nullptr;
  long seconds = strtol(value, &end, 10);
  if (end == value || *end != '\0' || seconds < 0 || seconds > 86400) return kShareConfDefaultWaitSec;
  return static_cast<int>(seconds);
}

}  // namespace

namespace tavo::core {

TargetLock::TargetLock(const std::string &target) {
  int fd = -1;
  if (VESKCFileLockByFile((target + ".lock").c_str(), 1, &fd)) fd_ = fd;
}

TargetLock::~TargetLock() {
  if (fd_ >= 0) VESKCFileUnlockByFile(fd_);
}

}  // namespace tavo::core

extern "C" {

int VESKCFileLock(int lockId, int mode) {
  if (lockId != kShareConfLockId) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  ShareConfState &st = State();
  /* The wait setting is read only when the lock is taken already. */
  int waitSec = -1;
  auto wait = [&waitSec] { return waitSec >= 0 ? waitSec : (waitSec = ShareConfWaitSeconds()); };
  int rc = pthread_mutex_trylock(&st.mutex);
  if (rc == EBUSY) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += wait();
    while ((rc = pthread_mutex_timedlock(&st.mutex, &until)) == EINTR) {
    }
  }
  if (rc != 0) {
    VESKCErrSet(ERR_LOCK_FAILED);
    return -1;
  }
  if (st.depth > 0) {
    ++st.depth;
    return 0;
  }
  int fd = OpenLockFile(tavo::RootPath("/run/tavosdk/lock/shareconf.lock"));
  if (fd < 0) {
    pthread_mutex_unlock(&st.mutex);
    // A read-only file system says so: no waiting would ever get this lock.
    if (VESKCErrGet() != ERR_VOLUME_READ_ONLY) VESKCErrSet(ERR_LOCK_FAILED);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && !FlockRetry(fd, LOCK_EX, wait())) {
    close(fd);
    pthread_mutex_unlock(&st.mutex);
    VESKCErrSet(ERR_LOCK_FAILED);
    return -1;
  }
  st.fd = fd;
  st.depth = 1;
  st.owner = pthread_self();
  return 0;
  PLATFORM_GUARD_END(-1)
}

int VESKCFileUnlock(int lockId) {
  if (lockId != kShareConfUnlockId && lockId != kShareConfLockId) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  ShareConfState &st = State();
  /* Only the owning thread may release; a trylock by another thread fails while it is held. */
  if (pthread_mutex_trylock(&st.mutex) != 0) {
    VESKCErrSet(ERR_UNLOCK_FAILED);
    return -1;
  }
  if (st.depth == 0 || !pthread_equal(st.owner, pthread_self())) {
    pthread_mutex_unlock(&st.mutex);
    VESKCErrSet(ERR_UNLOCK_FAILED);
    return -1;
  }
  int rc = 0;
  if (--st.depth == 0) {
    if (flock(st.fd, LOCK_UN) != 0) rc = -1;
    close(st.fd);
    st.fd = -1;
  }
  pthread_mutex_unlock(&st.mutex); /* the trylock above */
  pthread_mutex_unlock(&st.mutex); /* the level being released */
  if (rc != 0) VESKCErrSet(ERR_UNLOCK_FAILED);
  return rc;
}

int VESKCFileLockTimeByFile(const char *szPath, int exclusive, int seconds, int *pFd) {
  if (!szPath || !*szPath || !pFd) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return 0;
  }
  PLATFORM_GUARD_BEGIN
  return HoldLockFile(szPath, pFd,
                      [&](int fd) { return FlockRetry(fd, exclusive ? LOCK_EX : LOCK_SH, seconds < 0 ? 0 : seconds); });
  PLATFORM_GUARD_END(0)
}

int VESKCFileLockByFile(const char *szPath, int exclusive, int *pFd) {
  if (!szPath || !*szPath || !pFd) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return 0;
  }
  PLATFORM_GUARD_BEGIN
  return HoldLockFile(szPath, pFd, [&](int fd) {
    int rc;
    while ((rc = flock(fd, exclusive ? LOCK_EX : LOCK_SH)) != 0 && errno == EINTR) {
    }
    return rc == 0;
  });
  PLATFORM_GUARD_END(0)
}

int VESKCFileUnlockByFile(int fd) {
  if (fd < 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  int rc = flock(fd, LOCK_UN);
  close(fd);
  if (rc != 0) {
    VESKCErrSet(ERR_UNLOCK_FAILED);
    return -1;
  }
  return 0;
}

}  // extern "C"
