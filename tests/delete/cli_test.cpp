/* delete and restore from the command line, end to end. */
#include <filesystem>
#include <string>

#include <tavoshare.h>

#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

class DeleteCli : public tavotest::Sandbox {
 protected:
  int CountEvents(const std::string &id) {
    int n = 0;
    for (const auto &e : Events()) n += e["event"].asString() == id;
    return n;
  }
  bool InDb(const std::string &name) {
    TAVOSHARE *share = nullptr;
    if (TAVOShareGet(name.c_str(), &share) != 0) return false;
    TAVOShareFree(share);
    return true;
  }
};

TEST_F(DeleteCli, DeleteThenRestore) {
  for (const char *name : {"a", "b", "c"}) AddShareByHand(name);
  std::string out, err;
  EXPECT_EQ(RunCli({"delete", "a", "b"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "0x0000 a deleted\n0x0000 b deleted\n");
  EXPECT_FALSE(fs::exists(Volume1() + "/a"));
  EXPECT_FALSE(fs::exists(Volume1() + "/b"));
  EXPECT_FALSE(InDb("a"));
  EXPECT_FALSE(InDb("b"));
  EXPECT_EQ(CountEvents("0x11800D00"), 2);

  EXPECT_EQ(RunCli({"delete", "c", "--keep-data"}, &out, &err), 0) << err;
  EXPECT_TRUE(fs::is_directory(Volume1() + "/c"));
  EXPECT_FALSE(InDb("c"));
  EXPECT_EQ(CountEvents("0x11800D20"), 1);

  fs::create_directories(Volume1() + "/found");
  fs::create_directories(Volume1() + "/@sys");
  EXPECT_EQ(RunCli({"restore", "/volume1"}, &out, &err), 0) << err;
  EXPECT_TRUE(InDb("c"));
  EXPECT_TRUE(InDb("found"));
  EXPECT_FALSE(InDb("@sys"));
  EXPECT_TRUE(fs::is_directory(Volume1() + "/@sys"));
  EXPECT_EQ(CountEvents("0x11100A00"), 2);

  fs::create_directories(Volume1() + "/one");
  EXPECT_EQ(RunCli({"--json", "restore", "/volume1", "one"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("\"share\" : \"one\""), std::string::npos) << out;
  // A system folder is skipped, and the output names no share for it.
  EXPECT_EQ(RunCli({"restore", "/volume1", "@sys"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "@sys skipped: not a folder that can become a share\n");
  EXPECT_EQ(RunCli({"--json", "restore", "/volume1", "@sys"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("\"share\" : null"), std::string::npos) << out;
}

TEST_F(DeleteCli, EveryItemFailedExitsOne) {
  AddShareByHand("a");
  std::string out, err;
  EXPECT_EQ(RunCli({"delete", "nosuch", ""}, &out, &err), 1);
  EXPECT_EQ(out, "0x1400 nosuch ERR_SHARE_NOT_FOUND\n0x0D00  ERR_INVALID_ARGUMENT\n");
  EXPECT_NE(err.find("tavoshare: no share was deleted"), std::string::npos) << err;
  // One found name is enough for success; the others still show their codes.
  EXPECT_EQ(RunCli({"--json", "delete", "nosuch", "a"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("\"code\" : \"0x1400\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"code\" : \"0x0000\""), std::string::npos) << out;
  EXPECT_EQ(RunCli({"restore", "/volume1", "nowhere"}, &out, &err), 1);
  EXPECT_NE(err.find("tavoshare: cannot restore nowhere as a share"), std::string::npos) << err;
}

}  // namespace
