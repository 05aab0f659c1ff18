/* Snapshot restore on a loop-mounted btrfs volume, as root in a private mount namespace
 * (skipped otherwise). */
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <tavo/btrfs.h>
#include <tavo/fault.h>
#include <tavo/kvfile.h>
#include <tavo/quota.h>
#include <tavo/root.h>
#include <tavo/snapshot.h>
#include <tavo/standins.h>
#include <tavoshare.h>

#include "btrfs_volume.h"

namespace fs = std::filesystem;

namespace {

// Shares created through the command line, each with a snapshot that is older than its present
// state. The text files and comments say "v1" and "then" for the time of the snapshot, "v2" and
// "now" for later, so one look at a value tells which state a restore left behind.
class SnapRestore : public tavotest::BtrfsVolume2 {
 protected:
  /* A share with doc.txt "v1" and the snapshot s1 of it, then doc.txt "v2". */
  void MakeShareWithSnapshot(const std::string &name) {
    std::string out, err;
    // A failed ASSERT leaves this helper but not the test that called it, so later checks may fail
    // as a consequence.
    ASSERT_EQ(RunCli({"create", name, "--volume", "/volume2", "--comment", "then"}, &out, &err), 0) << err;
    tavotest::WriteText(V2(name + "/doc.txt"), "v1");
    // The temporary share lives until the end of the statement, long enough for the pointer passed
    // to the call.
    ASSERT_EQ(TAVOShareSnapTake(Get(name).get(), "s1", nullptr, 0), 0);
    tavotest::WriteText(V2(name + "/doc.txt"), "v2");
  }
  static tavo::SharePtr Get(const std::string &name) { return tavotest::StoredShare(name); }
  static bool Forbidden(const std::string &name) { return tavotest::StoredForbidden(name); }
  // Gives "" when no value was read, which differs from "0": the tests take the first as a counter
  // not yet touched and the second as one raised and lowered again.
  std::string Count() {
    char value[32] = "";
    VESKCFileGetKeyValue(Path("/run/lock/sharesnap/sharesnap_restore_count").c_str(), "restoreCount", value,
                         sizeof(value), 0);
    return value;
  }
};

TEST_F(SnapRestore, DataComesBackAndWithSettingsTheSavedSettings) {
  MakeShareWithSnapshot("docs");
  // Quota, user limits and the new comment are all set after s1 was taken, so the snapshot knows
  // none of them.
  ASSERT_EQ(TAVOQuotaShareQuotaSet(V2("docs").c_str(), 500, 90), 0);
  char db[4096];
  ASSERT_EQ(TAVOQuotaDbPathGet(V2("docs").c_str(), db, sizeof(db)), 0);
  tavotest::WriteText(db, "1024=700\n");
  std::string out, err;
  ASSERT_EQ(RunCli({"set", "docs", "comment=now"}, &out, &err), 0) << err;
  std::string record = InstallRecordingPlugin("share", "share_snapshot");
  // The variable is inherited by the processes this test starts, which is how the path of the
  // record reaches the plugin.
  setenv("TAVO_TEST_RECORD", record.c_str(), 1);

  // With 0 as the last argument the data goes back but the share settings stay, so the comment is
  // still "now" afterwards.
  ASSERT_EQ(TAVOShareSnapRestore(Get("docs").get(), "s1", 0), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(tavotest::ReadText(V2("docs/doc.txt")), "v1");
  EXPECT_EQ(TAVOBtrfsIsSubVol(V2("docs").c_str()), 1);
  EXPECT_EQ(TAVOBtrfsSubVolIsReadOnly(V2("docs").c_str()), 0);
  EXPECT_EQ(TAVOBtrfsSubvolHideAttrGet(V2("docs").c_str()), 0);
  EXPECT_EQ(tavotest::ReadText(db), "1024=700\n");  // the limits of the replaced subvolume
  TAVOSHAREQUOTA quota = {};
  ASSERT_EQ(TAVOQuotaShareQuotaGet(V2("docs").c_str(), &quota), 0);
  // A writable snapshot starts without a share quota, so the restore has to carry the 500 over
  // from the replaced subvolume.
  EXPECT_EQ(quota.limitMiB, 500.0f);
  EXPECT_STREQ(Get("docs")->comment, "now");
  EXPECT_FALSE(Forbidden("docs"));
  // The old subvolume is parked in this folder during the restore and must be gone after a
  // success.
  EXPECT_FALSE(fs::exists(V2("@sharesnap_restoring/docs")));
  EXPECT_EQ(Count(), "0");
  char last[32];
  ASSERT_GT(TAVOShareSnapConfGet("docs", "last_restore", last, sizeof(last)), 0);
  // last_restore holds seconds since the epoch, and five seconds of slack allow for a slow run.
  EXPECT_NEAR(atoll(last), time(nullptr), 5);
  auto runs = PluginRuns(record);
  // One run before the restore and one after it. The second one gets the operation, the snapshot
  // name and the result in its environment.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["action"].asString(), "PRE");
  EXPECT_EQ(runs[1]["env"]["TAVO_PLUGIN_OPERATION"].asString(), "RESTORE");
  EXPECT_EQ(runs[1]["env"]["TAVO_PLUGIN_SNAPSHOTS"].asString(), "s1");
  EXPECT_EQ(runs[1]["env"]["TAVO_PLUGIN_RESULT"].asString(), "0");

  // With the settings: the comment and the user quotas of then.
  ASSERT_EQ(RunCli({"snap", "restore", "docs", "s1", "--settings"}, &out, &err), 0) << err;
  EXPECT_STREQ(Get("docs")->comment, "then");
  EXPECT_EQ(tavotest::ReadText(db), "1024=700\n");  // s1 had no user quotas of its own
}

// Each refusal is followed by checks that the share still holds "v2", is not left forbidden or has
// its counter back. The cases build on each other: the hold registered early stays in place, so
// the later ones use the entry point that does not check it.
TEST_F(SnapRestore, RefusalsLeaveTheShareAsItWas) {
  MakeShareWithSnapshot("docs");
  std::string record = InstallRecordingPlugin("share", "share_snapshot");
  setenv("TAVO_TEST_RECORD", record.c_str(), 1);

  // Exit status 1 from this program makes the restore report a running backup. Exit status 0,
  // installed below, lets it go on.
  InstallStandIn("/usr/tavo/bin/tavobackup", "exit 1");
  EXPECT_EQ(TAVOShareSnapRestore(Get("docs").get(), "s1", 0), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_BACKUP_RUNNING);
  EXPECT_EQ(PluginRuns(record).size(), 2u);  // PRE and POST both ran
  // Still empty, so this refusal came before the counter was raised. The refusal for a mount
  // further down leaves "0" instead.
  EXPECT_EQ(Count(), "");
  InstallStandIn("/usr/tavo/bin/tavobackup", "exit 0");

  // The last argument is a section and a key in the strings file written next, and the log line
  // must show the text found there: "Backup task holds it".
  ASSERT_EQ(TAVOShareAttrReadOnlyReg("docs", "backup", "pkg_backup:held_msg"), 0);
  tavotest::WriteText(Path("/usr/tavo/tavoman/webman/texts/enu/strings"), "[pkg_backup]\nheld_msg = Backup task holds it\n");
  EXPECT_EQ(TAVOShareSnapRestore(Get("docs").get(), "s1", 0), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_READ_ONLY_HELD);
  EXPECT_TRUE(LogHas("Failed to restore read-only share (docs). Backup task holds it[0xF400")) << LogLines().back();
  EXPECT_EQ(tavotest::ReadText(V2("docs/doc.txt")), "v2");

  for (const char *bad : {"../docs", "nothing"}) {
    EXPECT_EQ(TAVOShareSnapRestoreNoReadOnlyReg(Get("docs").get(), bad, 0), -1) << bad;
    EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT) << bad;
  }
  fs::create_directories(V2("docs/disc"));
  ASSERT_EQ(tavotest::Sh("mount -t tmpfs none '" + V2("docs/disc") + "'"), 0);
  // A mount below the share gives -2 where the other refusals give -1, so callers can tell it
  // apart by the return value.
  EXPECT_EQ(TAVOShareSnapRestoreNoReadOnlyReg(Get("docs").get(), "s1", 0), -2);
  EXPECT_EQ(VESKCErrGet(), ERR_MOUNT_POINT);
  EXPECT_FALSE(Forbidden("docs"));
  EXPECT_EQ(Count(), "0");
  // While this is mounted, every later restore of docs in this test would end with -2.
  tavotest::Sh("umount '" + V2("docs/disc") + "'");

  // The snapshot cannot be taken after the old subvolume was parked: it is put back.
  TAVOFaultArm("TAVOBtrfsSnapshotTakeWithUsrQuotaLimit", 1);
  EXPECT_EQ(TAVOShareSnapRestoreNoReadOnlyReg(Get("docs").get(), "s1", 0), -1);
  // "v2" proves that the parked subvolume itself came back.
  EXPECT_EQ(tavotest::ReadText(V2("docs/doc.txt")), "v2");
  EXPECT_FALSE(fs::exists(V2("@sharesnap_restoring/docs")));
  EXPECT_FALSE(Forbidden("docs"));

  // The hold does not stop the entry point without the hold check; a stale parked copy moves aside.
  fs::create_directories(V2("@sharesnap_restoring/docs"));
  ASSERT_EQ(TAVOShareSnapRestoreNoReadOnlyReg(Get("docs").get(), "s1", 0), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(tavotest::ReadText(V2("docs/doc.txt")), "v1");
  // The leftover folder is kept under the next free name, docs-0, and not deleted to make room.
  EXPECT_TRUE(fs::is_directory(V2("@sharesnap_restoring/docs-0")));

  // A share on a volume without snapshots.
  AddShareByHand("plain");
  EXPECT_EQ(TAVOShareSnapRestore(Get("plain").get(), "s1", 0), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED);
  EXPECT_EQ(TAVOShareSnapRestore(nullptr, "s1", 0), -1);
  // The log text is matched character for character, including the two different ways the null
  // check is printed, so rewording either message fails the test.
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != pShare)=[0]"));
  EXPECT_EQ(TAVOShareSnapRestore(Get("plain").get(), nullptr, 0), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (NULL != szSnap)=[0]"));
}

// An encrypted share keeps its data in the lower folder @vault@, and that folder is what gets
// restored. This works while the share is locked and is refused once it is mounted.
TEST_F(SnapRestore, EncryptedSharesRestoreTheirLowerFolderWhileLocked) {
  ASSERT_EQ(TAVOStandInsInstall(root.c_str()), 0);
  std::string out, err;
  ASSERT_EQ(RunCli({"create", "vault", "--volume", "/volume2", "--encrypt", "--password-stdin"}, &out, &err,
                   "secret-password\n"), 0) << err;
  // Written straight into the lower folder, so the share need not be unlocked to tell the two
  // states apart.
  tavotest::WriteText(V2("@vault@/data"), "v1");
  ASSERT_EQ(TAVOShareSnapTake(Get("vault").get(), "s1", nullptr, 0), 0);
  tavotest::WriteText(V2("@vault@/data"), "v2");
  ASSERT_EQ(TAVOShareSnapRestore(Get("vault").get(), "s1", 0), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(tavotest::ReadText(V2("@vault@/data")), "v1");

  ASSERT_EQ(RunCli({"enc", "mount", "vault", "--password-stdin"}, &out, &err, "secret-password\n"), 0) << err;
  EXPECT_EQ(TAVOShareSnapRestore(Get("vault").get(), "s1", 0), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED);
  RunCli({"enc", "unmount", "vault"}, &out, &err);
}

TEST_F(SnapRestore, TheCounterNeverGoesBelowZero) {
  // There is no earlier count here: 0 - 1 is held at 0, and the next two calls then give 1 and 2.
  EXPECT_EQ(SnapUpdateRestoreCount(-1), 0);
  EXPECT_EQ(SnapUpdateRestoreCount(1), 1);
  EXPECT_EQ(SnapUpdateRestoreCount(1), 2);
  EXPECT_EQ(SnapUpdateRestoreCount(-1), 1);
  tavotest::WriteText(Path("/run/lock/sharesnap/sharesnap_restore_count"), "restoreCount=\"junk\"\n");
  // A value that is no number counts as 0, so adding 1 gives 1. The problem is logged but does not
  // fail the call.
  EXPECT_EQ(SnapUpdateRestoreCount(1), 1);
  EXPECT_TRUE(LogHas("Fail to get restore counter in /run/lock/sharesnap/sharesnap_restore_count."));
}

}  // namespace
