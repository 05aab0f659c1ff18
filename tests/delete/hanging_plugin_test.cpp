// A plug-in that never ends is killed at its time limit; the operation goes on as for a failed
// plug-in.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include <tavo/plugin.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

class HangingPlugin : public tavotest::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    if (HasFatalFailure()) return;
    tavotest::WriteText(Path("/etc/tavoinfo.conf"), "plugin_timeout=\"1\"\n");
  }
  /* A plug-in that records its pid and its child's, then waits for an hour. */
  void InstallSleeper(const std::string &category, const std::string &name) {
    std::string dir = Path("/usr/tavo/etc/plugin.d/" + category + "/" + name);
    fs::create_directories(dir);
    tavotest::WriteText(dir + "/sleeper",
                        "#!/bin/sh\necho $$ >> '" + root + "/pids'\nsleep 3600 &\necho $! >> '" + root +
                            "/pids'\nwait\n",
                        0755);
  }
  /* Whether a recorded process still runs, after the moment a killed one needs to go (it may
   * then stay a zombie until its new parent reaps it). */
  bool AnyAlive() {
    for (int i = 0; i < 100 && AnyRunning(); ++i) usleep(20 * 1000);
    return AnyRunning();
  }
  bool AnyRunning() {
    std::istringstream in(tavotest::ReadText(root + "/pids"));
    long pid = 0;
    bool alive = false;
    while (in >> pid) {
      std::string stat = tavotest::ReadText("/proc/" + std::to_string(pid) + "/stat");
      size_t close = stat.rfind(')');
      alive = alive || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z');
    }
    return alive;
  }
};

TEST_F(HangingPlugin, IsKilledLoggedAndCountedAsFailed) {
  InstallSleeper("share", "share_set");
  PVESKPLUGIN raw = nullptr;
  ASSERT_EQ(VESKPluginSDKInit("share", "share_set", &raw), 0);
  tavo::PluginPtr plugin(raw);
  EXPECT_LT(VESKPluginAction(4, plugin.get()), 0);
  EXPECT_EQ(VESKCErrGet(), ERR_OPERATION_FAILED);
  EXPECT_TRUE(LogHas("plug-in share/share_set/sleeper killed after 1 seconds, action 4")) << tavotest::ReadText(root + "/pids");
  EXPECT_FALSE(AnyAlive());
}

TEST_F(HangingPlugin, DeleteGoesOnAndSucceeds) {
  AddShareByHand("music");
  InstallSleeper("share", "share_delete");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunCli({"delete", "music"}), 0);
  // Two notifications of one second each, not an hour.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  TAVOSHARE *share = nullptr;
  EXPECT_LT(TAVOShareGet("music", &share), 0);
  EXPECT_FALSE(AnyAlive());
}

}  // namespace
