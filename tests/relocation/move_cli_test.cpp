/* The move command on declared volumes (plain folders, no loop device needed). */
#include <filesystem>

#include <tavo/json.h>

#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

// Drives the move and switch commands through RunCli in a sandbox of declared volumes, then checks
// exit codes, the JSON on stdout, the messages on stderr and where the files ended up.
class MoveCli : public tavotest::Sandbox {};

TEST_F(MoveCli, MovesAndReports) {
  AddVolume("/volume2");
  ASSERT_EQ(RunCli({"create", "docs", "--volume", "/volume1"}), 0);
  tavotest::WriteText(Path("/volume1/docs/a.txt"), "alpha");

  std::string out, err;
  ASSERT_EQ(RunCli({"--json", "move", "docs", "/volume2"}, &out, &err), 0) << err;
  Json::Value doc;
  ASSERT_TRUE(Json::Reader().parse(out, doc)) << out;
  EXPECT_EQ(doc["path"].asString(), Path("/volume2/docs"));
  EXPECT_NE(err.find("moving docs: "), std::string::npos) << "plain progress lines on stderr";
  EXPECT_EQ(tavotest::ReadText(Path("/volume2/docs/a.txt")), "alpha");
  EXPECT_FALSE(fs::exists(Path("/volume1/docs")));

  // The first move left docs on /volume2, so this one targets the share's own path, and without a
  // conversion that path counts as taken.
  EXPECT_EQ(RunCli({"move", "docs", "/volume2"}, &out, &err), 1);
  EXPECT_NE(err.find("needs other --nodatacow or --compression"), std::string::npos) << err;
  EXPECT_NE(err.find("[0xE700 ERR_PATH_EXISTS]"), std::string::npos) << err;
  // A missing volume argument ends with 2, while a well-formed request that is refused ends with
  // 1.
  EXPECT_EQ(RunCli({"move", "docs"}, &out, &err), 2);
  EXPECT_EQ(RunCli({"move", "nothing", "/volume1"}, &out, &err), 1);
  EXPECT_NE(err.find("no share named nothing"), std::string::npos) << err;
}

}  // namespace

namespace {

// "on" parses, so the request gets as far as the folder check and ends with 1; "maybe" is a usage
// error and ends with 2.
TEST_F(MoveCli, SwitchRefusesPlainFoldersAndBadValues) {
  ASSERT_EQ(RunCli({"create", "docs", "--volume", "/volume1"}), 0);
  std::string out, err;
  EXPECT_EQ(RunCli({"switch", "docs", "--compression", "on"}, &out, &err), 1);
  EXPECT_NE(err.find("docs is not a btrfs subvolume"), std::string::npos) << err;
  EXPECT_EQ(RunCli({"switch", "docs", "--compression", "maybe"}, &out, &err), 2);
}

}  // namespace
