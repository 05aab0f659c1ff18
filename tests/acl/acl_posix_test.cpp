// The POSIX ACLs a stored ACL maps to, what the kernel then lets users do, and the check that
// finds a POSIX ACL changed behind the library's back.
#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tavoshare/acl.h>

#include "acl_fixture.h"

namespace {

using acltest::Ace;

// These are the tag numbers that stand in the stored entries; kDeny below is the value of an
// entry's allow flag.
constexpr int kUser = 1, kOwner = 2, kGroup = 4, kEveryone = 8, kAuth = 9, kSystem = 10;
constexpr int kDeny = 0;
// Entries with these flags skip the folder itself: in the table below such an allow for 1024
// appears in the default ACL and not in the access ACL.
constexpr int kOnlyChildren = TAVO_ACL_INHERIT_ONLY | TAVO_ACL_INHERIT_DEFAULT;
// Entries with these flags count for the folder, but as an allow they stay out of the default ACL.
constexpr int kNoPropagate = TAVO_ACL_INHERIT_NO_PROPAGATE | TAVO_ACL_INHERIT_DEFAULT;

// "u::rwx,u:1026:---,g::r-x,m::rwx,o::---" ("" when the folder has no ACL of that type).
std::string PosixText(const std::string &path, acl_type_t type) {
  // A folder without a default ACL gives an ACL with no entries, not a failure, so "" means none
  // and "error" means the read or the conversion failed.
  acl_t acl = acl_get_file(path.c_str(), type);
  if (!acl) return "error";
  std::string text;
  if (acl_entries(acl) > 0) {
    // Numeric ids keep the text the same on any host, whatever users and groups it knows. The text
    // is allocated by libacl and must go back through acl_free.
    char *t = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    text = t ? t : "error";
    acl_free(t);
  }
  acl_free(acl);
  return text;
}

class PosixAcl : public acltest::AclSandbox {
 protected:
  void SetUp() override {
    AclSandbox::SetUp();
    // An ASSERT that fails in the base SetUp returns from that function alone, so this one has to
    // stop by itself.
    if (HasFatalFailure()) return;
    // A share folder as the library makes one without ACL status: root's and open to all.
    ASSERT_EQ(chown(musicPath.c_str(), 0, 0), geteuid() == 0 ? 0 : -1);
    ASSERT_EQ(chmod(musicPath.c_str(), 0777), 0);
    AddUser("dave", 1027, {"staff"});  // alice shares her uid with the sandbox's admin
  }
  std::string Access() const { return PosixText(musicPath, ACL_TYPE_ACCESS); }
  std::string Default() const { return PosixText(musicPath, ACL_TYPE_DEFAULT); }
};

// alice 1024, bob 1026, visitor 1025, dave 1027 (staff 2001); the folder's owning group is gid 0 as root,
// the test user's as anyone else, which no entry names.
TEST_F(PosixAcl, StoredEntriesMapToTheReadingThatGrantsLess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the table assumes a folder owned by root:root";
  // The two texts are what PosixText must give for the folder's access ACL and for its default
  // ACL; an empty second text means that no default ACL may exist.
  struct Case {
    const char *what;
    std::vector<Ace> entries;
    const char *access;
    const char *inherited;
  };
  // In the third row alice has 117 (r-x) of her own, but everyone's 2047 adds the write bit, so
  // she is named with rwx. In the fourth, the deny for group 2001 empties dave's entry although
  // his own allows 2047. In the row on partial bits, 0x2 and 0x4 do not make up a whole write
  // permission, so everyone gets r-x, while denying just 0x400 takes write from bob's 2047. The
  // first row's default ACL also names group 0, because its plain group entry goes to whichever
  // group owns the new child.
  const Case cases[] = {
      {"plain classes need no mask", {{kOwner, -1, 8191}, {kGroup, 0, 117}, {kEveryone, -1, 117}},
       "u::rwx,g::r-x,o::r-x", "u::rwx,g::r-x,g:0:r-x,m::r-x,o::r-x"},
      {"a user's no-access entry is a named entry without permissions",
       {{kOwner, -1, 8191}, {kGroup, 0, 2047}, {kEveryone, -1, 2047}, {kUser, 1026, 8191, kDeny}},
       "u::rwx,u:1026:---,g::rwx,m::rwx,o::rwx", "u::rwx,u:1026:---,g::rwx,g:0:rwx,m::rwx,o::rwx"},
      {"a user gets his groups and everyone on top of his own entry",
       {{kUser, 1026, 117}, {kEveryone, -1, 2047}, {kUser, 1024, 117}, {kGroup, 2001, 2047}},
       "u::rwx,u:1024:rwx,u:1026:rwx,g::rwx,g:2001:rwx,m::rwx,o::rwx",
       "u::rwx,u:1024:rwx,u:1026:rwx,g::rwx,g:2001:rwx,m::rwx,o::rwx"},
      {"a deny of one of the user's groups wins over his own allow",
       {{kUser, 1027, 2047}, {kGroup, 2001, 8191, kDeny}}, "u::rwx,u:1027:---,g::---,g:2001:---,m::---,o::---",
       "u::rwx,u:1027:---,g::---,g:2001:---,m::---,o::---"},
      {"a group's no-access takes the allow of every other group",
       {{kGroup, 2001, 8191, kDeny}, {kGroup, 2002, 2047}, {kEveryone, -1, 117}},
       "u::rwx,g::---,g:2001:---,g:2002:---,m::---,o::r-x", "u::rwx,g::---,g:2001:---,g:2002:---,m::---,o::r-x"},
      {"authenticated users and system: their denies apply to all, their allows to none",
       {{kEveryone, -1, 2047}, {kAuth, -1, 0x2, kDeny}, {kSystem, -1, 2047}, {kUser, 1024, 117}},
       "u::rwx,u:1024:r-x,g::r-x,m::r-x,o::r-x", "u::rwx,u:1024:r-x,g::r-x,m::r-x,o::r-x"},
      {"an allow gives a bit only whole, a deny takes it for any part",
       {{kEveryone, -1, 0x1 | 0x2 | 0x4}, {kUser, 1026, 2047}, {kUser, 1026, 0x400, kDeny}},
       "u::rwx,u:1026:r-x,g::r-x,m::r-x,o::r-x", "u::rwx,u:1026:r-x,g::r-x,m::r-x,o::r-x"},
      {"inherit-only entries go to the default ACL only, uninherited ones to the access ACL only",
       {{kUser, 1026, 117}, {kUser, 1024, 2047, 1, kOnlyChildren}, {kEveryone, -1, 117, 1, 0}},
       "u::rwx,u:1026:r-x,g::r-x,m::r-x,o::r-x", "u::rwx,u:1024:rwx,u:1026:r-x,g::---,m::rwx,o::---"},
      {"an allow stopping short of every depth is not inherited, such a deny is",
       {{kEveryone, -1, 117}, {kUser, 1026, 2047, 1, kNoPropagate}, {kUser, 1024, 8191, kDeny, TAVO_ACL_INHERIT_FILE}},
       "u::rwx,u:1024:---,u:1026:rwx,g::r-x,m::rwx,o::r-x", "u::rwx,u:1024:---,g::r-x,m::r-x,o::r-x"},
      {"nothing inheritable: no default ACL", {{kUser, 1026, 117, 1, 0}}, "u::rwx,u:1026:r-x,g::---,m::r-x,o::---", ""},
  };
  // The rows rewrite one folder without clearing it, so anything an earlier ACL left behind would
  // show up; the last row must even make the previous default ACL disappear.
  for (const auto &c : cases) {
    WriteAcl(musicPath, c.entries);
    EXPECT_EQ(Access(), c.access) << c.what;
    EXPECT_EQ(Default(), c.inherited) << c.what;
    EXPECT_EQ(TAVOACLPosixCheck(musicPath.c_str(), -1), 1) << c.what;
  }
}

// The issue's own case: a mode-0777 share, one user set to no access through the share level.
TEST_F(PosixAcl, NoAccessLevelOnAnOpenShareNamesTheUser) {
  // The share stays open to everyone else, so bob needs an entry by name: the kernel takes a
  // matching user entry before it looks at the class for others.
  ASSERT_EQ(TAVOShareSetAcl(Music().get(), kUser, "bob", TAVO_SHARE_ACL_NA), 0);
  EXPECT_NE(Access().find("u:1026:---"), std::string::npos) << Access();
  EXPECT_NE(Access().find("o::rwx"), std::string::npos) << Access();
  // NONE takes bob's entry away, whereas NA writes one that refuses him, so his uid must no longer
  // appear at all.
  ASSERT_EQ(TAVOShareSetAcl(Music().get(), kUser, "bob", TAVO_SHARE_ACL_NONE), 0);
  EXPECT_EQ(Access().find("1026"), std::string::npos) << Access();
}

TEST_F(PosixAcl, CheckFindsChangesBehindTheLibrarysBack) {
  EXPECT_EQ(TAVOACLPosixCheck(musicPath.c_str(), -1), 1) << "no stored ACL, plain mode bits";
  ASSERT_EQ(tavotest::Sh("setfacl -m u:1026:rwx '" + musicPath + "'"), 0);
  EXPECT_EQ(TAVOACLPosixCheck(musicPath.c_str(), -1), 0) << "named entry without a stored ACL";

  WriteAcl(musicPath, {{kEveryone, -1, 117}, {kUser, 1026, 8191, kDeny}});
  EXPECT_EQ(TAVOACLPosixCheck(musicPath.c_str(), -1), 1);
  // These touch different parts: a named entry, the class for others, the whole default ACL, the
  // mask and a new default entry. With a mask present, chmod g+w changes the mask and not the
  // owning group's entry, here from r-x to rwx.
  const char *changes[] = {"setfacl -m u:1026:r-x", "setfacl -m o::rwx", "setfacl -k", "chmod g+w",
                           "setfacl -d -m u:1024:rwx"};
  for (const char *change : changes) {
    // Writing the ACL again undoes the previous change; otherwise a round could pass because of a
    // difference left by an earlier one.
    WriteAcl(musicPath, {{kEveryone, -1, 117}, {kUser, 1026, 8191, kDeny}});
    ASSERT_EQ(tavotest::Sh(std::string(change) + " '" + musicPath + "'"), 0) << change;
    EXPECT_EQ(TAVOACLPosixCheck(musicPath.c_str(), -1), 0) << change;
  }
  // Reading never takes the kernel's word: the stored ACL still says no access.
  EXPECT_EQ(TAVOShareGetAcl(Music().get(), kUser, "bob"), TAVO_SHARE_ACL_NA);

  // Removal drops the named entry, the mask and the default ACL but does not bring back the mode
  // from before the ACL: the folder began as 0777 and ends with r-x for group and others.
  ASSERT_EQ(TAVOACLRemove(musicPath.c_str(), -1), 0);
  EXPECT_EQ(Access(), "u::rwx,g::r-x,o::r-x") << "back to the mode bits, the group class unmasked";
  EXPECT_EQ(Default(), "");
  EXPECT_EQ(TAVOACLPosixCheck(musicPath.c_str(), -1), 1);
}

TEST_F(PosixAcl, CopyMapsForTheTargetAndLinksAreRefused) {
  WriteAcl(musicPath, {{kGroup, 2002, 2047}});
  std::string other = Volume1() + "/other";
  // The target starts as 0700 and the source as 0777, yet both must end with the same access text,
  // so the target's old group and other bits play no part in the result.
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  ASSERT_EQ(TAVOACLCopy(musicPath.c_str(), other.c_str()), 0);
  EXPECT_EQ(PosixText(other, ACL_TYPE_ACCESS), Access());
  EXPECT_EQ(TAVOACLPosixCheck(other.c_str(), -1), 1);

  // The link leads to a folder that does have an ACL, so a call that followed it would find
  // something to replace or remove, and the last check would see the difference.
  std::string link = Volume1() + "/link";
  ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
  auto acl = acltest::MakeAcl({{kEveryone, -1, 2047}});
  EXPECT_EQ(TAVOACLSet(link.c_str(), -1, acl.get()), -1);
  EXPECT_EQ(TAVOACLRemove(link.c_str(), -1), -1);
  EXPECT_EQ(PosixText(other, ACL_TYPE_ACCESS), Access()) << "the link's target is untouched";
}

// What a local shell running as each user may do once the levels are set.
class PosixAclEnforced : public PosixAcl {
 protected:
  void SetUp() override {
    // The skip comes before the base SetUp, so no sandbox is built for a test that cannot run.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a shell as the sandbox's users";
    PosixAcl::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(chmod(root.c_str(), 0755), 0) << "users must reach the volume to be refused by the share";
  }
  // Runs a shell command as a sandbox user (uid, primary gid 100, extra groups); exit status.
  int As(int uid, const std::string &groups, const std::string &command) {
    // setpriv wants to be told what to do with the extra groups when it changes the gid. Clearing
    // them also keeps root's own groups from helping the user in.
    std::string g = groups.empty() ? "--clear-groups" : "--groups=" + groups;
    // The command is put between single quotes, so callers must quote paths with double quotes and
    // cannot use single quotes inside it. The leading cd gives the shell a working folder that the
    // user can enter.
    return tavotest::Sh("cd / && setpriv --reuid=" + std::to_string(uid) + " --regid=100 " + g + " sh -c '" + command +
                        "' 2>/dev/null");
  }
};

TEST_F(PosixAclEnforced, LevelsHoldForLocalUsers) {
  auto music = Music();
  ASSERT_EQ(TAVOShareSetAcl(music.get(), kUser, "alice", TAVO_SHARE_ACL_RW), 0);
  ASSERT_EQ(TAVOShareSetAcl(music.get(), kUser, "bob", TAVO_SHARE_ACL_NA), 0);
  ASSERT_EQ(TAVOShareSetAcl(music.get(), kUser, "visitor", TAVO_SHARE_ACL_RO), 0);
  // A user gets the rights of everyone on top of his own, so while the open folder's entry for
  // everyone stood, the visitor's read-only level would still let him write. This and the next
  // call leave just the users' levels to decide.
  ASSERT_EQ(TAVOShareSetAcl(music.get(), kEveryone, nullptr, TAVO_SHARE_ACL_NONE), 0);
  ASSERT_EQ(TAVOShareSetAcl(music.get(), kGroup, "root", TAVO_SHARE_ACL_NONE), 0);
  std::string dir = "\"" + musicPath + "\"";
  // Alice goes first because the checks below need her song and album, made by somebody other than
  // the user who tries them.
  EXPECT_EQ(As(1024, "2001", "echo hi > " + dir + "/song && mkdir " + dir + "/album"), 0) << Access();
  EXPECT_NE(As(1026, "", "ls " + dir), 0) << "bob is kept out";
  EXPECT_NE(As(1026, "", "cat " + dir + "/song"), 0);
  EXPECT_EQ(As(1025, "", "ls " + dir + " && cat " + dir + "/song"), 0) << "read-only reads what others wrote";
  EXPECT_NE(As(1025, "", "echo x > " + dir + "/new"), 0);
  EXPECT_NE(As(1025, "", "echo x >> " + dir + "/song"), 0);
  // Deleting a file needs write permission on the folder that holds it, not on the file.
  EXPECT_NE(As(1025, "", "rm -f " + dir + "/song"), 0);
  EXPECT_NE(As(1025, "", "mkdir " + dir + "/album/sub"), 0) << "the default ACL reaches new folders";

  // A group level applies to its members, and a member's own no-access wins over it.
  ASSERT_EQ(TAVOShareSetAcl(music.get(), kGroup, "staff", TAVO_SHARE_ACL_RO), 0);
  // Carol has no entry by name yet, so her first two results come from the level of her group. The
  // kernel looks at the groups of the process and not at the sandbox's group file, which is why
  // 2001 is passed to As as well.
  AddUser("carol", 1030, {"staff"});
  EXPECT_EQ(As(1030, "2001", "ls " + dir), 0);
  EXPECT_NE(As(1030, "2001", "touch " + dir + "/x"), 0);
  // Her own entry is matched before any group entry, so the read permission of staff no longer
  // reaches her.
  ASSERT_EQ(TAVOShareSetAcl(music.get(), kUser, "carol", TAVO_SHARE_ACL_NA), 0);
  EXPECT_NE(As(1030, "2001", "ls " + dir), 0);
}

}  // namespace
