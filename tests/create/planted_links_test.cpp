// Links a user planted below a volume: creation, encrypted creation and deletion never follow
// them, and leave a folder outside the volume exactly as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <tavoshare.h>

#include "sandbox.h"

namespace fs = std::filesystem;
using tavotest::ReadText;
using tavotest::WriteText;

namespace {

// Runs the real command line against a sandbox volume in which symbolic links lead to a folder
// beside it, and checks that this folder comes through unchanged. SetUp fills the outside folder
// and records it in before; each test that plants a link ends by comparing a fresh Listing with
// that record. A test that adds something to the outside folder itself must take the record again
// before the command runs. Two tests plant a plain file in place of a folder instead, and check
// that the failure leaves the file as it was.
class PlantedLinks : public tavotest::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    outside = Path("/outside");
    WriteText(outside + "/keep", "precious");
    WriteText(outside + "/@tmp/keep", "precious");
    fs::create_directories(outside + "/@eaDir");
    // Taken last, once all three entries exist; otherwise the comparisons would report the set-up
    // itself as a change.
    before = Listing(outside);
  }
  /* Every entry below dir with its mode and, for files, its content (links not followed). */
  static std::map<std::string, std::string> Listing(const std::string &dir) {
    // Keyed by path, so an entry that is added, removed or renamed makes two listings differ. The
    // folder dir itself is not among the entries.
    std::map<std::string, std::string> out;
    for (auto &e : fs::recursive_directory_iterator(dir)) {
      struct stat st;
      lstat(e.path().c_str(), &st);
      // The mode holds the file type as well as the permissions, so a folder replaced by a link
      // shows up too. A file of mode 0644 gives "33188:precious"; a folder or a link gives the
      // number alone.
      out[e.path().string()] = std::to_string(st.st_mode) + (S_ISREG(st.st_mode) ? ":" + ReadText(e.path()) : "");
    }
    return out;
  }
  /* True when no regular file below dir holds the outside file's content. */
  static bool NoCopyOfTheSecretIn(const std::string &dir) {
    // A link to the outside file is listed without content, so it does not count as a copy; a
    // regular file under any name does.
    for (const auto &[path, entry] : Listing(dir))
      if (entry.find(":precious") != std::string::npos) return false;
    return true;
  }
  bool InDatabase(const std::string &name) {
    TAVOSHARE *raw = nullptr;
    bool found = TAVOShareGet(name.c_str(), &raw) == 0;
    TAVOShareFree(raw);
    return found;
  }
  std::string outside;
  std::map<std::string, std::string> before;
};

TEST_F(PlantedLinks, EaDirLinkInAnAdoptedFolderIsNotFollowed) {
  fs::create_directories(Volume1() + "/docs");
  fs::create_symlink(outside, Volume1() + "/docs/@eaDir");
  std::string out, err;
  EXPECT_EQ(RunCli({"create", "docs", "--volume", "/volume1"}, &out, &err), 0) << err;
  EXPECT_TRUE(InDatabase("docs"));
  EXPECT_TRUE(fs::is_symlink(Volume1() + "/docs/@eaDir"));
  EXPECT_EQ(Listing(outside), before);
}

TEST_F(PlantedLinks, ShareFolderThatIsALinkIsNotAdopted) {
  fs::create_symlink(outside, Volume1() + "/docs");
  std::string out, err;
  EXPECT_EQ(RunCli({"create", "docs", "--volume", "/volume1", "--acl"}, &out, &err), 1);
  EXPECT_NE(err.find("[0xA100 ERR_SYMLINK]"), std::string::npos) << err;
  EXPECT_FALSE(InDatabase("docs"));
  EXPECT_EQ(Listing(outside), before);
}

TEST_F(PlantedLinks, LinkAtTheKeyFilePathIsNeitherCopiedNorReplaced) {
  fs::create_directories(Volume1() + "/@eaDir/vault");
  // The link stands exactly where the key file of "vault" would be written, so following it would
  // overwrite the outside file.
  fs::create_symlink(outside + "/keep", Volume1() + "/@eaDir/vault/TAVO@.encrypt");
  std::string out, err;
  EXPECT_EQ(RunCli({"create", "vault", "--volume", "/volume1", "--encrypt", "--password-stdin"}, &out, &err,
                   "right-password\n"), 1);
  EXPECT_NE(err.find("[0xA100 ERR_SYMLINK]"), std::string::npos) << err;
  EXPECT_TRUE(NoCopyOfTheSecretIn(Volume1()));
  EXPECT_EQ(Listing(outside), before);
  // The failed creation leaves nothing of its own: no entry, no lower folder.
  EXPECT_FALSE(InDatabase("vault"));
  EXPECT_FALSE(fs::exists(Volume1() + "/@vault@"));
}

TEST_F(PlantedLinks, DeletingAShareWhoseFolderBecameALinkRemovesOnlyTheLink) {
  std::string out, err;
  ASSERT_EQ(RunCli({"create", "docs", "--volume", "/volume1"}, &out, &err), 0) << err;
  ASSERT_EQ(RunCli({"uuid", "docs"}, &out, &err), 0) << err;  // an identity folder beside the share
  // The swap comes after the creation, so the database still names a path that now leads outside.
  fs::remove_all(Volume1() + "/docs");
  fs::create_symlink(outside, Volume1() + "/docs");
  ASSERT_EQ(RunCli({"delete", "docs"}, &out, &err), 0) << err;
  EXPECT_FALSE(InDatabase("docs"));
  // Asks about the link itself. A plain exists() would look at the target, and would miss a link
  // whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Volume1() + "/docs")));
  EXPECT_FALSE(fs::exists(Volume1() + "/@eaDir/docs"));
  EXPECT_EQ(Listing(outside), before);
}

TEST_F(PlantedLinks, FailedEncryptedCreateLeavesNothingAndARetryWorks) {
  // A file where the share's extended-attribute folder must go stops the key files.
  WriteText(Volume1() + "/@eaDir/vault", "in the way");
  std::string out, err;
  EXPECT_EQ(RunCli({"create", "vault", "--volume", "/volume1", "--encrypt", "--password-stdin"}, &out, &err,
                   "right-password\n"), 1);
  EXPECT_FALSE(InDatabase("vault"));
  EXPECT_FALSE(fs::exists(Volume1() + "/@vault@"));
  EXPECT_EQ(ReadText(Volume1() + "/@eaDir/vault"), "in the way");

  // With the obstacle away, the same command must succeed, which shows that the failed attempt
  // left nothing to block it.
  fs::remove(Volume1() + "/@eaDir/vault");
  ASSERT_EQ(RunCli({"create", "vault", "--volume", "/volume1", "--encrypt", "--password-stdin"}, &out, &err,
                   "right-password\n"), 0) << err;
  // The refused wrong password and the accepted right one together show that the key files belong
  // to the password of the retry.
  EXPECT_EQ(RunCli({"enc", "verify", "vault", "--password-stdin"}, &out, &err, "wrong-password\n"), 1);
  EXPECT_NE(err.find("[0xA800 ERR_WRONG_PASSWORD]"), std::string::npos) << err;
  EXPECT_EQ(RunCli({"enc", "verify", "vault", "--password-stdin"}, &out, &err, "right-password\n"), 0) << err;
}

TEST_F(PlantedLinks, TmpThatIsAFileFailsTheDeletionAtOnce) {
  std::string out, err;
  ASSERT_EQ(RunCli({"create", "docs", "--volume", "/volume1"}, &out, &err), 0) << err;
  WriteText(Volume1() + "/@tmp", "not a folder");
  EXPECT_EQ(RunCli({"delete", "docs"}, &out, &err), 1);
  EXPECT_NE(err.find("0x3C00"), std::string::npos) << err << out;
  // The share's folder is still in place, so the failure came before its data was touched.
  EXPECT_TRUE(fs::is_directory(Volume1() + "/docs"));
  EXPECT_EQ(ReadText(Volume1() + "/@tmp"), "not a folder");
}

TEST_F(PlantedLinks, VolumeFoldersThatAreLinksAreNotFollowedByADelete) {
  std::string out, err;
  fs::create_directories(outside + "/docs");  // what a followed "@eaDir" would move
  // The folder just added is not in the record from SetUp, so the record is renewed.
  before = Listing(outside);
  ASSERT_EQ(RunCli({"create", "docs", "--volume", "/volume1"}, &out, &err), 0) << err;
  // The path must be free first, since create_symlink throws when something is already there.
  fs::remove_all(Volume1() + "/@eaDir");
  fs::create_symlink(outside, Volume1() + "/@eaDir");
  ASSERT_EQ(RunCli({"delete", "docs"}, &out, &err), 0) << err;
  EXPECT_FALSE(fs::exists(Volume1() + "/docs"));
  EXPECT_TRUE(fs::is_symlink(Volume1() + "/@eaDir"));
  EXPECT_EQ(Listing(outside), before);

  ASSERT_EQ(RunCli({"create", "music", "--volume", "/volume1"}, &out, &err), 0) << err;
  fs::remove_all(Volume1() + "/@tmp");
  // The target is a real folder, so a followed link would let the rename succeed and "music" would
  // turn up in the outside listing.
  fs::create_symlink(outside + "/@tmp", Volume1() + "/@tmp");
  EXPECT_EQ(RunCli({"delete", "music"}, &out, &err), 1);
  // Without following links, this proves that the share is still a real folder and was not moved.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(Volume1() + "/music")));
  EXPECT_EQ(Listing(outside), before);
}

}  // namespace
