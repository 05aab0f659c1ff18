// Service links, the temporary folder and free names.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <tavo/root.h>
#include <tavo/services.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

// Works on real links and folders in the sandbox and checks the tree that the library leaves
// behind. Service links are compared by the text they hold, without following them, so a target
// need not exist. Shares are written into the database by hand and loaded as records where a call
// wants one. The name searches then combine those database entries with the folders on the volume
// to decide whether a name is free.
class LinksTest : public tavotest::Sandbox {
 protected:
  std::string Link(const std::string &name) { return Path("/var/services/" + name); }
  std::string LinkTarget(const std::string &name) {
    char buf[PATH_MAX];
    ssize_t n = readlink(Link(name).c_str(), buf, sizeof(buf) - 1);
    // readlink does not end the text with a null byte, so the length has to be passed on. A
    // missing path and a path that is not a link both give an empty string.
    return n < 0 ? std::string() : std::string(buf, n);
  }
  tavo::SharePtr Share(const std::string &name) {
    PTAVOSHARE raw = nullptr;
    EXPECT_EQ(0, TAVOShareGet(name.c_str(), &raw)) << name;
    return tavo::SharePtr(raw);
  }
};

TEST_F(LinksTest, SetReplacesAFileInPlaceOfTheServicesFolder) {
  fs::remove_all(Path("/var/services"));
  tavotest::WriteText(Path("/var/services"), "not a folder");
  // The name is given as "Web" and the link is expected as "web", so names are lowered before use.
  ASSERT_EQ(0, TAVOShareServiceLinkSet("Web", (Volume1() + "/web").c_str()));
  EXPECT_TRUE(fs::is_directory(Path("/var/services")));
  EXPECT_EQ(Volume1() + "/web", LinkTarget("web"));
  // Setting again re-points the link.
  ASSERT_EQ(0, TAVOShareServiceLinkSet("web", (Volume1() + "/web2").c_str()));
  EXPECT_EQ(Volume1() + "/web2", LinkTarget("web"));
}

TEST_F(LinksTest, SetRefusesNamesWithoutALink) {
  EXPECT_EQ(-1, TAVOShareServiceLinkSet(nullptr, "/x"));
  EXPECT_EQ(ERR_INVALID_ARGUMENT, VESKCErrGet());
  // An ordinary share name has no service link, so the call fails instead of making one.
  EXPECT_EQ(-1, TAVOShareServiceLinkSet("music", (Volume1() + "/music").c_str()));
  EXPECT_FALSE(fs::exists(Link("music")));
}

TEST_F(LinksTest, RemoveLeavesHomesPointingAtThePlaceholder) {
  ASSERT_EQ(0, TAVOShareServiceLinkSet("homes", (Volume1() + "/homes").c_str()));
  ASSERT_EQ(0, TAVOShareServiceLinkSet("web", (Volume1() + "/web").c_str()));
  EXPECT_EQ(0, TAVOShareServiceLinkRemove("homes"));
  // Unlike other services, "homes" keeps a link after removal, pointing at a fixed placeholder.
  EXPECT_EQ(Path("/volume1/@fake_home_link"), LinkTarget("homes"));
  EXPECT_EQ(0, TAVOShareServiceLinkRemove("web"));
  // The link's target was never created, so fs::exists would be false even with the link still
  // there. is_symlink looks at the link itself.
  EXPECT_FALSE(fs::is_symlink(Link("web")));
  EXPECT_EQ(0, TAVOShareServiceLinkRemove("web"));  // already gone
}

TEST_F(LinksTest, CreatedServiceShareGetsItsLink) {
  tavo::SharePtr share(TAVOShareAlloc(nullptr));
  VESKShareNameSet(share.get(), "homes");
  VESKSharePathSet(share.get(), (Volume1() + "/homes").c_str());
  // No link is set by hand in this test, so the link checked next has to come from creating the
  // share.
  ASSERT_EQ(0, TAVOShareCreate(share.get(), nullptr)) << std::hex << VESKCErrGet();
  EXPECT_EQ(Volume1() + "/homes", LinkTarget("homes"));
}

TEST_F(LinksTest, RestoreRelinksTheServiceSharesOfAVolume) {
  AddShareByHand("homes");
  AddShareByHand("web");
  AddShareByHand("music");
  // The database service is linked to a folder on the volume and not to a share, so the folder has
  // to exist before the restore.
  fs::create_directories(Volume1() + "/@database/pgsql");
  ASSERT_EQ(0, TAVOShareServiceLinkSet("web", (Volume1() + "/elsewhere").c_str()));  // dangling: not live
  EXPECT_EQ(0, TAVOShareServiceRestore(Volume1().c_str()));
  EXPECT_EQ(Volume1() + "/homes", LinkTarget("homes"));
  // The earlier link led to a folder that does not exist, so the restore was free to point it back
  // at the share.
  EXPECT_EQ(Volume1() + "/web", LinkTarget("web"));
  EXPECT_EQ(Volume1() + "/@database/pgsql", LinkTarget("pgsql"));
  EXPECT_FALSE(fs::exists(Link("music")));

  EXPECT_EQ(-1, TAVOShareServiceRestore(nullptr));
  EXPECT_TRUE(LogHas("BAD PARAMETERS"));
}

TEST_F(LinksTest, TemporaryFolderIsMadeFreshAndTheOldOneRemovedInTheBackground) {
  AddShareByHand("music");
  auto share = Share("music");
  std::string tmp = Volume1() + "/music/@eaDir/@tmp";
  ASSERT_EQ(1, ShareTmpFolderCreate(share.get()));
  struct stat st;
  ASSERT_EQ(0, stat(tmp.c_str(), &st));
  // The mask keeps the sticky bit, so this checks that everyone may write to the folder but may
  // not delete files belonging to others.
  EXPECT_EQ(01777u, st.st_mode & 07777);

  tavotest::WriteText(tmp + "/leftover", "old");
  // The folder exists this time. A new one takes its place at once, and the leftover file goes
  // away with the old one.
  ASSERT_EQ(1, ShareTmpFolderCreate(share.get()));
  EXPECT_TRUE(fs::is_directory(tmp));
  EXPECT_FALSE(fs::exists(tmp + "/leftover"));
  // The old folder is set aside under the process ID, which the test can rebuild because the
  // library runs in the same process.
  std::string aside = tmp + "." + std::to_string(getpid());
  // The removal runs detached; wait for it (bounded) rather than for a fixed time.
  for (int i = 0; i < 500 && fs::exists(aside); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The wait ends after at most 500 rounds of 20 ms, about 10 seconds, and a folder still there
  // then fails the test.
  EXPECT_FALSE(fs::exists(aside));

  // A cloud-tiered share keeps it directly in its folder.
  AddShareByHand("tiered");
  auto tiered = Share("tiered");
  // The field is set on the loaded record and not in the database, so the function has to go by
  // the record it is given.
  VESKShareFieldSet(tiered.get(), TAVO_SHARE_KEY_CIRREL, "yes");
  ASSERT_EQ(1, ShareTmpFolderCreate(tiered.get()));
  EXPECT_TRUE(fs::is_directory(Volume1() + "/tiered/@tmp"));
  EXPECT_FALSE(fs::exists(Volume1() + "/tiered/@eaDir/@tmp"));
}

TEST_F(LinksTest, TemporaryFolderOfALockedShareIsNotMade) {
  AddShareByHand("vault", "/volume1", {{"tavo:status", "0x3"}});
  auto share = Share("vault");
  share->status |= TAVO_SHARE_STATUS_LOCKED | TAVO_SHARE_STATUS_ENCRYPTION;
  // Three results are told apart: 1 for a folder made, 0 for a share that cannot have one now, and
  // -1 for a bad argument.
  EXPECT_EQ(0, ShareTmpFolderCreate(share.get()));
  EXPECT_EQ(ERR_NOT_SUPPORTED, VESKCErrGet());
  EXPECT_FALSE(fs::exists(Volume1() + "/vault/@eaDir"));
  EXPECT_EQ(-1, ShareTmpFolderCreate(nullptr));
  // The log quotes the failed condition with NULL already expanded, so this text depends on how
  // the macro is defined.
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != pShare)=[0]"));
}

TEST_F(LinksTest, FindAvailableShareName) {
  // Names are limited to 32 characters. Forty are cut to 32, which is taken, so two more give way
  // to the suffix: 30 + 2 = 32.
  const std::string n40(40, 'n');
  const std::string n32(32, 'n');
  AddShareByHand(n32);           // the 32-character cut clashes, folder present
  AddShareByHand("taken");
  AddShareByHand("ghost");
  fs::remove(Volume1() + "/ghost");  // a share whose folder is gone
  // Together with "full" itself this makes 99 taken names, "full_98" being the last.
  for (int i = 1; i <= 98; ++i) AddShareByHand("full_" + std::to_string(i));
  AddShareByHand("full");
  // Two-byte characters are cut whole: 20 of them plus "_1" fit, 31 would not.
  std::string wide;
  // The limit counts characters and not bytes: these 32 take 64 bytes. With an "x" added the name
  // is cut back to these 32, which are taken, so 30 characters, or 60 bytes, remain before "_1".
  for (int i = 0; i < 32; ++i) wide += "\xC3\xA9";  // é
  AddShareByHand(wide);

  struct Case {
    std::string name;
    bool withDir;
    int result;
    std::string expect;
  } cases[] = {
      {"fresh", true, 0, "fresh"},
      {std::string(40, 'f'), true, 0, std::string(32, 'f')},
      {n40, true, 0, std::string(30, 'n') + "_1"},
      {"taken", true, 0, "taken_1"},
      {"taken", false, 0, "taken_1"},
      {"ghost", true, 0, "ghost"},     // its folder is absent from the directory
      {"ghost", false, 0, "ghost_1"},  // without a directory only names count
      {"full", true, -2, "full_99"},   // 99 clashes: the search gives up even though _99 is free
      {wide + "x", true, 0, wide.substr(0, 30 * 2) + "_1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name + (c.withDir ? " with dir" : " without dir"));
    // The name is edited in place and the longest input is longer than its result: 65 bytes plus
    // the terminator for the wide name with "x". The extra room is for such inputs.
    char buf[TAVO_AVAILABLE_NAME_BUF + 64];
    snprintf(buf, sizeof(buf), "%s", c.name.c_str());
    EXPECT_EQ(c.result, FindAvailableShareName(buf, c.withDir ? Volume1().c_str() : nullptr));
    EXPECT_EQ(c.expect, buf);
  }
  char empty[8] = "";
  EXPECT_EQ(-1, FindAvailableShareName(empty, nullptr));
  EXPECT_EQ(ERR_INVALID_ARGUMENT, VESKCErrGet());
  EXPECT_EQ(-1, FindAvailableShareName(nullptr, nullptr));
}

TEST_F(LinksTest, RenameDirToAvailable) {
  AddShareByHand("photo");  // the share and its folder
  char name[TAVO_AVAILABLE_NAME_BUF] = "photo";
  // A share already uses this name and its folder is there, so the folder moves to the next free
  // name, which is written back to the buffer.
  ASSERT_EQ(0, RenameDirToAvailable(name, Volume1().c_str()));
  EXPECT_STREQ("photo_1", name);
  EXPECT_TRUE(fs::is_directory(Volume1() + "/photo_1"));
  EXPECT_FALSE(fs::exists(Volume1() + "/photo"));

  fs::create_directories(Volume1() + "/loose");
  char free_[TAVO_AVAILABLE_NAME_BUF] = "loose";
  // No share has this name, so the folder does not clash with itself and stays where it is.
  ASSERT_EQ(0, RenameDirToAvailable(free_, Volume1().c_str()));
  EXPECT_STREQ("loose", free_);
  EXPECT_TRUE(fs::is_directory(Volume1() + "/loose"));

  EXPECT_EQ(-1, RenameDirToAvailable(nullptr, Volume1().c_str()));
  EXPECT_EQ(ERR_INVALID_ARGUMENT, VESKCErrGet());
}

}  // namespace
