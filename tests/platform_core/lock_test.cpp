/* Share-configuration lock and lock files. */
#include "core_fixture.h"

#include <tavo/errors.h>
#include <tavo/lock.h>

#include <poll.h>

#include <atomic>
#include <thread>

namespace {

class Locks : public coretest::TempRoot {};

/* True when fd becomes readable within ms milliseconds. */
bool Readable(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

TEST_F(Locks, ShareConfLockNestsWithinAThread) {
  ASSERT_EQ(VESKCFileLock(70, 5), 0);
  ASSERT_EQ(VESKCFileLock(70, 5), 0);
  {
    tavo::ShareConfLock inner;
    EXPECT_TRUE(inner.held());
  }
  EXPECT_EQ(VESKCFileUnlock(64), 0);
  EXPECT_EQ(VESKCFileUnlock(64), 0);
  EXPECT_NE(VESKCFileUnlock(64), 0) << "released more often than taken";
  EXPECT_EQ(VESKCErrGet(), ERR_UNLOCK_FAILED);
  EXPECT_TRUE(VESKCFileExist(Path("/run/tavosdk/lock/shareconf.lock").c_str()));
}

/* The child (another process) and another thread of this process both wait while it is held. */
TEST_F(Locks, ShareConfLockSerialisesProcessesAndThreads) {
  ASSERT_EQ(VESKCFileLock(70, 5), 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(p[0]);
    /* The parent's hold does not pass to the child. */
    if (VESKCFileUnlock(64) == 0) _exit(2);
    if (VESKCFileLock(70, 5) != 0) _exit(3);
    if (write(p[1], "L", 1) != 1) _exit(4);
    _exit(VESKCFileUnlock(64) == 0 ? 0 : 5);
  }
  close(p[1]);
  std::atomic<bool> threadGot{false};
  std::thread other([&] {
    tavo::ShareConfLock lock;
    threadGot = lock.held();
  });
  EXPECT_FALSE(Readable(p[0], 300)) << "child took the lock while the parent held it";
  EXPECT_FALSE(threadGot.load()) << "another thread took the lock while this one held it";
  EXPECT_EQ(VESKCFileUnlock(64), 0);
  EXPECT_TRUE(Readable(p[0], 30000));
  other.join();
  EXPECT_TRUE(threadGot.load());
  EXPECT_EQ(Reap(pid), 0);
  close(p[0]);
  /* Another thread cannot release this thread's hold. */
  ASSERT_EQ(VESKCFileLock(70, 5), 0);
  int otherRc = 0;
  std::thread([&] { otherRc = VESKCFileUnlock(64); }).join();
  EXPECT_NE(otherRc, 0);
  EXPECT_EQ(VESKCFileUnlock(64), 0);
}

TEST_F(Locks, LockByFileBusyAndRetry) {
  std::string path = Path("/run/tavosdk/lock/some/thing.lock");
  int fd1 = -1, fd2 = -1;
  ASSERT_NE(VESKCFileLockTimeByFile(path.c_str(), 1, 0, &fd1), 0) << "folder and file are made";
  EXPECT_GE(fd1, 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  VESKCErrSet(ERR_NONE);
  EXPECT_EQ(VESKCFileLockTimeByFile(path.c_str(), 1, 0, &fd2), 0);
  EXPECT_EQ(VESKCErrGet(), ERR_LOCK_FAILED);
  EXPECT_EQ(fd2, -1);
  EXPECT_EQ(VESKCFileUnlockByFile(fd1), 0);

  /* A holder that lets go while we retry: the timed form gets it. */
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = -1;
    if (!VESKCFileLockByFile(path.c_str(), 1, &fd)) _exit(1);
    if (write(p[1], "L", 1) != 1) _exit(2);
    usleep(300 * 1000);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(p[0], &c, 1), 1);
  EXPECT_EQ(VESKCFileLockTimeByFile(path.c_str(), 1, 0, &fd2), 0);
  EXPECT_NE(VESKCFileLockTimeByFile(path.c_str(), 1, 30, &fd2), 0);
  EXPECT_EQ(VESKCFileUnlockByFile(fd2), 0);
  EXPECT_EQ(Reap(pid), 0);
  close(p[0]);
  close(p[1]);
}

}  // namespace
