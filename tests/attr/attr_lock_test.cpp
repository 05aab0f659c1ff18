// The attribute lock: nesting per thread, no upgrade, bounded retry, and fork.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <json-c/json.h>

#include <tavo/errors.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace {

class AttrLock : public tavotest::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    if (HasFatalFailure()) return;
    InstallStandIn("/usr/bin/uuidgen", "cat /proc/sys/kernel/random/uuid");
    AddShareByHand("music");
    TAVOSHARE *raw = nullptr;
    ASSERT_EQ(TAVOShareGet("music", &raw), 0);
    share.reset(raw);
    // Resolve the identity file now so that later calls do not need the lock to create it.
    char uuid[SHARE_UUID_LENGTH + 1];
    ASSERT_EQ(TAVOShareUuidGet(share.get(), uuid, sizeof uuid), 0);
  }
  void TearDown() override {
    for (int i = 0; i < 8; ++i) ShareAttrConfigUnlock();  // whatever a failed test left held
    Sandbox::TearDown();
  }

  /* Whether another open of the lock file could take it exclusively right now. */
  bool OthersCanLock() {
    int fd = open(Path("/run/tavosdk/lock/lock_shareattr").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return ok;
  }

  tavo::SharePtr share;
};

TEST_F(AttrLock, NestsPerThreadAndNeverUpgrades) {
  ASSERT_EQ(ShareAttrConfigLock(SHARE_ATTR_LOCK_SH | SHARE_ATTR_LOCK_NB), 0);
  ASSERT_EQ(ShareAttrConfigLock(SHARE_ATTR_LOCK_SH | SHARE_ATTR_LOCK_NB), 0);
  EXPECT_FALSE(OthersCanLock());

  // A reader holding the lock shared cannot write: the upgrade is refused at once.
  json_object *value = json_object_new_string("x");
  EXPECT_EQ(ShareAttrSet(share.get(), SHARE_ATTR_READONLY, value), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_LOCK_FAILED);
  EXPECT_EQ(ShareAttrConfigLock(SHARE_ATTR_LOCK_EX), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_LOCK_FAILED);

  ASSERT_EQ(ShareAttrConfigUnlock(), 0);
  EXPECT_FALSE(OthersCanLock()) << "released only by the outermost unlock";
  ASSERT_EQ(ShareAttrConfigUnlock(), 0);
  EXPECT_TRUE(OthersCanLock());
  EXPECT_EQ(ShareAttrConfigUnlock(), 0) << "unlocking a free lock is not an error";

  // An exclusive hold covers nested reads and writes.
  ASSERT_EQ(ShareAttrConfigLock(SHARE_ATTR_LOCK_EX | SHARE_ATTR_LOCK_NB), 0);
  EXPECT_EQ(ShareAttrSet(share.get(), SHARE_ATTR_READONLY, value), 0);
  json_object *back = ShareAttrGet(share.get(), SHARE_ATTR_READONLY);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(json_object_get_string(back), "x");
  json_object_put(back);
  ASSERT_EQ(ShareAttrConfigUnlock(), 0);
  EXPECT_TRUE(OthersCanLock());
  json_object_put(value);

  for (int op : {0, SHARE_ATTR_LOCK_SH | SHARE_ATTR_LOCK_EX, SHARE_ATTR_LOCK_UN, SHARE_ATTR_LOCK_SH | SHARE_ATTR_LOCK_UN}) {
    EXPECT_EQ(ShareAttrConfigLock(op), -1) << op;
    EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT) << op;
  }
}

// The hold belongs to the thread that took it: another thread's unlock is a no-op for it, and
// that thread's own shared request takes a hold of its own.
TEST_F(AttrLock, HoldIsPerThread) {
  ASSERT_EQ(ShareAttrConfigLock(SHARE_ATTR_LOCK_SH | SHARE_ATTR_LOCK_NB), 0);
  int unlockRc = -1, lockRc = -1, relockRc = -1;
  bool heldByThread = false;
  std::thread other([&] {
    unlockRc = ShareAttrConfigUnlock();
    lockRc = ShareAttrConfigLock(SHARE_ATTR_LOCK_SH | SHARE_ATTR_LOCK_NB);
    heldByThread = !OthersCanLock();
    relockRc = ShareAttrConfigUnlock();
  });
  other.join();
  EXPECT_EQ(unlockRc, 0);
  EXPECT_EQ(lockRc, 0);
  EXPECT_TRUE(heldByThread);
  EXPECT_EQ(relockRc, 0);
  EXPECT_FALSE(OthersCanLock()) << "the other thread released the main thread's hold";
  ASSERT_EQ(ShareAttrConfigUnlock(), 0);
  EXPECT_TRUE(OthersCanLock());
}

// The child of a process holding the lock starts without a hold: it neither nests into the
// parent's hold nor releases it, and its own attempt meets the parent's lock and gives up
// after the bounded retry.
TEST_F(AttrLock, ChildAfterForkDoesNotHoldTheParentsLockAndGivesUpWhenBusy) {
  ASSERT_EQ(ShareAttrConfigLock(SHARE_ATTR_LOCK_EX | SHARE_ATTR_LOCK_NB), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ShareAttrConfigUnlock();  // must not touch the parent's lock
    if (ShareAttrGet(share.get(), SHARE_ATTR_UUID) != nullptr) _exit(1);
    _exit(VESKCErrGet() == ERR_LOCK_FAILED ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: nested into the parent's hold; 2: another failure";
  EXPECT_FALSE(OthersCanLock()) << "the parent still holds its lock";
  ASSERT_EQ(ShareAttrConfigUnlock(), 0);
  EXPECT_TRUE(OthersCanLock());
}

}  // namespace
