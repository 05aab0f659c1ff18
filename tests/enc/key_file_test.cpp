/* Share key files: the password rule, salts and verifiers, save, verify, backups, import,
 * rename, removal, and the wrap faults. The wrap tools are the real ecryptfs-utils ones. */
#include <crypt.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <tavo/inifile.h>
#include <tavo/sharedb.h>
#include <tavo/volume.h>

#include "enc_fixture.h"

namespace fs = std::filesystem;
using namespace enctest;

namespace {

class KeyFile : public tavotest::Sandbox {
 protected:
  void SetUp() override {
    tavotest::Sandbox::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so this one has to
    // stop by itself.
    if (HasFatalFailure()) return;
    if (access("/usr/bin/ecryptfs-wrap-passphrase", X_OK) != 0) GTEST_SKIP() << "needs ecryptfs-utils";
  }
  // Directory iteration has no fixed order, so the names are sorted. "TAVO@.encrypt" is a prefix
  // of the backup names "TAVO@.encrypt@...", which puts the key file at index 0 and backups after
  // it. A missing directory throws.
  std::vector<std::string> EaEntries(const std::string &name) {
    std::vector<std::string> names;
    for (auto &e : fs::directory_iterator(Volume1() + "/@eaDir/" + name)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string AutoKeyDir() { return Path("/usr/tavo/etc/.encrypt"); }
};

// Lengths 8 to 64 pass; 7 and 65 mark the edges. The rows with '=' or ',' are 9 or 10 bytes long,
// so the length is fine and the character alone causes the refusal. A space is allowed.
TEST(PasswordRule, LengthsAndForbiddenBytes) {
  struct Case {
    std::string password;
    int valid;
  } cases[] = {
      {Bytes(7), 0},           {Bytes(8), 1},           {Bytes(64), 1},         {Bytes(65), 0},
      {"=" + Bytes(9), 0},     {Bytes(4) + "=" + Bytes(4), 0}, {Bytes(9) + "=", 0},
      {"," + Bytes(9), 0},     {Bytes(9) + ",", 0},     {"", 0},
      {"pass word 1", 1},
  };
  for (const auto &c : cases) EXPECT_EQ(TAVOShareEncIsValidPassword(c.password.c_str()), c.valid) << "[" << c.password << "]";
  EXPECT_EQ(TAVOShareEncIsValidPassword(nullptr), 0);
}

// Kept apart from KeyFile because argument checks need no wrap tool, so these cases do not depend
// on ecryptfs-utils being installed.
class EncArgs : public tavotest::Sandbox {};

TEST_F(EncArgs, MissingArgumentsAreLoggedWithTheirCheck) {
  char buf[64];
  struct Case {
    std::function<int()> call;
    // The failed condition as it appears in the log, with the null pointer in its expanded form.
    const char *check;
  } cases[] = {
      {[&] { return TAVOShareEncKeyFileRead(nullptr, "w", buf, sizeof(buf)); }, "((void *)0) != szKeyFile"},
      {[&] { return TAVOShareEncKeyFileRead("/k", "w", buf, 0); }, "0 < cbBuf"},
      {[&] { return TAVOShareEncKeySaltGet("", buf, sizeof(buf)); }, "'\\0' != *szShareName"},
      {[] { return TAVOShareEncShareMount(nullptr, "password1"); }, "((void *)0) != szShareName"},
      {[] { return TAVOShareEncShareUnmount(nullptr); }, "((void *)0) != szShareName"},
      {[] { return TAVOShareEncShareUnmountPure(nullptr); }, "((void *)0) != pShare"},
      {[] { return TAVOShareEncShareUnmountAction(nullptr); }, "((void *)0) != szPath"},
  };
  for (const auto &c : cases) {
    // Two cases expect the same szShareName text. Without clearing, the line logged for the mount
    // call would also satisfy the unmount call.
    LogClear();
    EXPECT_EQ(c.call(), -1) << c.check;
    EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT) << c.check;
    EXPECT_TRUE(LogHas(std::string("Invaild Argument (") + c.check + ")=[0]")) << c.check;
  }
}

// The fixed salt is "$1$" plus 8 characters, which makes 11. Hashing the share name with it adds
// "$" and 22 hash characters: 11 + 1 + 22 = 34. The name goes in as it is, so a change of case
// gives another salt.
TEST(KeySalt, IsMd5CryptOfTheExactName) {
  const char *fixed = TAVOShareEncExportKeySaltGet();
  ASSERT_EQ(strlen(fixed), 11u);
  EXPECT_EQ(std::string(fixed, 3), "$1$");
  std::string salt = Salt("vault");
  EXPECT_EQ(salt.size(), 34u);
  EXPECT_EQ(salt, crypt("vault", fixed));
  EXPECT_EQ(salt.rfind(fixed, 0), 0u);
  EXPECT_NE(Salt("Vault"), salt);
  char small[8];
  EXPECT_EQ(TAVOShareEncKeySaltGet("vault", small, sizeof(small)), 0);  // truncated, as documented
  // Eight bytes hold 7 characters and the terminator. The call still returns 0, so a caller cannot
  // detect the cut from the result and needs at least 35 bytes for the whole salt.
  EXPECT_EQ(std::string(small), salt.substr(0, 7));
  EXPECT_EQ(TAVOShareEncKeySaltGet(nullptr, small, sizeof(small)), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
}

TEST_F(KeyFile, SaveWritesVerifierAndOnlyWithAutoDecryptThePassword) {
  AddEncShare(*this, root, "vault");
  // The last argument turns auto-decrypt on, which is what makes the save below write a second
  // file holding the password.
  AddEncShare(*this, root, "auto", "/volume1", true, true);
  const std::string password = "correct horse";
  for (const char *name : {"vault", "auto"}) {
    auto share = Get(name);
    ASSERT_TRUE(share);
    ASSERT_EQ(TAVOShareEncKeySave(share.get(), password.c_str()), 0) << VESKCErrName(VESKCErrGet());
    std::string keyFile = enctest::KeyFile(root, name);
    EXPECT_EQ(Mode(keyFile), 0600);
    // The salt is used twice: as the passphrase that opens the file, and as the crypt setting for
    // the verifier inside. The password itself is not what comes out.
    EXPECT_EQ(UnwrapWithTool(keyFile, Salt(name)), crypt(password.c_str(), Salt(name).c_str()));
  }
  EXPECT_FALSE(fs::exists(AutoKeyDir() + "/vault"));
  char autoPath[4096];
  auto share = Get("auto");
  ASSERT_EQ(TAVOShareEncAutoKeyFileGet(share.get(), autoPath, sizeof(autoPath)), 0);
  EXPECT_EQ(fs::path(autoPath).parent_path(), AutoKeyDir());
  EXPECT_EQ(fs::path(autoPath).filename().string().rfind("auto@", 0), 0u);
  EXPECT_EQ(Mode(autoPath), 0600);
  EXPECT_EQ(Mode(AutoKeyDir()), 0700);
  EXPECT_EQ(UnwrapWithTool(autoPath, Salt("auto")), password);
}

TEST_F(KeyFile, VolumeWithoutUuidNamesTheAutoKeyFileAfterTheShare) {
  // The auto key file is normally named after the share, an '@' and a volume-specific part. With
  // an empty uuid both the '@' and that part are dropped, leaving plain "auto".
  ASSERT_EQ(VESKCFileSetSectionValue(Path(TAVO_VOLUME_TABLE).c_str(), "/volume1", "uuid", ""), 0);
  AddEncShare(*this, root, "auto", "/volume1", true, true);
  auto share = Get("auto");
  char autoPath[4096];
  ASSERT_EQ(TAVOShareEncAutoKeyFileGet(share.get(), autoPath, sizeof(autoPath)), 0);
  EXPECT_EQ(std::string(autoPath), AutoKeyDir() + "/auto");
}

TEST_F(KeyFile, SixtyFourBytesActAsTheirFirstSixtyThree) {
  AddEncShare(*this, root, "auto", "/volume1", true, true);
  auto share = Get("auto");
  // 63 times 'a' and then 'Z' is 64 bytes, which the password rule accepts. The 'Z' is dropped on
  // save and on verify alike, so both strings match the same verifier, and the auto key file holds
  // the 63-byte form.
  std::string long64 = Bytes(63, 'a') + "Z";
  std::string first63 = Bytes(63, 'a');
  ASSERT_EQ(TAVOShareEncKeySave(share.get(), long64.c_str()), 0);
  EXPECT_EQ(TAVOShareEncKeyVerify(share.get(), first63.c_str()), 0);
  EXPECT_EQ(TAVOShareEncKeyVerify(share.get(), long64.c_str()), 0);
  char autoPath[4096];
  ASSERT_EQ(TAVOShareEncAutoKeyFileGet(share.get(), autoPath, sizeof(autoPath)), 0);
  EXPECT_EQ(UnwrapWithTool(autoPath, Salt("auto")), first63);
}

TEST_F(KeyFile, VerifyWithoutKeyFileNeverWritesOne) {
  AddEncShare(*this, root, "vault");
  auto share = Get("vault");
  // Two different passwords are tried because a verify that adopted the first one would answer the
  // second with a wrong-password error instead of a missing key file.
  for (const char *password : {"first-password", "other-password"}) {
    EXPECT_EQ(TAVOShareEncKeyVerify(share.get(), password), -1);
    EXPECT_EQ(VESKCErrGet(), ERR_KEY_FILE_MISSING);
  }
  EXPECT_FALSE(fs::exists(enctest::KeyFile(root, "vault")));
  // The key file is still missing here, so this error shows that the password rule is checked
  // before the file is looked for.
  EXPECT_EQ(TAVOShareEncKeyVerify(share.get(), "short"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_PASSWORD);
}

TEST_F(KeyFile, DefaultKeyReadNeedsAnEncryptedShareWithKeyFile) {
  AddShareByHand("plain");
  AddEncShare(*this, root, "vault");
  char buf[128];
  EXPECT_EQ(TAVOShareEncDefaultKeyFileRead("plain", buf, sizeof(buf)), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_ENCRYPTED);
  EXPECT_EQ(TAVOShareEncDefaultKeyFileRead("vault", buf, sizeof(buf)), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_KEY_FILE_MISSING);
  auto share = Get("vault");
  ASSERT_EQ(TAVOShareEncKeySave(share.get(), "password1"), 0);
  ASSERT_EQ(TAVOShareEncDefaultKeyFileRead("vault", buf, sizeof(buf)), 0);
  // The read hands back the unwrapped verifier, not the password.
  EXPECT_EQ(std::string(buf), crypt("password1", Salt("vault").c_str()));
}

TEST_F(KeyFile, EachSaveOfAnExistingKeyFileLeavesOneBackup) {
  AddEncShare(*this, root, "vault");
  auto share = Get("vault");
  ASSERT_EQ(TAVOShareEncKeySave(share.get(), "password1"), 0);
  // The first save has no earlier file to keep, so no backup appears.
  EXPECT_EQ(EaEntries("vault"), std::vector<std::string>{"TAVO@.encrypt"});
  // Must be read before the second save replaces the file; the backup has to match it byte for
  // byte.
  std::string before = tavotest::ReadText(enctest::KeyFile(root, "vault"));
  ASSERT_EQ(TAVOShareEncKeySave(share.get(), "password2"), 0);
  auto entries = EaEntries("vault");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], "TAVO@.encrypt");
  EXPECT_EQ(entries[1].rfind("TAVO@.encrypt@", 0), 0u);
  EXPECT_EQ(tavotest::ReadText(Volume1() + "/@eaDir/vault/" + entries[1]), before);
  EXPECT_EQ(TAVOShareEncKeyVerify(share.get(), "password2"), 0);
}

TEST_F(KeyFile, BufferOfExactlyTheNeededSize) {
  AddEncShare(*this, root, "vault");
  auto share = Get("vault");
  std::string keyFile = enctest::KeyFile(root, "vault");
  // Sizes include the terminator, so a path of n characters needs n + 1 bytes and fails with n.
  std::vector<char> buf(keyFile.size() + 1);
  EXPECT_EQ(TAVOShareEncKeyFileGet(share.get(), buf.data(), buf.size()), 0);
  EXPECT_EQ(std::string(buf.data()), keyFile);
  EXPECT_EQ(TAVOShareEncKeyFileGet(share.get(), buf.data(), buf.size() - 1), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_BUFFER_TOO_SMALL);

  std::string secret = "twelve bytes";
  std::string file = root + "/plain.key";
  ASSERT_EQ(TAVOShareEncKeyFileWrite(file.c_str(), "wrapping", secret.c_str()), 0);
  std::vector<char> out(secret.size() + 1);
  EXPECT_EQ(TAVOShareEncKeyFileRead(file.c_str(), "wrapping", out.data(), out.size()), 0);
  EXPECT_EQ(std::string(out.data()), secret);
  // "twelve bytes" has 12 characters and needs 13 bytes; 12 is refused rather than cut short,
  // unlike the salt getter. The checks after it keep a wrong wrapping passphrase and an absent
  // file apart by their error codes.
  EXPECT_EQ(TAVOShareEncKeyFileRead(file.c_str(), "wrapping", out.data(), out.size() - 1), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(TAVOShareEncKeyFileRead(file.c_str(), "not the wrapping", out.data(), out.size()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_WRONG_PASSWORD);
  EXPECT_EQ(TAVOShareEncKeyFileRead((root + "/absent").c_str(), "wrapping", out.data(), out.size()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_OPEN_FAILED);
}

TEST_F(KeyFile, FailedWrapKeepsThePreviousFile) {
  std::string file = root + "/k";
  ASSERT_EQ(TAVOShareEncKeyFileWrite(file.c_str(), "wrapping", "old secret"), 0);
  std::string before = tavotest::ReadText(file);
  // A wrap tool that fails, and one that claims success without writing anything usable.
  for (const char *body : {"exit 1", "echo garbage > \"$1\"; exit 0"}) {
    // The second script overwrites its first argument and exits 0, so an exit code is not enough
    // proof of success. The old file survives only if the new one is shown to open before it takes
    // its place.
    InstallStandIn("/usr/bin/ecryptfs-wrap-passphrase", body);
    EXPECT_EQ(TAVOShareEncKeyFileWrite(file.c_str(), "wrapping", "new secret"), -1) << body;
    EXPECT_EQ(VESKCErrGet(), ERR_WRITE_FAILED);
    EXPECT_EQ(tavotest::ReadText(file), before);
  }
  EXPECT_EQ(UnwrapWithTool(file, "wrapping"), "old secret");
  // Nothing half-written stays beside the key file.
  size_t n = 0;
  // Adds 1 for a name containing "keywrap". Looking in root is enough because the key file sits
  // directly in it.
  for (auto &e : fs::directory_iterator(root)) n += e.path().filename().string().find("keywrap") != std::string::npos;
  EXPECT_EQ(n, 0u);
}

TEST_F(KeyFile, NewlineCannotChooseTheWrappingPassphrase) {
  // "pass\nmine" would reach the wrap tool as the passphrase "pass" wrapped with "mine".
  std::string file = root + "/k";
  // The text is 13 bytes long, so its length is acceptable and the newline is what gets it
  // refused.
  EXPECT_EQ(TAVOShareEncKeyFileWrite(file.c_str(), "wrapping", "password\nmine"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(fs::exists(file));
  // The auto-mount key file wraps the password itself.
  AddEncShare(*this, root, "auto", "/volume1", true, true);
  EXPECT_EQ(TAVOShareEncKeySave(Get("auto").get(), "password\nmine"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  // is_empty throws on a missing path, so existence is tested first. The directory may have been
  // created, but no key file may be in it.
  EXPECT_FALSE(fs::exists(AutoKeyDir()) && !fs::is_empty(AutoKeyDir()));
}

TEST_F(KeyFile, RenameRewrapsEveryKeyFileEvenForACaseChange) {
  AddEncShare(*this, root, "vault", "/volume1", true, true);
  auto share = Get("vault");
  ASSERT_EQ(TAVOShareEncKeySave(share.get(), "password1"), 0);
  ASSERT_EQ(TAVOShareEncKeySave(share.get(), "password1"), 0);  // a backup beside it
  std::string keyBefore = tavotest::ReadText(enctest::KeyFile(root, "vault"));

  // Equal names succeed and leave the file's bytes untouched.
  EXPECT_EQ(TAVOShareEncRenameKeyFile("vault", "vault"), 0);
  EXPECT_EQ(tavotest::ReadText(enctest::KeyFile(root, "vault")), keyBefore);

  // The share is renamed in the database (the folder keeps its path: only the case differs in
  // the name, and the key files are found through the path).
  ASSERT_TRUE(RenameInDb("vault", "Vault"));
  // The record already carries the new name at this point. The old name is still passed because
  // its salt is what opens the existing files.
  ASSERT_EQ(TAVOShareEncRenameKeyFile("vault", "Vault"), 0) << VESKCErrName(VESKCErrGet());
  auto entries = EaEntries("vault");
  ASSERT_EQ(entries.size(), 2u);
  // The verifier is left as it was when the wrapping changes. MD5 crypt reads only the "$1$" and 8
  // characters at the start of the salt, and these are the same for every share name, so the
  // password still matches after a rename.
  std::string verifier = crypt("password1", Salt("vault").c_str());
  for (const auto &e : entries) {
    std::string f = Volume1() + "/@eaDir/vault/" + e;
    EXPECT_EQ(UnwrapWithTool(f, Salt("Vault")), verifier) << e;
    // An empty result means the tool could not open the file. This proves that the old wrapping is
    // gone, for the backup as well as the key file.
    EXPECT_EQ(UnwrapWithTool(f, Salt("vault")), "") << e;
  }
  auto renamed = Get("Vault");
  char autoPath[4096];
  ASSERT_EQ(TAVOShareEncAutoKeyFileGet(renamed.get(), autoPath, sizeof(autoPath)), 0);
  EXPECT_EQ(fs::path(autoPath).filename().string().rfind("Vault@", 0), 0u);
  EXPECT_EQ(UnwrapWithTool(autoPath, Salt("Vault")), "password1");
  // One file in total means the old auto key file was removed and not just copied under the new
  // name.
  size_t autoFiles = std::distance(fs::directory_iterator(AutoKeyDir()), fs::directory_iterator());
  EXPECT_EQ(autoFiles, 1u);
}

/* A rewrap that fails, or that claims success but leaves a file the new salt cannot open, keeps
 * the key file as it was and is reported. */
TEST_F(KeyFile, FailedRewrapKeepsTheFile) {
  AddEncShare(*this, root, "vault");
  auto share = Get("vault");
  ASSERT_EQ(TAVOShareEncKeySave(share.get(), "password1"), 0);
  std::string keyFile = enctest::KeyFile(root, "vault");
  std::string before = tavotest::ReadText(keyFile);
  ASSERT_TRUE(RenameInDb("vault", "renamed"));
  struct Case {
    const char *oldName;
    const char *tool;  // nullptr: the real one
  } cases[] = {
      {"other", nullptr},  // not the name the file was wrapped under: the tool refuses
      {"vault", "exit 1"},
      {"vault", "cat >/dev/null; exit 0"},  // success without rewrapping anything
  };
  for (const auto &c : cases) {
    // An installed script stays in place for later rows, so the row that needs the real tool has
    // to come first. The last script drains its input before exiting 0, so the caller sees a
    // normal run and has to notice from the file that nothing changed.
    if (c.tool) InstallStandIn("/usr/bin/ecryptfs-rewrap-passphrase", c.tool);
    EXPECT_EQ(TAVOShareEncRenameKeyFile(c.oldName, "renamed"), -1) << c.oldName << " " << (c.tool ? c.tool : "");
    // The causes differ between rows, so any error code will do.
    EXPECT_NE(VESKCErrGet(), 0);
    EXPECT_EQ(tavotest::ReadText(keyFile), before);
    EXPECT_EQ(UnwrapWithTool(keyFile, Salt("vault")), crypt("password1", Salt("vault").c_str()));
  }
  // Removing the script brings the real tool back into use. The same rename then succeeds, which
  // shows that the failed attempts left the file in a state that can be retried.
  fs::remove(Path("/usr/bin/ecryptfs-rewrap-passphrase"));
  EXPECT_EQ(TAVOShareEncRenameKeyFile("vault", "renamed"), 0);
  EXPECT_EQ(UnwrapWithTool(keyFile, Salt("renamed")), crypt("password1", Salt("vault").c_str()));
}

TEST_F(KeyFile, ImportOfAShareKeyFileAndOfAnAutoMountKey) {
  AddEncShare(*this, root, "vault");
  AddShareByHand("plain");
  auto share = Get("vault");
  std::string upload = root + "/upload.key";
  EXPECT_EQ(TAVOShareEncKeyFileImport(upload.c_str(), 0, share.get()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_FILE_NOT_FOUND);
  // The upload does not exist yet, but the error is about the argument: the share is checked for
  // encryption before the file is looked for.
  EXPECT_EQ(TAVOShareEncKeyFileImport(upload.c_str(), 0, Get("plain").get()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);

  // Mode 0: a share key file, copied into place.
  std::string verifier = crypt("password1", Salt("vault").c_str());
  ASSERT_EQ(TAVOShareEncKeyFileWrite(upload.c_str(), Salt("vault").c_str(), verifier.c_str()), 0);
  ASSERT_EQ(TAVOShareEncKeyFileImport(upload.c_str(), 0, share.get()), 0);
  EXPECT_EQ(Mode(enctest::KeyFile(root, "vault")), 0600);
  EXPECT_EQ(TAVOShareEncKeyVerify(share.get(), "password1"), 0);
  // Starts at -1 so that a getter that sets nothing is not mistaken for "off".
  int autoDecrypt = -1;
  VESKShareIsAutoDecryptGet(share.get(), &autoDecrypt);
  EXPECT_EQ(autoDecrypt, 0);

  // Mode 1: the password wrapped with the share salt; both key files follow, auto-decrypt is on.
  ASSERT_EQ(TAVOShareEncKeyFileWrite(upload.c_str(), Salt("vault").c_str(), "password2"), 0);
  ASSERT_EQ(TAVOShareEncKeyFileImport(upload.c_str(), 1, share.get()), 0) << VESKCErrName(VESKCErrGet());
  VESKShareIsAutoDecryptGet(share.get(), &autoDecrypt);
  EXPECT_EQ(autoDecrypt, 1);
  EXPECT_EQ(TAVOShareEncKeyVerify(share.get(), "password2"), 0);
  char autoPath[4096];
  ASSERT_EQ(TAVOShareEncAutoKeyFileGet(share.get(), autoPath, sizeof(autoPath)), 0);
  EXPECT_EQ(UnwrapWithTool(autoPath, Salt("vault")), "password2");

  // A mode-1 upload wrapped some other way fails and leaves the flag as it was.
  auto fresh = Get("vault");
  ASSERT_EQ(TAVOShareEncKeyFileWrite(upload.c_str(), "not the salt", "password3"), 0);
  EXPECT_EQ(TAVOShareEncKeyFileImport(upload.c_str(), 1, fresh.get()), -1);
  VESKShareIsAutoDecryptGet(fresh.get(), &autoDecrypt);
  EXPECT_EQ(autoDecrypt, 0);
  EXPECT_TRUE(LogHas("Failed to create key files from '" + upload + "'"));
}

TEST_F(KeyFile, ImportRefusesAFileThatIsNotAKeyFileOfTheShareAndKeepsThePreviousOne) {
  AddEncShare(*this, root, "vault");
  auto share = Get("vault");
  std::string keyFile = enctest::KeyFile(root, "vault");
  ASSERT_EQ(TAVOShareEncKeySave(share.get(), "password1"), 0);
  std::string before = tavotest::ReadText(keyFile);
  std::string upload = root + "/upload.key";
  std::string otherShare;
  // Builds a well-formed wrapped file with a plausible verifier but the wrong wrapping passphrase.
  // Its first 30 bytes then serve as a truncated file.
  ASSERT_EQ(TAVOShareEncKeyFileWrite(upload.c_str(), "not the salt", crypt("password2", Salt("vault").c_str())), 0);
  otherShare = tavotest::ReadText(upload);
  for (const std::string &content : {std::string("#!/bin/sh\necho hello\n"), std::string(), otherShare,
                                     otherShare.substr(0, 30)}) {
    tavotest::WriteText(upload, content);
    EXPECT_EQ(TAVOShareEncKeyFileImport(upload.c_str(), 0, share.get()), -1);
    // A wrong wrapping is reported here as a bad format, the same as a script, an empty file or a
    // truncated one.
    EXPECT_EQ(VESKCErrGet(), ERR_BAD_FORMAT);
    EXPECT_EQ(tavotest::ReadText(keyFile), before);
  }
  EXPECT_EQ(TAVOShareEncKeyVerify(share.get(), "password1"), 0);

  // A good import keeps the previous key file beside the new one.
  ASSERT_EQ(TAVOShareEncKeyFileWrite(upload.c_str(), Salt("vault").c_str(), crypt("password2", Salt("vault").c_str())), 0);
  ASSERT_EQ(TAVOShareEncKeyFileImport(upload.c_str(), 0, share.get()), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(TAVOShareEncKeyVerify(share.get(), "password2"), 0);
  size_t backups = 0;
  for (auto &e : fs::directory_iterator(fs::path(keyFile).parent_path()))
    if (e.path().filename().string().rfind("TAVO@.encrypt@", 0) == 0) backups += tavotest::ReadText(e.path()) == before;
  // The refused imports must not leave backups either: such a copy would have the same bytes as
  // the old key file and push the count above 1.
  EXPECT_EQ(backups, 1u);
}

TEST_F(KeyFile, SafeRemoveTakesTheKeyFilesOfEncryptedSharesOnly) {
  AddEncShare(*this, root, "vault");
  AddShareByHand("plain");
  auto share = Get("vault");
  ASSERT_EQ(TAVOShareEncKeySave(share.get(), "password1"), 0);
  // A share that is not encrypted has no key files to take, and this counts as success.
  EXPECT_EQ(TAVOShareEncKeyFileSafeRemove("plain"), 0);
  EXPECT_EQ(TAVOShareEncKeyFileSafeRemove("vault"), 0);
  EXPECT_FALSE(fs::exists(enctest::KeyFile(root, "vault")));
  EXPECT_EQ(TAVOShareEncKeyFileSafeRemove(nullptr), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != szShareName)=[0]"));
}

}  // namespace
