/* The conventions every command follows (docs/cli.md): exit statuses, usage errors, --version,
 * --json in any position, and progress that stays off pipes and out of JSON documents. */
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

using tavotest::ParseJsonText;
using tavotest::Sandbox;

class CliConventions : public Sandbox {};

struct UsageCase {
  std::vector<std::string> args;
  std::string message;  /* the text line, after "tavoshare: " */
};

TEST_F(CliConventions, UsageErrorsExitTwoAsOneDocument) {
  const UsageCase cases[] = {
      {{"bogus"}, "'bogus' is not a tavoshare command; see 'tavoshare --help'"},
      {{"--bogus"}, "unknown option '--bogus'; see 'tavoshare --help'"},
      {{}, "'tavoshare' needs a command; see 'tavoshare --help'"},
      {{"snap"}, "'tavoshare snap' needs a command; see 'tavoshare snap --help'"},
      {{"snap", "bogus"}, "'bogus' is not a tavoshare snap command; see 'tavoshare snap --help'"},
      {{"show"}, "NAME is required; see 'tavoshare show --help'"},
      {{"show", "a", "b"}, "unexpected argument 'b'; see 'tavoshare show --help'"},
      {{"create", "a", "--volume", "/volume1", "--bogus"}, "unknown option '--bogus'; see 'tavoshare create --help'"},
  };
  for (const auto &c : cases) {
    std::string out, err, label;
    for (const auto &a : c.args) label += a + " ";
    EXPECT_EQ(RunCli(c.args, &out, &err), 2) << label;
    EXPECT_EQ(err, "tavoshare: " + c.message + "\n") << label;
    EXPECT_EQ(out, "") << label;

    // With --json, before or after the rest, the same error is the one document on stdout.
    for (bool first : {true, false}) {
      std::vector<std::string> args = c.args;
      args.insert(first ? args.begin() : args.end(), "--json");
      EXPECT_EQ(RunCli(args, &out, &err), 2) << label;
      bool ok = false;
      Json::Value doc = ParseJsonText(out, &ok);
      ASSERT_TRUE(ok) << label << out;
      EXPECT_EQ(doc["error"]["code"].asString(), "0x0D00") << label;
      EXPECT_EQ(doc["error"]["name"].asString(), "ERR_INVALID_ARGUMENT") << label;
      EXPECT_EQ(doc["error"]["message"].asString(), c.message) << label;
    }
  }
}

TEST_F(CliConventions, VersionAndHelpSucceed) {
  std::string out, err;
  EXPECT_EQ(RunCli({"--version"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "tavoshare 7.0.0 (libtavoshare.so.7)\n");
  EXPECT_EQ(RunCli({"--help"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("Usage: tavoshare"), std::string::npos) << out;
  EXPECT_EQ(RunCli({"snap", "bind", "--help"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("Usage: tavoshare snap bind"), std::string::npos) << out;
}

TEST_F(CliConventions, GlobalOptionsAfterTheCommand) {
  AddShareByHand("music");
  std::string out;
  // --root and --json may follow the command, as they may precede it.
  std::string cmd = std::string("'") + TAVO_CLI_PATH + "' show music --json --root '" + root + "'";
  ASSERT_EQ(tavotest::Sh("TAVO_ROOT=/nonexistent " + cmd, &out), 0) << out;
  EXPECT_EQ(ParseJsonText(out)["name"].asString(), "music") << out;
  EXPECT_EQ(RunCli({"--json", "show", "music", "--json"}, &out), 0);
  EXPECT_EQ(ParseJsonText(out)["name"].asString(), "music") << out;
}

TEST_F(CliConventions, ProgressOnATerminalOnly) {
  if (tavotest::Sh("command -v script >/dev/null") != 0) GTEST_SKIP() << "needs script(1) for a terminal";
  for (const char *name : {"a", "b", "c"}) AddShareByHand(name);
  std::string out, err;
  // On a pipe: no bar anywhere, and the JSON document stands alone.
  ASSERT_EQ(RunCli({"--json", "delete", "a"}, &out, &err), 0) << err;
  EXPECT_TRUE(ParseJsonText(out)["items"][0]["deleted"].asBool()) << out;
  EXPECT_EQ(err, "");
  // On a terminal (script(1) gives the command a pseudo-terminal): the bar is drawn on stderr.
  std::string cmd = std::string("'") + TAVO_CLI_PATH + "' --root '" + root + "' delete b c";
  ASSERT_EQ(tavotest::Sh("script -qec \"" + cmd + "\" /dev/null", &out), 0) << out;
  EXPECT_NE(out.find("deleting ["), std::string::npos) << out;
  EXPECT_NE(out.find("100%  3/3 items"), std::string::npos) << out;
  EXPECT_NE(out.find("c: deleted"), std::string::npos) << out;
}

}  // namespace
