// `tavoshare user add/del`: the sandbox's passwd and group files and its Samba password database.
#include <tavo/errors.h>
#include <tavo/root.h>
#include <tavo/sandbox.h>
#include <tavo/user.h>

#include "samba_fixture.h"

namespace {

// Takes the skips, the sandbox and AddSambaUser from the fixture but never starts smbd; the tests
// read the files and the password database directly.
class SandboxUsers : public sambatest::SambaSandbox {
 protected:
  // The users in the root's Samba password database, as pdbedit lists them.
  std::string SambaUsers() {
    std::string out;
    // The variables stand before pdbedit, so they hold for that one command. It needs them to find
    // the sandbox's users, who are not in the system's passwd file.
    tavotest::Sh(std::string("LD_PRELOAD=") + TAVO_NSS_WRAPPER_LIB + " NSS_WRAPPER_PASSWD='" + Path("/etc/passwd") +
                     "' NSS_WRAPPER_GROUP='" + Path("/etc/group") + "' pdbedit -s '" + smbConf + "' -L",
                 &out);
    return out;
  }
};

TEST_F(SandboxUsers, AddAndDeleteKeepFilesAndSambaInStep) {
  AddSambaUser("bob", {"staff", "users"});
  AddSambaUser("carol", {"staff"});
  PTAVOUSER raw = nullptr;
  ASSERT_EQ(TAVOUserGet("bob", &raw), 0);
  tavo::UserPtr bob(raw);
  EXPECT_EQ(bob->uid, 1026u);
  EXPECT_EQ(bob->gid, 100u);
  gid_t staff = 0;
  ASSERT_EQ(TAVOGroupGetGID("staff", &staff), 0);
  EXPECT_EQ(staff, 65536u) << "a missing group is made";
  EXPECT_EQ(TAVOGroupIsMember("staff", "carol"), 1);
  // The whole line is compared: one entry for the group, with both members in the order they were
  // added, though each call named the group anew.
  EXPECT_NE(tavotest::ReadText(Path("/etc/group")).find("staff:x:65536:bob,carol\n"), std::string::npos);
  EXPECT_NE(SambaUsers().find("bob:1026:"), std::string::npos) << SambaUsers();

  std::string err;
  // A command that was understood but failed exits with 1, while the missing password option below
  // is a usage error and exits with 2.
  EXPECT_EQ(RunCli({"user", "add", "bob", "--password-stdin"}, nullptr, &err, "again\n"), 1);
  EXPECT_NE(err.find("ERR_FILE_EXISTS"), std::string::npos) << err;
  EXPECT_EQ(RunCli({"user", "add", "dave"}, nullptr, &err), 2) << "a password is required, from stdin only";

  ASSERT_EQ(RunCli({"user", "delete", "bob"}, nullptr, &err), 0) << err;
  EXPECT_EQ(TAVOUserGet("bob", &raw), -1);
  // Deleting bob takes only his name out of the member list; the group keeps its gid and carol.
  EXPECT_EQ(TAVOGroupIsMember("staff", "carol"), 1);
  EXPECT_NE(tavotest::ReadText(Path("/etc/group")).find("staff:x:65536:carol\n"), std::string::npos);
  EXPECT_EQ(SambaUsers().find("bob:"), std::string::npos) << SambaUsers();
  EXPECT_NE(SambaUsers().find("carol:"), std::string::npos);
  EXPECT_EQ(RunCli({"user", "delete", "bob"}, nullptr, &err), 1);
  EXPECT_NE(err.find("ERR_NOT_FOUND"), std::string::npos) << err;
  EXPECT_EQ(RunCli({"user", "del", "admin"}, nullptr, &err), 0) << "a user without a Samba password: " << err;
}

// Names become fields of passwd and group lines and arguments of smbpasswd.
TEST_F(SandboxUsers, NamesThatCouldForgeEntriesAreRefused) {
  std::string before = tavotest::ReadText(Path("/etc/passwd"));
  // In order: a colon that would split a field, a newline that would add a second line with uid 0,
  // a leading dash that reads as an option, a capital letter, an empty name, a space, and a name
  // of 35 characters.
  const char *bad[] = {"ev:il", "x\nroot2:x:0:0::/:/bin/sh", "-a", "Bob", "", "a b", "toolongname_toolongname_toolongname"};
  for (const char *name : bad) {
    EXPECT_EQ(TAVOSandboxUserAdd(name, nullptr, "pw"), -1) << name;
    EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT) << name;
    // The same string is now a group name beside a valid user name, so a refusal can only come
    // from the group.
    const char *groups[] = {name, nullptr};
    EXPECT_EQ(TAVOSandboxUserAdd("fine", groups, "pw"), -1) << name;
  }
  EXPECT_EQ(TAVOSandboxUserAdd("fine", nullptr, "two\nlines"), -1);
  // None of the refused calls may have changed the file, not even those where the user name itself
  // was valid.
  EXPECT_EQ(tavotest::ReadText(Path("/etc/passwd")), before);
}

TEST_F(SandboxUsers, RealRootUsersAreTheSystems) {
  ASSERT_EQ(TAVORootSet("/"), 0);
  EXPECT_EQ(TAVOSandboxUserAdd("bob", nullptr, "pw"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED);
  EXPECT_EQ(TAVOSandboxUserDel("root"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED);
  // The root goes back to the sandbox before the fixture's teardown runs.
  ASSERT_EQ(TAVORootSet(root.c_str()), 0);
}

}  // namespace
