/* Snapshot browsing mounts on a loop-mounted btrfs volume, as root in a private mount
 * namespace (skipped otherwise). */
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <tavo/lock.h>
#include <tavo/mount.h>
#include <tavo/sharedb.h>
#include <tavo/snapshot.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh btrfs volume at /volume2. The default /volume1 is a plain directory and
// serves for the refusals.
class SnapBrowse : public tavotest::LoopVolumes {
 protected:
  void SetUp() override {
    tavotest::LoopVolumes::SetUp();
    // A skip or failure in the base SetUp returns only from there; without this check the mount
    // would be tried anyway.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(MountLoop("/volume2", "btrfs"));
  }
  /* A share whose folder is a subvolume, with one read-only snapshot in its snapshot folder. */
  void AddBtrfsShare(const std::string &name, const std::string &status = "0x0") {
    // The order matters: the document is written before the snapshot is taken, so the snapshot
    // holds it as "v1". The share's section is then appended to the database, keeping the shares
    // already listed there.
    std::string path = Path("/volume2/" + name);
    ASSERT_EQ(tavotest::Sh("btrfs -q subvolume create '" + path + "'"), 0);
    tavotest::WriteText(path + "/doc.txt", "v1");
    std::string snapDir = Path("/volume2/@sharesnap/" + name);
    fs::create_directories(snapDir);
    ASSERT_EQ(tavotest::Sh("btrfs -q subvolume snapshot -r '" + path + "' '" + snapDir + "/GMT+00-2026.12.22-10.00.00'"), 0);
    std::ofstream(Path(TAVO_SHARE_DB_PATH), std::ios::app)
        << "[" << name << "]\n\tpath=" << path << "\n\ttavo:status=" << status << "\n";
  }
  tavo::SharePtr Get(const std::string &name) {
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(name.c_str(), &raw) < 0) return nullptr;
    return tavo::SharePtr(raw);
  }
  std::string Browse(const std::string &name) { return Path("/volume2/" + name + "/#snapshot"); }
  // Stays -1 when the share cannot be read, so a missing share is not mistaken for browsing
  // switched off (0).
  int BrowsingStatus(const std::string &name) {
    int value = -1;
    auto share = Get(name);
    if (share) VESKShareSnapshotBrowsingStatusGet(share.get(), &value);
    return value;
  }
};

TEST_F(SnapBrowse, BindIsReadOnlyAndIdempotent) {
  AddBtrfsShare("docs");
  auto share = Get("docs");
  ASSERT_EQ(TAVOShareSnapBind(share.get()), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(TAVOMountCount(Browse("docs").c_str()), 1);
  EXPECT_EQ(tavotest::ReadText(Browse("docs") + "/GMT+00-2026.12.22-10.00.00/doc.txt"), "v1");
  // The tests run as root, whom permission bits would not stop; EROFS therefore shows that the
  // mount itself is read-only.
  int fd = open((Browse("docs") + "/new.txt").c_str(), O_CREAT | O_WRONLY, 0644);
  EXPECT_LT(fd, 0);
  EXPECT_EQ(errno, EROFS);
  if (fd >= 0) close(fd);
  EXPECT_EQ(BrowsingStatus("docs"), 1);

  // Bound already: no second mount, no database write.
  std::string dbBefore = tavotest::ReadText(Path(TAVO_SHARE_DB_PATH));
  ASSERT_EQ(TAVOShareSnapBind(share.get()), 0);
  EXPECT_EQ(TAVOMountCount(Browse("docs").c_str()), 1);
  EXPECT_EQ(tavotest::ReadText(Path(TAVO_SHARE_DB_PATH)), dbBefore);
}

// Both calls return 1 when they unmounted something and 0 when there was nothing to do. Only the
// second one also resets the saved browsing status.
TEST_F(SnapBrowse, UnbindPureAndUnbind) {
  AddBtrfsShare("docs");
  auto share = Get("docs");
  std::string mountRecord = InstallStandIn("/usr/bin/umount", "exec /usr/bin/umount \"$@\"");
  EXPECT_EQ(TAVOShareSnapUnbindPure(share.get()), 0);
  EXPECT_TRUE(StandInRuns(mountRecord).empty());  // nothing to unmount, nothing run

  ASSERT_EQ(TAVOShareSnapBind(share.get()), 0);
  std::string dbBefore = tavotest::ReadText(Path(TAVO_SHARE_DB_PATH));
  EXPECT_EQ(TAVOShareSnapUnbindPure(share.get()), 1);
  EXPECT_FALSE(fs::exists(Browse("docs")));
  EXPECT_EQ(tavotest::ReadText(Path(TAVO_SHARE_DB_PATH)), dbBefore);  // pure: no database write
  EXPECT_EQ(BrowsingStatus("docs"), 1);

  // The saved status is still 1 here although nothing is mounted, so the bind has to look at the
  // mounts and not trust the database.
  ASSERT_EQ(TAVOShareSnapBind(share.get()), 0);
  EXPECT_EQ(TAVOShareSnapUnbind(share.get()), 1);
  EXPECT_EQ(TAVOMountIsMounted(Browse("docs").c_str()), 0);
  EXPECT_EQ(BrowsingStatus("docs"), 0);
  EXPECT_EQ(TAVOShareSnapUnbind(share.get()), 0);
}

TEST_F(SnapBrowse, RefusalsAndTheLockFolder) {
  // An encrypted share on the btrfs volume, and a share on the directory volume.
  AddBtrfsShare("vault", "0x2");
  EXPECT_EQ(TAVOShareSnapBind(Get("vault").get()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED);
  // The refusal comes before anything is made: no empty #snapshot folder stays behind in the
  // share.
  EXPECT_FALSE(fs::exists(Browse("vault")));
  // This share lies on /volume1, which is no btrfs volume, so binding and unbinding are both
  // refused.
  AddShareByHand("plain");
  EXPECT_EQ(TAVOShareSnapBind(Get("plain").get()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED);
  EXPECT_EQ(TAVOShareSnapUnbindPure(Get("plain").get()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED);
  // The log is cleared on each pass, so that every function has to write the message itself. The
  // text is matched exactly, spelling included.
  for (auto call : {TAVOShareSnapBind, TAVOShareSnapUnbindPure, TAVOShareSnapUnbind}) {
    LogClear();
    EXPECT_EQ(call(nullptr), -1);
    EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != pShare)=[0]"));
  }

  // The lock folder's path taken by a file.
  AddBtrfsShare("docs");
  fs::create_directories(Path("/run/lock/sharesnap"));
  tavotest::WriteText(Path("/run/lock/sharesnap/sharesnap_browsing_mount_lock"), "");
  EXPECT_EQ(TAVOShareSnapBind(Get("docs").get()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_DIRECTORY);
  EXPECT_EQ(TAVOMountIsMounted(Browse("docs").c_str()), 0);
  // The file has to go, or the next part could not make the folder of that name for its lock file.
  fs::remove(Path("/run/lock/sharesnap/sharesnap_browsing_mount_lock"));

  // The share's lock held elsewhere: the bind gives up after its wait, nothing mounted.
  tavo::FileLockHold held;
  // The lock file is named after the share, so the lock taken here is the one that binding "docs"
  // waits for.
  std::string lockFile = Path("/run/lock/sharesnap/sharesnap_browsing_mount_lock/docs.lock");
  ASSERT_NE(VESKCFileLockByFile(lockFile.c_str(), 1, held.fd()), 0);
  EXPECT_EQ(TAVOShareSnapBind(Get("docs").get()), -1);
  EXPECT_EQ(TAVOMountIsMounted(Browse("docs").c_str()), 0);
  held.Reset();
  // The same call succeeds once the lock is released, so the failure before it came from the lock
  // alone.
  EXPECT_EQ(TAVOShareSnapBind(Get("docs").get()), 0);
}

TEST_F(SnapBrowse, ABindThatCannotBeMadeReadOnlyIsTakenAway) {
  AddBtrfsShare("docs");
  // Only calls whose second argument begins with "remount" fail; the others reach the real mount.
  // The bind itself thus succeeds and the step that makes it read-only does not, which leaves a
  // writable mount to be undone.
  InstallStandIn("/bin/mount", "case \"$2\" in remount*) exit 1;; esac\nexec /bin/mount \"$@\"");
  EXPECT_EQ(TAVOShareSnapBind(Get("docs").get()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_OPERATION_FAILED);
  EXPECT_TRUE(LogHas("Failed to mount " + Browse("docs") + " as readonly"));
  EXPECT_EQ(TAVOMountIsMounted(Browse("docs").c_str()), 0);
  EXPECT_EQ(BrowsingStatus("docs"), 1);  // saved before mounting; the next bind mounts again
  fs::remove(Path("/bin/mount"));
  EXPECT_EQ(TAVOShareSnapBind(Get("docs").get()), 0);
  EXPECT_EQ(TAVOMountIsMounted(Browse("docs").c_str()), 1);
}

// Goes through the command line instead of the library and checks the mount after each command. A
// refused bind exits with 1 and prints the error's code and name.
TEST_F(SnapBrowse, CommandLine) {
  AddBtrfsShare("docs");
  std::string out, err;
  ASSERT_EQ(RunCli({"snap", "bind", "docs"}, &out, &err), 0) << err;
  EXPECT_EQ(TAVOMountIsMounted(Browse("docs").c_str()), 1);
  ASSERT_EQ(RunCli({"--json", "snap", "unbind", "docs"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("\"unbound\""), std::string::npos) << out;
  EXPECT_EQ(TAVOMountIsMounted(Browse("docs").c_str()), 0);
  AddBtrfsShare("vault", "0x3");
  EXPECT_EQ(RunCli({"snap", "bind", "vault"}, &out, &err), 1);
  EXPECT_NE(err.find("[0xD900 ERR_NOT_SUPPORTED]"), std::string::npos) << err;
}

}  // namespace
