/* The command line's own commands: init, volume list, list, show, and the failure forms. */
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <tavo/sandbox.h>

#include "sandbox.h"

namespace {

using tavotest::Sandbox;

// Runs the command-line program and checks its exit codes, plain text and JSON. Tests of init give
// it a fresh root below the fixture's through RunOn, while the others use RunCli on the fixture's
// own root. Shares are appended straight to the database file, and the next run of the program
// reads them from there. JSON output goes through ParseJson, which records a failure for text that
// does not parse and lets the test go on.
Json::Value ParseJson(const std::string &text) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::string errs;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(builder, in, &v, &errs)) << errs << "\n" << text;
  return v;
}

class FoundationCli : public Sandbox {
 protected:
  /* Runs the command on a root of its own, not the fixture's. */
  int RunOn(const std::string &otherRoot, const std::string &args, std::string *out) {
    // Error output is thrown away so that `out` holds only what was printed as the result. The
    // arguments are not quoted, so the shell splits them into words.
    return tavotest::Sh(std::string("'") + TAVO_CLI_PATH + "' --root '" + otherRoot + "' " + args + " 2>/dev/null", out);
  }
};

TEST_F(FoundationCli, InitThenListShowsHandAddedShares) {
  // A fresh root of its own, made by the command.
  std::string fresh = root + "/fresh";
  std::string out, err;
  ASSERT_EQ(RunOn(fresh, "init --volume volume2", &out), 0) << out;
  // /volume1 is expected although only volume2 was asked for: the option adds to the default
  // volume.
  for (const char *sys : {"/etc/samba/smb.share.conf", "/etc/passwd", "/etc/group", "/volume1", "/volume2"})
    EXPECT_TRUE(tavotest::Sh(std::string("test -e '") + fresh + sys + "'") == 0) << sys;

  ASSERT_EQ(RunOn(fresh, "--json list", &out), 0) << out;
  // No shares means an empty array, not null.
  EXPECT_EQ(ParseJson(out), Json::Value(Json::arrayValue));

  ASSERT_EQ(RunOn(fresh, "--json volume list", &out), 0) << out;
  Json::Value volumes = ParseJson(out);
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0]["path"].asString(), "/volume1");
  EXPECT_TRUE(volumes[0]["acl"].asBool());
  EXPECT_EQ(volumes[1]["path"].asString(), "/volume2");

  tavotest::Sh("mkdir -p '" + fresh + "/volume1/music'");
  // Append mode keeps what init wrote to the file.
  std::ofstream(fresh + "/etc/samba/smb.share.conf", std::ios::app)
      << "[music]\n\tpath = " << fresh << "/volume1/music\n\tcomment = tunes\n\tavailable = no\n";
  ASSERT_EQ(RunOn(fresh, "--json list", &out), 0) << out;
  Json::Value shares = ParseJson(out);
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0]["name"].asString(), "music");

  // The lookup ignores case, and the answer below carries the name as stored.
  ASSERT_EQ(RunOn(fresh, "--json show MUSIC", &out), 0) << out;
  Json::Value share = ParseJson(out);
  EXPECT_EQ(share["name"].asString(), "music");
  EXPECT_EQ(share["path"].asString(), fresh + "/volume1/music");
  EXPECT_EQ(share["comment"].asString(), "tunes");
  // "available = no" shows up twice: as the status "other" and as the forbidden flag.
  EXPECT_EQ(share["status"].asString(), "other");
  EXPECT_EQ(share["encryption"].asString(), "no");
  EXPECT_FALSE(share["locked"].asBool());
  EXPECT_TRUE(share["forbidden"].asBool());
  EXPECT_FALSE(share["read_only"].asBool());
}

TEST_F(FoundationCli, FailuresNameTheirCode) {
  std::string out, err;
  EXPECT_EQ(RunCli({"show", "nosuch"}, &out, &err), 1);
  EXPECT_NE(err.find("tavoshare: "), std::string::npos) << err;
  EXPECT_NE(err.find("[0x1400 ERR_SHARE_NOT_FOUND]"), std::string::npos) << err;

  // With --json the error goes to standard output as a document, and the exit code stays 1.
  EXPECT_EQ(RunCli({"--json", "show", "nosuch"}, &out, &err), 1);
  Json::Value doc = ParseJson(out);
  EXPECT_EQ(doc["error"]["code"].asString(), "0x1400");
  EXPECT_EQ(doc["error"]["name"].asString(), "ERR_SHARE_NOT_FOUND");
  EXPECT_FALSE(doc["error"]["message"].asString().empty());
}

}  // namespace

namespace {

// Names and comments come from the database: an escape sequence in one is shown, not obeyed.
TEST_F(FoundationCli, ControlCharactersAreEscapedOnOutput) {
  tavotest::Sh("mkdir -p '" + Volume1() + "/odd'");
  // The comment holds an escape, a bell and U+009B, which is the two bytes C2 9B in UTF-8. The
  // literal is split before "2J" because a hex escape would take the 2 as another digit.
  std::ofstream(Path("/etc/samba/smb.share.conf"), std::ios::app)
      << "[odd]\n\tpath = " << Volume1() << "/odd\n\tcomment = a\x1b]0;owned\x07 b\xc2\x9b" "2J\n";
  std::string out, err;
  ASSERT_EQ(RunCli({"show", "odd"}, &out, &err), 0) << err;
  EXPECT_EQ(out.find_first_of("\x1b\x07"), std::string::npos) << out;
  EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << out;
  // The two-byte character is shown by its code point as one \x9B, not as two escaped bytes.
  EXPECT_NE(out.find("comment: a\\x1B]0;owned\\x07 b\\x9B2J"), std::string::npos) << out;
  ASSERT_EQ(RunCli({"--json", "show", "odd"}, &out, &err), 0) << err;
  // JSON output escapes the characters in its own way, so parsing gives back the exact original.
  EXPECT_EQ(ParseJson(out)["comment"].asString(), "a\x1b]0;owned\x07 b\xc2\x9b" "2J");
}

// init makes sandboxes only, and never replaces a database it finds.
TEST_F(FoundationCli, InitRefusesTheSystemRootAndKeepsAnExistingDatabase) {
  EXPECT_EQ(TAVOSandboxInit("/"), -1);
  EXPECT_EQ(TAVOSandboxInit("//"), -1);
  std::string live = root + "/live";
  // The link has a harmless name but leads to /, so comparing the given path with "/" would not be
  // enough.
  ASSERT_EQ(symlink("/", live.c_str()), 0);
  std::string out;
  EXPECT_EQ(tavotest::Sh(std::string("'") + TAVO_CLI_PATH + "' --root '" + live + "' init 2>&1", &out), 1);
  EXPECT_NE(out.find("init refuses the system root /"), std::string::npos) << out;

  std::string fresh = root + "/fresh";
  ASSERT_EQ(RunOn(fresh, "init", &out), 0) << out;
  tavotest::Sh("mkdir -p '" + fresh + "/volume1/music'");
  std::ofstream(fresh + "/etc/samba/smb.share.conf", std::ios::app) << "[music]\n\tpath = " << fresh << "/volume1/music\n";
  // A second init succeeds and leaves the database alone: music, added in between, is still the
  // one share listed.
  ASSERT_EQ(RunOn(fresh, "init", &out), 0) << out;
  ASSERT_EQ(RunOn(fresh, "--json list", &out), 0) << out;
  ASSERT_EQ(ParseJson(out).size(), 1u);
}

}  // namespace
