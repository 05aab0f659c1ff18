/* The platform's snapshot module on loop-mounted btrfs (and ext4) volumes, as root in a private
 * mount namespace (skipped otherwise). */
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <tavo/btrfs.h>
#include <tavo/ea.h>
#include <tavo/fault.h>
#include <tavo/inifile.h>
#include <tavo/quota.h>
#include <tavo/root.h>
#include <tavo/sharedb.h>
#include <tavo/snapdata.h>
#include <tavo/snapshot.h>
#include <tavo/volume.h>
#include <tavoshare.h>

#include "btrfs_volume.h"

namespace fs = std::filesystem;

namespace {

// Shares put together by hand on the btrfs volume. AddShare makes the subvolume and appends the
// share's section to the database file itself, then reads the share back with TAVOShareGet, so a
// test holds what the library parsed from that section. SnapDir and Snaps look at the result from
// two sides: the folder on disk and the list the module reports.
class SnapModule : public tavotest::BtrfsVolume2 {
 protected:
  /* A share whose folder is a subvolume holding doc.txt. */
  tavo::SharePtr AddShare(const std::string &name, const std::string &comment = "") {
    std::string path = Path("/volume2/" + name);
    // The ASSERT macros need a void function and this one returns a value, so a failed step is
    // recorded and the next one still runs.
    EXPECT_EQ(TAVOBtrfsCreateSubVol(path.c_str()), 0);
    tavotest::WriteText(path + "/doc.txt", "v1");
    // The stream is a temporary that closes at the end of this statement, so the section is in the
    // file before TAVOShareGet reads it. Append mode keeps the sections of shares added earlier.
    std::ofstream(Path(TAVO_SHARE_DB_PATH), std::ios::app)
        << "[" << name << "]\n\tpath=" << path << "\n\tcomment=" << comment << "\n\tread list=guest\n";
    TAVOSHARE *raw = nullptr;
    EXPECT_EQ(TAVOShareGet(name.c_str(), &raw), 0);
    return tavo::SharePtr(raw);
  }
  std::string SnapDir(const std::string &name) { return Path("/volume2/@sharesnap/" + name); }
  // Names in the order the module lists them. A negative count skips the loop, so an empty result
  // can mean a failed call as well as no snapshots.
  std::vector<std::string> Snaps(const TAVOSHARE *share) {
    PVESKSZLIST raw = nullptr;
    int n = TAVOShareSnapList(share, &raw);
    tavo::SzListPtr list(raw);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(VESKCSzListGet(list.get(), static_cast<size_t>(i)));
    return out;
  }
};

// Two snapshots are taken, one with a generated name and one with a given name, and then the
// second is checked for its attributes, its time and the share settings saved with it.
TEST_F(SnapModule, TakeListAndSavedSettings) {
  auto share = AddShare("docs", "before");
  char name[256];
  // Lower bound for the snapshot time checked further down. Both bounds are inclusive because the
  // clock counts whole seconds.
  long long before = time(nullptr);
  // A null name asks the module to make one up and write it to the buffer. The next call is the
  // reverse: a given name and no buffer.
  ASSERT_EQ(TAVOShareSnapTake(share.get(), nullptr, name, sizeof(name)), 0) << VESKCErrName(VESKCErrGet());
  // rfind with position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(std::string(name).rfind("GMT+00-", 0), 0u) << name;
  ASSERT_EQ(TAVOShareSnapTake(share.get(), "manual", nullptr, 0), 0);
  EXPECT_EQ(Snaps(share.get()), (std::vector<std::string>{name, "manual"}));

  std::string snap = SnapDir("docs") + "/manual";
  // The snapshot is read-only and carries the hide attribute, while the live share it was taken
  // from must not have picked up that attribute.
  EXPECT_EQ(TAVOBtrfsSubVolIsReadOnly(snap.c_str()), 1);
  EXPECT_EQ(TAVOBtrfsSubvolHideAttrGet(snap.c_str()), 1);
  EXPECT_EQ(TAVOBtrfsSubvolHideAttrGet(share->path), 0);
  EXPECT_EQ(tavotest::ReadText(snap + "/doc.txt"), "v1");
  long long taken = 0;
  ASSERT_EQ(TAVOShareSnapTimeGet(share.get(), "manual", &taken), 0);
  EXPECT_GE(taken, before);
  EXPECT_LE(taken, time(nullptr));

  TAVOSNAPSHAREINFO *info = nullptr;
  ASSERT_EQ(TAVOShareSnapShareInfoGet(share.get(), "manual", &info), 0);
  // Masking leaves the low five bits, and all five must be set: 0x3F would pass, 0x1E would fail.
  EXPECT_EQ(info->mask & 0x1F, 0x1Fu);
  EXPECT_STREQ(info->comment, "before");
  EXPECT_STREQ(info->readList, "guest");
  // AddShare writes no write list, and the missing key comes back as null, not as an empty string.
  // browseable is not written either and reads as 1.
  EXPECT_EQ(info->writeList, nullptr);
  EXPECT_EQ(info->browseable, 1);
  free(info);
  // Cleared because the next call is expected to fail, and the freed pointer must not linger in
  // the variable.
  info = nullptr;
  EXPECT_EQ(TAVOShareSnapShareInfoGet(share.get(), "nothing", &info), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_FOUND);

  // Refusals: a taken name, names that could leave the folder or break the settings file, a
  // share whose folder is no subvolume.
  EXPECT_EQ(TAVOShareSnapTake(share.get(), "manual", nullptr, 0), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_PATH_EXISTS);
  // The empty string is refused here although a null name is accepted above, so the two are not
  // interchangeable.
  for (const char *bad : {"../x", "a/b", ".hidden", "@info", "a]b", ""}) {
    EXPECT_EQ(TAVOShareSnapTake(share.get(), bad, nullptr, 0), -1) << bad;
    EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT) << bad;
  }
  // Written out by hand because AddShare would make the folder a subvolume, and this case needs an
  // ordinary directory.
  fs::create_directories(Path("/volume2/plain"));
  std::ofstream(Path(TAVO_SHARE_DB_PATH), std::ios::app) << "[plain]\n\tpath=" << Path("/volume2/plain") << "\n";
  TAVOSHARE *raw = nullptr;
  ASSERT_EQ(TAVOShareGet("plain", &raw), 0);
  tavo::SharePtr plain(raw);
  EXPECT_EQ(TAVOShareSnapTake(plain.get(), "x", nullptr, 0), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED);
  EXPECT_TRUE(Snaps(plain.get()).empty());
}

// A rename touches the subvolume, the snapshot folder, the saved settings and the section in the
// snapshot configuration. A fault is raised at each stage in turn, and each time the old state
// must be back before the rename is allowed through.
TEST_F(SnapModule, RenameMovesEverythingOrNothing) {
  // The two names differ in case alone. They are still two paths on btrfs, so the old and the new
  // one can be checked separately.
  auto old = AddShare("Music");
  ASSERT_EQ(TAVOShareSnapTake(old.get(), "s1", nullptr, 0), 0);
  ASSERT_EQ(TAVOShareSnapConfSet("Music", "last_restore", "42"), 0);
  tavo::SharePtr renamed(TAVOShareAlloc(old.get()));
  VESKShareNameSet(renamed.get(), "music");
  VESKSharePathSet(renamed.get(), Path("/volume2/music").c_str());
  const std::string conf = Path(TAVO_SNAP_CONFIG);
  const std::string oldInfo = Path("/volume2/@sharesnap/@info/Music.conf");

  // All rounds use the same share, so anything a failed round left behind would show up in the
  // checks of that round or upset the next one.
  for (const char *point : {"TAVOShareSnapShareRename", "TAVOShareSnapShareRename:snapshots",
                            "TAVOShareSnapShareRename:info", "TAVOShareSnapShareRename:settings"}) {
    // Nothing disarms the fault afterwards: the successful rename after the loop relies on each
    // fault being used up by the call it was armed for.
    TAVOFaultArm(point, 1);
    EXPECT_EQ(TAVOShareSnapShareRename(old.get(), renamed.get(), old->path, renamed->path), -1) << point;
    EXPECT_EQ(VESKCErrGet(), ERR_RENAME_FAILED) << point;
    EXPECT_EQ(TAVOBtrfsIsSubVol(old->path), 1) << point;
    EXPECT_TRUE(fs::exists(SnapDir("Music") + "/s1")) << point;
    EXPECT_TRUE(fs::exists(oldInfo)) << point;
    EXPECT_FALSE(fs::exists(renamed->path)) << point;
    EXPECT_FALSE(fs::exists(SnapDir("music"))) << point;
  }
  ASSERT_EQ(TAVOShareSnapShareRename(old.get(), renamed.get(), old->path, renamed->path), 0);
  EXPECT_EQ(TAVOBtrfsIsSubVol(renamed->path), 1);
  EXPECT_FALSE(fs::exists(old->path));
  // The moved snapshot must still be read-only under its new folder.
  EXPECT_EQ(TAVOBtrfsSubVolIsReadOnly((SnapDir("music") + "/s1").c_str()), 1);
  EXPECT_FALSE(fs::exists(SnapDir("Music")));
  EXPECT_TRUE(fs::exists(Path("/volume2/@sharesnap/@info/music.conf")));
  char value[32];
  // The value was stored by share name but sits in a section named after the share's path, so the
  // rename has to move the section. A result above 0 means the key was found, and 0 at the old
  // path shows that no copy stayed there.
  EXPECT_GT(VESKCFileGetSectionValue(conf.c_str(), renamed->path, "last_restore", value, sizeof(value)), 0);
  EXPECT_STREQ(value, "42");
  EXPECT_EQ(VESKCFileGetSectionValue(conf.c_str(), old->path, "last_restore", value, sizeof(value)), 0);
}

// Clones one share first inside its btrfs volume and then onto ext4. A btrfs snapshot cannot reach
// another file system, so the second clone has to get the files across another way.
TEST_F(SnapModule, CloneWithinAndAcrossFileSystems) {
  ASSERT_TRUE(MountLoop("/volume3", "ext4", 64));
  auto source = AddShare("src");
  char db[4096];
  ASSERT_EQ(TAVOQuotaDbPathGet(source->path, db, sizeof(db)), 0);
  tavotest::WriteText(db, "1024=500\n");
  tavo::SharePtr copy(TAVOShareAlloc(source.get()));
  VESKShareNameSet(copy.get(), "copy");
  VESKSharePathSet(copy.get(), Path("/volume2/copy").c_str());
  // The failed clone must leave no target folder, or the same call below would be refused with
  // ERR_PATH_EXISTS.
  TAVOFaultArm("TAVOShareSnapClone", 1);
  EXPECT_EQ(TAVOShareSnapClone(source.get(), copy.get(), 0), -1);
  EXPECT_FALSE(fs::exists(copy->path));

  ASSERT_EQ(TAVOShareSnapClone(source.get(), copy.get(), 0), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(TAVOBtrfsIsSubVol(copy->path), 1);
  // A clone is a share to work in, so unlike a snapshot it must be writable.
  EXPECT_EQ(TAVOBtrfsSubVolIsReadOnly(copy->path), 0);
  EXPECT_EQ(tavotest::ReadText(copy->path + std::string("/doc.txt")), "v1");
  EXPECT_EQ(tavotest::ReadText(copy->path + std::string("/") + TAVO_QUOTA_USER_DB_NAME), "1024=500\n");
  EXPECT_EQ(TAVOShareSnapClone(source.get(), copy.get(), 0), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_PATH_EXISTS);

  // The same share object now points at the ext4 volume, and it keeps that path for the refusal at
  // the end of the test.
  VESKSharePathSet(copy.get(), Path("/volume3/copy").c_str());
  ASSERT_EQ(TAVOShareSnapClone(source.get(), copy.get(), 0), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(tavotest::ReadText(copy->path + std::string("/doc.txt")), "v1");

  // Only a subvolume can be cloned.
  EXPECT_EQ(TAVOShareSnapClone(copy.get(), source.get(), 0), -1);
  // The target of this call, the source share, exists too. The error code shows that the missing
  // subvolume was the reason and not the taken path.
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED);
}

// Follows the share quota and the user quota file from the live share into a snapshot, and from
// there into a writable snapshot of that snapshot.
TEST_F(SnapModule, QuotasAndTheWritableSnapshotOfASnapshot) {
  auto share = AddShare("docs");
  TAVOSHAREQUOTA quota = {};
  ASSERT_EQ(TAVOQuotaShareQuotaGet(share->path, &quota), 0);
  // A share without a quota is no error: the call succeeds and the limit reads 0.
  EXPECT_EQ(quota.limitMiB, 0.0f);
  ASSERT_EQ(TAVOQuotaShareQuotaSet(share->path, 300, 80), 0) << VESKCErrName(VESKCErrGet());
  ASSERT_EQ(TAVOQuotaShareQuotaGet(share->path, &quota), 0);
  EXPECT_EQ(quota.limitMiB, 300.0f);
  EXPECT_EQ(quota.warnPercent, 80u);

  char db[4096];
  ASSERT_EQ(TAVOQuotaDbPathGet(share->path, db, sizeof(db)), 0);
  tavotest::WriteText(db, "1024=100\n");
  ASSERT_EQ(TAVOShareSnapTake(share.get(), "s1", nullptr, 0), 0);
  TAVOSNAPSHAREINFO *info = nullptr;
  ASSERT_EQ(TAVOShareSnapShareInfoGet(share.get(), "s1", &info), 0);
  EXPECT_TRUE(info->mask & TAVO_SNAP_INFO_QUOTA);
  EXPECT_EQ(info->quota.limitMiB, 300.0f);
  free(info);
  char inSnap[4096];
  // Turns the path of the quota file in the live share into the path of the same file inside s1.
  ASSERT_EQ(TAVOShareSnapUserQuotaDBPathGet(share.get(), "s1", db, inSnap, sizeof(inSnap)), 0);
  EXPECT_EQ(std::string(inSnap), SnapDir("docs") + "/s1/" + TAVO_QUOTA_USER_DB_NAME);
  EXPECT_EQ(tavotest::ReadText(inSnap), "1024=100\n");

  // Later limits are what a writable snapshot of s1 carries; the share quota starts empty.
  tavotest::WriteText(db, "1024=900\n");
  std::string restored = Path("/volume2/restored");
  // The limits come from the first path and the data from the second. s1 holds 1024=100 and the
  // live share 1024=900, so finding 900 in the result proves which file was used.
  ASSERT_EQ(TAVOBtrfsSnapshotTakeWithUsrQuotaLimit(share->path, (SnapDir("docs") + "/s1").c_str(), restored.c_str()), 0);
  EXPECT_EQ(TAVOBtrfsSubVolIsReadOnly(restored.c_str()), 0);
  EXPECT_EQ(TAVOBtrfsSubvolHideAttrGet(restored.c_str()), 1);
  EXPECT_EQ(tavotest::ReadText(restored + "/" + TAVO_QUOTA_USER_DB_NAME), "1024=900\n");
  ASSERT_EQ(TAVOQuotaShareQuotaGet(restored.c_str(), &quota), 0);
  EXPECT_EQ(quota.limitMiB, 0.0f);
  EXPECT_EQ(TAVOQuotaShareQuotaSync(restored.c_str()), 0);
  // A line that is not of the form id=limit makes the sync fail instead of being skipped.
  tavotest::WriteText(restored + "/" + TAVO_QUOTA_USER_DB_NAME, "garbage\n");
  EXPECT_EQ(TAVOQuotaShareQuotaSync(restored.c_str()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_BAD_FORMAT);
  ASSERT_EQ(TAVOBtrfsSubvolHideAttrSet(restored.c_str(), 0), 0);
  EXPECT_EQ(TAVOBtrfsSubvolHideAttrGet(restored.c_str()), 0);

  // With quotas enabled on the volume the limit is a real qgroup limit.
  ASSERT_EQ(tavotest::Sh("btrfs quota enable '" + Path("/volume2") + "'"), 0);
  ASSERT_EQ(TAVOQuotaShareQuotaSet(share->path, 200, 0), 0) << VESKCErrName(VESKCErrGet());
  std::string out;
  ASSERT_EQ(tavotest::Sh("btrfs qgroup show -r --raw '" + std::string(share->path) + "'", &out), 0);
  // The limit was set in MiB and --raw prints bytes, so the text to find is 200 * 1024 * 1024 =
  // 209715200.
  EXPECT_NE(out.find(std::to_string(200ULL * 1024 * 1024)), std::string::npos) << out;
}

// One call with just the share's path must remove the subvolume, its snapshot folder and the saved
// settings file.
TEST_F(SnapModule, DeletionTakesSnapshotsAndSavedSettings) {
  auto share = AddShare("docs");
  ASSERT_EQ(TAVOShareSnapTake(share.get(), "s1", nullptr, 0), 0);
  ASSERT_EQ(TAVOShareSnapDataDelete(share->path), 0);
  EXPECT_FALSE(fs::exists(share->path));
  EXPECT_FALSE(fs::exists(SnapDir("docs")));
  EXPECT_FALSE(fs::exists(Path("/volume2/@sharesnap/@info/docs.conf")));
}

TEST_F(SnapModule, MountsBelowAShareByType) {
  auto share = AddShare("docs");
  fs::create_directories(share->path + std::string("/disc"));
  fs::create_directories(share->path + std::string("/#snapshot"));
  // This mask has every bit set but 0x8000. The folders exist but nothing is mounted on them yet,
  // so nothing matches.
  EXPECT_EQ(TAVOFSHasMountPointType(share->path, 0xFFFF7FFF), 0);
  ASSERT_EQ(tavotest::Sh("mount -t tmpfs none '" + std::string(share->path) + "/#snapshot'"), 0);
  // Both mounts in this test are tmpfs, so the place decides: the one on #snapshot is passed over
  // by this mask and found with TAVO_MNT_TYPE_SNAP_BROWSE, while the one on disc is found by this
  // mask.
  EXPECT_EQ(TAVOFSHasMountPointType(share->path, 0xFFFF7FFF), 0);
  EXPECT_EQ(TAVOFSHasMountPointType(share->path, TAVO_MNT_TYPE_SNAP_BROWSE), 1);
  ASSERT_EQ(tavotest::Sh("mount -t tmpfs none '" + std::string(share->path) + "/disc'"), 0);
  EXPECT_EQ(TAVOFSHasMountPointType(share->path, 0xFFFF7FFF), 1);
  EXPECT_EQ(TAVOFSHasMountPointType(share->path, TAVO_MNT_TYPE_ISO), 0);
  // The volume stays busy as long as these two are mounted on it.
  tavotest::Sh("umount '" + std::string(share->path) + "/disc' '" + std::string(share->path) + "/#snapshot'");
}

// The same take and list calls through the command line, checking the exact output, the JSON form
// and the exit code.
TEST_F(SnapModule, CommandLine) {
  AddShare("docs");
  std::string out, err;
  ASSERT_EQ(RunCli({"snap", "take", "docs", "--name", "first"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "first\n");
  ASSERT_EQ(RunCli({"snap", "take", "docs"}, &out, &err), 0) << err;
  // Drops the newline to get the bare generated name.
  std::string timed = out.substr(0, out.size() - 1);
  ASSERT_EQ(RunCli({"snap", "list", "docs"}, &out, &err), 0) << err;
  // Position 0 means the generated name opens the first line, and the tab shows that the whole
  // name matched and not just its beginning.
  EXPECT_EQ(out.find(timed + "\t"), 0u) << out;  // sorted: capitals first
  EXPECT_NE(out.find("\nfirst\t"), std::string::npos) << out;
  ASSERT_EQ(RunCli({"--json", "snap", "list", "docs"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("\"name\" : \"first\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"utc\""), std::string::npos) << out;
  EXPECT_EQ(RunCli({"snap", "take", "docs", "--name", "first"}, &out, &err), 1);
  EXPECT_NE(err.find("[0xE700 ERR_PATH_EXISTS]"), std::string::npos) << err;
}

}  // namespace
