/* delete and restore from the command line, end to end. */
#include <filesystem>
#include <string>

#include <tavoshare.h>

#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

// Drives the delete and restore commands through RunCli and compares exit code, plain or JSON
// output, database, folders and logged events. Shares are added by hand first, so that a test
// depends on the command under test and not on creation. The first test follows a share out of the
// database and back in: a delete that keeps the data leaves a folder, and a restore of the volume
// adopts it. The second shows how one failed item sets the exit code while the other items are
// still carried out.
class DeleteCli : public tavotest::Sandbox {
 protected:
  int CountEvents(const std::string &id) {
    int n = 0;
    // The comparison counts as 0 or 1, so the sum is the number of events with this id.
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
  EXPECT_EQ(out, "a: deleted\nb: deleted\n");
  EXPECT_FALSE(fs::exists(Volume1() + "/a"));
  EXPECT_FALSE(fs::exists(Volume1() + "/b"));
  EXPECT_FALSE(InDb("a"));
  EXPECT_FALSE(InDb("b"));
  // One event for each share whose data went. The delete with kept data further down logs a
  // different id.
  EXPECT_EQ(CountEvents("0x11800D00"), 2);

  EXPECT_EQ(RunCli({"delete", "c", "--keep-data"}, &out, &err), 0) << err;
  EXPECT_TRUE(fs::is_directory(Volume1() + "/c"));
  EXPECT_FALSE(InDb("c"));
  EXPECT_EQ(CountEvents("0x11800D20"), 1);

  // "found" has no entry in the database but a usable name, so the volume restore takes it up
  // along with "c".
  fs::create_directories(Volume1() + "/found");
  fs::create_directories(Volume1() + "/@sys");
  EXPECT_EQ(RunCli({"restore", "/volume1"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("c: restored\n"), std::string::npos) << out;
  EXPECT_NE(out.find("found: restored\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("@sys"), std::string::npos) << "a skipped system folder is no item: " << out;
  EXPECT_TRUE(InDb("c"));
  EXPECT_TRUE(InDb("found"));
  EXPECT_FALSE(InDb("@sys"));
  EXPECT_TRUE(fs::is_directory(Volume1() + "/@sys"));
  // Two events, for "c" and "found". A third would mean that the skipped "@sys" was logged as
  // restored.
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

TEST_F(DeleteCli, AnyFailedItemFailsTheBatch) {
  AddShareByHand("a");
  AddShareByHand("b");
  std::string out, err;
  // Both items fail, each with its own message: the unknown name as not found, the empty one as an
  // invalid argument.
  EXPECT_EQ(RunCli({"delete", "nosuch", ""}, &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("tavoshare: no share named nosuch [0x1400 ERR_SHARE_NOT_FOUND]"), std::string::npos) << err;
  EXPECT_NE(err.find("[0x0D00 ERR_INVALID_ARGUMENT]"), std::string::npos) << err;

  // One failed item fails the batch; the JSON says which one, and the others still go.
  EXPECT_EQ(RunCli({"--json", "delete", "nosuch", "a"}, &out, &err), 1) << err;
  Json::Value doc = tavotest::ParseJsonText(out);
  // Items keep the order of the arguments, failed ones included, so index 0 is "nosuch" and index
  // 1 is "a".
  ASSERT_EQ(doc["items"].size(), 2u) << out;
  EXPECT_FALSE(doc["items"][0]["deleted"].asBool());
  EXPECT_EQ(doc["items"][0]["error"]["code"].asString(), "0x1400");
  EXPECT_TRUE(doc["items"][1]["deleted"].asBool());
  EXPECT_FALSE(doc["items"][1].isMember("error"));
  EXPECT_EQ(doc["error"]["name"].asString(), "ERR_SHARE_NOT_FOUND");
  EXPECT_FALSE(InDb("a"));

  EXPECT_EQ(RunCli({"delete", "b"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "b: deleted\n");

  // A volume restore is a batch too: a folder that cannot become a share fails it.
  fs::create_directories(Volume1() + "/good");
  // The % sign is what makes this name unfit for a share; the item reports it as 0x1200.
  fs::create_directories(Volume1() + "/bad%name");
  EXPECT_EQ(RunCli({"--json", "restore", "/volume1"}, &out, &err), 1) << err;
  doc = tavotest::ParseJsonText(out);
  bool sawGood = false, sawBad = false;
  // Looks items up by folder name, so the test does not depend on the order in which the volume is
  // read.
  for (const auto &item : doc["items"]) {
    if (item["folder"] == "good") sawGood = item["restored"].asBool();
    if (item["folder"] == "bad%name") sawBad = item["error"]["code"].asString() == "0x1200";
  }
  EXPECT_TRUE(sawGood && sawBad) << out;
  EXPECT_TRUE(doc.isMember("error")) << out;
  // The good folder is a share now, though the command as a whole returned 1.
  EXPECT_TRUE(InDb("good"));

  EXPECT_EQ(RunCli({"restore", "/volume1", "nowhere"}, &out, &err), 1);
  EXPECT_NE(err.find("tavoshare: cannot restore nowhere as a share"), std::string::npos) << err;
}

}  // namespace
