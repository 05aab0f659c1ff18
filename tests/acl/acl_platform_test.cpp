// The platform ACL records, their stored form, and the user and group look-ups.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <tavo/root.h>

#include "acl_fixture.h"

namespace {

using acltest::Ace;

using acltest::MakeAcl;

// Returns the encoded bytes as a string, so two ACLs can be compared byte for byte even when they
// contain zeros. The encoder hands over a malloc'd buffer, which is copied and then freed here. A
// failed encoding is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value.
std::string Encode(const TAVOACL *acl) {
  unsigned char *data = nullptr;
  size_t cb = 0;
  EXPECT_EQ(TAVOACLEncode(acl, &data, &cb), 0);
  std::string out(reinterpret_cast<char *>(data), cb);
  free(data);
  return out;
}

TEST(AclRecord, EncodeDecodeRoundTripAndDamage) {
  auto acl = MakeAcl({{1, 1024, 2047}, {4, 100, 117, 0, 0x11}, {8, -1, 1}, {10, -1, 8191, 0}});
  std::string bytes = Encode(acl.get());
  // The stored form is a 12-byte header followed by 12 bytes for each entry, so these four entries
  // take 12 + 48 = 60 bytes.
  ASSERT_EQ(bytes.size(), 12u + 4 * 12);
  PTAVOACL raw = nullptr;
  ASSERT_EQ(TAVOACLDecode(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &raw), 0);
  tavo::AclPtr back(raw);
  EXPECT_EQ(Encode(back.get()), bytes);
  // The second entry was built with 0x11 as its fifth value, and the third with id -1: the inherit
  // flags and the sign of an id must both survive the trip.
  EXPECT_EQ(back->pHead->next->inherit, 0x11);
  EXPECT_EQ(back->pHead->next->next->id, -1);

  // Each copy breaks one byte of a good record. Byte 4 follows the four-character mark and holds
  // the version; bytes 12 and 13 are the first entry's tag and its allow flag, for which 3 and 2
  // are not accepted values.
  std::string version2 = bytes, badTag = bytes, badAllow = bytes;
  version2[4] = 2;
  badTag[12] = 3;
  badAllow[13] = 2;
  // The length must fit exactly: 59 and 61 bytes are refused as well as 60 bytes with a wrong
  // field. The 11, 5 and 0 byte strings end inside the header.
  const std::string damaged[] = {version2, bytes.substr(0, bytes.size() - 1), bytes + "x", bytes.substr(0, 11),
                                 bytes.substr(0, 5), "", "XACL" + bytes.substr(4), badTag, badAllow};
  for (const auto &d : damaged) {
    // Before the first round raw still points to the list that back owns, so it is cleared to let
    // the null check below speak for this decode alone.
    raw = nullptr;
    EXPECT_EQ(TAVOACLDecode(reinterpret_cast<const unsigned char *>(d.data()), d.size(), &raw), -1) << d.size();
    EXPECT_EQ(VESKCErrGet(), ERR_BAD_FORMAT);
    EXPECT_EQ(raw, nullptr);
  }
}

// Five entries go in and the removals take 2, 2 and 0 of them, which leaves the entry for 1026 for
// the append and copy checks.
TEST(AclRecord, AppendRemoveAndRefusals) {
  auto acl = MakeAcl({{1, 1024, 117}, {1, 1026, 117}, {8, -1, 117}, {1, 1024, 2047, 0}, {8, 5, 1}});
  // Removal goes by tag and id and ignores the allow flag: the allow of 2047 and the deny of 2047
  // for user 1024 both go.
  EXPECT_EQ(TAVOACLAceRemove(acl.get(), 1, 1024), 2);
  EXPECT_EQ(TAVOACLAceRemove(acl.get(), 8, 12345), 2) << "everyone entries match whatever their id";
  EXPECT_EQ(TAVOACLAceRemove(acl.get(), 4, 1), 0);
  ASSERT_EQ(acl->count, 1);
  EXPECT_EQ(TAVOACLAceCount(acl.get()), 1);
  EXPECT_EQ(acl->pHead->id, 1026);

  // Refused entries stay with the caller, so the AcePtr still frees this one. The tag is put right
  // before the allow flag is broken, so that each append has a single reason to fail.
  tavo::AcePtr bad(TAVOACLAceAlloc());
  bad->tag = 3;
  EXPECT_EQ(TAVOACLAceAppend(acl.get(), bad.get()), -1);
  bad->tag = 1;
  bad->allow = 2;
  EXPECT_EQ(TAVOACLAceAppend(acl.get(), bad.get()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  // Linking the head in again would make the list point back to itself, and a walk over it would
  // not end.
  EXPECT_EQ(TAVOACLAceAppend(acl.get(), acl->pHead), -1) << "an entry already in the list";
  EXPECT_EQ(acl->count, 1);

  // The copy needs entries of its own because each AclPtr frees its list; a shared head would be
  // freed twice.
  tavo::AclPtr copy(TAVOACLDup(acl.get()));
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->pHead, acl->pHead);
  EXPECT_EQ(Encode(copy.get()), Encode(acl.get()));
}

class AclFolder : public acltest::AclSandbox {};

// The steps build on each other: the folder starts without a stored ACL, gets one, passes it to a
// second folder, and the second folder loses it again before the archive word is tried.
TEST_F(AclFolder, ModeBitsStoredFormAndNamespace) {
  EXPECT_STREQ(TAVOACLXattrName(), geteuid() == 0 ? "trusted.tavo.acl" : "user.tavo.acl");
  // Three different classes make a mix-up visible: 7 (rwx) becomes 8191, 5 (r-x) becomes 117,
  // which is 0x75, and 4 (r--) becomes 0x71, the same without 0x4.
  ASSERT_EQ(chmod(musicPath.c_str(), 0754), 0);
  PTAVOACL raw = nullptr;
  ASSERT_EQ(TAVOACLDumpFromMode(musicPath.c_str(), -1, &raw), 0);
  tavo::AclPtr mode(raw);
  struct stat st;
  // The owning group depends on who runs the test, so the expected group entry takes its id from
  // the folder itself.
  ASSERT_EQ(stat(musicPath.c_str(), &st), 0);
  EXPECT_EQ(Encode(mode.get()),
            Encode(MakeAcl({{2, -1, 8191}, {4, static_cast<int>(st.st_gid), 117}, {8, -1, 0x71}}).get()));

  // Without the stored flag a folder without an ACL answers with its mode bits.
  raw = nullptr;
  // With the stored flag a missing ACL is an error of its own, ERR_NOT_FOUND; with flags 0 the
  // same folder succeeds and answers as TAVOACLDumpFromMode does.
  EXPECT_EQ(TAVOACLGet(musicPath.c_str(), -1, TAVO_ACL_GET_STORED, &raw), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_FOUND);
  ASSERT_EQ(TAVOACLGet(musicPath.c_str(), -1, 0, &raw), 0);
  tavo::AclPtr fallback(raw);
  EXPECT_EQ(Encode(fallback.get()), Encode(mode.get()));

  auto acl = MakeAcl({{1, 1024, 2047}});
  ASSERT_EQ(TAVOACLSet(musicPath.c_str(), -1, acl.get()), 0);
  EXPECT_EQ(RawAcl(musicPath), Encode(acl.get()));
  EXPECT_EQ(TAVOACLIsSupport(musicPath.c_str(), -1, TAVO_ACL_SUPPORT_FOLDER), 1);
  EXPECT_EQ(TAVOACLIsSupport(musicPath.c_str(), -1, TAVO_ACL_SUPPORT_VOLUME), 1);

  // Copy to another folder, then remove: the folder falls back to its mode bits.
  std::string other = Volume1() + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  ASSERT_EQ(TAVOACLCopy(musicPath.c_str(), other.c_str()), 0);
  EXPECT_EQ(RawAcl(other), Encode(acl.get()));
  ASSERT_EQ(TAVOACLRemove(other.c_str(), -1), 0);
  // Folder support tells whether the folder has a stored ACL, so it drops to 0 after the removal.
  EXPECT_EQ(TAVOACLIsSupport(other.c_str(), -1, TAVO_ACL_SUPPORT_FOLDER), 0);

  // Starting from 99 shows that the 0 below was written by the call: a folder whose archive word
  // was never set reads as 0 and is not an error.
  unsigned int archive = 99;
  ASSERT_EQ(TAVOACLArchiveGet(musicPath.c_str(), -1, &archive), 0);
  EXPECT_EQ(archive, 0u);
  ASSERT_EQ(TAVOACLArchiveSet(musicPath.c_str(), -1, 0x12), 0);
  // The other folder has no stored ACL at this point, so the archive word is kept and copied
  // independently of the ACL.
  ASSERT_EQ(TAVOACLArchiveCopy(musicPath.c_str(), other.c_str()), 0);
  ASSERT_EQ(TAVOACLArchiveGet(other.c_str(), -1, &archive), 0);
  EXPECT_EQ(archive, 0x12u);

  raw = nullptr;
  EXPECT_EQ(TAVOACLGet((Volume1() + "/nosuch").c_str(), -1, 0, &raw), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_FILE_NOT_FOUND);
}

TEST_F(AclFolder, UsersAndGroupsFromTheSandboxFiles) {
  PTAVOUSER raw = nullptr;
  ASSERT_EQ(TAVOUserGet("alice", &raw), 0);
  tavo::UserPtr alice(raw);
  EXPECT_EQ(alice->uid, 1024u);
  // The first record now belongs to alice, so the pointer is cleared before it is used for the
  // next look-up.
  raw = nullptr;
  ASSERT_EQ(TAVOUserGetByUID(1026, &raw), 0);
  tavo::UserPtr bob(raw);
  EXPECT_STREQ(bob->szName, "bob");
  EXPECT_EQ(TAVOUserGet("nosuch", &raw), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_FOUND);
  EXPECT_EQ(TAVOUserGetByUID(4242, &raw), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_FOUND);

  gid_t gid = 0;
  ASSERT_EQ(TAVOGroupGetGID("staff", &gid), 0);
  EXPECT_EQ(gid, 2001u);
  EXPECT_EQ(TAVOGroupGetGID("nosuch", &gid), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_FOUND);
  char name[16];
  ASSERT_EQ(TAVOGroupGIDToName(2002, name, sizeof name), 0);
  EXPECT_STREQ(name, "guests");
  // "guests" needs 7 bytes with its terminator. A buffer of 4 is refused with an error instead of
  // being given a shortened name.
  EXPECT_EQ(TAVOGroupGIDToName(2002, name, 4), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_BUFFER_TOO_SMALL);
  PTAVOGROUP grp = nullptr;
  ASSERT_EQ(TAVOGroupGetByGID(2001, &grp), 0);
  tavo::GroupPtr staff(grp);
  ASSERT_EQ(VESKCSzListCount(staff->pMembers), 1u);
  EXPECT_STREQ(VESKCSzListGet(staff->pMembers, 0), "alice");

  EXPECT_EQ(TAVOGroupIsMember("staff", "alice"), 1);
  EXPECT_EQ(TAVOGroupIsMember("staff", "bob"), 0);
  // An unknown group is an error, -1, and must not be read as "not a member", which is 0.
  EXPECT_EQ(TAVOGroupIsMember("nosuch", "bob"), -1);
  PVESKSZLIST groups = nullptr;
  ASSERT_EQ(TAVOUserGroupsGet("alice", &groups), 0);
  tavo::SzListPtr hold(groups);
  // The list is searched for the one name that matters, so neither its order nor other groups of
  // alice can fail the test.
  bool inStaff = false;
  for (size_t i = 0; i < VESKCSzListCount(groups); i++) inStaff |= strcmp(VESKCSzListGet(groups, i), "staff") == 0;
  EXPECT_TRUE(inStaff);
}

// Names are trimmed, and unknown names, repeats and empty items are dropped while the order is
// kept. In the second row the blanks around alice and @staff go and both "nosuch" items vanish,
// leaving "alice,@staff".
TEST_F(AclFolder, ValidUserGroupList) {
  const std::pair<const char *, const char *> cases[] = {
      {"alice,bob", "alice,bob"},
      {" alice , @staff ,nosuch,@nosuch", "alice,@staff"},
      {"alice,alice,@staff,@staff", "alice,@staff"},
      {"", ""},
      {",,@,", ""},
  };
  // The result is a new string that the caller frees. A list with nothing valid in it gives an
  // empty string; null comes back for a null list.
  for (const auto &[in, out] : cases) {
    char *cleaned = VESKShareGetValidUGList(in);
    ASSERT_NE(cleaned, nullptr) << in;
    EXPECT_STREQ(cleaned, out) << in;
    free(cleaned);
  }
  EXPECT_EQ(VESKShareGetValidUGList(nullptr), nullptr);
}

}  // namespace

namespace {
// With the real root the look-ups go through NSS, whatever the sandbox files say.
TEST(UserNss, RealRootUsesTheSystemDatabase) {
  // The root is not put back at the end, so a test that runs later in the same process must set
  // its own.
  ASSERT_EQ(TAVORootSet("/"), 0);
  PTAVOUSER raw = nullptr;
  ASSERT_EQ(TAVOUserGet("root", &raw), 0);
  tavo::UserPtr root(raw);
  EXPECT_EQ(root->uid, 0u);
  // Root's group id is 0, so the variable starts at 1 to show that the look-up wrote it.
  gid_t gid = 1;
  ASSERT_EQ(TAVOGroupGetGID("root", &gid), 0);
  EXPECT_EQ(gid, 0u);
  EXPECT_EQ(TAVOUserGet("no-such-user-here", &raw), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_FOUND);
}
}  // namespace

namespace {
// An unprivileged process keeps ACLs in the user namespace; root neither sees nor trusts them.
TEST_F(AclFolder, UnprivilegedProcessUsesTheUserNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  std::string dir = Volume1() + "/nobodys";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // The folder has mode 0755, so the child can write its attributes only as the owner.
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  // Opened while still root: the child works through this descriptor and passes no path, so it
  // need not be able to reach the folder by name after giving up its rights.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit with a separate code for each step, so it never runs the
  // fixture's clean-up or reports test results a second time.
  if (pid == 0) {
    // The group has to change first, because after setuid the process no longer has the right to
    // change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    // The namespace must follow the user the process has now, not the one it had before the fork.
    if (strcmp(TAVOACLXattrName(), "user.tavo.acl") != 0) _exit(11);
    auto acl = MakeAcl({{1, 1024, 117}});
    if (TAVOACLSet(nullptr, fd, acl.get()) != 0) _exit(12);
    PTAVOACL back = nullptr;
    if (TAVOACLGet(nullptr, fd, TAVO_ACL_GET_STORED, &back) != 0) _exit(13);
    bool same = back->count == 1 && back->pHead->permission == 117;
    TAVOACLFree(back);
    _exit(same ? 0 : 14);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(fd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(TAVOACLIsSupport(dir.c_str(), -1, TAVO_ACL_SUPPORT_FOLDER), 0) << "root reads only its own namespace";
}
}  // namespace
