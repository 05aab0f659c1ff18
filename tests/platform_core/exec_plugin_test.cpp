/* Program execution and the plug-in runner. */
#include "core_fixture.h"

#include <tavo/errors.h>
#include <tavo/exec.h>
#include <tavo/plugin.h>

#include <fcntl.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Runs real system programs and small shell scripts through the exec calls and the plug-in runner,
// then checks exit status, captured output, error code and files left behind. The Exec tests
// describe a run's input, inherited descriptor and output buffer in one struct, or pass arguments
// as a list ended by nullptr. The Plugins tests install scripts that append their environment to a
// shared record file, so the record shows which ran, in what order and with which variables. That
// file grows across actions and must be removed before a fresh comparison.
class Exec : public coretest::TempRoot {};

TEST_F(Exec, StdinDataInheritedFdAndCapturedStdout) {
  char out[256];
  // The length 12 is 5 + 1 + 6 characters without the terminator; -1 means no descriptor is handed
  // over.
  VESKCEXECIO io = {"first\nsecond", 12, -1, out, sizeof(out)};
  char *const cat[] = {(char *)"cat", nullptr};
  EXPECT_EQ(VESKCExecvIO("/bin/cat", cat, 0, &io), 0);
  EXPECT_STREQ(out, "first\nsecond");

  /* A secret handed over a pipe under a fixed number; a descriptor we did not hand over
   * must not reach the child. */
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "passphrase_passwd=s3cret", 24), 24);
  // With the last write end closed, cat reaches end of file after 24 bytes; left open, it would
  // wait forever.
  close(p[1]);
  ASSERT_EQ(dup2(p[0], 50), 50);
  close(p[0]);
  int leaked = open("/dev/null", O_RDONLY);
  // A dup2 copy does not carry close-on-exec, so 51 would survive a plain exec and the check below
  // has something to catch.
  ASSERT_EQ(dup2(leaked, 51), 51);
  close(leaked);
  char *const readFd[] = {(char *)"cat", (char *)"/proc/self/fd/50", nullptr};
  VESKCEXECIO io2 = {nullptr, 0, 50, out, sizeof(out)};
  EXPECT_EQ(VESKCExecvIO("/bin/cat", readFd, 0, &io2), 0);
  EXPECT_STREQ(out, "passphrase_passwd=s3cret");
  char *const listFds[] = {(char *)"ls", (char *)"/proc/self/fd", nullptr};
  VESKCEXECIO io3 = {nullptr, 0, 50, out, sizeof(out)};
  EXPECT_EQ(VESKCExecvIO("/bin/ls", listFds, 0, &io3), 0);
  // The added newline lets the first name listed match "\n50\n" too, and keeps a longer number
  // such as 150 from matching.
  std::string fds = std::string("\n") + out;
  EXPECT_NE(fds.find("\n50\n"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("\n51\n"), std::string::npos) << fds;
  close(50);
  close(51);
  VESKCEXECIO bad = {nullptr, 0, 1, nullptr, 0};
  EXPECT_LT(VESKCExecvIO("/bin/true", cat, 0, &bad), 0) << "a standard descriptor cannot be handed over";
}

TEST_F(Exec, LargeInputAndOutputDoNotStall) {
  // 2 MiB is far more than a pipe holds by default, so input must be fed while output is drained,
  // or both sides would block.
  std::string big(2 << 20, 'x');
  char out[100];
  VESKCEXECIO io = {big.data(), big.size(), -1, out, sizeof(out)};
  char *const cat[] = {(char *)"cat", nullptr};
  EXPECT_EQ(VESKCExecvIO("/bin/cat", cat, 0, &io), 0);
  EXPECT_EQ(strlen(out), sizeof(out) - 1) << "output beyond the buffer is dropped";
  /* A child that never reads its input must not kill us with SIGPIPE. */
  VESKCEXECIO io2 = {big.data(), big.size(), -1, nullptr, 0};
  char *const t[] = {(char *)"true", nullptr};
  EXPECT_EQ(VESKCExecvIO("/bin/true", t, 0, &io2), 0);
}

TEST_F(Exec, ArgumentsNeverPassThroughAShell) {
  std::string marker = Path("/marker");
  std::string evil = "a; touch " + marker + " $(touch " + marker + ") `touch " + marker + "`";
  char out[512];
  char *const echo[] = {(char *)"echo", evil.data(), nullptr};
  VESKCEXECIO io = {nullptr, 0, -1, out, sizeof(out)};
  EXPECT_EQ(VESKCExecvIO("/bin/echo", echo, 0, &io), 0);
  // The separators and substitutions come back as plain text, in one argument; only the newline is
  // echo's.
  EXPECT_EQ(std::string(out), evil + "\n");
  EXPECT_FALSE(VESKCFileExist(marker.c_str()));
  EXPECT_EQ(VESKCExec("/bin/echo", evil.c_str(), nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(VESKCFileExist(marker.c_str()));
}

TEST_F(Exec, StatusRootResolutionAndPopen) {
  EXPECT_EQ(VESKCExec("/bin/false", nullptr, nullptr, nullptr, nullptr), 1);
  // An exit status comes back as it is, so negative results are free to mean that the program did
  // not start or was ended by a signal.
  EXPECT_EQ(VESKCExecl("/bin/sh", VESKC_EXEC_QUIET, "-c", "exit 7", nullptr), 7);
  EXPECT_LT(VESKCExec("/no/such/program", nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(VESKCErrGet(), ERR_FILE_NOT_FOUND);
  EXPECT_LT(VESKCExecl("/bin/sh", 0, "-c", "kill -9 $$", nullptr), 0) << "ended by a signal";

  /* A program under the root stands in for the system's. */
  Write(Path("/usr/bin/tavo-standin"), "#!/bin/sh\necho \"stand-in $1\"\n", 0755);
  // The path is given without the root, yet the script written under it runs. "arg one" stays a
  // single $1 despite its space.
  FILE *fp = VESKCPopen("/usr/bin/tavo-standin", "r", "arg one", nullptr);
  ASSERT_NE(fp, nullptr);
  char line[64] = {0};
  ASSERT_NE(fgets(line, sizeof(line), fp), nullptr);
  EXPECT_STREQ(line, "stand-in arg one\n");
  EXPECT_EQ(VESKCPclose(fp), 0);

  std::string dst = Path("/written");
  fp = VESKCPopen("/usr/bin/tee", "w", dst.c_str(), nullptr);
  ASSERT_NE(fp, nullptr);
  fputs("to stdin\n", fp);
  // Closing ends tee's input and waits for it, so the file is complete when it is read next.
  EXPECT_EQ(VESKCPclose(fp), 0);
  EXPECT_EQ(Read(dst), "to stdin\n");
  EXPECT_LT(VESKCPclose(stdin), 0) << "not ours";
}

class Plugins : public coretest::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    record = Path("/record");
  }
  std::string Dir() const { return Path("/usr/tavo/etc/plugin.d/share/share_set"); }
  // Sorting makes the record independent of environment order. "noise" goes to the script's own
  // stdout, outside the record, and exitCode decides whether the run counts as failed.
  void Install(const std::string &name, int exitCode, mode_t mode = 0755) {
    Write(Dir() + "/" + name,
          "#!/bin/sh\n{ echo \"== " + name + "\"; env | grep '^TAVO_PLUGIN_' | sort; } >> " + record +
              "\necho noise\nexit " + std::to_string(exitCode) + "\n",
          mode);
  }
  std::string record;
};

TEST_F(Plugins, RunInOrderWithTheEnvironmentAndReportFailure) {
  PVESKPLUGIN raw = nullptr;
  ASSERT_EQ(VESKPluginSDKInit("share", "share_set", &raw), 0);
  tavo::PluginPtr plugin(raw);
  EXPECT_EQ(VESKPluginHasInit(raw), 1);
  EXPECT_EQ(VESKPluginAction(4, raw), 0) << "no folder: no plug-ins";

  Install("20-b", 0);
  Install("10-a", 0);
  // Would both add to the record and fail the action if it ran; mode 0644 keeps it out.
  Install("15-not-executable", 1, 0644);
  ASSERT_EQ(VESKPluginSetArg(raw, "name", "foo"), 0);
  ASSERT_EQ(VESKPluginSetArg(raw, "vol-path", "/volume1"), 0);
  ASSERT_EQ(VESKPluginSetArgByInt(raw, "status", -2), 0);
  ASSERT_EQ(VESKPluginSetArg(raw, "name", "bar"), 0) << "replaced in place";
  ASSERT_EQ(VESKPluginSetArg(raw, "empty", nullptr), 0);
  // Must not appear in the record: plug-ins see only the variables set for this action, not the
  // caller's under the same prefix.
  setenv("TAVO_PLUGIN_STALE", "from the caller", 1);
  EXPECT_EQ(VESKPluginAction(4, raw), 0);
  unsetenv("TAVO_PLUGIN_STALE");
  // Five set calls give ARGC=4 because the second "name" replaces the first at index 0. Names are
  // upper-cased with "-" turned into "_", as in VOL_PATH. The argument "name" appears only as
  // ARG_0, since TAVO_PLUGIN_NAME keeps the plug-in's own name.
  const std::string vars =
      "TAVO_PLUGIN_ACTION=PRE\n"
      "TAVO_PLUGIN_ARGC=4\n"
      "TAVO_PLUGIN_ARG_0=name=bar\n"
      "TAVO_PLUGIN_ARG_1=vol-path=/volume1\n"
      "TAVO_PLUGIN_ARG_2=status=-2\n"
      "TAVO_PLUGIN_ARG_3=empty=\n"
      "TAVO_PLUGIN_CATEGORY=share\n"
      "TAVO_PLUGIN_EMPTY=\n"
      "TAVO_PLUGIN_NAME=share_set\n"
      "TAVO_PLUGIN_STATUS=-2\n"
      "TAVO_PLUGIN_VOL_PATH=/volume1\n";
  EXPECT_EQ(Read(record), "== 10-a\n" + vars + "== 20-b\n" + vars);

  unlink(record.c_str());
  Install("30-c", 3);
  Install("40-d", 0);
  // Action 5 is recorded as POST, where 4 was PRE. 30-c's status 3 fails the whole action, but
  // only after 40-d has had its turn.
  EXPECT_LT(VESKPluginAction(5, raw), 0);
  EXPECT_EQ(VESKCErrGet(), ERR_OPERATION_FAILED);
  std::string runs = Read(record);
  EXPECT_NE(runs.find("== 40-d\n"), std::string::npos) << "the rest still run";
  EXPECT_NE(runs.find("TAVO_PLUGIN_ACTION=POST\n"), std::string::npos);
  EXPECT_NE(Read(logFile).find("30-c failed"), std::string::npos);

  PVESKPLUGIN other = nullptr;
  // Both parts become folder names under plugin.d, so one that would climb out of it is refused.
  EXPECT_LT(VESKPluginSDKInit("share", "../x", &other), 0);
  EXPECT_LT(VESKPluginSDKInit("..", "x", &other), 0);
  EXPECT_EQ(VESKPluginHasInit(nullptr), 0);
}

}  // namespace
