/* The directory copy on real btrfs and ext4 volumes. */
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <tavo/copy.h>
#include <tavo/errors.h>

#include "sandbox.h"
#include "tree_walk.h"

namespace {

using tavotest::BuildSampleTree;
using tavotest::ReadText;
using tavotest::TreeListing;
using tavotest::WriteText;

/* Whether the file's first extent is shared with another file (a reflink). */
bool FirstExtentShared(const std::string &path) {
  // Failure to open the file or to query its extents counts as "not shared", so the caller's
  // EXPECT_TRUE cannot pass by accident.
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  // struct fiemap ends in an array without a size of its own, so the buffer adds room for one
  // extent. Zero filling also makes the query start at offset 0.
  alignas(struct fiemap) char buf[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
  auto *fm = reinterpret_cast<struct fiemap *>(buf);
  fm->fm_length = ~0ull;
  fm->fm_extent_count = 1;
  // The flag has the file's data written out before the mapping is read, since fresh data may not
  // have its final place yet.
  fm->fm_flags = FIEMAP_FLAG_SYNC;
  bool shared = ioctl(fd, FS_IOC_FIEMAP, fm) == 0 && fm->fm_mapped_extents == 1 &&
                (fm->fm_extents[0].fe_flags & FIEMAP_EXTENT_SHARED);
  close(fd);
  return shared;
}

// The callback is a plain function pointer, so Record is static and finds its object through the
// user pointer. Done may repeat but never go back.
struct Progress {
  unsigned long long lastDone = 0, lastFiles = 0, total = 0;
  int calls = 0;
  static void Record(unsigned long long done, unsigned long long files, unsigned long long total, void *p) {
    auto *self = static_cast<Progress *>(p);
    EXPECT_GE(done, self->lastDone);
    self->lastDone = done;
    self->lastFiles = files;
    self->total = total;
    ++self->calls;
  }
};

class CopyVolumes : public tavotest::LoopVolumes {};

/* Every entry identical on the target, the planted link copied as a link, holes kept, data
 * shared within btrfs and copied across file systems, progress up to the total. */
TEST_F(CopyVolumes, TreeIdenticalWithinBtrfsAndOntoExt4) {
  ASSERT_TRUE(MountLoop("/volume2", "btrfs", 256));
  ASSERT_TRUE(MountLoop("/volume3", "ext4", 128));
  std::string outside = Path("/outside");
  WriteText(outside + "/precious", "keep");
  std::string src = Path("/volume2/src");
  BuildSampleTree(src, outside);
  // The listing is taken once, before any copy, so both targets are held against the same state of
  // the source.
  std::string before = TreeListing(src);

  // The first target shares the source's file system, where extents can be shared. The second lies
  // on another one, so the data has to be really copied.
  for (std::string dst : {Path("/volume2/copy"), Path("/volume3/copy")}) {
    SCOPED_TRACE(dst);
    Progress progress;
    TAVOFILECOPYOPTIONS opt;
    // Init has to come before the assignments, because it sets the defaults they override.
    TAVOFileCopyOptionsInit(&opt);
    EXPECT_EQ(opt.blKeepExisting, 1);
    opt.blKeepExisting = 0;
    opt.blKeepOwner = opt.blKeepXattr = opt.blKeepHardLinks = 1;
    opt.pfnProgress = Progress::Record;
    opt.pUserData = &progress;
    ASSERT_EQ(TAVOFileCopyDirectory(src.c_str(), dst.c_str(), &opt), 0) << std::hex << VESKCErrGet();
    EXPECT_EQ(TreeListing(dst), before);
    struct stat st;
    ASSERT_EQ(lstat((dst + "/planted").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat((dst + "/media/sparse.img").c_str(), &st), 0);
    // st_blocks counts units of 512 bytes whatever the block size, so the file may occupy at most
    // 2047 of them, just under 1 MiB.
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "holes stay holes";
    // The last report has to reach the announced total, which is at least 64 MiB here.
    EXPECT_EQ(progress.total, progress.lastDone);
    EXPECT_GE(progress.total, 64ull << 20);
    EXPECT_GE(progress.lastFiles, 7u);
  }
  EXPECT_TRUE(FirstExtentShared(Path("/volume2/copy/media/big.bin"))) << "reflinked within one btrfs";
  EXPECT_EQ(ReadText(outside + "/precious"), "keep");
}

/* A target too small for the source: ERR_NO_SPACE before anything is written. */
TEST_F(CopyVolumes, TooSmallTargetRefusedBeforeWriting) {
  ASSERT_TRUE(MountLoop("/volume2", "btrfs", 256));
  ASSERT_TRUE(MountLoop("/volume3", "ext4", 16));
  std::string src = Path("/volume2/src");
  // Random data cannot be shrunk by compression, so the 40 MiB really exceed the small target.
  ASSERT_EQ(tavotest::Sh("mkdir -p " + src + " && head -c 40M /dev/urandom > " + src + "/big"), 0);
  EXPECT_EQ(TAVOFileCopyDirectory(src.c_str(), Path("/volume3/copy").c_str(), nullptr), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NO_SPACE);
  struct stat st;
  // Not even the target folder may exist, which shows that the space check came before the first
  // mkdir.
  EXPECT_NE(lstat(Path("/volume3/copy").c_str(), &st), 0);
}

}  // namespace
