/* Share moves on real loop-mounted btrfs and ext4 volumes (root, private mount namespace;
 * skipped otherwise), and the move validation. */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <tavo/btrfs.h>
#include <tavo/ea.h>
#include <tavo/numbers.h>
#include <tavo/quota.h>
#include <tavo/lock.h>
#include <tavo/sharedb.h>
#include <tavo/snapshot.h>
#include <tavo/volume.h>
#include <tavoshare.h>

#include "sandbox.h"
#include "relocation_fixture.h"
#include "tree_walk.h"

namespace fs = std::filesystem;
using tavotest::ReadText;
using tavotest::Sh;

using tavotest::WriteText;
using reltest::EADir;
using reltest::Forbidden;
using reltest::Get;

namespace {

/* A share's data: its own temporary folder ("@eaDir/@tmp") is made anew by every move. */
std::string TreeListing(const std::string &top) { return tavotest::TreeListing(top, "@eaDir"); }

/* Whether the "share_set" plug-ins were told of the move from oldPath to newPath. */
bool Notified(const std::vector<Json::Value> &runs, const std::string &action, const std::string &oldPath,
              const std::string &newPath, int result) {
  return reltest::ShareSetRun(runs, action, oldPath, newPath, result) != nullptr;
}

class Move : public tavotest::LoopVolumes {
 protected:
  void SetUp() override {
    tavotest::LoopVolumes::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(MountLoop("/volume2", "btrfs", 256));
    outside_ = Path("/outside");
    plugins_ = InstallRecordingPlugin("share", "share_set");
    setenv("TAVO_TEST_RECORD", plugins_.c_str(), 1);
    WriteText(outside_ + "/precious", "keep");
  }
  /* A share made by the library on sysVolume, filled with the sample tree, with a marker and
   * BackupData in its extended-attribute folder. */
  std::string MakeShare(const std::string &name, const std::string &sysVolume) {
    tavo::SharePtr share(TAVOShareAlloc(nullptr));
    std::string path = Path(sysVolume + "/" + name);
    VESKShareNameSet(share.get(), name.c_str());
    VESKSharePathSet(share.get(), path.c_str());
    EXPECT_EQ(TAVOShareCreate(share.get(), nullptr), 0) << VESKCErrName(VESKCErrGet());
    tavotest::BuildSampleTree(path, outside_);
    WriteText(EADir(path) + "/marker", "ea");
    WriteText(EADir(path) + "/BackupData/set1", "backup");
    return path;
  }
  void TearDown() override {
    unsetenv("TAVO_TEST_RECORD");
    tavotest::LoopVolumes::TearDown();
  }
  std::string outside_;
  std::string plugins_;
};

/* The whole move: data identical, extended-attribute folder with BackupData, quotas, database,
 * access, plug-ins, events, progress; then on to ext4, where snapshots and quotas cannot go. */
TEST_F(Move, BetweenBtrfsVolumesThenOntoExt4) {
  ASSERT_TRUE(MountLoop("/volume3", "btrfs", 256));
  ASSERT_TRUE(MountLoop("/volume4", "ext4", 128));
  std::string oldPath = MakeShare("docs", "/volume2");
  ASSERT_EQ(TAVOQuotaShareQuotaSet(oldPath.c_str(), 100, 80), 0);
  WriteText(oldPath + "/" TAVO_QUOTA_USER_DB_NAME, "1000=500\n");
  std::string listing = TreeListing(oldPath);
  struct Seen {
    unsigned long long done = 0, total = 0;
    static void Cb(unsigned long long d, unsigned long long, unsigned long long t, void *p) {
      static_cast<Seen *>(p)->done = d;
      static_cast<Seen *>(p)->total = t;
    }
  } seen;

  ASSERT_EQ(TAVOShareMove("docs", Path("/volume3").c_str(), Seen::Cb, &seen, nullptr), 0) << VESKCErrName(VESKCErrGet());
  std::string newPath = Path("/volume3/docs");
  EXPECT_EQ(Get("docs")->path, newPath);
  EXPECT_FALSE(Forbidden("docs"));
  EXPECT_EQ(TreeListing(newPath), listing);
  EXPECT_EQ(TAVOBtrfsIsSubVol(newPath.c_str()), 1);
  EXPECT_FALSE(fs::exists(oldPath));
  EXPECT_FALSE(fs::exists(EADir(oldPath)));
  EXPECT_EQ(ReadText(EADir(newPath) + "/marker"), "ea");
  EXPECT_EQ(ReadText(EADir(newPath) + "/BackupData/set1"), "backup");
  EXPECT_FALSE(fs::exists(Path("/volume3/@tmp/docs")));
  EXPECT_EQ(ReadText(outside_ + "/precious"), "keep");
  EXPECT_GT(seen.total, 0u);
  EXPECT_EQ(seen.done, seen.total);
  TAVOSHAREQUOTA quota = {0, 0};
  ASSERT_EQ(TAVOQuotaShareQuotaGet(newPath.c_str(), &quota), 0);
  EXPECT_EQ(quota.limitMiB, 100);
  EXPECT_EQ(quota.warnPercent, 80u);
  auto runs = PluginRuns(plugins_);
  EXPECT_TRUE(Notified(runs, "PRE", oldPath, newPath, 0));
  EXPECT_TRUE(Notified(runs, "POST", oldPath, newPath, 0));
  std::string events;
  for (const auto &e : Events()) events += e.toStyledString();
  EXPECT_NE(events.find("0x11800D16"), std::string::npos) << events;
  EXPECT_NE(events.find("0x11800D17"), std::string::npos);

  ASSERT_EQ(TAVOShareMove("docs", Path("/volume4").c_str(), nullptr, nullptr, nullptr), 0) << VESKCErrName(VESKCErrGet());
  std::string extPath = Path("/volume4/docs");
  // User quotas need a subvolume: their database does not stay on ext4.
  std::string withoutQuotas = listing.substr(0, listing.find(TAVO_QUOTA_USER_DB_NAME)) +
                              listing.substr(listing.find('\n', listing.find(TAVO_QUOTA_USER_DB_NAME)) + 1);
  EXPECT_EQ(TreeListing(extPath), withoutQuotas);
  EXPECT_EQ(ReadText(EADir(extPath) + "/BackupData/set1"), "backup");
  int browsing = -1;
  VESKShareSnapshotBrowsingStatusGet(Get("docs").get(), &browsing);
  EXPECT_EQ(browsing, 0);
}

/* Onto its own volume with new properties: the same path, a new subvolume, the same data, the
 * old subvolume's snapshots gone. Compression alone makes the new subvolume a snapshot of the
 * old; nodatacow needs a copy. Without a conversion the same path is taken. */
TEST_F(Move, InPlaceWithNewProperties) {
  std::string path = MakeShare("docs", "/volume2");
  std::string listing = TreeListing(path);
  std::string snap = Path("/volume2/@sharesnap/docs/GMT+00-2026.12.22-10.00.00");
  fs::create_directories(Path("/volume2/@sharesnap/docs"));
  ASSERT_EQ(Sh("btrfs -q subvolume snapshot -r '" + path + "' '" + snap + "'"), 0);
  ASSERT_EQ(TAVOShareMove("docs", Path("/volume2").c_str(), nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_PATH_EXISTS);

  tavo::ShareArgsPtr args(TAVOShareArgsAlloc());
  for (int nodatacow : {0, 1}) {
    SCOPED_TRACE(nodatacow ? "nodatacow: copied" : "compression: snapshot");
    TAVOShareArgsSetNodatacow(args.get(), nodatacow);
    TAVOShareArgsSetCompression(args.get(), 1 - nodatacow);
    std::string before, after;
    ASSERT_EQ(Sh("btrfs inspect-internal rootid '" + path + "'", &before), 0);
    ASSERT_EQ(TAVOShareMove("docs", Path("/volume2").c_str(), nullptr, nullptr, args.get()), 0)
        << VESKCErrName(VESKCErrGet());
    ASSERT_EQ(Sh("btrfs inspect-internal rootid '" + path + "'", &after), 0);
    EXPECT_NE(before, after);
    EXPECT_EQ(Get("docs")->path, path);
    EXPECT_EQ(VESKFSGetBTRFSNodatacow(path.c_str()), nodatacow);
    EXPECT_EQ(VESKFSGetBTRFSCompression(path.c_str()), 1 - nodatacow);
    EXPECT_EQ(TreeListing(path), listing);
    EXPECT_EQ(ReadText(EADir(path) + "/BackupData/set1"), "backup");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_FALSE(fs::exists(snap));
    EXPECT_FALSE(Forbidden("docs"));
  }
}

/* A destination too small: no space, source untouched, work folder gone, share open again,
 * POST with -1 and the failure event. */
TEST_F(Move, DestinationTooSmall) {
  ASSERT_TRUE(MountLoop("/volume3", "ext4", 16));
  std::string path = MakeShare("docs", "/volume2");
  ASSERT_EQ(Sh("head -c 30M /dev/urandom > '" + path + "/large'"), 0);
  std::string listing = TreeListing(path);
  ASSERT_EQ(TAVOShareMove("docs", Path("/volume3").c_str(), nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NO_SPACE);
  EXPECT_EQ(TreeListing(path), listing);
  EXPECT_EQ(ReadText(EADir(path) + "/BackupData/set1"), "backup");
  EXPECT_EQ(Get("docs")->path, path);
  EXPECT_FALSE(Forbidden("docs"));
  EXPECT_FALSE(fs::exists(Path("/volume3/@tmp/docs")));
  EXPECT_TRUE(Notified(PluginRuns(plugins_), "POST", path, Path("/volume3/docs"), -1));
  std::string events;
  for (const auto &e : Events()) events += e.toStyledString();
  EXPECT_NE(events.find("0x11800D18"), std::string::npos) << events;
}

/* Leftovers of an interrupted move (a copy and a mount in the work folder) are cleaned first. */
TEST_F(Move, LeftoversOfAnEarlierMoveCleaned) {
  ASSERT_TRUE(MountLoop("/volume3", "btrfs", 256));
  std::string path = MakeShare("docs", "/volume2");
  std::string listing = TreeListing(path);
  std::string work = Path("/volume3/@tmp/docs");
  fs::create_directories(work + "/half/copied");
  fs::create_directories(Path("/mnt-source"));
  ASSERT_EQ(Sh("mount --bind '" + Path("/mnt-source") + "' '" + work + "'"), 0);
  ASSERT_EQ(TAVOShareMove("docs", Path("/volume3").c_str(), nullptr, nullptr, nullptr), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(TreeListing(Path("/volume3/docs")), listing);
  EXPECT_FALSE(fs::exists(work));
}

/* The data is moved but the database rewrite fails: -1, POST with -1, the data stays at the
 * new place. */
TEST_F(Move, FailingDatabaseRewrite) {
  ASSERT_TRUE(MountLoop("/volume3", "btrfs", 256));
  std::string path = MakeShare("docs", "/volume2");
  auto mover = [](const TAVOSHARE *o, const TAVOSHARE *n, TAVOPROGRESSCALLBACK cb, void *d, PCTAVOSHAREARGS a) {
    int rc = TAVOShareMoveEntity(o, n, cb, d, a);
    tavo::ShareConfLock lock;
    tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
    TAVOShareDBDelete(db.get(), "docs");
    TAVOShareDBDump(db.get());
    return rc;
  };
  EXPECT_EQ(TAVOShareCustomMove("docs", Path("/volume3").c_str(), nullptr, nullptr, mover, nullptr), -1);
  EXPECT_TRUE(fs::exists(Path("/volume3/docs/docs/a.txt")));
  EXPECT_TRUE(Notified(PluginRuns(plugins_), "POST", path, Path("/volume3/docs"), -1));
}

/* SIGTERM during the copy: the process ends with 0, the share is open again under its old
 * path, POST with -1 and the interruption event. */
TEST_F(Move, SigtermDuringCopy) {
  ASSERT_TRUE(MountLoop("/volume3", "ext4", 128));
  std::string path = MakeShare("docs", "/volume2");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto term = [](unsigned long long, unsigned long long, unsigned long long, void *) {
      kill(getpid(), SIGTERM);
      sleep(30);  // the ending runs in the watching thread meanwhile
    };
    TAVOShareMove("docs", Path("/volume3").c_str(), term, nullptr, nullptr);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Get("docs")->path, path);
  EXPECT_FALSE(Forbidden("docs"));
  EXPECT_TRUE(fs::exists(path + "/docs/a.txt"));
  EXPECT_TRUE(Notified(PluginRuns(plugins_), "POST", path, Path("/volume3/docs"), -1));
  std::string events;
  for (const auto &e : Events()) events += e.toStyledString();
  EXPECT_NE(events.find("0x11800D19"), std::string::npos) << events;
}

/* A mount below the share folder is refused before any plug-in is told. */
TEST_F(Move, MountBelowShareRefused) {
  ASSERT_TRUE(MountLoop("/volume3", "btrfs", 256));
  std::string path = MakeShare("docs", "/volume2");
  fs::create_directories(Path("/image"));
  ASSERT_EQ(Sh("mount --bind '" + Path("/image") + "' '" + path + "/media'"), 0);
  WriteText(plugins_, "");
  EXPECT_EQ(TAVOShareMove("docs", Path("/volume3").c_str(), nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_MOUNT_POINT);
  EXPECT_TRUE(PluginRuns(plugins_).empty());
  Sh("umount '" + path + "/media'");
}

/* A locked encrypted share moves as its lower folder, unchanged, without a password; its key
 * file follows in the extended-attribute folder. */
TEST_F(Move, LockedEncryptedShareMovesItsLowerFolder) {
  ASSERT_TRUE(MountLoop("/volume3", "btrfs", 256));
  std::string lower = Path("/volume2/@vault@");
  fs::create_directories(lower + "/sub");
  WriteText(lower + "/sub/ECRYPTFS_FNEK_ENCRYPTED.x", "cipher");
  WriteText(EADir(Path("/volume2/vault")) + "/TAVO@.encrypt", "key");
  std::ofstream(Path(TAVO_SHARE_DB_PATH), std::ios::app)
      << "[vault]\n\tpath=" << Path("/volume2/vault") << "\n\ttavo:status=0x3\n\ttavo:key_length=32\n";
  std::string listing = TreeListing(lower);
  ASSERT_EQ(TAVOShareMove("vault", Path("/volume3").c_str(), nullptr, nullptr, nullptr), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(TreeListing(Path("/volume3/@vault@")), listing);
  EXPECT_FALSE(fs::exists(lower));
  EXPECT_EQ(ReadText(EADir(Path("/volume3/vault")) + "/TAVO@.encrypt"), "key");
  EXPECT_EQ(Get("vault")->path, Path("/volume3/vault"));
}

/* The validation's cases on declared volumes, which need no loop device. */
class MoveValidation : public tavotest::Sandbox {};

TEST_F(MoveValidation, Cases) {
  AddVolume("/volume2");
  AddVolume("/volume9", TAVO_FSTYPE_EXT4, TAVO_LOC_OUTSIDE);
  AddVolume("/volumeX", TAVO_FSTYPE_EXT4, TAVO_LOC_EXTERNAL_DISK);
  AddShareByHand("docs");
  AddShareByHand("taken", "/volume2");
  fs::create_directories(Path("/volume2/docs"));
  std::ofstream(Path(TAVO_SHARE_DB_PATH), std::ios::app)
      << "[open]\n\tpath=" << Path("/volume1/open") << "\n\ttavo:status=0x2\n";
  tavo::ShareArgsPtr args(TAVOShareArgsAlloc());
  TAVOShareArgsSetCompression(args.get(), 1);
  struct Case {
    const char *name, *share, *to;
    PCTAVOSHAREARGS args;
    int code;
  } cases[] = {
      {"unlocked encrypted share", "open", "/volume2/open", nullptr, ERR_NOT_ENCRYPTED},
      {"destination taken", "docs", "/volume2/docs", nullptr, ERR_PATH_EXISTS},
      {"same path without conversion", "docs", "/volume1/docs", nullptr, ERR_PATH_EXISTS},
      {"plain folder never needs a conversion", "docs", "/volume1/docs", args.get(), ERR_PATH_EXISTS},
      {"no volume there", "docs", "/nowhere/docs", nullptr, ERR_VOLUME_INFO_FAILED},
      {"external disk", "docs", "/volumeX/docs", nullptr, ERR_NOT_SUPPORTED},
      {"outside location, data not there yet", "docs", "/volume9/docs", nullptr, ERR_PATH_EXISTS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto share = Get(c.share);
    ASSERT_TRUE(share);
    EXPECT_EQ(ValidateShareMove(share.get(), share->path, Path(c.to).c_str(), nullptr, c.args), -1);
    EXPECT_EQ(VESKCErrGet(), c.code);
  }
  auto share = Get("docs");
  EXPECT_EQ(ValidateShareMove(share.get(), share->path, Path("/volume2/fresh").c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(ShareCheckCowCompressConvert(share.get(), args.get()), 0);
}

/* A move or rename killed while its data moves leaves the share closed with its mark, which
 * `tavoshare check` finds and its repair reopens. */
TEST_F(MoveValidation, KilledMidWayLeavesAShareThatCheckReopens) {
  AddVolume("/volume2");
  AddShareByHand("docs");
  struct Killed {
    const char *what;
    void (*run)(const char *volume);
  } cases[] = {
      {"move",
       [](const char *volume) {
         TAVOShareCustomMove("docs", volume, nullptr, nullptr,
                             [](const TAVOSHARE *, const TAVOSHARE *, TAVOPROGRESSCALLBACK, void *, PCTAVOSHAREARGS) {
                               _exit(9);
                               return 0;
                             },
                             nullptr);
       }},
      {"rename",
       [](const char *) {
         TAVOShareCustomRename("docs", "papers", [](const TAVOSHARE *, const TAVOSHARE *, void *) {
           _exit(9);
           return 0;
         }, nullptr);
       }},
  };
  std::string volume = Path("/volume2");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      c.run(volume.c_str());
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(WEXITSTATUS(status), 9);
    EXPECT_TRUE(Forbidden("docs"));
    std::string out;
    EXPECT_EQ(RunCli({"check"}, &out), 1);
    EXPECT_NE(out.find("forbidden docs\n"), std::string::npos) << out;
    EXPECT_EQ(RunCli({"check", "--repair"}, &out), 0) << out;
    EXPECT_FALSE(Forbidden("docs"));
  }
}

/* To a location whose data is placed outside the library, only the records follow. */
TEST_F(MoveValidation, OutsideLocationMovesNoData) {
  AddVolume("/volume9", TAVO_FSTYPE_EXT4, TAVO_LOC_OUTSIDE);
  AddShareByHand("docs");
  fs::remove_all(Path("/volume1/docs"));
  fs::create_directories(Path("/volume9/docs"));
  WriteText(Path("/volume9/docs/placed"), "by others");
  ASSERT_EQ(TAVOShareMove("docs", Path("/volume9").c_str(), nullptr, nullptr, nullptr), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(Get("docs")->path, Path("/volume9/docs"));
  EXPECT_EQ(ReadText(Path("/volume9/docs/placed")), "by others");
  EXPECT_FALSE(Forbidden("docs"));
}

}  // namespace
