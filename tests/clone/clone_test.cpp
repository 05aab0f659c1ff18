/* Share clone on loop-mounted btrfs (and ext4) volumes, as root in a private mount namespace
 * (skipped otherwise). */
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <tavo/btrfs.h>
#include <tavo/fault.h>
#include <tavo/inifile.h>
#include <tavo/sharedb.h>
#include <tavo/standins.h>
#include <tavoshare.h>

#include "btrfs_volume.h"

namespace fs = std::filesystem;

namespace {

class CloneTest : public tavotest::BtrfsVolume2 {
 protected:
  void Create(const std::string &name, bool encrypt = false) {
    std::string out, err;
    std::vector<std::string> args = {"create", name, "--volume", "/volume2", "--comment", "source"};
    if (encrypt) args.insert(args.end(), {"--encrypt", "--password-stdin"});
    ASSERT_EQ(RunCli(args, &out, &err, encrypt ? "secret-password\n" : ""), 0) << err;
  }
  static tavo::SharePtr Get(const std::string &name) { return tavotest::StoredShare(name); }
  /* A record for the clone: the source's settings under a new name and path. */
  tavo::SharePtr Record(const std::string &source, const std::string &name) {
    tavo::SharePtr share(TAVOShareAlloc(Get(source).get()));
    VESKShareNameSet(share.get(), name.c_str());
    VESKSharePathSet(share.get(), V2(name).c_str());
    share->status = 0;
    return share;
  }
  bool MapHas(const std::string &name) {
    PVESKSZHASH raw = nullptr;
    int n = VESKCFileGetSection(Path(TAVO_SHARE_RIGHT_MAP).c_str(), name.c_str(), &raw);
    VESKCSzHashFree(raw);
    return n > 0;
  }
  /* Nothing of a clone that failed: no subvolume or folder, no key, no attribute folder, no entry. */
  void ExpectNothingOf(const std::string &name) {
    EXPECT_FALSE(fs::exists(V2(name)));
    EXPECT_FALSE(fs::exists(V2("@" + name + "@")));
    EXPECT_FALSE(fs::exists(V2("@eaDir/" + name)));
    EXPECT_FALSE(Get(name));
    EXPECT_FALSE(MapHas(name));
  }
};

TEST_F(CloneTest, APlainShareIsClonedWithItsData) {
  Create("docs");
  tavotest::WriteText(V2("docs/a.txt"), "v1");
  std::string record = InstallRecordingPlugin("share", "share_set");
  setenv("TAVO_TEST_RECORD", record.c_str(), 1);
  auto copy = Record("docs", "copy");
  ASSERT_EQ(TAVOShareClone(Get("docs").get(), copy.get(), 0), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(TAVOBtrfsIsSubVol(V2("copy").c_str()), 1);
  EXPECT_EQ(TAVOBtrfsSubVolIsReadOnly(V2("copy").c_str()), 0);
  EXPECT_EQ(tavotest::ReadText(V2("copy/a.txt")), "v1");
  tavotest::WriteText(V2("copy/a.txt"), "v2");
  EXPECT_EQ(tavotest::ReadText(V2("docs/a.txt")), "v1");
  auto stored = Get("copy");
  ASSERT_TRUE(stored);
  EXPECT_STREQ(stored->comment, "source");
  EXPECT_TRUE(MapHas("copy"));
  auto runs = PluginRuns(record);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["env"]["TAVO_PLUGIN_SHARE_SET_ACTION"].asString(), "clone");
  EXPECT_EQ(runs[1]["action"].asString(), "POST");

  // A name in use: refused before any plug-in runs.
  auto again = Record("docs", "copy");
  EXPECT_EQ(TAVOShareClone(Get("docs").get(), again.get(), 0), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SHARE_EXISTS);
  EXPECT_EQ(PluginRuns(record).size(), 2u);
  EXPECT_EQ(TAVOShareClone(nullptr, again.get(), 0), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
}

TEST_F(CloneTest, AFailureBeforeTheDatabaseEntryLeavesNothing) {
  Create("docs");
  Create("vault", true);
  for (const char *point : {"TAVOShareSnapClone", "TAVOShareDBDump"}) {
    SCOPED_TRACE(point);
    TAVOFaultArm(point, 1);
    auto copy = Record("docs", "copy");
    EXPECT_EQ(TAVOShareClone(Get("docs").get(), copy.get(), 0), -1);
    ExpectNothingOf("copy");
    TAVOFaultArm(point, 1);
    auto safe = Record("vault", "safe");
    EXPECT_EQ(TAVOShareClone(Get("vault").get(), safe.get(), 0), -1);
    ExpectNothingOf("safe");
  }
}

TEST_F(CloneTest, AnEncryptionShareTakesItsKeyAlong) {
  ASSERT_EQ(TAVOStandInsInstall(root.c_str()), 0);
  Create("vault", true);
  auto safe = Record("vault", "safe");
  ASSERT_EQ(TAVOShareClone(Get("vault").get(), safe.get(), 0), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(TAVOBtrfsIsSubVol(V2("@safe@").c_str()), 1);
  auto stored = Get("safe");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status & 0x3u, 0x3u);  // an encryption share, locked
  std::string out, err;
  EXPECT_EQ(RunCli({"enc", "verify", "safe", "--password-stdin"}, &out, &err, "secret-password\n"), 0) << err;
  EXPECT_EQ(RunCli({"enc", "mount", "safe", "--password-stdin"}, &out, &err, "secret-password\n"), 0) << err;
  RunCli({"enc", "unmount", "safe"}, &out, &err);

  // A key that cannot be copied: no subvolume stays behind.
  fs::remove(V2("@eaDir/vault/TAVO@.encrypt"));
  auto other = Record("vault", "other");
  EXPECT_EQ(TAVOShareClone(Get("vault").get(), other.get(), 0), -1);
  EXPECT_TRUE(LogHas("Failed to copy enc key file from [vault] to [other]"));
  ExpectNothingOf("other");
}

TEST_F(CloneTest, CommandLineWithinAndAcrossVolumes) {
  ASSERT_TRUE(MountLoop("/volume3", "ext4", 64));
  Create("docs");
  tavotest::WriteText(V2("docs/a.txt"), "v1");
  std::string out, err;
  ASSERT_EQ(RunCli({"clone", "docs", "copy"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "cloned docs as copy at " + V2("copy") + "\n");
  ASSERT_EQ(RunCli({"--json", "clone", "docs", "far", "--volume", "/volume3"}, &out, &err), 0) << err;
  EXPECT_EQ(tavotest::ReadText(Path("/volume3/far/a.txt")), "v1");
  EXPECT_NE(out.find("\"far\""), std::string::npos) << out;
  EXPECT_EQ(RunCli({"clone", "docs", "copy"}, &out, &err), 1);
  EXPECT_NE(err.find("[0x1300 ERR_SHARE_EXISTS]"), std::string::npos) << err;
  AddShareByHand("plain");
  EXPECT_EQ(RunCli({"clone", "plain", "p2"}, &out, &err), 1);
  EXPECT_NE(err.find("[0xD900 ERR_NOT_SUPPORTED]"), std::string::npos) << err;
}

}  // namespace
