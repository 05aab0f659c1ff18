/* Paths below a volume reached without following links. */
#include "core_fixture.h"

#include <tavo/beneath.h>
#include <tavo/errors.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>

#include <string>

namespace {

/* A "volume" folder with a folder "outside" beside it holding a file that must survive, and a
 * link "vol/share/evil" to it, as a user of the share could plant. */
class Beneath : public coretest::TempRoot {
 protected:
  // The base SetUp must run first, because Path aborts while the root is empty. Write makes the
  // parent folders, so vol and vol/share exist only after the write of share/file, and the link
  // can be planted only then.
  void SetUp() override {
    TempRoot::SetUp();
    vol = Path("/vol");
    outside = Path("/outside");
    Write(outside + "/keep", "precious");
    Write(vol + "/share/file", "data");
    ASSERT_EQ(symlink(outside.c_str(), (vol + "/share/evil").c_str()), 0);
  }
  // Two traces of an escape are looked for: "keep" removed or changed, and "new" created. "new" is
  // the name the refused open and mkdir calls try to make behind the link.
  bool OutsideIntact() { return Read(outside + "/keep") == "precious" && access((outside + "/new").c_str(), F_OK) != 0; }
  std::string vol, outside;
};

TEST_F(Beneath, EveryCallRefusesALinkOnTheWay) {
  struct stat st;
  // The link is a middle component here, so a call that followed it would create /outside/new,
  // which OutsideIntact would notice.
  std::string through = vol + "/share/evil/new";
  EXPECT_EQ(TAVOBeneathOpen(vol.c_str(), through.c_str(), O_WRONLY | O_CREAT, 0644), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SYMLINK);
  EXPECT_EQ(TAVOBeneathOpen(vol.c_str(), (vol + "/share/evil/keep").c_str(), O_RDONLY, 0), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SYMLINK);
  EXPECT_EQ(TAVOBeneathLstat(vol.c_str(), (vol + "/share/evil/keep").c_str(), &st), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SYMLINK);
  EXPECT_EQ(TAVOBeneathMkdir(vol.c_str(), (vol + "/share/evil/new").c_str(), 0755, -1, -1), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SYMLINK);
  // Here the link is the last component. An existing folder is accepted by mkdir, but a link to a
  // folder must not pass for one.
  EXPECT_EQ(TAVOBeneathMkdir(vol.c_str(), (vol + "/share/evil").c_str(), 0755, -1, -1), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SYMLINK);
  EXPECT_EQ(TAVOBeneathRename(vol.c_str(), (vol + "/share/evil/keep").c_str(), (vol + "/share/got").c_str()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SYMLINK);
  EXPECT_EQ(TAVOBeneathRemoveTree(vol.c_str(), (vol + "/share/evil/keep").c_str()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SYMLINK);
  EXPECT_TRUE(OutsideIntact());
}

TEST_F(Beneath, LastComponentIsNotFollowedEither) {
  struct stat st;
  ASSERT_EQ(TAVOBeneathLstat(vol.c_str(), (vol + "/share/evil").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The link leads to a real folder, so an open that followed it would succeed even with
  // O_DIRECTORY.
  EXPECT_EQ(TAVOBeneathOpen(vol.c_str(), (vol + "/share/evil").c_str(), O_RDONLY | O_DIRECTORY, 0), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SYMLINK);
  // A link as the tree to remove goes as itself.
  ASSERT_EQ(TAVOBeneathRemoveTree(vol.c_str(), (vol + "/share/evil").c_str()), 0);
  // access follows links, and /outside must still exist, so a failure here means the link itself
  // is gone.
  EXPECT_NE(access((vol + "/share/evil").c_str(), F_OK), 0);
  EXPECT_TRUE(OutsideIntact());
}

TEST_F(Beneath, RemoveTreeTakesLinksInsideAsLinks) {
  // The link lies two folders below the tree's top, so the removal meets it while descending and
  // not in the path it was given.
  Write(vol + "/share/sub/deep/f", "x");
  ASSERT_EQ(symlink(outside.c_str(), (vol + "/share/sub/deep/out").c_str()), 0);
  ASSERT_EQ(TAVOBeneathRemoveTree(vol.c_str(), (vol + "/share").c_str()), 0);
  EXPECT_NE(access((vol + "/share").c_str(), F_OK), 0);
  EXPECT_TRUE(OutsideIntact());
  EXPECT_EQ(TAVOBeneathRemoveTree(vol.c_str(), (vol + "/share").c_str()), 0);  // absent is success
  EXPECT_EQ(TAVOBeneathRemoveTree(vol.c_str(), vol.c_str()), -1);              // never the base
}

TEST_F(Beneath, MkdirMakesMissingFoldersWithTheirModeAndOpenCreates) {
  std::string deep = vol + "/share/@eaDir/@tmp";
  // With this mask a plain mkdir of 01777 would give 01755. The check for the full 01777 therefore
  // proves that the mode does not depend on the umask.
  umask(022);
  ASSERT_EQ(TAVOBeneathMkdir(vol.c_str(), deep.c_str(), 01777, -1, -1), 0);
  struct stat st;
  ASSERT_EQ(lstat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  EXPECT_EQ(TAVOBeneathMkdir(vol.c_str(), deep.c_str(), 0755, -1, -1), 0);  // present is fine
  // SetUp made share/file a regular file, so it cannot serve as a parent folder.
  EXPECT_EQ(TAVOBeneathMkdir(vol.c_str(), (vol + "/share/file/x").c_str(), 0755, -1, -1), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_DIRECTORY);
  int fd = TAVOBeneathOpen(vol.c_str(), (deep + "/f").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(TAVOBeneathRename(vol.c_str(), (deep + "/f").c_str(), (vol + "/share/g").c_str()), 0);
  EXPECT_EQ(access((vol + "/share/g").c_str(), F_OK), 0);
}

TEST_F(Beneath, PathsOutsideTheBaseOrWithDotsAreRefused) {
  struct stat st;
  // The third path, /volx/share, begins with the same characters as /vol but is a sibling, so the
  // base has to match by whole components. The second begins with the base and leaves it through
  // its dots.
  for (const std::string &p : {outside + "/keep", vol + "/share/../../outside/keep", vol + "x/share", std::string("rel")}) {
    EXPECT_EQ(TAVOBeneathLstat(vol.c_str(), p.c_str(), &st), -1) << p;
    EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT) << p;
  }
}

TEST_F(Beneath, RemoveTreeStopsAtAMountInside) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  // unshare changes the calling process for good, so a child does it, and its mounts vanish when
  // it exits.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Private propagation keeps the bind mount below from spreading back to the namespace of the
    // parent.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(3);
    std::string mp = vol + "/share/mnt";
    mkdir(mp.c_str(), 0755);
    // The bind mount puts the real "keep" inside the tree, so a removal that crossed it would
    // destroy that file.
    if (mount(outside.c_str(), mp.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(3);
    int rc = TAVOBeneathRemoveTree(vol.c_str(), (vol + "/share").c_str());
    _exit(rc == -1 && VESKCErrGet() == ERR_MOUNT_POINT ? 0 : 1);
  }
  EXPECT_EQ(Reap(pid), 0);
  EXPECT_TRUE(OutsideIntact());
}

}  // namespace
