/* Copy and remove helpers. */
#include "core_fixture.h"

#include <tavo/copy.h>
#include <tavo/errors.h>

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/xattr.h>

#include <tavo/inifile.h>

#include <string>

namespace {

// Builds small trees under the temporary root, runs the copy and remove calls on them, and
// inspects the result with plain system calls. The copy is checked for content, links, modes,
// times and extended attributes, and the removal for leaving a link's target alone. The last test
// works in a child process with its own small tmpfs, and the child's exit code tells the parent
// which step failed.
class Copy : public coretest::TempRoot {};

TEST_F(Copy, DirectoryTreeKeepsFilesLinksModesTimesAndXattrs) {
  std::string src = Path("/src"), dst = Path("/dst");
  Write(src + "/a.txt", "alpha", 0640);
  // The explicit length is needed because the data begins with a zero byte, which would otherwise
  // end the string at once.
  Write(src + "/sub/deep/b.bin", std::string("\0\1\2", 3), 0600);
  ASSERT_EQ(chmod((src + "/sub").c_str(), 0750), 0);
  // Both link texts must arrive unchanged. The relative one then points into the copy, and the
  // dangling one would make a copy that followed links fail.
  ASSERT_EQ(symlink("../a.txt", (src + "/sub/link").c_str()), 0);
  ASSERT_EQ(symlink("/nowhere", (src + "/dangling").c_str()), 0);
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // The time is set after the content, since writing the file would move it again.
  ASSERT_EQ(utimensat(AT_FDCWD, (src + "/a.txt").c_str(), old, 0), 0);
  // Some file systems refuse user attributes, so they are compared later only if both could be set
  // here.
  bool xattrs = setxattr((src + "/a.txt").c_str(), "user.tavo", "v1", 2, 0) == 0 &&
                setxattr((src + "/sub").c_str(), "user.tavo", "dir", 3, 0) == 0;
  // The target exists already and holds a file the source lacks, so the copy has to merge and not
  // replace the folder.
  Write(dst + "/existing", "kept");

  ASSERT_EQ(TAVOFileCopyDirectory(src.c_str(), dst.c_str(), nullptr), 0);
  EXPECT_EQ(Read(dst + "/a.txt"), "alpha");
  EXPECT_EQ(Read(dst + "/sub/deep/b.bin"), std::string("\0\1\2", 3));
  EXPECT_EQ(Read(dst + "/existing"), "kept");
  struct stat st;
  ASSERT_EQ(stat((dst + "/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  ASSERT_EQ(stat((dst + "/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  char target[PATH_MAX] = {0};
  // readlink adds no terminator; the zeroed array with one byte held back supplies it.
  ASSERT_GT(readlink((dst + "/sub/link").c_str(), target, sizeof(target) - 1), 0);
  EXPECT_STREQ(target, "../a.txt");
  ASSERT_EQ(lstat((dst + "/dangling").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  if (xattrs) {
    char v[8] = {0};
    EXPECT_EQ(getxattr((dst + "/a.txt").c_str(), "user.tavo", v, sizeof(v)), 2);
    EXPECT_STREQ(v, "v1");
    EXPECT_EQ(getxattr((dst + "/sub").c_str(), "user.tavo", v, sizeof(v)), 3);
  }

  // A target inside the source would have the copy walk through its own output.
  EXPECT_EQ(TAVOFileCopyDirectory(src.c_str(), (src + "/sub/inside").c_str(), nullptr), -1) << "into its own tree";
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(TAVOFileCopyDirectory(Path("/none").c_str(), dst.c_str(), nullptr), -1);

  ASSERT_EQ(TAVOFileCopy((src + "/a.txt").c_str(), Path("/one.txt").c_str()), 0);
  EXPECT_EQ(Read(Path("/one.txt")), "alpha");
}

TEST_F(Copy, RemoveDirNeverFollowsLinks) {
  std::string outside = Path("/outside"), tree = Path("/tree");
  Write(outside + "/precious", "x");
  Write(tree + "/a/b/c", "y");
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/a/to-outside").c_str()), 0);
  EXPECT_EQ(VESKCopyRemoveDir(tree.c_str()), 0);
  EXPECT_FALSE(VESKCFileExist(tree.c_str()));
  EXPECT_EQ(Read(outside + "/precious"), "x");
  EXPECT_EQ(VESKCopyRemoveDir(tree.c_str()), 0) << "absent is fine";
  EXPECT_EQ(VESKCopyRemoveDir((outside + "/precious").c_str()), 0) << "a plain file goes too";
  EXPECT_FALSE(VESKCFileExist((outside + "/precious").c_str()));
}

/* A full file system: the copy says so, and a configuration write that cannot finish leaves
 * the old file whole. Needs root for a private tmpfs; the work runs in a child so the mount
 * goes away with it. */
TEST_F(Copy, FullVolumeGivesNoSpaceAndKeepsOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs mount";
  std::string small = Path("/small"), src = Path("/big");
  Write(src + "/file", std::string(512 * 1024, 'x'));
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exit code 77 means the mount could not be set up and turns into a skip. The codes 1 to 7
    // name a failed step.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k") != 0)
      _exit(77);
    std::string ini = small + "/test.conf";
    // A small file is stored first, so that there is an old version to lose.
    if (VESKCFileSetSectionValue(ini.c_str(), "a", "k", "v") != 0) _exit(1);
    std::string before = Read(ini);
    // A value of 200 KiB cannot fit on a file system of 128 KiB, so the write runs out of space
    // partway.
    std::string huge(200 * 1024, 'y');
    if (VESKCFileSetSectionValue(ini.c_str(), "a", "big", huge.c_str()) != -1) _exit(2);
    if (VESKCErrGet() != ERR_NO_SPACE) _exit(3);
    if (Read(ini) != before) _exit(4);
    if (TAVOFileCopyDirectory(src.c_str(), (small + "/copy").c_str(), nullptr) != -1) _exit(5);
    if (VESKCErrGet() != ERR_NO_SPACE) _exit(6);
    // A file that did not fit must not remain on the target under its final name, where it would
    // pass for a finished copy.
    if (VESKCFileExist((small + "/copy/file").c_str())) _exit(7);
    _exit(0);
  }
  int rc = Reap(pid);
  if (rc == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(rc, 0) << "step that failed";
}

}  // namespace
