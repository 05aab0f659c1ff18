/* Encrypted share mount and unmount through the stand-in mount helper, as root in a private
 * mount namespace (skipped otherwise). */
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include <tavo/mount.h>
#include <tavo/nfs.h>
#include <tavo/standins.h>
#include <tavo/volume.h>

#include "enc_fixture.h"

namespace fs = std::filesystem;
using namespace enctest;

namespace {

class EncMount : public StandInVolumes {
 protected:
  EncMount() { unmountShares = {"vault", "other"}; }
  void SetUp() override {
    StandInVolumes::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    records = InstallRecordingPlugin("share", "share_mount_action");
    setenv("TAVO_TEST_RECORD", records.c_str(), 1);
  }
  std::string SharePath(const std::string &name = "vault") { return Volume1() + "/" + name; }
  bool Locked(const std::string &name = "vault") {
    auto share = Get(name);
    return share && (share->status & TAVO_SHARE_STATUS_LOCKED);
  }
  /* Mounts once with the given password so the lower folder's data belongs to it, then locks. */
  void SeedData(const std::string &password) {
    ASSERT_EQ(TAVOShareEncShareMount("vault", password.c_str()), 0) << VESKCErrName(VESKCErrGet());
    tavotest::WriteText(SharePath() + "/report.txt", "quarterly numbers");
    ASSERT_EQ(TAVOShareEncShareUnmount("vault"), 0) << VESKCErrName(VESKCErrGet());
  }
  std::string records;
};

TEST_F(EncMount, RightPasswordUnlocksAndUnmountLocksAgain) {
  AddEncShare(*this, root, "vault");
  ASSERT_EQ(TAVOShareEncShareMount("vault", "password1"), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(TAVOMountIsMounted(SharePath().c_str()), 1);
  EXPECT_FALSE(Locked());
  EXPECT_EQ(Get("vault")->keyLength, 32);
  tavotest::WriteText(SharePath() + "/report.txt", "quarterly numbers");

  ASSERT_EQ(TAVOShareEncShareUnmount("vault"), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(TAVOMountIsMounted(SharePath().c_str()), 0);
  EXPECT_FALSE(fs::exists(SharePath()));
  EXPECT_TRUE(Locked());

  ASSERT_EQ(TAVOShareEncShareMount("vault", "password1"), 0);
  EXPECT_EQ(tavotest::ReadText(SharePath() + "/report.txt"), "quarterly numbers");

  auto events = Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["event"].asString(), "0x11800D22");
  EXPECT_EQ(events[0]["category"].asInt(), 2);
  EXPECT_EQ(events[0]["args"][0].asString(), "vault");
  EXPECT_EQ(events[1]["event"].asString(), "0x11800D24");
  auto runs = PluginRuns(records);
  ASSERT_EQ(runs.size(), 6u);  // PRE and POST of mount, unmount, mount
  EXPECT_EQ(runs[0]["action"].asString(), "PRE");
  std::vector<std::string> args;
  for (const auto &a : runs[1]["args"]) args.push_back(a.asString());
  std::vector<std::string> want = {"SHARE_NAME=vault", "SHARE_PATH=" + SharePath(),
                                   "SHARE_UNDER_PATH=" + Volume1() + "/@vault@", "SHARE_TYPE=encryption",
                                   "MOUNT_ACTION=mount", "RESULT=0"};
  EXPECT_EQ(args, want);
  EXPECT_EQ(runs[3]["env"]["TAVO_PLUGIN_MOUNT_ACTION"].asString(), "unmount");
}

TEST_F(EncMount, WrongPasswordMeetsTheKeyFile) {
  AddEncShare(*this, root, "vault");
  SeedData("password1");
  LogClear();
  EXPECT_EQ(TAVOShareEncShareMount("vault", "password2"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_WRONG_PASSWORD);
  EXPECT_EQ(TAVOMountIsMounted(SharePath().c_str()), 0);
  EXPECT_TRUE(Locked());
  auto events = Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"].asString(), "0x11800D23");
  EXPECT_EQ(events.back()["level"].asInt(), 3);
}

TEST_F(EncMount, KeyFileThatDoesNotMatchTheDataIsRolledBack) {
  AddEncShare(*this, root, "vault");
  SeedData("password1");
  std::string keyFile = enctest::KeyFile(root, "vault");

  // A key file of another password: it passes the verifier, the data shows undecrypted names.
  auto share = Get("vault");
  ASSERT_EQ(TAVOShareEncKeySave(share.get(), "password2"), 0);
  for (auto &e : fs::directory_iterator(fs::path(keyFile).parent_path()))
    if (e.path() != keyFile) fs::remove(e.path());  // only the backup of Save
  EXPECT_EQ(TAVOShareEncShareMount("vault", "password2"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_WRONG_PASSWORD);
  EXPECT_TRUE(LogHas("Get same file with encryption folder. password maybe worng. " + Volume1() + "/@vault@/"));
  EXPECT_EQ(TAVOMountIsMounted(SharePath().c_str()), 0);
  EXPECT_FALSE(fs::exists(SharePath()));
  EXPECT_FALSE(fs::exists(keyFile));  // moved aside
  size_t aside = 0;
  for (auto &e : fs::directory_iterator(fs::path(keyFile).parent_path()))
    aside += e.path().filename().string().rfind("TAVO@.encrypt@", 0) == 0;
  EXPECT_EQ(aside, 1u);
  EXPECT_TRUE(Locked());

  // No key file at all: a wrong password neither mounts nor becomes the key file.
  EXPECT_EQ(TAVOShareEncKeyVerify(share.get(), "password3"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_KEY_FILE_MISSING);
  EXPECT_EQ(TAVOShareEncShareMount("vault", "password3"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_WRONG_PASSWORD);
  EXPECT_FALSE(fs::exists(keyFile));
  // The right password still opens the data, and the mount that proved it writes the key file.
  EXPECT_EQ(TAVOShareEncShareMount("vault", "password1"), 0);
  EXPECT_EQ(tavotest::ReadText(SharePath() + "/report.txt"), "quarterly numbers");
  EXPECT_EQ(TAVOShareEncKeyVerify(share.get(), "password1"), 0);
  EXPECT_EQ(TAVOShareEncKeyVerify(share.get(), "password3"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_WRONG_PASSWORD);
}

TEST_F(EncMount, AnEaDirBothSidesHaveDoesNotCountAsUndecrypted) {
  AddEncShare(*this, root, "vault");
  ASSERT_EQ(TAVOShareEncShareMount("vault", "password1"), 0);
  fs::create_directories(SharePath() + "/@eaDir");
  ASSERT_EQ(TAVOShareEncShareUnmount("vault"), 0);
  fs::create_directories(Volume1() + "/@vault@/@eaDir");
  EXPECT_EQ(TAVOShareEncShareMount("vault", "password1"), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_FALSE(Locked());
}

TEST_F(EncMount, EaDirLinkInTheDataIsNotFollowedOnMount) {
  AddEncShare(*this, root, "vault");
  std::string outside = Path("/outside");
  tavotest::WriteText(outside + "/@tmp/keep", "precious");
  ASSERT_EQ(TAVOShareEncShareMount("vault", "password1"), 0);
  fs::remove_all(SharePath() + "/@eaDir");
  fs::create_symlink(outside, SharePath() + "/@eaDir");
  ASSERT_EQ(TAVOShareEncShareUnmount("vault"), 0);
  ASSERT_EQ(TAVOShareEncShareMount("vault", "password1"), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_TRUE(fs::is_symlink(SharePath() + "/@eaDir"));
  EXPECT_EQ(tavotest::ReadText(outside + "/@tmp/keep"), "precious");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  struct stat st;
  ASSERT_EQ(stat((outside + "/@tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(EncMount, StateChecksBeforeMounting) {
  // Unlocked in the database: nothing mounted, success.
  AddEncShare(*this, root, "other", "/volume1", false);
  EXPECT_EQ(TAVOShareEncShareMount("other", "password1"), 0);
  EXPECT_EQ(TAVOMountIsMounted(SharePath("other").c_str()), 0);
  EXPECT_EQ(Events().back()["level"].asInt(), 1);

  // Locked, but something is mounted on the share path.
  AddEncShare(*this, root, "vault");
  fs::create_directories(SharePath());
  fs::create_directories(root + "/elsewhere");
  ASSERT_EQ(TAVOMountBind((root + "/elsewhere").c_str(), SharePath().c_str()), 0);
  EXPECT_EQ(TAVOShareEncShareMount("vault", "password1"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SYSTEM);
  EXPECT_TRUE(LogHas("[" + SharePath() + "] is already mounted."));
  ASSERT_EQ(TAVOUnmount(SharePath().c_str(), nullptr), 0);

  // A share folder holding data stops the mount and stays as it was.
  tavotest::WriteText(SharePath() + "/stray.txt", "x");
  EXPECT_EQ(TAVOShareEncShareMount("vault", "password1"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_PATH_EXISTS);
  EXPECT_EQ(TAVOMountIsMounted(SharePath().c_str()), 0);
  EXPECT_TRUE(fs::exists(SharePath() + "/stray.txt"));

  // Not in the database.
  EXPECT_EQ(TAVOShareEncShareMount("nosuch", "password1"), -1);
  EXPECT_TRUE(LogHas("TAVOShareGet(nosuch) failed,[0x1400 "));

  // Not an encryption share.
  AddShareByHand("plain");
  EXPECT_EQ(TAVOShareEncShareMount("plain", "password1"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_ENCRYPTED);
}

/* The helper gets the lower folder, the share path and the option list in its fixed order, the
 * passphrase only as a descriptor number; the key length it is given is the one saved. */
TEST_F(EncMount, KeyLengthSixteenKeptOthersBecomeThirtyTwo) {
  fs::rename(Path("/usr/sbin/mount.ecryptfs"), root + "/real-mount.ecryptfs");
  std::string record = InstallStandIn("/usr/sbin/mount.ecryptfs", "exec '" + root + "/real-mount.ecryptfs' \"$@\"");
  for (int keyLength : {16, 0, 24, 32}) {
    std::string name = "k" + std::to_string(keyLength);
    int kept = keyLength == 16 ? 16 : 32;
    AddEncShare(*this, root, name, "/volume1", true, false, keyLength);
    ASSERT_EQ(TAVOShareEncShareMount(name.c_str(), "password1"), 0) << keyLength << " " << VESKCErrName(VESKCErrGet());
    EXPECT_EQ(Get(name)->keyLength, kept) << keyLength;
    ASSERT_EQ(TAVOShareEncShareUnmount(name.c_str()), 0);

    const Json::Value argv = StandInRuns(record).back()["argv"];
    ASSERT_EQ(argv.size(), 5u) << argv.toStyledString();
    EXPECT_EQ(argv[1].asString(), Volume1() + "/@" + name + "@");
    EXPECT_EQ(argv[2].asString(), SharePath(name));
    EXPECT_EQ(argv[3].asString(), "-o");
    std::string options = std::regex_replace(argv[4].asString(), std::regex("passwd_fd=[0-9]+,"), "passwd_fd=N,");
    EXPECT_EQ(options, "key=passphrase:passphrase_passwd_fd=N,ecryptfs_cipher=aes,ecryptfs_key_bytes=" +
                           std::to_string(kept) + ",ecryptfs_passthrough=n,no_sig_cache,ecryptfs_enable_filename_crypto");
  }
}

TEST_F(EncMount, TwoConcurrentMountsMountOnce) {
  AddEncShare(*this, root, "vault");
  auto share = Get("vault");
  ASSERT_EQ(TAVOShareEncKeySave(share.get(), "password1"), 0);
  pid_t kids[2];
  for (pid_t &kid : kids) {
    kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
      int rc = TAVOShareEncShareMount("vault", "password1");
      _exit(rc == 0 ? 0 : (VESKCErrGet() == ERR_SYSTEM ? 2 : 1));
    }
  }
  int results[2];
  for (int i = 0; i < 2; ++i) {
    int status = 0;
    ASSERT_EQ(waitpid(kids[i], &status, 0), kids[i]);
    ASSERT_TRUE(WIFEXITED(status));
    results[i] = WEXITSTATUS(status);
  }
  // One mounted; the other found it mounted (0x8100) or already unlocked (0).
  EXPECT_TRUE(results[0] == 0 || results[1] == 0) << results[0] << " " << results[1];
  EXPECT_NE(results[0], 1);
  EXPECT_NE(results[1], 1);
  EXPECT_EQ(TAVOMountCount(SharePath().c_str()), 1);
  EXPECT_FALSE(Locked());
}

/* A mount lock held elsewhere for longer than the wait: nothing is mounted, the share stays
 * locked, and the POST notification and failure event still follow. */
TEST_F(EncMount, MountLockHeldElsewhere) {
  AddEncShare(*this, root, "vault");
  tavo::FileLockHold held;
  std::string lockFile = Path("/run/tavosdk/lock/lock_share_mount_vault");
  ASSERT_NE(VESKCFileLockByFile(lockFile.c_str(), 1, held.fd()), 0);
  EXPECT_EQ(TAVOShareEncShareMount("vault", "password1"), -1);
  EXPECT_TRUE(LogHas("fail to aquire file (" + lockFile + ") lock after 15 sec"));
  EXPECT_EQ(TAVOMountIsMounted(SharePath().c_str()), 0);
  EXPECT_TRUE(Locked());
  auto runs = PluginRuns(records);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1]["action"].asString(), "POST");
  EXPECT_EQ(Events().back()["event"].asString(), "0x11800D23");
  held.Reset();
  EXPECT_EQ(TAVOShareEncShareMount("vault", "password1"), 0) << VESKCErrName(VESKCErrGet());
}

TEST_F(EncMount, UnmountLayers) {
  // By name: a locked share is left alone without notifications; a plain share is refused.
  AddEncShare(*this, root, "vault");
  AddShareByHand("plain");
  EXPECT_EQ(TAVOShareEncShareUnmount("vault"), 0);
  EXPECT_TRUE(PluginRuns(records).empty());
  EXPECT_EQ(Events().back()["level"].asInt(), 1);
  EXPECT_EQ(TAVOShareEncShareUnmount("plain"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_ENCRYPTED);
  EXPECT_EQ(Events().back()["event"].asString(), "0x11800D25");
  EXPECT_EQ(Events().back()["level"].asInt(), 3);

  // The record layer leaves a plain share alone and writes nothing.
  auto plain = Get("plain");
  EXPECT_EQ(TAVOShareEncShareUnmountPure(plain.get()), 0);
  EXPECT_TRUE(fs::exists(Volume1() + "/plain"));

  // The path layer on a folder that is not mounted: the unmount command fails, the folder goes.
  fs::create_directories(root + "/loose");
  EXPECT_EQ(TAVOShareEncShareUnmountAction((root + "/loose").c_str()), 0);
  EXPECT_FALSE(fs::exists(root + "/loose"));
  EXPECT_TRUE(LogHas("umount(" + root + "/loose) failed. errno="));

  // The record layer on an unlocked share: unmounted, flag set in the record only.
  ASSERT_EQ(TAVOShareEncShareMount("vault", "password1"), 0);
  auto share = Get("vault");
  ASSERT_EQ(TAVOShareEncShareUnmountPure(share.get()), 0);
  EXPECT_TRUE(share->status & TAVO_SHARE_STATUS_LOCKED);
  EXPECT_EQ(TAVOMountIsMounted(SharePath().c_str()), 0);
  EXPECT_FALSE(Locked());  // the database is the caller's to write
}

TEST_F(EncMount, UnmountDropsTheNfsRuleOfThePathAndReloadsAnActiveNfsServer) {
  AddEncShare(*this, root, "vault");
  struct Case {
    const char *isActiveExit;
    std::vector<std::string> calls;
  } cases[] = {
      {"0", {"is-active --quiet nfs-server", "reload nfs-server"}},
      {"3", {"is-active --quiet nfs-server"}},
  };
  for (const auto &c : cases) {
    std::string record =
        InstallStandIn("/bin/systemctl", std::string("[ \"$1\" = is-active ] && exit ") + c.isActiveExit);
    fs::remove(record);
    ASSERT_EQ(TAVOShareEncShareMount("vault", "password1"), 0) << VESKCErrName(VESKCErrGet());
    tavo::NFSRulePtr rule(TAVONFSRuleAlloc("*", "rw,sync,no_subtree_check"));
    ASSERT_TRUE(rule);
    ASSERT_EQ(TAVONFSRuleExtSetAll(SharePath().c_str(), rule.get()), 0);
    ASSERT_EQ(TAVOShareEncShareUnmount("vault"), 0);
    PTAVONFSRULE left = nullptr;
    EXPECT_EQ(TAVONFSRuleExtGet(TAVO_NFS_EXPORTS, SharePath().c_str(), &left), 0);
    TAVONFSRuleExtFree(left);
    std::vector<std::string> calls;
    for (const auto &run : StandInRuns(record)) {
      std::string call;
      for (Json::ArrayIndex i = 1; i < run["argv"].size(); ++i) call += (i > 1 ? " " : "") + run["argv"][i].asString();
      calls.push_back(call);
    }
    EXPECT_EQ(calls, c.calls) << "is-active exits " << c.isActiveExit;
  }
}

}  // namespace
