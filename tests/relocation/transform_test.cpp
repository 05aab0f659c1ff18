/* Share transforms on a real loop-mounted btrfs volume through the eCryptfs stand-in (root,
 * private mount namespace; skipped otherwise). */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <tavo/fault.h>
#include <tavo/mount.h>
#include <tavo/standins.h>
#include <tavoshare.h>

#include "relocation_fixture.h"
#include "sandbox.h"
#include "tree_walk.h"

namespace fs = std::filesystem;
using reltest::EADir;
using reltest::Forbidden;
using reltest::Get;
using tavotest::ReadText;
using tavotest::Sh;
using tavotest::WriteText;

namespace {

constexpr const char *kPassword = "right-password";

std::string Uuid(const std::string &name) {
  char uuid[SHARE_UUID_LENGTH + 1] = "";
  TAVOShareUuidGet(Get(name).get(), uuid, sizeof(uuid));
  return uuid;
}

/* The arguments of the recorded runs of one action, "key=value" each. */
std::vector<std::string> RunArgs(const std::vector<Json::Value> &runs, const std::string &action) {
  std::vector<std::string> args;
  for (const auto &run : runs)
    if (run["action"].asString() == action)
      for (const auto &a : run["args"]) args.push_back(a.asString());
  return args;
}

/* The value of key in a run's arguments. */
std::string ArgOf(const Json::Value &run, const std::string &key) {
  for (const auto &a : run["args"])
    if (a.asString().rfind(key + "=", 0) == 0) return a.asString().substr(key.size() + 1);
  return "";
}

/* The arguments of every event of one id, "name|old label|destination label" each. */
std::vector<std::string> EventArgs(const std::vector<Json::Value> &events, const std::string &id) {
  std::vector<std::string> args;
  for (const auto &e : events)
    if (e["event"].asString() == id)
      args.push_back(e["args"][0].asString() + "|" + e["args"][1].asString() + "|" + e["args"][2].asString());
  return args;
}

/* Whether a "share_set" run of action tells of the share going from oldPath to newPath with
 * the other encryption state. */
bool ShareSetTold(const std::vector<Json::Value> &runs, const std::string &action, const std::string &oldPath,
                  const std::string &newPath, int result) {
  const Json::Value *run = reltest::ShareSetRun(runs, action, oldPath, newPath, result);
  return run && ArgOf(*run, "ORIGIN_SHARE_ENCRYPTION") != ArgOf(*run, "SHARE_ENCRYPTION");
}

class Transform : public tavotest::LoopVolumes {
 protected:
  void SetUp() override {
    tavotest::LoopVolumes::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(MountLoop("/volume2", "btrfs", 512));
    ASSERT_EQ(TAVOStandInsInstall(root.c_str()), 0);
    records_ = InstallRecordingPlugin("share", "share_transform");
    InstallRecordingPlugin("share", "share_set");
    setenv("TAVO_TEST_RECORD", records_.c_str(), 1);
    outside_ = Path("/outside");
    WriteText(outside_ + "/precious", "keep");
  }
  void TearDown() override {
    for (const char *volume : {"/volume2", "/volume3"}) {
      std::string p = Path(std::string(volume) + "/docs");
      while (TAVOMountIsMounted(p.c_str()) == 1) Sh("umount -l '" + p + "'");
    }
    unsetenv("TAVO_TEST_RECORD");
    tavotest::LoopVolumes::TearDown();
  }
  /* A plain share holding a nested tree with owners, modes, links, an empty file. */
  std::string MakePlainShare() {
    tavo::SharePtr share(TAVOShareAlloc(nullptr));
    std::string path = Path("/volume2/docs");
    VESKShareNameSet(share.get(), "docs");
    VESKSharePathSet(share.get(), path.c_str());
    EXPECT_EQ(TAVOShareCreate(share.get(), nullptr), 0) << VESKCErrName(VESKCErrGet());
    tavotest::BuildSampleTree(path, outside_);
    WriteText(path + "/docs/deep/empty", "", 0600);
    return path;
  }
  int Run(const char *password, TAVOSHAREMOVER mover = nullptr, const char *destVolume = "/volume2") {
    tavo::ShareArgsPtr args(TAVOShareArgsAlloc());
    if (password) TAVOShareArgsSetEncryptPassword(args.get(), password);
    std::string volume = Path(destVolume);
    if (mover) return TAVOShareCustomTransform("docs", volume.c_str(), nullptr, nullptr, mover, args.get());
    return TAVOShareTransform("docs", volume.c_str(), nullptr, nullptr, args.get());
  }
  bool Encrypted() {
    int value = -1;
    VESKShareIsEncryptionGet(Get("docs").get(), &value);
    return value == 1;
  }
  /* The share's data; its own temporary folder ("@eaDir/@tmp") is made anew. */
  std::string Listing(const char *volume = "/volume2") {
    return tavotest::TreeListing(Path(std::string(volume) + "/docs"), "@eaDir");
  }
  std::string Lower() { return Path("/volume2/@docs@"); }
  /* The recorded runs of one plug-in ("share_transform", "share_set"). */
  std::vector<Json::Value> Runs(const std::string &plugin) const {
    std::vector<Json::Value> runs;
    for (const auto &run : PluginRuns(records_))
      if (run["env"]["TAVO_PLUGIN_NAME"].asString() == plugin) runs.push_back(run);
    return runs;
  }
  std::string records_, outside_;
};

/* Encrypted in place, then decrypted in place: every file as it was, the identity kept, the
 * transform plug-ins told the direction, the share-set plug-ins not told (the path stays). */
TEST_F(Transform, EncryptThenDecryptInPlaceKeepsEveryFile) {
  std::string path = MakePlainShare();
  std::string listing = Listing(), uuid = Uuid("docs");
  ASSERT_NE(uuid, "");
  WriteText(records_, "");

  ASSERT_EQ(Run(kPassword), 0) << VESKCErrName(VESKCErrGet());
  auto share = Get("docs");
  EXPECT_TRUE(Encrypted());
  EXPECT_FALSE(share->status & TAVO_SHARE_STATUS_LOCKED);
  EXPECT_EQ(share->path, path);
  EXPECT_FALSE(Forbidden("docs"));
  EXPECT_EQ(TAVOMountIsMounted(path.c_str()), 1);
  EXPECT_TRUE(fs::is_directory(Lower()));
  EXPECT_EQ(Listing(), listing);
  EXPECT_EQ(TAVOShareEncKeyVerify(share.get(), kPassword), 0);
  EXPECT_EQ(TAVOShareEncKeyVerify(share.get(), "other-password"), -1);
  EXPECT_EQ(Uuid("docs"), uuid);
  EXPECT_FALSE(fs::exists(Path("/volume2/@tmp/docs")));
  EXPECT_FALSE(fs::exists(Path("/volume2/@tmp/@docs@")));
  EXPECT_EQ(ReadText(outside_ + "/precious"), "keep");
  auto runs = Runs("share_transform");
  std::vector<std::string> pre = {"SHARE_NAME=docs", "SHARE_PATH=" + path, "TRANS_DIRECT=encryption", "RESULT=0"};
  EXPECT_EQ(RunArgs(runs, "PRE"), pre);
  EXPECT_EQ(RunArgs(runs, "POST"), pre);
  // The share-set plug-ins hear of access closed and opened, not of the transform itself.
  ASSERT_FALSE(Runs("share_set").empty());
  for (const auto &run : Runs("share_set"))
    EXPECT_EQ(ArgOf(run, "ORIGIN_SHARE_ENCRYPTION"), ArgOf(run, "SHARE_ENCRYPTION")) << run.toStyledString();
  std::string events;
  for (const auto &e : Events()) events += e.toStyledString();
  EXPECT_NE(events.find(Path("/volume2") + " (encrypted)"), std::string::npos) << events;
  EXPECT_NE(events.find("0x11800D17"), std::string::npos) << events;

  // Unlocked, the share is mounted on its own folder: that mount passes the check.
  WriteText(records_, "");
  ASSERT_EQ(Run(kPassword), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_FALSE(Encrypted());
  EXPECT_EQ(TAVOMountIsMounted(path.c_str()), 0);
  EXPECT_FALSE(fs::exists(Lower()));
  EXPECT_EQ(Listing(), listing);
  EXPECT_EQ(Uuid("docs"), uuid);
  EXPECT_FALSE(Forbidden("docs"));
  EXPECT_EQ(RunArgs(Runs("share_transform"), "POST"),
            (std::vector<std::string>{"SHARE_NAME=docs", "SHARE_PATH=" + path, "TRANS_DIRECT=decryption", "RESULT=0"}));
}

/* Encrypted onto another volume, then decrypted back by the command: every file as it was, the
 * old folder gone, the entry on the new volume, the move validation run (a folder in the way,
 * an unlocked share refused) and the share-set plug-ins told of the new path. */
TEST_F(Transform, OntoAnotherVolumeAndBack) {
  ASSERT_TRUE(MountLoop("/volume3", "btrfs", 512));
  std::string a = Path("/volume2"), b = Path("/volume3");
  std::string oldPath = MakePlainShare(), newPath = b + "/docs";
  std::string listing = Listing(), uuid = Uuid("docs");
  std::string oldEA = EADir(oldPath);
  ASSERT_TRUE(fs::is_directory(oldEA));

  fs::create_directories(newPath);
  WriteText(newPath + "/stray", "mine");
  WriteText(records_, "");
  EXPECT_EQ(Run(kPassword, nullptr, "/volume3"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_PATH_EXISTS);
  EXPECT_TRUE(Runs("share_transform").empty());
  EXPECT_FALSE(Encrypted());
  EXPECT_EQ(ReadText(newPath + "/stray"), "mine");
  fs::remove_all(newPath);

  WriteText(records_, "");
  WriteText(Path("/var/log/tavo/events.log"), "");
  ASSERT_EQ(Run(kPassword, nullptr, "/volume3"), 0) << VESKCErrName(VESKCErrGet());
  auto share = Get("docs");
  EXPECT_EQ(share->path, newPath);
  EXPECT_TRUE(Encrypted());
  EXPECT_FALSE(share->status & TAVO_SHARE_STATUS_LOCKED);
  EXPECT_FALSE(Forbidden("docs"));
  EXPECT_EQ(TAVOMountIsMounted(newPath.c_str()), 1);
  EXPECT_TRUE(fs::is_directory(b + "/@docs@"));
  EXPECT_EQ(Listing("/volume3"), listing);
  EXPECT_EQ(TAVOShareEncKeyVerify(share.get(), kPassword), 0);
  EXPECT_EQ(Uuid("docs"), uuid);
  EXPECT_FALSE(fs::exists(oldPath));
  EXPECT_FALSE(fs::exists(a + "/@docs@"));
  EXPECT_FALSE(fs::exists(oldEA));
  EXPECT_FALSE(fs::exists(b + "/@tmp/docs"));
  EXPECT_FALSE(fs::exists(b + "/@tmp/@docs@"));
  EXPECT_EQ(ReadText(outside_ + "/precious"), "keep");
  auto runs = Runs("share_transform");
  EXPECT_EQ(RunArgs(runs, "PRE"),
            (std::vector<std::string>{"SHARE_NAME=docs", "SHARE_PATH=" + oldPath, "TRANS_DIRECT=encryption", "RESULT=0"}));
  EXPECT_EQ(RunArgs(runs, "POST"),
            (std::vector<std::string>{"SHARE_NAME=docs", "SHARE_PATH=" + newPath, "TRANS_DIRECT=encryption", "RESULT=0"}));
  EXPECT_TRUE(ShareSetTold(Runs("share_set"), "PRE", oldPath, newPath, 0));
  EXPECT_TRUE(ShareSetTold(Runs("share_set"), "POST", oldPath, newPath, 0));
  std::vector<std::string> labels = {"docs|" + a + "|" + b + " (encrypted)"};
  EXPECT_EQ(EventArgs(Events(), "0x11800D16"), labels);
  EXPECT_EQ(EventArgs(Events(), "0x11800D17"), labels);

  // Back to the first volume: the move validation wants an encrypted share locked.
  std::string out, err, password = std::string(kPassword) + "\n";
  std::vector<std::string> back = {"transform", "docs", "--decrypt", "--password-stdin", "--volume", "/volume2"};
  EXPECT_NE(RunCli(back, &out, &err, password), 0);
  EXPECT_TRUE(Encrypted());
  EXPECT_FALSE(Forbidden("docs"));
  EXPECT_EQ(Listing("/volume3"), listing);
  ASSERT_EQ(RunCli({"enc", "unmount", "docs"}, &out, &err), 0) << err;
  std::string newEA = EADir(newPath);
  WriteText(records_, "");
  WriteText(Path("/var/log/tavo/events.log"), "");
  ASSERT_EQ(RunCli(back, &out, &err, password), 0) << err;
  share = Get("docs");
  EXPECT_EQ(share->path, oldPath);
  EXPECT_FALSE(Encrypted());
  EXPECT_FALSE(Forbidden("docs"));
  EXPECT_EQ(Listing(), listing);
  EXPECT_EQ(Uuid("docs"), uuid);
  EXPECT_EQ(TAVOMountIsMounted(newPath.c_str()), 0);
  EXPECT_FALSE(fs::exists(newPath));
  EXPECT_FALSE(fs::exists(b + "/@docs@"));
  EXPECT_FALSE(fs::exists(newEA));
  EXPECT_FALSE(fs::exists(a + "/@docs@"));
  EXPECT_FALSE(fs::exists(a + "/@tmp/docs"));
  EXPECT_EQ(RunArgs(Runs("share_transform"), "POST"),
            (std::vector<std::string>{"SHARE_NAME=docs", "SHARE_PATH=" + oldPath, "TRANS_DIRECT=decryption", "RESULT=0"}));
  EXPECT_TRUE(ShareSetTold(Runs("share_set"), "PRE", newPath, oldPath, 0));
  EXPECT_TRUE(ShareSetTold(Runs("share_set"), "POST", newPath, oldPath, 0));
  labels = {"docs|" + b + " (encrypted)|" + a};
  EXPECT_EQ(EventArgs(Events(), "0x11800D16"), labels);
  EXPECT_EQ(EventArgs(Events(), "0x11800D17"), labels);
}

/* A locked share is opened with the password of the args; a wrong one changes nothing. The
 * plain share keeps no auto-mount key file. */
TEST_F(Transform, DecryptingALockedShare) {
  std::string out, err;
  ASSERT_EQ(RunCli({"create", "docs", "--volume", "/volume2", "--encrypt", "--password-stdin", "--auto-mount"}, &out,
                   &err, std::string(kPassword) + "\n"),
            0)
      << err;
  ASSERT_EQ(RunCli({"enc", "mount", "docs", "--password-stdin"}, &out, &err, std::string(kPassword) + "\n"), 0) << err;
  std::string path = Path("/volume2/docs");
  fs::create_directories(path + "/deep/er");
  WriteText(path + "/deep/er/report.txt", "quarterly numbers", 0640);
  ASSERT_EQ(RunCli({"enc", "unmount", "docs"}, &out, &err), 0) << err;
  char autoKey[4096] = "";
  ASSERT_EQ(TAVOShareEncAutoKeyFileGet(Get("docs").get(), autoKey, sizeof(autoKey)), 0);
  ASSERT_TRUE(fs::exists(autoKey));
  std::string lower = tavotest::TreeListing(Lower());

  for (const char *password : {"wrong-password", static_cast<const char *>(nullptr)}) {
    SCOPED_TRACE(password ? password : "no password");
    EXPECT_EQ(Run(password), -1);
    EXPECT_EQ(VESKCErrGet(), password ? ERR_WRONG_PASSWORD : ERR_INVALID_PASSWORD);
    EXPECT_TRUE(Encrypted());
    EXPECT_TRUE(Get("docs")->status & TAVO_SHARE_STATUS_LOCKED);
    EXPECT_FALSE(Forbidden("docs"));
    EXPECT_EQ(TAVOMountIsMounted(path.c_str()), 0);
    EXPECT_EQ(tavotest::TreeListing(Lower()), lower);
  }

  ASSERT_EQ(Run(kPassword), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_FALSE(Encrypted());
  int autoDecrypt = -1;
  VESKShareIsAutoDecryptGet(Get("docs").get(), &autoDecrypt);
  EXPECT_EQ(autoDecrypt, 0);
  EXPECT_FALSE(fs::exists(autoKey));
  EXPECT_EQ(ReadText(path + "/deep/er/report.txt"), "quarterly numbers");
  EXPECT_EQ(fs::status(path + "/deep/er/report.txt").permissions(), fs::perms(0640));
  EXPECT_EQ(TAVOMountIsMounted(path.c_str()), 0);
  EXPECT_FALSE(fs::exists(Lower()));
}

/* A failure after the new data was put in place, and one of the database rewrite after the
 * data work, both leave the share as it was, open and with every file. */
const char *g_faultPoint = nullptr;
int FaultingMover(const TAVOSHARE *o, const TAVOSHARE *n, TAVOPROGRESSCALLBACK cb, void *d, PCTAVOSHAREARGS a) {
  const char *point = g_faultPoint;
  g_faultPoint = nullptr;  // the turn back runs without it
  if (point && !strcmp(point, "TAVOEARename")) TAVOFaultArm(point, 1);
  int rc = TAVOShareMoveEntity(o, n, cb, d, a);
  if (point && !strcmp(point, "TAVOShareDBDump")) TAVOFaultArm(point, 1);
  return rc;
}

/* The removal of the share's old temporary folder, slow here, works inside the mounted share:
 * it must not keep the mount busy for the turn back. */
TEST_F(Transform, AFailedStepLeavesTheShareAsItWas) {
  InstallStandIn("/bin/rm", "sleep 2; exec /bin/rm \"$@\"");
  std::string path = MakePlainShare();
  std::string listing = Listing();
  for (const char *point : {"TAVOEARename", "TAVOShareDBDump"}) {
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE(std::string(point) + (encrypted ? " decrypting" : " encrypting"));
      g_faultPoint = point;
      EXPECT_EQ(Run(kPassword, FaultingMover), -1);
      TAVOFaultClear();
      EXPECT_EQ(Encrypted(), encrypted);
      EXPECT_FALSE(Forbidden("docs"));
      EXPECT_EQ(Listing(), listing);
      EXPECT_EQ(TAVOMountIsMounted(path.c_str()), encrypted ? 1 : 0);
      EXPECT_EQ(fs::exists(Lower()), encrypted);
      EXPECT_FALSE(fs::exists(Path("/volume2/@tmp/docs")));
      EXPECT_FALSE(fs::exists(Path("/volume2/@tmp/@docs@")));
      if (!encrypted) {
        ASSERT_EQ(Run(kPassword), 0) << VESKCErrName(VESKCErrGet());  // on to the other side
      }
    }
    ASSERT_EQ(Run(kPassword), 0) << VESKCErrName(VESKCErrGet());  // plain again
  }
}

/* SIGTERM to the command in mid-copy: it ends with 0, and the locked share it was decrypting
 * is locked, open and whole, and mounts with its password. */
TEST_F(Transform, SigtermOfTheCommandInMidCopy) {
  std::string out, err;
  ASSERT_EQ(RunCli({"create", "docs", "--volume", "/volume2", "--encrypt", "--password-stdin"}, &out, &err,
                   std::string(kPassword) + "\n"),
            0)
      << err;
  ASSERT_EQ(RunCli({"enc", "mount", "docs", "--password-stdin"}, &out, &err, std::string(kPassword) + "\n"), 0) << err;
  std::string path = Path("/volume2/docs");
  ASSERT_EQ(Sh("head -c 80M /dev/zero > '" + path + "/big'"), 0);
  ASSERT_EQ(RunCli({"enc", "unmount", "docs"}, &out, &err), 0) << err;
  std::string lower = tavotest::TreeListing(Lower());

  // The command's stderr is a full pipe: its first progress line (after 64 MiB) blocks it in
  // the middle of the copy until the signal ends it.
  int errPipe[2];
  ASSERT_EQ(pipe(errPipe), 0);
  fcntl(errPipe[1], F_SETPIPE_SZ, 4096);
  fcntl(errPipe[1], F_SETFL, O_NONBLOCK);
  while (write(errPipe[1], "xxxxxxxxxxxxxxxx", 16) > 0) {
  }
  fcntl(errPipe[1], F_SETFL, 0);
  std::string in = root + "/password.txt";
  WriteText(in, std::string(kPassword) + "\n", 0600);
  std::string cli = TAVO_CLI_PATH;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = open(in.c_str(), O_RDONLY);
    dup2(fd, 0);
    dup2(errPipe[1], 2);
    close(errPipe[0]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(cli.c_str(), cli.c_str(), "--root", root.c_str(), "--json", "transform", "docs", "--decrypt",
          "--password-stdin", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(errPipe[1]);
  std::string copied = Path("/volume2/@tmp/docs/big");
  for (int i = 0; i < 600 && !(fs::exists(copied) && fs::file_size(copied) == (80u << 20)); ++i) usleep(50000);
  ASSERT_TRUE(fs::exists(copied));
  kill(pid, SIGTERM);
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 600 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i) usleep(50000);
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the command did not end on SIGTERM";
  }
  close(errPipe[0]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_TRUE(Encrypted());
  EXPECT_TRUE(Get("docs")->status & TAVO_SHARE_STATUS_LOCKED);
  EXPECT_FALSE(Forbidden("docs"));
  EXPECT_EQ(TAVOMountIsMounted(path.c_str()), 0);
  EXPECT_EQ(tavotest::TreeListing(Lower()), lower);
  EXPECT_EQ(RunArgs(Runs("share_transform"), "POST"),
            (std::vector<std::string>{"SHARE_NAME=docs", "SHARE_PATH=" + path, "TRANS_DIRECT=decryption", "RESULT=-1"}));
  std::string events;
  for (const auto &e : Events()) events += e.toStyledString();
  EXPECT_NE(events.find("0x11800D19"), std::string::npos) << events;
  ASSERT_EQ(RunCli({"enc", "mount", "docs", "--password-stdin"}, &out, &err, std::string(kPassword) + "\n"), 0) << err;
  EXPECT_EQ(fs::file_size(path + "/big"), 80u << 20);
}

/* A disc image inside the share, or another mount on its folder, is refused before any
 * plug-in is told. */
TEST_F(Transform, OtherMountsRefused) {
  std::string path = MakePlainShare();
  fs::create_directories(Path("/image"));
  WriteText(records_, "");
  for (const std::string &at : {path + "/media", path}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(Sh("mount --bind '" + Path("/image") + "' '" + at + "'"), 0);
    EXPECT_EQ(Run(kPassword), -1);
    EXPECT_EQ(VESKCErrGet(), ERR_MOUNT_POINT);
    Sh("umount '" + at + "'");
  }
  EXPECT_TRUE(Runs("share_transform").empty());
  EXPECT_FALSE(Encrypted());
  EXPECT_FALSE(Forbidden("docs"));
}

}  // namespace
