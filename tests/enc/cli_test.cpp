/* The enc commands end to end, as root in a private mount namespace (skipped otherwise). */
#include <crypt.h>
#include <unistd.h>

#include <filesystem>

#include <tavo/mount.h>
#include <tavo/standins.h>

#include "enc_fixture.h"

namespace fs = std::filesystem;
using namespace enctest;

namespace {

// Runs the command line against encrypted shares on loop-backed volumes. Teardown unmounts only
// the shares listed in unmountShares, which holds just "vault", so a test that may leave another
// share mounted must add its name there.
class EncCli : public StandInVolumes {
 protected:
  // Neither the exit code nor the parse result is checked here, so after a failed show the caller
  // gets whatever the parser left in the value.
  Json::Value Show(const std::string &name) {
    std::string out;
    RunCli({"--json", "show", name}, &out);
    Json::Value v;
    Json::Reader().parse(out, v);
    return v;
  }
};

// Follows one share from no key file, through the mount that creates it, to checks against it. The
// order matters: each step relies on the key file and lock state left by the one before.
TEST_F(EncCli, VerifyMountUnmount) {
  AddEncShare(*this, root, "vault");
  std::string out, err;
  // Verify has nothing to check a password against without a key file, and writes none.
  EXPECT_EQ(RunCli({"enc", "verify", "vault", "--password-stdin"}, &out, &err, "right-password\n"), 1);
  EXPECT_NE(err.find("[0xA900 ERR_KEY_FILE_MISSING]"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(enctest::KeyFile(root, "vault")));
  // A mount proves the password on the data; only then does it become the key file.
  ASSERT_EQ(RunCli({"enc", "mount", "vault", "--password-stdin"}, &out, &err, "right-password\n"), 0) << err;
  // The share has to be locked again here, because the wrong-password mount further down expects
  // it to be still locked afterwards.
  ASSERT_EQ(RunCli({"enc", "unmount", "vault"}, &out, &err), 0) << err;
  EXPECT_EQ(Mode(enctest::KeyFile(root, "vault")), 0600);
  ASSERT_EQ(RunCli({"enc", "verify", "vault", "--password-stdin"}, &out, &err, "right-password\n"), 0) << err;
  EXPECT_EQ(RunCli({"enc", "verify", "vault", "--password-stdin"}, &out, &err, "wrong-password\n"), 1);
  EXPECT_NE(err.find("[0xA800 ERR_WRONG_PASSWORD]"), std::string::npos) << err;

  // Unlike the first mount, this one runs with a key file in place; a refused password must leave
  // the share locked.
  EXPECT_EQ(RunCli({"enc", "mount", "vault", "--password-stdin"}, &out, &err, "wrong-password\n"), 1);
  EXPECT_NE(err.find("[0xA800 ERR_WRONG_PASSWORD]"), std::string::npos) << err;
  EXPECT_TRUE(Show("vault")["locked"].asBool());

  ASSERT_EQ(RunCli({"enc", "mount", "vault", "--password-stdin"}, &out, &err, "right-password\n"), 0) << err;
  EXPECT_FALSE(Show("vault")["locked"].asBool());
  EXPECT_EQ(TAVOMountIsMounted((Volume1() + "/vault").c_str()), 1);

  ASSERT_EQ(RunCli({"enc", "unmount", "vault"}, &out, &err), 0) << err;
  EXPECT_TRUE(Show("vault")["locked"].asBool());
  EXPECT_EQ(TAVOMountIsMounted((Volume1() + "/vault").c_str()), 0);

  // The password is read from standard input only.
  EXPECT_EQ(RunCli({"enc", "mount", "vault"}, &out, &err, "right-password\n"), 2);
  // A missing option ends with 2, not the 1 of a failed operation, even though a good password is
  // waiting on standard input.
  EXPECT_NE(err.find("--password-stdin is required"), std::string::npos) << err;
  AddShareByHand("plain");
  // With --json the error name is looked for in standard output, not in standard error.
  EXPECT_EQ(RunCli({"--json", "enc", "unmount", "plain"}, &out, &err), 1);
  EXPECT_NE(out.find("ERR_NOT_ENCRYPTED"), std::string::npos) << out;
}

TEST_F(EncCli, ImportAnAutoMountKey) {
  AddEncShare(*this, root, "vault");
  std::string upload = root + "/vault.key";
  // The share's salt is the wrapping passphrase of the uploaded file, and the password is what it
  // wraps.
  ASSERT_EQ(TAVOShareEncKeyFileWrite(upload.c_str(), Salt("vault").c_str(), "imported-password"), 0);
  std::string out, err;
  ASSERT_EQ(RunCli({"enc", "import", "vault", upload, "--auto-mount"}, &out, &err), 0) << err;
  int autoDecrypt = 0;
  // AddEncShare wrote auto_decrypt as "no", so a 1 here comes from --auto-mount. The temporary
  // share pointer lives until the end of this statement, long enough for the call.
  VESKShareIsAutoDecryptGet(Get("vault").get(), &autoDecrypt);
  EXPECT_EQ(autoDecrypt, 1);
  EXPECT_EQ(Mode(Path("/usr/tavo/etc/.encrypt")), 0700);
  ASSERT_EQ(RunCli({"enc", "mount", "vault", "--password-stdin"}, &out, &err, "imported-password\n"), 0) << err;
  EXPECT_EQ(RunCli({"enc", "import", "vault", root + "/absent"}, &out, &err), 1);
  EXPECT_NE(err.find("[0x0700 ERR_FILE_NOT_FOUND]"), std::string::npos) << err;
}

TEST_F(EncCli, CreateEncryptedThenMountAndUnmount) {
  std::string out, err;
  // The sandbox's own stand-in comes from init, as a user would make it.
  fs::remove(Path("/usr/sbin/mount.ecryptfs"));
  ASSERT_EQ(RunCli({"init", "--stand-ins"}, &out, &err), 0) << err;
  // SetUp had already installed this file, so only the removal above makes its presence proof that
  // init wrote it.
  ASSERT_TRUE(fs::exists(Path("/usr/sbin/mount.ecryptfs")));

  EXPECT_EQ(RunCli({"create", "weak", "--volume", "/volume1", "--encrypt", "--password-stdin"}, &out, &err, "short\n"), 1);
  EXPECT_NE(err.find("[0x1B00 ERR_INVALID_PASSWORD]"), std::string::npos) << err;
  ASSERT_EQ(RunCli({"create", "vault", "--volume", "/volume1", "--encrypt", "--password-stdin"}, &out, &err,
                   "right-password\n"), 0) << err;
  EXPECT_TRUE(fs::is_directory(Volume1() + "/@vault@"));
  std::string keyFile = enctest::KeyFile(root, "vault");
  EXPECT_EQ(Mode(keyFile), 0600);
  // The key file wraps the crypt hash of the password, not the password itself; the salt serves
  // both as crypt setting and as wrapping passphrase.
  EXPECT_EQ(UnwrapWithTool(keyFile, Salt("vault")), crypt("right-password", Salt("vault").c_str()));
  EXPECT_TRUE(Show("vault")["locked"].asBool());

  // Create has already written the key file, so a wrong password is refused on the very first
  // mount.
  EXPECT_EQ(RunCli({"enc", "mount", "vault", "--password-stdin"}, &out, &err, "wrong-password\n"), 1);
  EXPECT_NE(err.find("[0xA800 ERR_WRONG_PASSWORD]"), std::string::npos) << err;
  ASSERT_EQ(RunCli({"enc", "mount", "vault", "--password-stdin"}, &out, &err, "right-password\n"), 0) << err;
  EXPECT_FALSE(Show("vault")["locked"].asBool());
  ASSERT_EQ(RunCli({"enc", "unmount", "vault"}, &out, &err), 0) << err;
  EXPECT_TRUE(Show("vault")["locked"].asBool());

  // --auto-mount keeps the password in the auto-mount key file as well.
  ASSERT_EQ(RunCli({"create", "boot", "--volume", "/volume1", "--encrypt", "--password-stdin", "--auto-mount"}, &out,
                   &err, "boot-password\n"), 0) << err;
  char autoPath[4096];
  ASSERT_EQ(TAVOShareEncAutoKeyFileGet(Get("boot").get(), autoPath, sizeof(autoPath)), 0);
  // Unlike the key file on the volume, this one unwraps to the plain password. The share is never
  // mounted, so it needs no entry in unmountShares.
  EXPECT_EQ(UnwrapWithTool(autoPath, Salt("boot")), "boot-password");
}

}  // namespace
