/* The compression switch on a real btrfs volume, and its refusals. */
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>

#include <tavo/btrfs.h>
#include <tavo/sharedb.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

// The callback is a plain function that cannot capture, so the counts of the progress calls
// collect here in order; whoever checks them clears the list first.
std::vector<unsigned long long> g_calls;
void Record(unsigned long long count, unsigned long long, unsigned long long, void *) { g_calls.push_back(count); }

std::string Property(const std::string &path) {
  char value[16] = {};
  // The zeroed buffer and the size less one keep the value terminated, as an attribute need not
  // end in a NUL. The link itself is read, not its target. Any failure gives "", so a missing path
  // looks the same as a folder without the attribute.
  ssize_t n = lgetxattr(path.c_str(), TAVO_BTRFS_COMPRESSION_XATTR, value, sizeof(value) - 1);
  return n < 0 ? "" : std::string(value);
}

class Switch : public tavotest::LoopVolumes {
 protected:
  void SetUp() override {
    tavotest::LoopVolumes::SetUp();
    // A skip or fatal failure in the base only returns from its own SetUp, so it is checked again
    // before mounting.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(MountLoop("/volume2", "btrfs", 256));
    g_calls.clear();
  }
  std::string AddBtrfsShare(const std::string &name) {
    std::string path = Path("/volume2/" + name);
    EXPECT_EQ(tavotest::Sh("btrfs -q subvolume create '" + path + "'"), 0);
    // The entry is appended to the share database by hand; the temporary stream closes at the end
    // of the statement, so it is on disk for the next reader.
    std::ofstream(Path(TAVO_SHARE_DB_PATH), std::ios::app) << "[" << name << "]\n\tpath=" << path << "\n";
    return path;
  }
  void SetDefault(const std::string &value) {
    tavotest::WriteText(Path("/etc.defaults/tavoinfo.conf"), "btrfs_default_compression=\"" + value + "\"\n");
  }
  tavo::ShareArgsPtr Args(int compression) {
    tavo::ShareArgsPtr args(TAVOShareArgsAlloc());
    TAVOShareArgsSetCompression(args.get(), compression);
    return args;
  }
};

/* Every folder gets the unit's algorithm (lzo for an unknown one); links and a mount inside are
 * not followed; progress comes in steps of 4096 and the rest; off removes it everywhere. */
TEST_F(Switch, EveryFolderOnThenOff) {
  std::string path = AddBtrfsShare("docs");
  ASSERT_EQ(tavotest::Sh("cd '" + path + "' && mkdir $(seq -f 'd%g' 1 5000) && mkdir $(seq -f 'd%g/e' 1 4999) && touch d1/file"), 0);
  std::string outside = Path("/outside"), mounted = Path("/mounted");
  fs::create_directories(outside);
  fs::create_directories(mounted);
  fs::create_directory_symlink(outside, path + "/planted");
  fs::create_directories(path + "/mnt");
  ASSERT_EQ(tavotest::Sh("mount --bind '" + mounted + "' '" + path + "/mnt'"), 0);

  // With zstd first, the later cases also show that an algorithm already set is replaced by lzo.
  struct Case { std::string configured, expected; } cases[] = {{"zstd", "zstd"}, {"gzip", "lzo"}, {"", "lzo"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.configured);
    SetDefault(c.configured);
    // Cleared for each case, so the check after the loop sees the last run alone: 4096 + 4096 +
    // 1808 = 10,000.
    g_calls.clear();
    // The temporary arguments live until the end of the full expression, so the raw pointer is
    // valid throughout the call.
    ASSERT_EQ(TAVOShareSwitch("docs", Record, Args(1).get()), 0) << VESKCErrName(VESKCErrGet());
    EXPECT_EQ(Property(path), c.expected);
    EXPECT_EQ(Property(path + "/d4999/e"), c.expected);
  }
  // 10,000 folders: the top, 5,000 "dN" and 4,999 "dN/e"; the mount point is not entered.
  EXPECT_EQ(g_calls, (std::vector<unsigned long long>{4096, 4096, 1808}));
  EXPECT_EQ(Property(outside), "");
  EXPECT_EQ(Property(mounted), "");

  ASSERT_EQ(TAVOShareSwitch("docs", Record, Args(0).get()), 0);
  EXPECT_EQ(Property(path), "");
  EXPECT_EQ(Property(path + "/d17/e"), "");
  EXPECT_EQ(VESKFSGetBTRFSCompression(path.c_str()), 0);
  tavotest::Sh("umount '" + path + "/mnt'");
}

TEST_F(Switch, Refusals) {
  AddBtrfsShare("docs");
  AddShareByHand("plain");  // a folder on the declared ext4 volume
  struct Case { const char *name; PCTAVOSHAREARGS args; TAVOPROGRESSCALLBACK cb; int code; };
  // These own the arguments whose raw pointers the table holds, so they must outlive the loop; 2
  // is refused as neither off (0) nor on (1).
  auto on = Args(1), bad = Args(2);
  Case cases[] = {
      {nullptr, on.get(), Record, ERR_INVALID_ARGUMENT},
      {"nothing", on.get(), Record, ERR_SHARE_NOT_FOUND},
      {"docs", nullptr, Record, ERR_INVALID_ARGUMENT},
      {"docs", bad.get(), Record, ERR_INVALID_ARGUMENT},
      {"plain", on.get(), nullptr, ERR_NOT_SUPPORTED},  // before the missing callback
      {"docs", on.get(), nullptr, ERR_INVALID_ARGUMENT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(TAVOShareSwitch(c.name, c.cb, c.args), -1);
    EXPECT_EQ(VESKCErrGet(), c.code);
  }
  EXPECT_TRUE(LogHas("Failed to switch docs"));
}

}  // namespace
