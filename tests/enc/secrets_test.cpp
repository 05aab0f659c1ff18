/* No password, verifier or wrapping passphrase reaches the argument vector or the environment
 * of a program the library starts, nor its log: every tool runs through a recording stand-in
 * that hands over to the real one. */
#include <crypt.h>
#include <unistd.h>

#include <filesystem>

#include <tavo/mount.h>
#include <tavo/standins.h>

#include "enc_fixture.h"

namespace fs = std::filesystem;
using namespace enctest;

namespace {

class Secrets : public tavotest::LoopVolumes {
 protected:
  void TearDown() override {
    if (!root.empty()) UnmountAll(Volume1() + "/vault");
    tavotest::LoopVolumes::TearDown();
  }
  /* Records every run of the program, then runs `real` with the same arguments and input. */
  std::string Record(const std::string &program, const std::string &real) {
    return InstallStandIn(program, "exec '" + real + "' \"$@\"");
  }
};

TEST_F(Secrets, NoneInArgumentsEnvironmentOrLog) {
  ASSERT_EQ(TAVOStandInsInstall(root.c_str()), 0);
  fs::rename(Path("/usr/sbin/mount.ecryptfs"), root + "/real-mount.ecryptfs");
  std::vector<std::string> records = {
      Record("/usr/bin/ecryptfs-wrap-passphrase", "/usr/bin/ecryptfs-wrap-passphrase"),
      Record("/usr/bin/ecryptfs-unwrap-passphrase", "/usr/bin/ecryptfs-unwrap-passphrase"),
      Record("/usr/bin/ecryptfs-rewrap-passphrase", "/usr/bin/ecryptfs-rewrap-passphrase"),
      Record("/usr/sbin/mount.ecryptfs", root + "/real-mount.ecryptfs"),
      Record("/bin/cp", "/bin/cp"),
  };
  const std::string password = "s3cret-horse-battery";
  AddEncShare(*this, root, "vault", "/volume1", true, true);
  auto share = Get("vault");
  ASSERT_EQ(TAVOShareEncKeySave(share.get(), password.c_str()), 0) << VESKCErrName(VESKCErrGet());
  ASSERT_EQ(TAVOShareEncKeySave(share.get(), password.c_str()), 0);  // with a backup copy, made without a program
  ASSERT_EQ(TAVOShareEncShareMount("vault", password.c_str()), 0) << VESKCErrName(VESKCErrGet());
  ASSERT_EQ(TAVOShareEncShareUnmount("vault"), 0);
  EXPECT_EQ(TAVOShareEncShareMount("vault", "wrong-password-1"), -1);
  ASSERT_TRUE(RenameInDb("vault", "vault2"));
  ASSERT_EQ(TAVOShareEncRenameKeyFile("vault", "vault2"), 0) << VESKCErrName(VESKCErrGet());

  std::vector<std::string> secrets = {password, crypt(password.c_str(), Salt("vault").c_str()), Salt("vault"),
                                      Salt("vault2"), "wrong-password-1"};
  size_t runs = 0;
  for (const auto &record : records) {
    for (const auto &run : StandInRuns(record)) {
      ++runs;
      std::string text = run.toStyledString();
      for (const auto &s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << "secret in " << text;
    }
  }
  EXPECT_GE(StandInRuns(records[0]).size(), 2u);
  EXPECT_GE(StandInRuns(records[1]).size(), 2u);
  EXPECT_EQ(StandInRuns(records[3]).size(), 1u);  // the wrong password stops at the key file
  EXPECT_GE(StandInRuns(records[2]).size(), 2u);
  EXPECT_GT(runs, 0u);
  std::string log;
  for (const auto &line : LogLines()) log += line + "\n";
  for (const auto &s : secrets) EXPECT_EQ(log.find(s), std::string::npos) << "secret in the log";
}

}  // namespace
