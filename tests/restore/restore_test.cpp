/* Restore from disk: which folders become shares, under which names. */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tavo/btrfs.h>
#include <tavo/file.h>
#include <tavo/nfs.h>
#include <tavo/sharedb.h>
#include <tavo/volume.h>
#include <tavoshare.h>

#include "external/share_restore_internal.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

class RestoreTest : public tavotest::Sandbox {
 protected:
  tavo::SharePtr Get(const std::string &name) {
    TAVOSHARE *share = nullptr;
    if (TAVOShareGet(name.c_str(), &share) != 0) return nullptr;
    return tavo::SharePtr(share);
  }
  std::vector<std::string> Shares() {
    VESKSZLIST *raw = nullptr;
    VESKShareEnum(&raw, nullptr);
    tavo::SzListPtr list(raw);
    std::vector<std::string> out;
    for (size_t i = 0; i < VESKCSzListCount(list.get()); ++i) out.push_back(VESKCSzListGet(list.get(), i));
    return out;
  }
  std::vector<Json::Value> EventsOf(const std::string &id) {
    std::vector<Json::Value> out;
    for (const auto &e : Events()) {
      if (e["event"].asString() == id) out.push_back(e);
    }
    return out;
  }
};

/* Only a lower folder "@<name>@" of a valid name becomes a share (encrypted, locked); other
 * names with "@" are the system's. */
TEST_F(RestoreTest, LowerFolderForms) {
  for (const char *dir : {"@vault@", "@sys", "a@b", "@x@y@", "@@", "@eaDir", "lost+found"}) fs::create_directories(Volume1() + "/" + dir);
  EXPECT_EQ(TAVOShareRestore(Volume1().c_str()), 0);
  EXPECT_EQ(Shares(), std::vector<std::string>{"vault"});
  auto vault = Get("vault");
  ASSERT_TRUE(vault);
  EXPECT_EQ(std::string(vault->path), Volume1() + "/vault");
  EXPECT_EQ(vault->status & (TAVO_SHARE_STATUS_ENCRYPTION | TAVO_SHARE_STATUS_LOCKED),
            static_cast<unsigned>(TAVO_SHARE_STATUS_ENCRYPTION | TAVO_SHARE_STATUS_LOCKED));
  EXPECT_TRUE(fs::is_directory(Volume1() + "/@sys"));
  ASSERT_EQ(EventsOf("0x11100A00").size(), 1u);
  EXPECT_EQ(EventsOf("0x11100A00")[0]["args"][0].asString(), "vault");
}

/* The folder beside a lower folder of its name: empty it goes, holding data it becomes a
 * plain share under "<name>_<seconds>". */
TEST_F(RestoreTest, PlainFolderBesideLowerFolder) {
  fs::create_directories(Volume1() + "/@e@");
  fs::create_directories(Volume1() + "/e");
  fs::create_directories(Volume1() + "/@f@");
  tavotest::WriteText(Volume1() + "/f/data", "x");
  EXPECT_EQ(TAVOShareRestore(Volume1().c_str()), 0);
  EXPECT_FALSE(fs::exists(Volume1() + "/e"));
  EXPECT_FALSE(fs::exists(Volume1() + "/f"));
  std::vector<std::string> shares = Shares();
  ASSERT_EQ(shares.size(), 3u);
  EXPECT_EQ(shares[0], "e");
  EXPECT_EQ(shares[1], "f");
  EXPECT_EQ(shares[2].rfind("f_", 0), 0u) << shares[2];
  EXPECT_TRUE(fs::exists(Volume1() + "/" + shares[2] + "/data"));
  EXPECT_EQ(Get(shares[2])->status & TAVO_SHARE_STATUS_ENCRYPTION, 0u);
}

TEST_F(RestoreTest, CaseMismatchAndLongNamesAreRenamedToFreeNames) {
  AddVolume("/volume2");
  AddShareByHand("Music", "/volume2");
  fs::create_directories(Volume1() + "/music");
  const std::string longName(40, 'L');
  fs::create_directories(Volume1() + "/" + longName);
  EXPECT_EQ(TAVOShareRestore(Volume1().c_str()), 0);

  EXPECT_EQ(std::string(Get("Music")->path), Path("/volume2/Music"));
  auto music = Get("music_1");
  ASSERT_TRUE(music);
  EXPECT_EQ(std::string(music->name), "music_1");
  EXPECT_EQ(std::string(music->path), Volume1() + "/music_1");
  EXPECT_TRUE(LogHas("Share (music_1) is renamed due to caseless mismatched with folder name (music)"));

  const std::string shortName(32, 'L');
  EXPECT_TRUE(Get(shortName));
  EXPECT_TRUE(fs::is_directory(Volume1() + "/" + shortName));
  auto shortened = EventsOf("0x11100A01");
  ASSERT_EQ(shortened.size(), 1u);
  EXPECT_EQ(shortened[0]["args"][0].asString(), longName);
  EXPECT_EQ(shortened[0]["args"][1].asString(), shortName);
}

/* A lower folder whose name another share holds moves to the next free name: a candidate whose
 * folder is in the way is passed over, not the end of the search. */
TEST_F(RestoreTest, ClashingLowerFolderTakesTheNextFreeName) {
  AddVolume("/volume2");
  AddShareByHand("Vault", "/volume2");  // the name in another letter case
  fs::create_directories(Volume1() + "/@vault@");
  tavotest::WriteText(Volume1() + "/vault_1", "a file in the way");
  EXPECT_EQ(TAVOShareRestore(Volume1().c_str()), 0) << std::hex << VESKCErrGet();
  auto moved = Get("vault_2");
  ASSERT_TRUE(moved);
  EXPECT_EQ(std::string(moved->path), Volume1() + "/vault_2");
  EXPECT_TRUE(fs::is_directory(Volume1() + "/@vault_2@"));
  EXPECT_FALSE(fs::exists(Volume1() + "/@vault@"));
  EXPECT_EQ(tavotest::ReadText(Volume1() + "/vault_1"), "a file in the way");
  EXPECT_EQ(std::string(Get("Vault")->path), Path("/volume2/Vault"));
}

/* The right map remembers a share that left: at the same path its settings come back; a folder
 * whose name the map knows at another path takes a free name (its own when no share holds it)
 * and the defaults, with the rename event. */
TEST_F(RestoreTest, RightMapSettingsOnlyForTheSamePath) {
  tavotest::WriteText(Path(TAVO_SHARE_RIGHT_MAP), "[kept]\n\tpath=" + Volume1() + "/kept\n\tcomment=from map\n"
                                                  "[moved]\n\tpath=" + Path("/volume2/moved") + "\n\tcomment=from map\n");
  fs::create_directories(Volume1() + "/kept");
  fs::create_directories(Volume1() + "/moved");
  EXPECT_EQ(TAVOShareRestore(Volume1().c_str()), 0);

  auto kept = Get("kept");
  ASSERT_TRUE(kept);
  EXPECT_STREQ(kept->comment, "from map");
  auto moved = Get("moved");
  ASSERT_TRUE(moved);
  EXPECT_EQ(std::string(moved->path), Volume1() + "/moved");
  EXPECT_STRNE(moved->comment ? moved->comment : "", "from map");
  auto events = EventsOf("0x11100A06");
  ASSERT_EQ(events.size(), 1u);
  std::vector<std::string> args;
  for (const auto &a : events[0]["args"]) args.push_back(a.asString());
  EXPECT_EQ(args, (std::vector<std::string>{"moved", Path("/volume2/moved"), Volume1() + "/moved", "moved"}));
}

/* The NFS rules kept for a share that left are applied to it again. */
TEST_F(RestoreTest, KeptNfsRulesComeBack) {
  tavotest::WriteText(Path("/etc.defaults/tavoinfo.conf"), "supportNFS=\"yes\"\n");
  tavo::RestoreNfsSupportForget();
  tavo::NFSRulePtr rule(TAVONFSRuleAlloc("10.0.0.0/8", "rw,sync"));
  ASSERT_EQ(TAVONFSRuleExtMapSet("found", nullptr, nullptr, rule.get()), 0);
  fs::create_directories(Volume1() + "/found");
  EXPECT_EQ(TAVOShareRestore(Volume1().c_str()), 0);
  TAVONFSRULE *raw = nullptr;
  EXPECT_EQ(TAVONFSRuleExtGet(TAVO_NFS_EXPORTS, (Volume1() + "/found").c_str(), &raw), 1);
  tavo::NFSRulePtr rules(raw);
  ASSERT_TRUE(rules);
  EXPECT_STREQ(rules->szClient, "10.0.0.0/8");
}

TEST_F(RestoreTest, ExistingShareIsLeftAlone) {
  AddShareByHand("c", "/volume1", {{"comment", "mine"}, {"read only", "yes"}});
  const std::string before = tavotest::ReadText(Path(TAVO_SHARE_DB_PATH));
  char name[TAVO_RESTORE_NAME_MAX] = "c";
  EXPECT_EQ(TAVOShareRestoreSingle(Volume1().c_str(), name, sizeof(name)), 0);
  EXPECT_EQ(TAVOShareRestore(Volume1().c_str()), 0);
  EXPECT_EQ(tavotest::ReadText(Path(TAVO_SHARE_DB_PATH)), before);
  EXPECT_TRUE(EventsOf("0x11100A00").empty());
}

/* Links are never adopted, whether they lead off the volume or onto it. */
TEST_F(RestoreTest, LinksAreSkipped) {
  const std::string outside = root + "/outside";
  fs::create_directories(outside);
  fs::create_directories(Volume1() + "/real");
  fs::create_directory_symlink(outside, Volume1() + "/away");
  fs::create_directory_symlink(Volume1() + "/real", Volume1() + "/alias");
  EXPECT_EQ(TAVOShareRestore(Volume1().c_str()), 0);
  EXPECT_EQ(Shares(), std::vector<std::string>{"real"});
  char name[TAVO_RESTORE_NAME_MAX] = "away";
  EXPECT_EQ(TAVOShareRestoreSingle(Volume1().c_str(), name, sizeof(name)), 0);
  EXPECT_FALSE(Get("away"));
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(RestoreTest, BadArguments) {
  EXPECT_EQ(TAVOShareRestore(nullptr), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  char empty[8] = "";
  EXPECT_EQ(TAVOShareRestoreSingle(Volume1().c_str(), empty, sizeof(empty)), -1);
  EXPECT_TRUE(LogHas("Bad parameters of ShareName"));
  char sub[8] = "x";
  fs::create_directories(Volume1() + "/d/x");
  EXPECT_EQ(TAVOShareRestoreSingle((Volume1() + "/d").c_str(), sub, sizeof(sub)), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
    char name[8] = "gone";
  EXPECT_EQ(TAVOShareRestoreSingle(Volume1().c_str(), name, sizeof(name)), -1);
  // A name is one folder of the volume, never a path leading off it.
  fs::create_directories(root + "/outside/" + std::string(40, 'o'));
  char path[TAVO_RESTORE_NAME_MAX];
  snprintf(path, sizeof(path), "../outside/%s", std::string(40, 'o').c_str());
  EXPECT_EQ(TAVOShareRestoreSingle(Volume1().c_str(), path, sizeof(path)), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(fs::is_directory(root + "/outside/" + std::string(40, 'o')));
}

class RestoreMountTest : public tavotest::LoopVolumes {
 protected:
  bool HasShare(const std::string &name) {
    TAVOSHARE *share = nullptr;
    if (TAVOShareGet(name.c_str(), &share) != 0) return false;
    TAVOShareFree(share);
    return true;
  }
};

/* A mounted folder beside its lower folder is the unlocked share itself: left alone. */
TEST_F(RestoreMountTest, MountedFolderBesideLowerFolderStays) {
  fs::create_directories(Volume1() + "/@m@");
  fs::create_directories(Volume1() + "/m");
  ASSERT_EQ(tavotest::Sh("mount --bind '" + Volume1() + "/@m@' '" + Volume1() + "/m'"), 0);
  struct Unmount {
    std::string path;
    ~Unmount() { tavotest::Sh("umount -l '" + path + "'"); }
  } unmount{Volume1() + "/m"};
  EXPECT_EQ(TAVOShareRestore(Volume1().c_str()), 0);
  EXPECT_TRUE(fs::is_directory(Volume1() + "/m"));
  EXPECT_TRUE(HasShare("m"));
  EXPECT_EQ(TAVOFSDirIsMntPoint((Volume1() + "/m").c_str()), 1);
}

/* On btrfs only subvolumes become shares; a plain folder is reported with 0xE700 after the walk. */
TEST_F(RestoreMountTest, PlainFolderOnBtrfsIsRefusedAfterTheWalk) {
  ASSERT_TRUE(MountLoop("/volume2", "btrfs"));
  const std::string vol = Path("/volume2");
  fs::create_directories(vol + "/plain");
  ASSERT_EQ(TAVOBtrfsCreateSubVol((vol + "/sub").c_str()), 0);
  ASSERT_EQ(TAVOBtrfsCreateSubVol((vol + "/zsub").c_str()), 0);
  EXPECT_EQ(TAVOShareRestore(vol.c_str()), 0);
  EXPECT_EQ(VESKCErrGet(), ERR_PATH_EXISTS);
  EXPECT_TRUE(HasShare("sub"));
  EXPECT_TRUE(HasShare("zsub"));
  EXPECT_FALSE(HasShare("plain"));
  EXPECT_TRUE(LogHas("The directory is not btrfs subvolume type under btrfs volume"));
}

}  // namespace

namespace {

/* On units with USB volumes the walk also refreshes shares it finds at their own path and
 * moves a share whose old folder is gone to the folder found. */
TEST_F(RestoreTest, UsbVolumeWalk) {
  tavotest::WriteText(Path("/etc.defaults/tavoinfo.conf"), "support_usb_volume=\"yes\"\n");
  AddShareByHand("c", "/volume1", {{"available", "no"}});
  AddVolume("/volume2");
  AddShareByHand("moved", "/volume2");
  fs::remove(Path("/volume2/moved"));
  fs::create_directories(Volume1() + "/moved");
  fs::create_directories(Volume1() + "/@v@");
  fs::create_directories(Volume1() + "/x@y");
  ASSERT_TRUE(Get("c")->status & TAVO_SHARE_STATUS_FORBIDDEN);

  EXPECT_EQ(TAVOShareRestore(Volume1().c_str()), 0);
  EXPECT_FALSE(Get("c")->status & TAVO_SHARE_STATUS_FORBIDDEN);
  auto moved = Get("moved");
  ASSERT_TRUE(moved);
  EXPECT_EQ(std::string(moved->path), Volume1() + "/moved");
  auto v = Get("v");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->status & (TAVO_SHARE_STATUS_ENCRYPTION | TAVO_SHARE_STATUS_LOCKED),
            static_cast<unsigned>(TAVO_SHARE_STATUS_ENCRYPTION | TAVO_SHARE_STATUS_LOCKED));
  EXPECT_FALSE(Get("x@y"));
  EXPECT_TRUE(LogHas("x@y contains '@' is for system usage, not restore as a share"));
}

}  // namespace
