// Checks and follow-ups shared by move, rename and transform; NFS export rules.
#include <string.h>

#include <filesystem>
#include <string>

#include <tavo/kvfile.h>
#include <tavo/lock.h>
#include <tavo/nfs.h>
#include <tavo/numbers.h>
#include <tavo/services.h>
#include <tavo/volume.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace fs = std::filesystem;
using tavotest::ReadText;
using tavotest::WriteText;

namespace {

// Calls the library's relocation checks and follow-ups directly, without running a whole move or
// rename. Volumes are declared with chosen kinds and write states, and results are read back as
// return values, the last error code, log text and configuration files. Export rules are checked
// down to the bytes written, since both the NFS tools and the library read them. The mount check
// has its own fixture at the end because it needs real mounts.
class RelocationTest : public tavotest::Sandbox {
 protected:
  // Declares a volume and makes its folder in the sandbox. The ASSERT leaves just this helper when
  // it fails; the calling test goes on.
  void Declare(const std::string &sys, unsigned kind, int writable) {
    TAVOVOLINFO info;
    memset(&info, 0, sizeof(info));
    info.fsType = TAVO_FSTYPE_EXT4;
    info.locType = TAVO_LOC_INTERNAL;
    info.kind = kind;
    info.writable = writable;
    ASSERT_EQ(0, TAVOVolumeDeclare(sys.c_str(), &info));
    fs::create_directories(Path(sys));
  }
  // Builds a share record in memory and does not store it, so a test can describe a share before
  // and after a change without touching the database.
  tavo::SharePtr Record(const std::string &name, const std::string &path) {
    tavo::SharePtr share(TAVOShareAlloc(nullptr));
    VESKShareNameSet(share.get(), name.c_str());
    VESKSharePathSet(share.get(), path.c_str());
    return share;
  }
  // The buffer starts empty, so a key that yields nothing reads as "".
  std::string Info(const std::string &key) {
    char buf[512] = "";
    VESKCFileGetKeyValue(Path("/etc/tavoinfo.conf").c_str(), key.c_str(), buf, sizeof(buf), 0);
    return buf;
  }
};

TEST_F(RelocationTest, VolumeAlive) {
  Declare("/volume2", 0, 0);
  Declare("/volumeUSB1", TAVO_VOLKIND_REMOVABLE, 0);
  Declare("/volumeSATA1", TAVO_VOLKIND_ESATA, 0);
  Declare("/volume3", TAVO_VOLKIND_REMOVABLE | TAVO_VOLKIND_ESATA, 0);  // only 4 or 8 exactly pass unwritable
  // A kind or code of -1 in a row means that the value is not compared.
  struct Case {
    std::string sys;
    int result, kind, code;
  } cases[] = {
      {"/volume1/a", 1, 0, -1},
      {"/volume2/a", 0, -1, ERR_VOLUME_READ_ONLY},
      {"/volumeUSB1/a", 1, 1, -1},
      {"/volumeSATA1/a", 1, 1, -1},
      {"/volume3/a", 0, 0, ERR_VOLUME_READ_ONLY},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sys);
    int kind = -1;
    // Clears the last error, so that a code left by an earlier row cannot satisfy this one.
    VESKCErrSetEx(ERR_NONE, "test", 0);
    EXPECT_EQ(c.result, ShareCheckVolumeAlive(Path(c.sys).c_str(), &kind));
    if (c.kind >= 0) {
      EXPECT_EQ(c.kind, kind);
    }
    if (c.code >= 0) {
      EXPECT_EQ(c.code, VESKCErrGet());
    }
  }
  // A path on no declared volume and a null path both answer 0, as a read-only volume does; the
  // error code tells the three apart.
  int kind = 0;
  EXPECT_EQ(0, ShareCheckVolumeAlive("/nowhere/at/all", &kind));
  EXPECT_EQ(ERR_VOLUME_INFO_FAILED, VESKCErrGet());
  EXPECT_TRUE(LogHas("TAVOMountVolInfoGet() failed[0x"));
  EXPECT_EQ(0, ShareCheckVolumeAlive(nullptr, &kind));
  EXPECT_EQ(ERR_INVALID_ARGUMENT, VESKCErrGet());

  // Both ends must be alive: the same source passes with a target on /volume1 and fails once the
  // target lies on the unwritable /volume2.
  EXPECT_EQ(0, ShareCheckPathStatus((Volume1() + "/a").c_str(), (Volume1() + "/b").c_str()));
  EXPECT_EQ(-1, ShareCheckPathStatus((Volume1() + "/a").c_str(), Path("/volume2/b").c_str()));
  EXPECT_EQ(ERR_VOLUME_READ_ONLY, VESKCErrGet());
  EXPECT_EQ(-1, ShareCheckPathStatus(nullptr, (Volume1() + "/b").c_str()));
}

// A new path is checked as the plain folder and as the lower folder of an encrypted share: for
// /secret the folder /@secret@ is enough to make it taken. A null path answers 1 as well, so it
// never passes for a free one.
TEST_F(RelocationTest, NewSharePathInBothForms) {
  EXPECT_EQ(0, ShareCheckNewSharePathExist((Volume1() + "/fresh").c_str()));
  fs::create_directories(Volume1() + "/plain");
  EXPECT_EQ(1, ShareCheckNewSharePathExist((Volume1() + "/plain").c_str()));
  EXPECT_EQ(ERR_PATH_EXISTS, VESKCErrGet());
  fs::create_directories(Volume1() + "/@secret@");  // an encrypted share's data of that name
  EXPECT_EQ(1, ShareCheckNewSharePathExist((Volume1() + "/secret").c_str()));
  EXPECT_EQ(ERR_PATH_EXISTS, VESKCErrGet());
  EXPECT_EQ(1, ShareCheckNewSharePathExist(nullptr));
}

TEST_F(RelocationTest, DatabaseEntryRewrite) {
  AddShareByHand("old", "/volume1", {{"comment", "kept"}});
  // The entry changes name and path in one call, and fields that the call does not mention, such
  // as the comment, are carried over.
  ASSERT_EQ(0, ShareUpdateShareToDB("old", "new", (Volume1() + "/new").c_str()));
  PTAVOSHARE raw = nullptr;
  EXPECT_NE(0, TAVOShareGet("old", &raw));
  ASSERT_EQ(0, TAVOShareGet("new", &raw));
  tavo::SharePtr share(raw);
  EXPECT_EQ(Volume1() + "/new", share->path);
  EXPECT_STREQ("kept", share->comment);

  EXPECT_EQ(-1, ShareUpdateShareToDB("absent", "x", (Volume1() + "/x").c_str()));
  EXPECT_NE(0, VESKCFileUnlock(TAVO_UNLOCK_SHARE_CONF));  // nothing left held
  // The lock was given back: another change goes through.
  EXPECT_EQ(0, ShareUpdateShareToDB("new", "newer", (Volume1() + "/newer").c_str()));
}

TEST_F(RelocationTest, ServiceSettingsFollowTheShare) {
  WriteText(Path("/etc.defaults/tavoinfo.conf"), "supportNFS=\"yes\"\nusbcopy=\"yes\"\nsdcopy=\"yes\"\n");
  // The letter case differs on purpose: the share is called "public", and the settings below show
  // which services match its name exactly and which ignore case. The FTP root "PUBLIC" follows the
  // rename, the usbcopy folder "PUBLIC" does not.
  VESKCINFOSetKeyValue("usbcopyfolder", "PUBLIC");
  VESKCINFOSetKeyValue("sdcopyfolder", "public");
  ASSERT_EQ(0, TAVOFTPAnonymousRootSet("PUBLIC"));
  ASSERT_EQ(0, TAVOAFPTimeMachineSet(nullptr, "public"));
  std::string oldPath = Volume1() + "/public", newPath = Path("/volume2/pub2");
  tavo::NFSRulePtr rule(TAVONFSRuleAlloc("192.168.1.0/24", "rw,sync,no_subtree_check"));
  ASSERT_EQ(0, TAVONFSRuleExtSetAll(oldPath.c_str(), rule.get()));

  auto before = Record("public", oldPath);
  auto after = Record("pub2", newPath);
  // The follow-up works from the two records alone; this test stores neither share in the
  // database.
  ShareUpdateServiceConfigOnMoveAndRename(before.get(), after.get());

  EXPECT_EQ("pub2", Info("sdcopyfolder"));
  EXPECT_EQ("PUBLIC", Info("usbcopyfolder"));  // compared with its letter case
  char buf[492];
  ASSERT_EQ(0, TAVOFTPAnonymousRootGet(buf, sizeof(buf)));
  EXPECT_STREQ("pub2", buf);
  ASSERT_EQ(1, TAVOAFPTimeMachineGet(buf, sizeof(buf)));
  EXPECT_STREQ("pub2", buf);
  PTAVONFSRULE raw = nullptr;
  // The return value is the number of rules found, so 0 here and 1 on the next call show that the
  // rule was moved and not copied.
  EXPECT_EQ(0, TAVONFSRuleExtGet(TAVO_NFS_EXPORTS, oldPath.c_str(), &raw));
  ASSERT_EQ(1, TAVONFSRuleExtGet(TAVO_NFS_EXPORTS, newPath.c_str(), &raw));
  tavo::NFSRulePtr moved(raw);
  EXPECT_STREQ("192.168.1.0/24", moved->szClient);
  EXPECT_STREQ("rw,sync,no_subtree_check", moved->szOptions);
}

TEST_F(RelocationTest, ExportsFileSyntaxAndSafety) {
  // A space separates fields in the exports file and a newline ends an entry, so this path would
  // split into two entries if written raw. Each is written as a backslash and its octal code: a
  // space as \040, a newline as \012.
  std::string odd = Volume1() + "/my share\n/etc x";
  tavo::NFSRulePtr rules(TAVONFSRuleAlloc("*", "ro"));
  rules->next = TAVONFSRuleAlloc("host.example", "rw,no_root_squash");
  ASSERT_EQ(0, TAVONFSRuleExtSetAll(odd.c_str(), rules.get()));
  std::string text = ReadText(Path("/etc/exports"));
  EXPECT_EQ(Volume1() + "/my\\040share\\012/etc\\040x *(ro) host.example(rw,no_root_squash)\n", text);
  EXPECT_EQ(text, ReadText(Path("/etc/exports_tavo")));
  PTAVONFSRULE raw = nullptr;
  // Looking up the raw path finds both rules, so the reader reverses the escaping, and the order
  // of the clients is kept.
  ASSERT_EQ(2, TAVONFSRuleExtGet(TAVO_NFS_EXPORTS, odd.c_str(), &raw));
  tavo::NFSRulePtr back(raw);
  EXPECT_STREQ("host.example", back->next->szClient);

  // Parentheses and spaces would close the option list and begin another client, so a rule holding
  // them in either field is refused when it is allocated, before it can reach the file.
  EXPECT_EQ(nullptr, TAVONFSRuleAlloc("evil(rw) *", "rw"));
  EXPECT_EQ(nullptr, TAVONFSRuleAlloc("*", "rw) *(rw"));
  EXPECT_EQ(ERR_INVALID_ARGUMENT, VESKCErrGet());

  ASSERT_EQ(0, TAVONFSRuleRemove(odd.c_str()));
  EXPECT_EQ("", ReadText(Path("/etc/exports")));
  EXPECT_EQ("", ReadText(Path("/etc/exports_tavo")));
  // Removing rules from a path that has none is a success, so callers need not look first.
  EXPECT_EQ(0, TAVONFSRuleRemove(odd.c_str()));
}

TEST_F(RelocationTest, MountPointUnderWithoutPath) {
  EXPECT_EQ(-1, ShareCheckMountPointUnder(nullptr));
  EXPECT_EQ(ERR_INVALID_ARGUMENT, VESKCErrGet());
  // The logged condition shows NULL in its expanded form, and the text must match to the letter,
  // spelling included.
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != szPath)=[0]"));
  EXPECT_EQ(0, ShareCheckMountPointUnder((Volume1() + "/data").c_str()));
}

// Real loop mounts are needed here, because the check looks at what is mounted and not at which
// folders exist.
class MountPointTest : public tavotest::LoopVolumes {};

TEST_F(MountPointTest, OnlyMountsStrictlyBelowCount) {
  fs::create_directories(Path("/volume1/data"));
  ASSERT_TRUE(MountLoop("/volume1/data/x", "ext4", 16));
  EXPECT_EQ(1, ShareCheckMountPointUnder(Path("/volume1/data").c_str()));
  EXPECT_EQ(0, ShareCheckMountPointUnder(Path("/volume1/data/x").c_str()));  // the path itself
  // /volume1/dat begins the string /volume1/data/x but is no parent folder of it, so a bare prefix
  // comparison would wrongly answer 1.
  EXPECT_EQ(0, ShareCheckMountPointUnder(Path("/volume1/dat").c_str()));     // a prefix, not a parent
  ASSERT_TRUE(MountLoop("/volume1/database", "ext4", 16));
  EXPECT_EQ(0, ShareCheckMountPointUnder(Path("/volume1/data/x").c_str()));
}

}  // namespace
