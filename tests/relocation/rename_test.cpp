// Share rename on a declared volume and on loop-mounted btrfs: the folder, its snapshots, the
// extended-attribute folder, the database entry, the key files and the right map follow the
// name, and every step is undone when a later one fails.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <tavo/btrfs.h>
#include <tavo/fault.h>
#include <tavo/inifile.h>
#include <tavo/kvfile.h>
#include <tavo/mount.h>
#include <tavo/sharedb.h>
#include <tavo/snapshot.h>
#include <tavoshare.h>

#include "../enc/enc_fixture.h"
#include "btrfs_volume.h"

namespace fs = std::filesystem;

namespace {

using tavotest::StoredForbidden;
using tavotest::StoredShare;

using enctest::Salt;

using enctest::UnwrapWithTool;

// Renames shares through the library and the command line, then reads back folders, stored
// records, key files, snapshots, mounts and plug-in runs to see what followed the name. RenameTest
// works on a plain declared volume, RenameBtrfs on real btrfs, where subvolumes, read-only
// snapshots and encrypted lower folders can be checked. Two of the btrfs tests break a rename
// partway, one with armed faults or a failing tool, the other with a child process that holds the
// configuration lock, and expect the old name to be whole again. The globals near the end connect
// that child, its mover and the test.
bool MapHas(tavotest::Sandbox &box, const std::string &root, const std::string &name) {
  std::string map = root + TAVO_SHARE_RIGHT_MAP;
  PVESKSZHASH raw = nullptr;
  int n = VESKCFileGetSection(map.c_str(), name.c_str(), &raw);
  VESKCSzHashFree(raw);
  (void)box;
  return n > 0;
}

class RenameTest : public tavotest::Sandbox {
 protected:
  void Create(const std::string &name) {
    std::string out, err;
    ASSERT_EQ(RunCli({"create", name, "--volume", "/volume1"}, &out, &err), 0) << err;
  }
};

TEST_F(RenameTest, CaseOnlyRenameIsARealRename) {
  Create("Music");
  tavotest::WriteText(Volume1() + "/Music/song.txt", "la");
  {
    // An identity, so that the share has an extended-attribute folder to take along.
    auto before = StoredShare("Music");
    char uuid[64];
    ASSERT_EQ(TAVOShareUuidGet(before.get(), uuid, sizeof uuid), 0);
  }
  // Installed after the share was created, so the record can hold only runs that the renames below
  // cause.
  std::string record = InstallRecordingPlugin("share", "share_set");
  setenv("TAVO_TEST_RECORD", record.c_str(), 1);
  // Renaming to the identical name succeeds without doing anything, so no plug-in may run; a
  // change of letter case, next, goes through the full rename.
  EXPECT_EQ(TAVOShareRename("Music", "Music"), 0);
  EXPECT_TRUE(PluginRuns(record).empty());

  ASSERT_EQ(TAVOShareRename("Music", "music"), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(tavotest::ReadText(Volume1() + "/music/song.txt"), "la");
  EXPECT_FALSE(fs::exists(Volume1() + "/Music"));
  EXPECT_TRUE(fs::is_directory(Volume1() + "/@eaDir/music"));
  EXPECT_FALSE(fs::exists(Volume1() + "/@eaDir/Music"));
  auto share = StoredShare("music");
  ASSERT_TRUE(share);
  EXPECT_STREQ(share->name, "music");
  EXPECT_EQ(std::string(share->path), Volume1() + "/music");
  EXPECT_TRUE(share->status & TAVO_SHARE_STATUS_INDEXED);  // "music" starts media-indexed
  EXPECT_FALSE(StoredForbidden("music"));
  // The share is closed and marked while a rename is under way; a mark left behind would make a
  // finished rename look like an interrupted one.
  EXPECT_EQ(VESKShareFieldGet(share.get(), "tavo:closed_by"), nullptr);
  EXPECT_TRUE(MapHas(*this, root, "music"));
  EXPECT_FALSE(MapHas(*this, root, "Music"));
  bool event = false;
  for (const auto &e : Events()) event = event || e["event"].asString() == "0x11800D02";
  EXPECT_TRUE(event);
  // The plug-ins hear of it before and after, with both names.
  bool pre = false, post = false;
  for (const auto &run : PluginRuns(record)) {
    // Runs that do not carry the old name are skipped, so the flags below can be set only by runs
    // about this rename.
    if (run["env"]["TAVO_PLUGIN_ORIGIN_SHARE_NAME"].asString() != "Music") continue;
    pre = pre || (run["action"].asString() == "PRE" && run["env"]["TAVO_PLUGIN_SHARE_NAME"].asString() == "music");
    post = post || run["action"].asString() == "POST";
  }
  EXPECT_TRUE(pre);
  EXPECT_TRUE(post);
}

TEST_F(RenameTest, RefusalsChangeNothing) {
  Create("a");
  Create("b");
  AddShareByHand("c", "/volume1", {{"tavo:cluster", "yes"}});
  // A folder with no share behind it, so that the clash is found on disk (ERR_PATH_EXISTS) and not
  // in the database (ERR_SHARE_EXISTS).
  fs::create_directories(Volume1() + "/taken");
  // Names clash without regard to letter case: "B" is refused because "b" exists. Going from
  // "Music" to "music" is allowed because the name it meets is the share's own.
  struct Case {
    const char *from, *to;
    int code;
  } cases[] = {
      {"none", "x", ERR_SHARE_NOT_FOUND}, {"a", "bad/name", ERR_BAD_SHARE_NAME}, {"a", "B", ERR_SHARE_EXISTS},
      {"a", "taken", ERR_PATH_EXISTS},    {"c", "d", ERR_NOT_SUPPORTED},
  };
  // The database text is kept to compare it whole afterwards, which shows that a refusal does not
  // even rewrite an entry.
  std::string db = tavotest::ReadText(Path(TAVO_SHARE_DB_PATH));
  for (const auto &c : cases) {
    EXPECT_EQ(TAVOShareRename(c.from, c.to), -1) << c.from << " -> " << c.to;
    EXPECT_EQ(VESKCErrGet(), c.code) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(TAVOShareRename(nullptr, "x"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(tavotest::ReadText(Path(TAVO_SHARE_DB_PATH)), db);
  EXPECT_TRUE(fs::is_directory(Volume1() + "/a"));

  // An unlocked encrypted share is refused once it is closed, and access is given back.
  AddShareByHand("open", "/volume1", {{"tavo:status", "0x2"}});
  EXPECT_EQ(TAVOShareRename("open", "shut"), -1);
  // This refusal comes after the share was closed, so unlike the cases above it has something to
  // undo. The log text is matched as the library spells it.
  EXPECT_TRUE(LogHas("Encryption sahre open is decrypted."));
  EXPECT_FALSE(StoredForbidden("open"));
  EXPECT_TRUE(fs::is_directory(Volume1() + "/open"));
}

TEST_F(RenameTest, CommandLine) {
  Create("docs");
  std::string out, err;
  ASSERT_EQ(RunCli({"rename", "docs", "papers"}, &out, &err), 0) << err;
  EXPECT_TRUE(fs::is_directory(Volume1() + "/papers"));
  // The first rename freed the name docs, so it can be created again, this time with papers
  // already taken.
  Create("docs");
  EXPECT_EQ(RunCli({"rename", "docs", "papers"}, &out, &err), 1);
  EXPECT_NE(err.find("[0x1300 ERR_SHARE_EXISTS]"), std::string::npos) << err;
  ASSERT_EQ(RunCli({"--json", "rename", "docs", "notes"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("\"notes\""), std::string::npos) << out;
}

class RenameBtrfs : public tavotest::BtrfsVolume2 {
 protected:
  // Goes through the command line so that an encrypted share gets its key file and auto-mount key
  // as it would in use. The password is fed on standard input; plain shares get empty input.
  void Create(const std::string &name, bool encrypt = false) {
    std::string out, err;
    std::vector<std::string> args = {"create", name, "--volume", "/volume2"};
    if (encrypt) args.insert(args.end(), {"--encrypt", "--auto-mount", "--password-stdin"});
    ASSERT_EQ(RunCli(args, &out, &err, encrypt ? "secret-password\n" : ""), 0) << err;
  }
  // Finds the auto-mount key by the start of its file name, or returns "" when there is none. The
  // "@" in the comparison keeps vault from matching a file of vault2. The iterator throws if the
  // key folder does not exist.
  std::string AutoKey(const std::string &name) {
    for (const auto &e : fs::directory_iterator(Path("/usr/tavo/etc/.encrypt")))
      if (e.path().filename().string().rfind(name + "@", 0) == 0) return e.path().string();
    return "";
  }
};

TEST_F(RenameBtrfs, SnapshotsAndBrowsingFollowTheName) {
  Create("docs");
  tavotest::WriteText(V2("docs/a.txt"), "v1");
  ASSERT_EQ(TAVOShareSnapTake(StoredShare("docs").get(), "s1", nullptr, 0), 0);
  // Browsing is a mount inside the share folder, so the rename has to bring it back under the new
  // path; the checks below read a file through it.
  ASSERT_EQ(TAVOShareSnapBind(StoredShare("docs").get()), 0);
  ASSERT_EQ(TAVOShareRename("docs", "papers"), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(TAVOBtrfsIsSubVol(V2("papers").c_str()), 1);
  EXPECT_EQ(TAVOBtrfsSubVolIsReadOnly(V2("@sharesnap/papers/s1").c_str()), 1);
  EXPECT_FALSE(fs::exists(V2("@sharesnap/docs")));
  EXPECT_EQ(TAVOMountIsMounted(V2("papers/#snapshot").c_str()), 1);
  EXPECT_EQ(tavotest::ReadText(V2("papers/#snapshot/s1/a.txt")), "v1");
  TAVOSNAPSHAREINFO *info = nullptr;
  EXPECT_EQ(TAVOShareSnapShareInfoGet(StoredShare("papers").get(), "s1", &info), 0);
  // info starts as null and free accepts null, so this also holds when the lookup above failed.
  free(info);
}

TEST_F(RenameBtrfs, AMountBelowTheFolderIsRefusedBeforeAnyPlugin) {
  Create("docs");
  fs::create_directories(V2("docs/disc"));
  ASSERT_EQ(tavotest::Sh("mount -t tmpfs none '" + V2("docs/disc") + "'"), 0);
  std::string record = InstallRecordingPlugin("share", "share_set");
  setenv("TAVO_TEST_RECORD", record.c_str(), 1);
  EXPECT_EQ(TAVOShareRename("docs", "papers"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_MOUNT_POINT);
  EXPECT_TRUE(PluginRuns(record).empty());
  EXPECT_TRUE(StoredShare("docs"));
  // The refused rename leaves the mount in place, so the test takes away what it mounted.
  tavotest::Sh("umount '" + V2("docs/disc") + "'");
}

TEST_F(RenameBtrfs, LockedEncryptedShareRenamesItsLowerSubvolumeAndKeys) {
  Create("vault", true);
  ASSERT_EQ(TAVOBtrfsIsSubVol(V2("@vault@").c_str()), 1);
  ASSERT_EQ(TAVOShareRename("vault", "safe"), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(TAVOBtrfsIsSubVol(V2("@safe@").c_str()), 1);
  EXPECT_FALSE(fs::exists(V2("@vault@")));
  std::string key = V2("@eaDir/safe/TAVO@.encrypt");
  // The share name goes into the salt of the wrapped key, so moving the file is not enough: it
  // must be wrapped again, to open with the new name and no longer with the old.
  EXPECT_NE(UnwrapWithTool(key, Salt("safe")), "");
  EXPECT_EQ(UnwrapWithTool(key, Salt("vault")), "");
  EXPECT_EQ(AutoKey("vault"), "");
  EXPECT_EQ(UnwrapWithTool(AutoKey("safe"), Salt("safe")), "secret-password");
  std::string out, err;
  // Checks the outcome from the user's side: the password given at creation still fits under the
  // new name.
  EXPECT_EQ(RunCli({"enc", "verify", "safe", "--password-stdin"}, &out, &err, "secret-password\n"), 0) << err;
}

/* Each step that changes something fails in turn; everything is back under the old name. */
TEST_F(RenameBtrfs, EachStepFailsInTurnAndIsUndone) {
  Create("vault", true);
  ASSERT_EQ(TAVOShareSnapTake(StoredShare("vault").get(), "s1", nullptr, 0), 0);
  const std::string key = V2("@eaDir/vault/TAVO@.encrypt");
  const std::string verifier = UnwrapWithTool(key, Salt("vault"));
  // A failed unwrap gives "", so without this check the comparisons with verifier below could pass
  // on two failures.
  ASSERT_NE(verifier, "");
  // The rewrap tool fails on its second run: the auto-mount key went over, the share key not.
  const std::string counter = Path("/tmp/rewraps");
  // The count lives in a file because each run is a new process. Run 1 reads 0, stores 1 and hands
  // over to the real tool; run 2 reads 1, stores 2 and fails; run 3 reads 2 and works again, so
  // the undo can wrap the auto-mount key back.
  const std::string failingRewrap = "n=$(cat '" + counter + "' 2>/dev/null || echo 0); echo $((n+1)) >'" + counter +
                                    "'; [ \"$n\" = 1 ] && exit 1; exec /usr/bin/ecryptfs-rewrap-passphrase \"$@\"";
  // nth says which pass through the named fault point fails; 0 selects the failing rewrap tool
  // instead.
  struct Step {
    const char *point;
    int nth;
  } steps[] = {
      {"TAVOShareSnapShareRename", 1}, {"TAVOShareSnapShareRename:info", 1}, {"TAVOEARename", 1},
      {"TAVOShareDBDump", 2},  // the first write closes the share
      {"rewrap", 0},
  };
  // The steps share one vault, so anything a failed undo leaves behind also disturbs the steps
  // after it.
  for (const auto &step : steps) {
    SCOPED_TRACE(step.point);
    if (step.nth) TAVOFaultArm(step.point, step.nth);
    else InstallStandIn("/usr/bin/ecryptfs-rewrap-passphrase", failingRewrap);
    EXPECT_EQ(TAVOShareRename("vault", "safe"), -1);
    fs::remove(Path("/usr/bin/ecryptfs-rewrap-passphrase"));

    EXPECT_EQ(TAVOBtrfsIsSubVol(V2("@vault@").c_str()), 1);
    EXPECT_FALSE(fs::exists(V2("@safe@")));
    EXPECT_TRUE(fs::is_directory(V2("@eaDir/vault")));
    EXPECT_FALSE(fs::exists(V2("@eaDir/safe")));
    EXPECT_EQ(TAVOBtrfsIsSubVol(V2("@sharesnap/vault/s1").c_str()), 1);
    EXPECT_FALSE(fs::exists(V2("@sharesnap/safe")));
    EXPECT_TRUE(fs::exists(V2("@sharesnap/@info/vault.conf")));
    auto share = StoredShare("vault");
    ASSERT_TRUE(share);
    EXPECT_EQ(std::string(share->path), V2("vault"));
    EXPECT_FALSE(StoredShare("safe"));
    EXPECT_EQ(UnwrapWithTool(key, Salt("vault")), verifier);
    EXPECT_EQ(UnwrapWithTool(AutoKey("vault"), Salt("vault")), "secret-password");
    EXPECT_EQ(AutoKey("safe"), "");
    EXPECT_TRUE(MapHas(*this, root, "vault"));
    EXPECT_FALSE(MapHas(*this, root, "safe"));
    EXPECT_FALSE(StoredForbidden("vault"));
    EXPECT_EQ(VESKShareFieldGet(share.get(), "tavo:closed_by"), nullptr);
  }
  // With no fault left, the same rename goes through, which shows that the undone attempts left
  // nothing in its way.
  ASSERT_EQ(TAVOShareRename("vault", "safe"), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(TAVOBtrfsIsSubVol(V2("@sharesnap/safe/s1").c_str()), 1);
  EXPECT_EQ(UnwrapWithTool(V2("@eaDir/safe/TAVO@.encrypt"), Salt("safe")), verifier);
}

/* The mover renames the folder and then has another process take the share-configuration lock
 * until the folder is back: the database rewrite gives up after its ten attempts. */
pid_t holder = -1;
// Set by the test before the rename; the forked child gets its own copy of both.
std::string holderLock, holderWatch;

int MoverThatLocksTheDatabase(const TAVOSHARE *pOld, const TAVOSHARE *pNew, void *pData) {
  int rc = ShareRenameEntity(pOld, pNew, pData);
  // The library calls the mover again to put the folder back. By then holder is set, so the second
  // call just renames and starts no other child.
  if (rc != 0 || holder >= 0) return rc;
  holder = fork();
  if (holder == 0) {
    // A flock belongs to the open file, so the child opens the lock file itself to be a separate
    // holder. It keeps the lock until the watched folder exists again, and leaving the process
    // releases it.
    int fd = open(holderLock.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    while (access(holderWatch.c_str(), F_OK) != 0) usleep(50 * 1000);
    _exit(0);
  }
  // Gives the child time to take the lock before the database rewrite starts; otherwise the
  // rewrite could get there first and succeed.
  usleep(200 * 1000);
  return rc;
}

TEST_F(RenameBtrfs, ABusyDatabaseLockGivesUpAfterTenAttemptsAndMovesTheFolderBack) {
  Create("docs");
  ASSERT_EQ(VESKCINFOSetKeyValue("shareconf_lock_wait", "0"), 0);
  holderLock = Path("/run/tavosdk/lock/shareconf.lock");
  // The old path is missing while the folder is called papers, and its return is the sign that the
  // move was undone.
  holderWatch = V2("docs");
  EXPECT_EQ(TAVOShareCustomRename("docs", "papers", MoverThatLocksTheDatabase, nullptr), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_LOCK_FAILED);
  // Shows that the mover ran and its fork worked: holder stays -1 if either did not happen.
  ASSERT_GT(holder, 0);
  // The child ends once docs is back, so waiting for it also makes sure that its lock is released
  // before the stored share is read.
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(LogHas("Failed to update share DB (docs -> papers)[0x0400"));
  EXPECT_EQ(TAVOBtrfsIsSubVol(V2("docs").c_str()), 1);
  EXPECT_FALSE(fs::exists(V2("papers")));
  EXPECT_TRUE(StoredShare("docs"));
  EXPECT_FALSE(StoredForbidden("docs"));
}

}  // namespace
