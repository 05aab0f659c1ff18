// Putting and releasing read-only holds, and the attribute plug-ins.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json-c/json.h>

#include <tavo/errors.h>
#include <tavo/nfs.h>
#include <tavo/volume.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace {

class HoldReg : public tavotest::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so without this check the
    // set-up would carry on in a half-built sandbox.
    if (HasFatalFailure()) return;
    InstallStandIn("/usr/bin/uuidgen", "cat /proc/sys/kernel/random/uuid");
    systemctl = InstallStandIn("/bin/systemctl");
    AddShareByHand("music");
  }
  // Gives -1 when the share is not found, and also when the getter leaves the flag unwritten, so
  // neither case can pass for 0 or 1.
  int ReadOnlyFlag(const char *name) {
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(name, &raw) != 0) return -1;
    tavo::SharePtr share(raw);
    int flag = -1;
    VESKShareIsReadOnlyGet(share.get(), &flag);
    return flag;
  }
  // "<error>" and "<free>" keep a failed query apart from a share without a holder.
  std::string Subscriber(const char *name) {
    char *who = nullptr;
    if (TAVOShareAttrReadOnlySubscriberGet(name, &who) != 0) return "<error>";
    std::string out = who ? who : "<free>";
    free(who);
    return out;
  }
  // Asks without a subscriber name because the message is copied out only to those refused: asking
  // as "A" while A holds the share would give none. The pointer has to start as NULL, or the call
  // rejects it as an argument.
  std::string Message(const char *name) {
    char *msg = nullptr;
    TAVOShareAttrReadOnlyCanReg(name, nullptr, &msg);
    std::string out = msg ? msg : "<none>";
    free(msg);
    return out;
  }
  // Runs after a failed assertion too, so the variable, which belongs to the whole process, does
  // not reach the next test.
  void TearDown() override {
    unsetenv("TAVO_TEST_RECORD");
    Sandbox::TearDown();
  }
  std::string systemctl;
};

TEST_F(HoldReg, OneSubscriberHoldsUntilItReleases) {
  ASSERT_EQ(TAVOShareAttrReadOnlyReg("music", "A", "backup running"), 0);
  EXPECT_EQ(ReadOnlyFlag("music"), 1);
  EXPECT_EQ(Subscriber("music"), "A");

  EXPECT_EQ(TAVOShareAttrReadOnlyReg("music", "B", "other"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_READ_ONLY_HELD);
  EXPECT_EQ(TAVOShareAttrReadOnlyUnreg("music", "B"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_READ_ONLY_HELD);
  EXPECT_EQ(Subscriber("music"), "A");
  EXPECT_EQ(Message("music"), "backup running");

  ASSERT_EQ(TAVOShareAttrReadOnlyReg("music", "A", "verifying"), 0) << "renewal";
  EXPECT_EQ(Message("music"), "verifying");

  ASSERT_EQ(TAVOShareAttrReadOnlyUnreg("music", "A"), 0);
  EXPECT_EQ(Subscriber("music"), "<free>");
  EXPECT_EQ(ReadOnlyFlag("music"), 0);
  bool reloaded = false;
  // The list covers the whole test, registrations included, and may hold other systemctl calls, so
  // one match anywhere is enough.
  for (const auto &run : StandInRuns(systemctl))
    reloaded |= run["argv"].size() == 3 && run["argv"][1] == "reload" && run["argv"][2] == "file-protocol.target";
  EXPECT_TRUE(reloaded);

  // Releasing a free share changes nothing.
  std::string db = tavotest::ReadText(Path("/etc/samba/smb.share.conf"));
  EXPECT_EQ(TAVOShareAttrReadOnlyUnreg("music", "A"), 0);
  EXPECT_EQ(tavotest::ReadText(Path("/etc/samba/smb.share.conf")), db);
}

TEST_F(HoldReg, RefusalsAndArguments) {
  // With this share in place, the refusal of "Homes" cannot be put down to a missing share. The
  // four spellings show that case makes no difference.
  AddShareByHand("Homes");
  for (const char *name : {"homes", "HOMES", "Homes", "hOmEs"}) {
    EXPECT_EQ(TAVOShareAttrReadOnlyReg(name, "A", "m"), -1) << name;
    EXPECT_EQ(VESKCErrGet(), ERR_NOT_SUPPORTED) << name;
  }
  EXPECT_EQ(TAVOShareAttrReadOnlyReg("music", "", "m"), -1);
  EXPECT_TRUE(LogHas("Invaild Argument ('\\0' != *szWho)=[0]"));
  EXPECT_EQ(TAVOShareAttrReadOnlyReg("music", "A", nullptr), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (NULL != szMsg)=[0]"));
  EXPECT_EQ(TAVOShareAttrReadOnlyUnreg("music", nullptr), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (NULL != szWho)=[0]"));
  EXPECT_EQ(TAVOShareAttrReadOnlyReg("nosuch", "A", "m"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SHARE_NOT_FOUND);

  // A malformed hold is nobody's to take over or release.
  TAVOSHARE *raw = nullptr;
  ASSERT_EQ(TAVOShareGet("music", &raw), 0);
  tavo::SharePtr share(raw);
  // The subscriber is a number, not text, so even A gets ERR_BAD_FORMAT instead of
  // ERR_READ_ONLY_HELD.
  json_object *bad = json_tokener_parse(R"({"subscriber":5})");
  ASSERT_EQ(ShareAttrSet(share.get(), SHARE_ATTR_READONLY, bad), 0);
  json_object_put(bad);
  EXPECT_EQ(TAVOShareAttrReadOnlyReg("music", "A", "m"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_BAD_FORMAT);
  EXPECT_EQ(TAVOShareAttrReadOnlyUnreg("music", "A"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_BAD_FORMAT);
}

// The flag is 1 before the hold, stays 1 during it and is 0 after the release: what it was before
// the hold is not restored.
TEST_F(HoldReg, AlreadyReadOnlyShareIsNotWrittenButReleaseClearsTheFlag) {
  AddShareByHand("docs", "/volume1", {{"read only", "yes"}});
  std::string record = InstallRecordingPlugin("share", "share_set");
  setenv("TAVO_TEST_RECORD", record.c_str(), 1);
  ASSERT_EQ(TAVOShareAttrReadOnlyReg("docs", "A", "m"), 0);
  EXPECT_EQ(Subscriber("docs"), "A");
  // Has to be checked before the release, which does update the share.
  EXPECT_TRUE(PluginRuns(record).empty()) << "no update of a share that is read-only already";
  ASSERT_EQ(TAVOShareAttrReadOnlyUnreg("docs", "A"), 0);
  EXPECT_EQ(ReadOnlyFlag("docs"), 0);
}

// The flag going from 0 to 1 is what brings the rules back. As the exports file is emptied just
// before, a rule found there afterwards was written by the registration.
TEST_F(HoldReg, FlagChangeRewritesTheNfsRules) {
  std::string path = Volume1() + "/music";
  tavo::NFSRulePtr rule(TAVONFSRuleAlloc("192.168.1.0/24", "rw,sync"));
  ASSERT_EQ(TAVONFSRuleExtSetAll(path.c_str(), rule.get()), 0);
  // Only the kept rules are there; re-applying writes the live ones from them.
  tavotest::WriteText(Path("/etc/exports"), "");
  ASSERT_EQ(TAVOShareAttrReadOnlyReg("music", "A", "m"), 0);
  PTAVONFSRULE raw = nullptr;
  EXPECT_EQ(TAVONFSRuleExtGet(TAVO_NFS_EXPORTS, path.c_str(), &raw), 1);
  tavo::NFSRulePtr live(raw);
}

// The first hold and release prove that the share works while its volume is declared. They also
// leave the flag at 0, so the second registration has to write the share; with the flag already at
// 1 that write would be skipped and nothing would fail.
TEST_F(HoldReg, FailedUpdateUndoesTheHold) {
  ASSERT_EQ(TAVOShareAttrReadOnlyReg("music", "A", "first"), 0);
  ASSERT_EQ(TAVOShareAttrReadOnlyUnreg("music", "A"), 0);
  // The share's volume is gone from the table: its record can no longer be written.
  ASSERT_EQ(TAVOVolumeUndeclare("/volume1"), 0);
  EXPECT_EQ(TAVOShareAttrReadOnlyReg("music", "A", "second"), -1);
  EXPECT_TRUE(LogHas("Failed to update read-only attribute of music ["));
  // A hold left behind here would shut out B on behalf of A, who was told the registration failed.
  EXPECT_EQ(Subscriber("music"), "<free>");
}

// The release has to write the flag back to 0, which fails without the volume. A stays the holder,
// message included, so the share is not reported free while its flag is still set.
TEST_F(HoldReg, FailedReleaseKeepsTheHold) {
  ASSERT_EQ(TAVOShareAttrReadOnlyReg("music", "A", "kept"), 0);
  ASSERT_EQ(TAVOVolumeUndeclare("/volume1"), 0);
  EXPECT_EQ(TAVOShareAttrReadOnlyUnreg("music", "A"), -1);
  EXPECT_EQ(Subscriber("music"), "A");
  EXPECT_EQ(Message("music"), "kept");
}

// Two subscribers registering a free share at the same moment: exactly one wins, and the
// stored hold is the winner's.
TEST_F(HoldReg, ConcurrentRegistrationsNeverBothSucceed) {
  // Which child gets there first depends on scheduling, so one round would prove little.
  for (int round = 0; round < 40; ++round) {
    int go[2];
    // The pipe is the starting gate: both children block in read until the parent has forked the
    // two of them and writes one byte for each.
    ASSERT_EQ(pipe(go), 0);
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
      pids[i] = fork();
      ASSERT_GE(pids[i], 0);
      if (pids[i] == 0) {
        // With its own copy of the write end closed, a child sees end of file if the parent dies,
        // and exits with 3 instead of waiting forever.
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) != 1) _exit(3);
        // The exit code carries the result: 0 for a win, 1 for a refusal. _exit keeps the child
        // from running the test program's own exit handlers.
        _exit(TAVOShareAttrReadOnlyReg("music", i == 0 ? "A" : "B", "m") == 0 ? 0 : 1);
      }
    }
    close(go[0]);
    ASSERT_EQ(write(go[1], "gg", 2), 2);  // both start at once
    close(go[1]);
    int won[2];
    for (int i = 0; i < 2; ++i) {
      int status = 0;
      ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_NE(WEXITSTATUS(status), 3);
      won[i] = WEXITSTATUS(status) == 0;
    }
    // A sum of 2 would mean both got the hold, 0 that they blocked each other.
    ASSERT_EQ(won[0] + won[1], 1) << "round " << round;
    const char *winner = won[0] ? "A" : "B";
    ASSERT_EQ(Subscriber("music"), winner) << "round " << round;
    // The next round needs a free share: with A still holding, A's call would be a mere renewal
    // and B could never win.
    ASSERT_EQ(TAVOShareAttrReadOnlyUnreg("music", winner), 0);
  }
}

TEST_F(HoldReg, CommandLine) {
  std::string out, err;
  EXPECT_EQ(RunCli({"hold", "reg", "music", "A", "copy in progress"}, &out, &err), 0) << err;
  EXPECT_EQ(RunCli({"hold", "status", "music"}, &out), 0);
  EXPECT_EQ(out, "held by A: copy in progress\n");
  EXPECT_EQ(RunCli({"hold", "reg", "music", "B", "x"}, &out, &err), 1);
  EXPECT_NE(err.find("ERR_READ_ONLY_HELD"), std::string::npos) << err;
  EXPECT_EQ(RunCli({"hold", "unreg", "music", "A"}, &out, &err), 0) << err;
  EXPECT_EQ(RunCli({"hold", "status", "music"}, &out), 0);
  EXPECT_EQ(out, "free\n");
}

// Adds no share of its own, although the tests name "music".
class AttrPlugin : public tavotest::Sandbox {
 protected:
  void TearDown() override {
    unsetenv("TAVO_TEST_RECORD");
    Sandbox::TearDown();
  }
};

// The -1 is the outcome being reported to the plug-in, not a failure of the run: it arrives as
// RESULT=-1 while the action itself returns 0.
TEST_F(AttrPlugin, RunsWithShareAttributeAndResult) {
  std::string record = InstallRecordingPlugin("share", "share_attr_set");
  setenv("TAVO_TEST_RECORD", record.c_str(), 1);
  PVESKPLUGIN plugin = nullptr;
  ASSERT_EQ(ShareAttrSetPluginInit(&plugin, "music", SHARE_ATTR_READONLY), 0);
  EXPECT_EQ(ShareAttrSetPluginAction(TAVO_PLUGIN_ACTION_POST, plugin, -1), 0);
  EXPECT_EQ(ShareAttrSetPluginExit(plugin), 0);
  auto runs = PluginRuns(record);
  // Fatal, because runs[0] below would be out of range on an empty list.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["action"].asString(), "POST");
  std::vector<std::string> args;
  for (const auto &a : runs[0]["args"]) args.push_back(a.asString());
  const std::vector<std::string> expected = {"SHARE_NAME=music", "SHARE_ATTR_ID=1", "SHARE_ATTR_NAME=readonly",
                                             "RESULT=-1"};
  EXPECT_EQ(args, expected);
}

// After a refused init the pointer is still NULL, so the caller has no runner to pass to
// ShareAttrSetPluginExit.
TEST_F(AttrPlugin, BadArgumentsCreateNoRunner) {
  PVESKPLUGIN plugin = nullptr;
  EXPECT_EQ(ShareAttrSetPluginInit(&plugin, "music", 2), -1);
  EXPECT_EQ(plugin, nullptr);
  EXPECT_EQ(ShareAttrSetPluginInit(&plugin, "", SHARE_ATTR_UUID), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(LogHas("Invaild Argument ('\\0' != *szShareName)=[0]"));
  EXPECT_EQ(plugin, nullptr);
  EXPECT_EQ(ShareAttrSetPluginAction(TAVO_PLUGIN_ACTION_PRE, nullptr, 0), -1);
}

}  // namespace
