// The acl and validate commands, end to end through the tavoshare program.
#include "acl_fixture.h"

namespace {

// Gives the command tests a suite name of their own; the accounts and the share "music" come from
// AclSandbox.
class AclCli : public acltest::AclSandbox {};

TEST_F(AclCli, SetThenGetEveryLevel) {
  // The levels are set one after another on the same user, so each round also proves that the new
  // level replaces the previous one. Ending with "none" leaves alice without a level of her own
  // for the group checks below.
  for (const char *level : {"rw", "ro", "na", "none"}) {
    std::string out, err;
    ASSERT_EQ(RunCli({"acl", "set", "music", "--user", "alice", "--level", level}, &out, &err), 0) << err;
    ASSERT_EQ(RunCli({"acl", "get", "music", "--user", "alice"}, &out, &err), 0) << err;
    EXPECT_EQ(out, std::string(level) + "\n");
  }
  std::string out, err;
  ASSERT_EQ(RunCli({"acl", "set", "music", "--group", "staff", "--level", "ro"}, &out, &err), 0) << err;
  // The JSON form gives the level twice, as the word and as its number; read-only is 1.
  ASSERT_EQ(RunCli({"--json", "acl", "get", "music", "--group", "staff"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("\"level\" : \"ro\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"value\" : 1"), std::string::npos) << out;
  // The read-only level for staff from above is still stored, so the query below meets an allow
  // and a deny together.
  ASSERT_EQ(RunCli({"acl", "set", "music", "--everyone", "--level", "na"}, &out, &err), 0) << err;
  ASSERT_EQ(RunCli({"acl", "groups", "music", "--user", "alice", "--group", "staff"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "na\n") << "the deny for everyone wins over the group's read-only";
  // Replaces the whole ACL by a single owner entry. Mask 0x3 matches none of the named levels, so
  // the command has to answer "custom".
  WriteAcl(musicPath, {{TAVOSDK_ACL_ID_OWNER, -1, 0x3}});
  ASSERT_EQ(RunCli({"acl", "get", "music", "--owner"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "custom\n");
}

TEST_F(AclCli, EveryPrincipalFormAndSeveralGroups) {
  // The first string of each form is the option and serves as the label in failure messages; only
  // --user and --group take a value.
  const std::vector<std::string> forms[] = {{"--user", "alice"}, {"--group", "staff"}, {"--everyone"},
                                            {"--owner"},         {"--authenticated"},  {"--system"}};
  for (const auto &who : forms) {
    // Both command lines are built from the same principal, so what was set is asked for in the
    // same form. The entries pile up on "music", and each answer must still be that principal's
    // own.
    std::vector<std::string> set = {"acl", "set", "music"}, get = {"acl", "get", "music"};
    set.insert(set.end(), who.begin(), who.end());
    get.insert(get.end(), who.begin(), who.end());
    set.insert(set.end(), {"--level", "ro"});
    std::string out, err;
    ASSERT_EQ(RunCli(set, &out, &err), 0) << who[0] << ": " << err;
    ASSERT_EQ(RunCli(get, &out, &err), 0) << who[0] << ": " << err;
    EXPECT_EQ(out, "ro\n") << who[0];
  }
  // Each --group adds one group; 117 lies within 2047.
  WriteAcl(musicPath, {{TAVOSDK_ACL_ID_GROUP, 2001, 117}, {TAVOSDK_ACL_ID_GROUP, 2002, 2047}});
  std::string out, err;
  ASSERT_EQ(RunCli({"acl", "groups", "music", "--group", "staff"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "ro\n");
  // The masks of the two groups are combined: 117 lies within 2047, the union is 2047, and the
  // answer rises from "ro" to "rw".
  ASSERT_EQ(RunCli({"acl", "groups", "music", "--group", "staff", "--group", "guests"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "rw\n");
}

// Status 1 means the command ran and failed, with the error code and its name on stderr. Status 2
// means the arguments were refused.
TEST_F(AclCli, Failures) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *text;  /* in the message on stderr */
  };
  const Case cases[] = {
      {{"acl", "get", "music", "--user", "nosuch"}, 1, "[0x2000 ERR_NOT_FOUND]"},
      {{"acl", "set", "music", "--group", "nosuch", "--level", "rw"}, 1, "[0x2000 ERR_NOT_FOUND]"},
      {{"acl", "get", "nosuch", "--everyone"}, 1, "[0x1400 ERR_SHARE_NOT_FOUND]"},
      // Usage errors: no principal, two, a level set does not take.
      {{"acl", "get", "music"}, 2, "give exactly one of"},
      {{"acl", "get", "music", "--everyone", "--owner"}, 2, "give exactly one of"},
      {{"acl", "set", "music", "--everyone", "--level", "custom"}, 2, "--level"},
  };
  // The checks are non-fatal, so one wrong case does not hide those after it.
  for (const auto &c : cases) {
    std::string out, err;
    EXPECT_EQ(RunCli(c.args, &out, &err), c.status) << c.args[1];
    EXPECT_NE(err.find(c.text), std::string::npos) << err;
  }
  // Five bytes that do not parse as a stored ACL. This comes after the table because it leaves
  // "music" unreadable for further ACL commands.
  WriteRaw(musicPath, "TACL\x07");
  std::string out, err;
  EXPECT_EQ(RunCli({"acl", "get", "music", "--everyone"}, &out, &err), 1);
  EXPECT_NE(err.find("[0x4000 ERR_BAD_FORMAT]"), std::string::npos) << err;
}

// Checks records as they are stored. "winonly" is written by hand with the win_share setting and
// must be rejected as an invalid argument, while "nosuch" shows that a missing share gets a
// different code.
TEST_F(AclCli, ValidateStoredRecords) {
  AddShareByHand("winonly", "/volume1", {{"tavo:win_share", "yes"}});
  std::string out, err;
  ASSERT_EQ(RunCli({"validate", "music"}, &out, &err), 0) << err;
  // The verdict on a valid record goes to stdout; the rejections below are looked for on stderr.
  EXPECT_EQ(out, "music: valid\n");
  EXPECT_EQ(RunCli({"validate", "winonly"}, &out, &err), 1);
  EXPECT_NE(err.find("[0x0D00 ERR_INVALID_ARGUMENT]"), std::string::npos) << err;
  EXPECT_EQ(RunCli({"validate", "nosuch"}, &out, &err), 1);
  EXPECT_NE(err.find("[0x1400 ERR_SHARE_NOT_FOUND]"), std::string::npos) << err;
  ASSERT_EQ(RunCli({"--json", "validate", "music"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("\"valid\" : true"), std::string::npos) << out;
}

}  // namespace
