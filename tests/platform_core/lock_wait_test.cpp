/* The share-configuration lock's wait is a system setting. */
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <tavo/errors.h>
#include <tavo/kvfile.h>
#include <tavo/lock.h>

#include "sandbox.h"

namespace {

class LockWait : public tavotest::Sandbox {};

TEST_F(LockWait, HeldElsewhereGivesUpAfterTheSetWait) {
  ASSERT_EQ(VESKCINFOSetKeyValue("shareconf_lock_wait", "1"), 0);
  // Another process holds the lock; flock in this process would not conflict with itself.
  std::string lockFile = Path("/run/tavosdk/lock/shareconf.lock");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    sleep(5);
    _exit(0);
  }
  usleep(300 * 1000);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_NE(VESKCFileLock(70, 5), 0);
  clock_gettime(CLOCK_MONOTONIC, &end);
  EXPECT_EQ(VESKCErrGet(), ERR_LOCK_FAILED);
  EXPECT_LT(end.tv_sec - start.tv_sec, 4);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_EQ(VESKCFileLock(70, 5), 0);
  EXPECT_EQ(VESKCFileUnlock(64), 0);
}

}  // namespace
