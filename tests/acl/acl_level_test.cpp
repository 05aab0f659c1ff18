// Permission levels of principals on a share folder: evaluation, set/get, bad input.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "acl_fixture.h"

namespace {

using acltest::Ace;
// Must equal the uid the fixture gives to alice, because entries are stored by id while the calls
// under test take her name.
constexpr int kAlice = 1024;
constexpr int U = TAVOSDK_ACL_ID_USER, G = TAVOSDK_ACL_ID_GROUP, E = TAVOSDK_ACL_ID_EVERYONE;

class AclLevel : public acltest::AclSandbox {};

struct EvalCase {
  const char *what;
  std::vector<Ace> entries;
  int level;  // alice's level
};

// Levels are 0 none, 1 read-only, 2 read/write, 4 no access and 8 custom. Allow masks that apply
// are combined and then matched: 117 | 2047 = 2047 gives 2, but 117 | 8191 = 8191 matches no level
// and gives 8. An applicable deny overrides the allows, giving 4 for the full mask 8191 and 8 for
// any other, even 0. Inheritance 0x1 | 6 marks an entry that is not for the folder itself.
TEST_F(AclLevel, EvaluationTable) {
  const EvalCase cases[] = {
      {"no entry", {}, 0},
      {"read-only", {{U, kAlice, 117}}, 1},
      {"read/write", {{U, kAlice, 2047}}, 2},
      {"no access", {{U, kAlice, 8191, 0}}, 4},
      {"deny of full mask wins over allow", {{U, kAlice, 2047}, {U, kAlice, 8191, 0}}, 4},
      {"any other deny wins: custom", {{U, kAlice, 2047}, {U, kAlice, 2, 0}}, 8},
      {"allow mask 1 does not count", {{U, kAlice, 1}}, 0},
      {"mask 1 beside read-only", {{U, kAlice, 1}, {U, kAlice, 117}}, 1},
      {"117 within 2047", {{U, kAlice, 117}, {U, kAlice, 2047}}, 2},
      {"117 and 8191 allowed", {{U, kAlice, 117}, {U, kAlice, 8191}}, 8},
      {"some other mask", {{U, kAlice, 0x3}}, 8},
      {"inherit-only entry skipped", {{U, kAlice, 8191, 0, 0x1 | 6}}, 0},
      {"another user's entry", {{U, 1026, 2047}}, 0},
      {"a group entry is not the user's", {{G, 2001, 2047}}, 0},
      {"deny of mask 0 counts, gives custom", {{U, kAlice, 0, 0}}, 8},
  };
  for (const auto &c : cases) {
    // Each case replaces the whole ACL, so no entry of an earlier case takes part in the
    // evaluation.
    WriteAcl(musicPath, c.entries);
    EXPECT_EQ(TAVOShareGetAcl(Music().get(), U, "alice"), c.level) << c.what;
  }
}

TEST_F(AclLevel, SetThenGetEveryTagAndLevel) {
  struct Who {
    int tag;
    const char *name;
  };
  // Only users and groups carry a name; the other principals are identified by their tag alone and
  // take a null pointer.
  const Who principals[] = {{U, "alice"}, {G, "staff"}, {E, nullptr}, {TAVOSDK_ACL_ID_OWNER, nullptr},
                            {TAVOSDK_ACL_ID_AUTHENTICATED, nullptr}, {TAVOSDK_ACL_ID_BUILT_IN, nullptr}};
  for (const auto &p : principals) {
    // The order has a purpose: 0 right after 4 proves that a deny is cleared again, and the final
    // 2 leaves every principal at read/write for the count below.
    for (int level : {1, 2, 4, 0, 2}) {
      ASSERT_EQ(TAVOShareSetAcl(Music().get(), p.tag, p.name, level), 0) << p.tag << " " << level;
      EXPECT_EQ(TAVOShareGetAcl(Music().get(), p.tag, p.name), level) << p.tag << " " << level;
    }
  }
  // Each principal kept one entry of its own; the last setting of each (rw) is still there.
  PTAVOACL raw = nullptr;
  ASSERT_EQ(TAVOACLGet(musicPath.c_str(), -1, TAVO_ACL_GET_STORED, &raw), 0);
  tavo::AclPtr acl(raw);
  int rw = 0;
  for (const TAVOACE *a = acl->pHead; a; a = a->next) {
    // The setter must give the entries it stores the inheritance value 6; the loop checks this on
    // the complete stored list.
    EXPECT_EQ(a->inherit, 6);
    if (a->allow == 1 && a->permission == 2047) rw++;
  }
  // Six principals with one entry each. Five settings per principal would show up as a different
  // number if old entries were kept beside new ones.
  EXPECT_EQ(rw, 6);
  // The owning group of the mode bits (gid of the folder) is left as it was.
  EXPECT_EQ(TAVOShareSetAcl(Music().get(), G, "guests", 1), 0);
  // Staff still has the 2 from the loop: adding an entry for guests must not touch that of another
  // group.
  EXPECT_EQ(TAVOShareGetAcl(Music().get(), G, "staff"), 2);
  EXPECT_EQ(TAVOShareGetAcl(Music().get(), G, "guests"), 1);
}

// Follows a folder from plain mode bits to a stored ACL. With 0750 the owner's seven becomes mask
// 8191, which is custom (8), and others have no bits, which is level 0.
TEST_F(AclLevel, ModeBitFolderBecomesAclFolder) {
  ASSERT_EQ(chmod(musicPath.c_str(), 0750), 0);
  EXPECT_EQ(TAVOACLIsSupport(musicPath.c_str(), -1, TAVO_ACL_SUPPORT_FOLDER), 0);
  // Read from the mode bits: the owner has every bit, others nothing.
  EXPECT_EQ(TAVOShareGetAcl(Music().get(), TAVOSDK_ACL_ID_OWNER, nullptr), 8);
  EXPECT_EQ(TAVOShareGetAcl(Music().get(), E, nullptr), 0);
  EXPECT_EQ(TAVOACLIsSupport(musicPath.c_str(), -1, TAVO_ACL_SUPPORT_FOLDER), 0) << "reading wrote nothing";

  // Level 0 adds no entry for alice, yet the call still stores an ACL. What is stored must
  // therefore be exactly the translation of the mode bits, which makes the comparison below
  // possible.
  ASSERT_EQ(TAVOShareSetAcl(Music().get(), U, "alice", 0), 0);
  EXPECT_EQ(TAVOACLIsSupport(musicPath.c_str(), -1, TAVO_ACL_SUPPORT_FOLDER), 1);
  PTAVOACL stored = nullptr, mode = nullptr;
  ASSERT_EQ(TAVOACLGet(musicPath.c_str(), -1, TAVO_ACL_GET_STORED, &stored), 0);
  ASSERT_EQ(TAVOACLDumpFromMode(musicPath.c_str(), -1, &mode), 0);
  tavo::AclPtr s(stored), m(mode);
  unsigned char *a = nullptr, *b = nullptr;
  size_t ca = 0, cb = 0;
  // Comparing the encoded bytes covers every stored field and the order of the entries in one
  // step.
  ASSERT_EQ(TAVOACLEncode(s.get(), &a, &ca), 0);
  ASSERT_EQ(TAVOACLEncode(m.get(), &b, &cb), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(a), ca), std::string(reinterpret_cast<char *>(b), cb))
      << "the stored ACL is the mode-bit ACL (owner 8191, group 117)";
  // Owner and group only: others have no permission bits in 0750 and get no entry.
  EXPECT_EQ(s->count, 2);
  // The encoder hands out separate buffers that belong to the caller; the smart pointers above
  // cover only the ACL records.
  free(a);
  free(b);
}

// Each bad call must fail with its own code and leave the stored bytes identical. Comparing the
// raw attribute catches even a rewrite that would evaluate to the same levels.
TEST_F(AclLevel, BadInputLeavesTheAclAsItWas) {
  WriteAcl(musicPath, {{U, kAlice, 117}, {E, -1, 117}});
  const std::string before = RawAcl(musicPath);
  struct Bad {
    const char *what;
    int tag;
    const char *name;
    int level;
    int code;
    const char *log;  // the argument-check text, when one is logged
  };
  // Tags 0 and -1 fail the lower bound and tag 11 the upper one, both with a logged check. Tag 3
  // lies within the bounds but names no principal, and no log text is demanded for it. Levels 3, 8
  // and -1 are refused for a valid user, 8 because custom can only be read.
  const Bad cases[] = {
      {"unknown user", U, "nosuch", 2, ERR_NOT_FOUND, nullptr},
      {"unknown group", G, "nosuch", 2, ERR_NOT_FOUND, nullptr},
      {"user without a name", U, nullptr, 2, ERR_INVALID_ARGUMENT, nullptr},
      {"tag 0", 0, nullptr, 2, ERR_INVALID_ARGUMENT, "(0 < type)=[0]"},
      {"tag 11", 11, nullptr, 2, ERR_INVALID_ARGUMENT, "(TAVOSDK_ACL_ID_BUILT_IN >= type)=[0]"},
      {"tag -1", -1, nullptr, 2, ERR_INVALID_ARGUMENT, "(0 < type)=[0]"},
      {"tag 3 names no principal", 3, nullptr, 2, ERR_INVALID_ARGUMENT, nullptr},
      {"level 3", U, "alice", 3, ERR_INVALID_ARGUMENT, nullptr},
      {"level 8 is never written", U, "alice", 8, ERR_INVALID_ARGUMENT, nullptr},
      {"level -1", U, "alice", -1, ERR_INVALID_ARGUMENT, nullptr},
  };
  for (const auto &c : cases) {
    // The log and the error code are reset for each case, so a leftover from the previous one
    // cannot satisfy the checks.
    LogClear();
    VESKCErrSetEx(ERR_NONE, "test", 0);
    EXPECT_EQ(TAVOShareSetAcl(Music().get(), c.tag, c.name, c.level), -1) << c.what;
    EXPECT_EQ(VESKCErrGet(), c.code) << c.what;
    if (c.log) EXPECT_TRUE(LogHas(std::string("Invaild Argument ") + c.log)) << c.what;
    EXPECT_EQ(RawAcl(musicPath), before) << c.what;
    // The reading call takes no level, so the cases with a bad level would be valid there. Only
    // those with a bad principal are repeated, except tag 3.
    if (c.level == 2 && c.tag != 3) {
      VESKCErrSetEx(ERR_NONE, "test", 0);
      EXPECT_EQ(TAVOShareGetAcl(Music().get(), c.tag, c.name), -1) << c.what;
      EXPECT_EQ(VESKCErrGet(), c.code) << c.what;
    }
  }
  EXPECT_EQ(TAVOShareGetAcl(nullptr, U, "alice"), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != pShare)=[0]"));
}

// A stored ACL that cannot be parsed is an error for reading and for setting alike. Were it taken
// as "no ACL", setting one level would wipe out the entries still in it.
TEST_F(AclLevel, DamagedAttributeIsRefusedAndKept) {
  WriteAcl(musicPath, {{U, kAlice, 2047}});
  const std::string good = RawAcl(musicPath);
  std::string unknownVersion = good;
  // The byte at index 4 is the version of the stored form; 2 is not a known one.
  unknownVersion[4] = 2;
  // Besides the version, the value is cut by its last byte, cut to 10 and to 3 bytes, and replaced
  // by unrelated text, so several stages of the parser have to refuse.
  const std::string damaged[] = {unknownVersion, good.substr(0, good.size() - 1), good.substr(0, 10),
                                 good.substr(0, 3), "garbage"};
  for (const auto &value : damaged) {
    WriteRaw(musicPath, value);
    LogClear();
    EXPECT_EQ(TAVOShareGetAcl(Music().get(), U, "alice"), -1);
    EXPECT_EQ(VESKCErrGet(), ERR_BAD_FORMAT);
    EXPECT_TRUE(LogHas("Get [" + musicPath + "] ACL fail[0x4000 "));
    EXPECT_EQ(TAVOShareSetAcl(Music().get(), U, "alice", 1), -1);
    EXPECT_EQ(VESKCErrGet(), ERR_BAD_FORMAT);
    // Neither call may repair or overwrite the damaged value.
    EXPECT_EQ(RawAcl(musicPath), value);
  }
}

TEST_F(AclLevel, VolumeWithoutAclSupport) {
  // The last argument is what makes this a volume without ACL support; the share on it is
  // otherwise ordinary.
  AddVolume("/volume2", 2, 1, true, false);
  AddShareByHand("plain", "/volume2");
  // Reading is refused as well: the level is not worked out from the mode bits on such a volume.
  EXPECT_EQ(TAVOShareGetAcl(Share("plain").get(), E, nullptr), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED);
  EXPECT_EQ(TAVOShareSetAcl(Share("plain").get(), E, nullptr, 2), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED);
  // The refused setting left no ACL behind.
  EXPECT_EQ(TAVOACLIsSupport(Path("/volume2/plain").c_str(), -1, TAVO_ACL_SUPPORT_FOLDER), 0);
}

// Works out a level from a list of groups, the everyone entry, and at most one class chosen by the
// user's uid: authenticated for 1024 and 1026, system for 100, neither for 1025 or an unknown
// user. Entries of the user or the owner are left out. For alice, an authenticated 2047 beside a
// system deny of 8191 gives 2, because the deny is not hers.
TEST_F(AclLevel, LevelThroughGroups) {
  constexpr int A = TAVOSDK_ACL_ID_AUTHENTICATED, S = TAVOSDK_ACL_ID_BUILT_IN;
  struct Case {
    const char *what;
    std::vector<Ace> entries;
    std::vector<std::string> groups;
    const char *user;
    int level;
  };
  // The groups come from the list alone. Alice belongs to staff, yet with only guests in the list
  // the staff entry gives her nothing.
  const Case cases[] = {
      {"group read/write", {{G, 2001, 2047}}, {"staff"}, "alice", 2},
      {"group not in the list", {{G, 2001, 2047}}, {"guests"}, "alice", 0},
      {"two groups: 117 within 2047", {{G, 2001, 117}, {G, 2002, 2047}}, {"staff", "guests"}, nullptr, 2},
      {"deny through a group wins", {{G, 2001, 2047}, {G, 2002, 8191, 0}}, {"staff", "guests"}, nullptr, 4},
      {"everyone counts for anybody", {{E, -1, 117}}, {}, nullptr, 1},
      {"user entries never count", {{U, kAlice, 2047}}, {"staff"}, "alice", 0},
      {"owner entries never count", {{TAVOSDK_ACL_ID_OWNER, -1, 2047}}, {}, "alice", 0},
      {"uid 1024: authenticated counts", {{A, -1, 2047}, {S, -1, 8191, 0}}, {}, "alice", 2},
      {"uid 1025: authenticated does not", {{A, -1, 2047}, {S, -1, 8191, 0}}, {}, "visitor", 0},
      {"uid 1026: authenticated counts", {{A, -1, 117}}, {}, "bob", 1},
      {"uid 100: only system counts", {{A, -1, 2047}, {S, -1, 117}}, {}, "daemon100", 1},
      {"no user: neither", {{A, -1, 2047}, {S, -1, 117}}, {}, nullptr, 0},
      {"unknown user: neither", {{A, -1, 2047}, {S, -1, 117}}, {}, "nosuch", 0},
      {"unknown group is skipped", {{G, 2001, 117}}, {"nosuch", "staff"}, "alice", 1},
  };
  for (const auto &c : cases) {
    WriteAcl(musicPath, c.entries);
    tavo::SzListPtr list(VESKCSzListAlloc(4));
    for (const auto &g : c.groups) {
      // Pushing can move the list, so it needs the address of the raw pointer. Ownership is given
      // up for the call and taken back with whatever address results.
      VESKSZLIST *l = list.release();
      VESKCSzListPush(&l, g.c_str());
      list.reset(l);
    }
    LogClear();
    EXPECT_EQ(TAVOShareGetGroupsAcl(Music().get(), list.get(), c.user), c.level) << c.what;
  }
  // The log is cleared in each round, so this looks at the last case only. The case with the
  // unknown group has to stay at the end of the table.
  EXPECT_TRUE(LogHas("Can't find [nosuch] GID, skip"));
  EXPECT_EQ(TAVOShareGetGroupsAcl(Music().get(), nullptr, "alice"), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (NULL != pListGroup)=[0]"));
}

// The share "surveillance" is refused by its name although it lies on the same volume as "music".
// "plain" is refused for its volume, and the USB share for its location although its volume
// supports ACLs.
TEST_F(AclLevel, AclShareChecksAndMigration) {
  AddShareByHand("surveillance");
  AddShareByHand("winshare", "/volume1", {{"tavo:win_share", "yes"}});
  AddVolume("/volume2", 2, 1, true, false);
  AddShareByHand("plain", "/volume2");
  AddVolume("/volumeUSB1/usbshare", 4, 2, true, true);

  EXPECT_EQ(TAVOShareIsSupportAcl(Music().get()), 1);
  EXPECT_EQ(TAVOShareIsSupportAcl(Share("surveillance").get()), 0);
  EXPECT_EQ(TAVOShareIsSupportAcl(Share("plain").get()), 0);
  EXPECT_EQ(TAVOShareIsSupportAclByName("music"), 1);
  // Share names are matched without regard to case.
  EXPECT_EQ(TAVOShareIsSupportAclByName("MUSIC"), 1);
  EXPECT_EQ(TAVOShareIsSupportAclByName("nosuch"), 0);
  // A null name is an error (-1), while the lookup by path below answers a null path with 0. Both
  // log the failed check.
  EXPECT_EQ(TAVOShareIsSupportAclByName(nullptr), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != szShare)=[0]"));

  // A path below the share is enough; this subfolder is not created here, so the answer comes from
  // the share that contains it.
  EXPECT_EQ(TAVOShareIsSupportAclByPath((musicPath + "/sub/dir").c_str()), 1);
  EXPECT_EQ(TAVOShareIsSupportAclByPath((Volume1() + "/surveillance/x").c_str()), 0);
  EXPECT_EQ(TAVOShareIsSupportAclByPath(Path("/volumeUSB1/usbshare/x").c_str()), 0) << "location type 2";
  EXPECT_EQ(TAVOShareIsSupportAclByPath(Path("/volume2/plain").c_str()), 0);
  EXPECT_EQ(TAVOShareIsSupportAclByPath(nullptr), 0);
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != szPath)=[0]"));

  // Starts at a value that is not a valid answer, so a call that leaves it untouched is noticed.
  int need = -1;
  ASSERT_EQ(TAVOShareNeedMigrate(Music().get(), &need), 0);
  EXPECT_EQ(need, 1);
  // Already marked as a win share, so there is nothing left to migrate. "plain" needs none either,
  // because its volume cannot hold ACLs.
  ASSERT_EQ(TAVOShareNeedMigrate(Share("winshare").get(), &need), 0);
  EXPECT_EQ(need, 0);
  ASSERT_EQ(TAVOShareNeedMigrate(Share("plain").get(), &need), 0);
  EXPECT_EQ(need, 0);
  EXPECT_EQ(TAVOShareNeedMigrate(Music().get(), nullptr), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (NULL != blNeedMigrate)=[0]"));
}

}  // namespace

namespace {
// Several processes setting different users at once: every change survives.
TEST_F(AclLevel, ConcurrentSettersLoseNothing) {
  // All setters work on the same folder. Each change reads the whole ACL and writes it back, so
  // without mutual exclusion two processes would start from the same state and one user's entry
  // would vanish.
  constexpr int kUsers = 8;
  // The accounts are created before the first fork, so every child sees the complete user list.
  for (int i = 0; i < kUsers; i++) AddUser("u" + std::to_string(i), 3000 + i);
  std::vector<pid_t> children;
  for (int i = 0; i < kUsers; i++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string name = "u" + std::to_string(i);
      int failures = 0;
      // Rounds alternate between levels 1 and 2. The last one is 19, an odd number, so every user
      // must end at 2.
      for (int round = 0; round < 20; round++)
        failures += TAVOShareSetAcl(Music().get(), U, name.c_str(), round % 2 ? 2 : 1) != 0;
      // _exit ends the child without running the test framework's teardown, which belongs to the
      // parent. The exit status is all that is reported back.
      _exit(failures ? 1 : 0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Checked once all the children have ended, so each entry must have survived the writes of the
  // other seven.
  for (int i = 0; i < kUsers; i++)
    EXPECT_EQ(TAVOShareGetAcl(Music().get(), U, ("u" + std::to_string(i)).c_str()), 2) << i;
}
}  // namespace

namespace {
// A folder whose ACL cannot be read must not be treated as one without an ACL: setting a level
// there would replace every stored entry with the mode-bit ones.
TEST_F(AclLevel, UnreadableAclIsNotReplacedByTheModeBits) {
  // The check depends on a real permission failure, which root would not get; root is needed to
  // start a child under another uid.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  ASSERT_EQ(chmod(Path("/").c_str(), 0755), 0);  // the unprivileged child reads the volume table
  const std::string dir = Volume1() + "/nobodys";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // The child must own the folder, since it changes the mode itself while the test runs.
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first: once the uid is no longer root, the process may not change its gid.
    // Each step in the child exits with its own number from 10 to 17, which the parent prints on
    // failure.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    // A record with just a name and a path is enough here, so the folder needs no entry in the
    // share configuration.
    tavo::SharePtr share(TAVOShareAlloc(nullptr));
    VESKShareNameSet(share.get(), "nobodys");
    VESKSharePathSet(share.get(), dir.c_str());
    // Stores an entry while the folder is readable; this is what a wrong fallback to the mode bits
    // would destroy.
    if (TAVOShareSetAcl(share.get(), U, "alice", 2) != 0) _exit(11);
    // Writable but not readable: the attribute can be written, not read (EACCES).
    if (chmod(dir.c_str(), 0300) != 0) _exit(12);
    // The setter has to give up when it cannot read the present ACL, even though writing the
    // attribute would succeed.
    if (TAVOShareSetAcl(share.get(), TAVOSDK_ACL_ID_AUTHENTICATED, nullptr, 1) != -1) _exit(13);
    if (TAVOShareGetAcl(share.get(), U, "alice") != -1) _exit(14);
    // Makes the folder readable again so the outcome can be seen: alice still has 2, and the
    // refused level for authenticated users is not there.
    if (chmod(dir.c_str(), 0700) != 0) _exit(15);
    if (TAVOShareGetAcl(share.get(), U, "alice") != 2) _exit(16);
    if (TAVOShareGetAcl(share.get(), TAVOSDK_ACL_ID_AUTHENTICATED, nullptr) != 0) _exit(17);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed at step " << WEXITSTATUS(status);
}
}  // namespace
