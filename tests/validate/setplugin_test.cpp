// The share_set notification, recorded by a real plug-in script run by the platform runner.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <tavo/errors.h>
#include <tavo/numbers.h>
#include <tavo/plugin.h>
#include <tavoshare.h>

#include "sandbox.h"

// The runner's handle as the platform defines it: the runner offers no way to make a handle
// that is not initialised, which is what a caller holds when its own init failed half-way.
#include "plugin_internal.h"

namespace {

// Each test starts with a fresh sandbox, a recording script installed for share_set and an
// initialised plug-in handle. A test calls ShareSetPluginAction and then reads back through record
// what the script was given.
class SetPlugin : public tavotest::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this test the
    // rest would run on a half-built sandbox.
    if (HasFatalFailure()) return;
    record = InstallRecordingPlugin("share", "share_set");
    // The recording script writes where TAVO_TEST_RECORD says; the fixture does not set it.
    setenv("TAVO_TEST_RECORD", record.c_str(), 1);
    ASSERT_EQ(ShareSetPluginInit(&raw), 0);
    // From here plugin owns the handle. raw still holds the same pointer and must not be freed or
    // handed to a second owner.
    plugin.reset(raw);
  }

  // The path is always the first volume plus the name, so Share("music") lies at Volume1() +
  // "/music". status replaces the whole status word instead of adding bits to it.
  tavo::SharePtr Share(const std::string &name, unsigned status = 0) {
    tavo::SharePtr s(TAVOShareAlloc(nullptr));
    VESKShareNameSet(s.get(), name.c_str());
    VESKSharePathSet(s.get(), (Volume1() + "/" + name).c_str());
    s->status = status;
    return s;
  }

  // run counts from zero. EXPECT_GT does not stop the test, so a run that is not there is reported
  // and then answered with an empty list, which avoids indexing past the end.
  std::vector<std::string> Args(size_t run) {
    auto runs = PluginRuns(record);
    EXPECT_GT(runs.size(), run);
    std::vector<std::string> out;
    if (runs.size() <= run) return out;
    for (const auto &a : runs[run]["args"]) out.push_back(a.asString());
    return out;
  }
  // The comparison starts at position 0 and includes the "=", so SHARE_NAME matches neither
  // ORIGIN_SHARE_NAME=music nor a longer key with the same beginning. The "<absent>" result keeps
  // a missing key apart from one sent with an empty value.
  std::string Arg(size_t run, const std::string &key) {
    for (const auto &a : Args(run))
      if (a.compare(0, key.size() + 1, key + "=") == 0) return a.substr(key.size() + 1);
    return "<absent>";
  }

  std::string record;
  PVESKPLUGIN raw = nullptr;
  tavo::PluginPtr plugin;
};

TEST_F(SetPlugin, CreateSendsTheNewShareOnly) {
  auto music = Share("music");
  ASSERT_EQ(ShareSetPluginAction(TAVO_PLUGIN_ACTION_PRE, plugin.get(), nullptr, music.get(), 0), 0);
  auto runs = PluginRuns(record);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["action"].asString(), "PRE");
  // Comparing the whole vector pins the order and the number of arguments as well as their values.
  // With no old record there must be no ORIGIN_ entries.
  const std::vector<std::string> expected = {
      "SHARE_SET_ACTION=create", "SHARE_STATUS=normal", "SHARE_ENCRYPTION=no",
      "SHARE_NAME=music",        "SHARE_PATH=" + Volume1() + "/music", "SHARE_ENABLE=1",
      "SHARE_FORBIDDEN=0",       "PERMISSION_CHANGE=0", "RESULT=0"};
  EXPECT_EQ(Args(0), expected);
}

// The same pointer as old and new record makes the action "clone". The win-share flag and the read
// list are set so that PERMISSION_CHANGE would be 1 against an empty record; it stays 0 because
// both sides are one record.
TEST_F(SetPlugin, CloneComparesTheRecordWithItself) {
  auto music = Share("music");
  VESKShareIsWinShareSet(music.get(), 1);
  music->readList = strdup("alice");
  ASSERT_EQ(ShareSetPluginAction(TAVO_PLUGIN_ACTION_POST, plugin.get(), music.get(), music.get(), 0), 0);
  auto args = Args(0);
  ASSERT_EQ(args.size(), 9u);
  EXPECT_EQ(args[0], "SHARE_SET_ACTION=clone");
  EXPECT_EQ(Arg(0, "PERMISSION_CHANGE"), "0");
  EXPECT_EQ(Arg(0, "ORIGIN_SHARE_NAME"), "<absent>");
}

// The two records differ in name, path and status, so a mix-up of old and new shows up. The
// forbidden old share gives status "other", enable 0 and forbidden 1. The result -1 is passed on
// as RESULT=-1, while the call itself still returns 0.
TEST_F(SetPlugin, SetAttributeSendsOldThenNewInTableOrder) {
  auto old = Share("music", TAVO_SHARE_STATUS_FORBIDDEN);
  auto renamed = Share("tunes", TAVO_SHARE_STATUS_ENCRYPTION | TAVO_SHARE_STATUS_LOCKED);
  ASSERT_EQ(ShareSetPluginAction(TAVO_PLUGIN_ACTION_POST, plugin.get(), old.get(), renamed.get(), -1), 0);
  const std::vector<std::string> expected = {
      "ORIGIN_SHARE_STATUS=other", "ORIGIN_SHARE_ENCRYPTION=no", "ORIGIN_SHARE_NAME=music",
      "ORIGIN_SHARE_PATH=" + Volume1() + "/music", "ORIGIN_SHARE_ENABLE=0", "ORIGIN_SHARE_FORBIDDEN=1",
      "SHARE_SET_ACTION=set_attribute", "SHARE_STATUS=encrypt", "SHARE_ENCRYPTION=encrypted",
      "SHARE_NAME=tunes", "SHARE_PATH=" + Volume1() + "/tunes", "SHARE_ENABLE=1", "SHARE_FORBIDDEN=0",
      "PERMISSION_CHANGE=0", "RESULT=-1"};
  EXPECT_EQ(Args(0), expected);
  EXPECT_EQ(PluginRuns(record)[0]["action"].asString(), "POST");
  // The environment carries the new name, not the old one.
  EXPECT_EQ(PluginRuns(record)[0]["env"]["TAVO_PLUGIN_SHARE_NAME"].asString(), "tunes");
}

TEST_F(SetPlugin, PermissionChange) {
  using Edit = void (*)(TAVOSHARE *);
  struct Case {
    const char *what;
    // The lambdas in the table capture nothing, which is what lets them convert to this plain
    // function pointer type.
    Edit before, after;
    const char *change;
  };
  // Each row edits two otherwise equal records. The "equal lists" row gives each side its own
  // strdup copy, so its 0 shows that lists are compared by content and not by pointer.
  const Case cases[] = {
      {"nothing changed", [](TAVOSHARE *) {}, [](TAVOSHARE *) {}, "0"},
      {"only the win-share flag", [](TAVOSHARE *) {}, [](TAVOSHARE *s) { VESKShareIsWinShareSet(s, 1); }, "1"},
      {"ACL status", [](TAVOSHARE *s) { VESKShareACLStatusSet(s, 1); }, [](TAVOSHARE *) {}, "1"},
      {"skip-SMB", [](TAVOSHARE *) {}, [](TAVOSHARE *s) { VESKShareIsSkipSmbPermSet(s, 1); }, "1"},
      {"same flags set on both",
       [](TAVOSHARE *s) { VESKShareIsWinShareSet(s, 1), VESKShareACLStatusSet(s, 1); },
       [](TAVOSHARE *s) { VESKShareIsWinShareSet(s, 1), VESKShareACLStatusSet(s, 1); }, "0"},
      {"read list added", [](TAVOSHARE *) {}, [](TAVOSHARE *s) { s->readList = strdup("alice"); }, "1"},
      {"write list removed", [](TAVOSHARE *s) { s->writeList = strdup("@staff"); }, [](TAVOSHARE *) {}, "1"},
      {"equal lists", [](TAVOSHARE *s) { s->writeList = strdup("alice,@staff"), s->denyList = strdup("bob"); },
       [](TAVOSHARE *s) { s->writeList = strdup("alice,@staff"), s->denyList = strdup("bob"); }, "0"},
      {"deny list differs", [](TAVOSHARE *s) { s->denyList = strdup("bob"); },
       [](TAVOSHARE *s) { s->denyList = strdup("bob,eve"); }, "1"},
  };
  // All cases append to one record, so the index moves on by one per case. The ASSERT in the loop
  // keeps the two in step by ending the test when a call fails.
  size_t run = 0;
  for (const auto &c : cases) {
    auto a = Share("music"), b = Share("music");
    c.before(a.get());
    c.after(b.get());
    ASSERT_EQ(ShareSetPluginAction(TAVO_PLUGIN_ACTION_PRE, plugin.get(), a.get(), b.get(), 0), 0) << c.what;
    EXPECT_EQ(Arg(run++, "PERMISSION_CHANGE"), c.change) << c.what;
  }
}

TEST_F(SetPlugin, RefusalsSendNothing) {
  auto music = Share("music");
  EXPECT_EQ(ShareSetPluginAction(TAVO_PLUGIN_ACTION_PRE, nullptr, nullptr, music.get(), 0), -1);

  // A handle that exists but was never initialised is not an error: the action returns 0 and sends
  // nothing. A null handle, as above, gives -1.
  _VESKPLUGIN uninitialised;
  EXPECT_EQ(VESKPluginHasInit(&uninitialised), 0);
  EXPECT_EQ(ShareSetPluginAction(TAVO_PLUGIN_ACTION_PRE, &uninitialised, nullptr, music.get(), 0), 0);

  auto noPath = Share("music");
  VESKSharePathSet(noPath.get(), "");
  EXPECT_EQ(ShareSetPluginAction(TAVO_PLUGIN_ACTION_PRE, plugin.get(), nullptr, noPath.get(), 0), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  auto noName = Share("music");
  VESKShareNameSet(noName.get(), "");
  EXPECT_EQ(ShareSetPluginAction(TAVO_PLUGIN_ACTION_PRE, plugin.get(), nullptr, noName.get(), 0), -1);
  EXPECT_EQ(ShareSetPluginAction(TAVO_PLUGIN_ACTION_PRE, plugin.get(), nullptr, nullptr, 0), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  // This covers all the calls above at once, including the one that returned 0. It would miss
  // nothing sent earlier, since the record is only ever added to.
  EXPECT_TRUE(PluginRuns(record).empty());

  EXPECT_EQ(ShareSetPluginInit(nullptr), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ShareSetPluginExit(nullptr), 0);
}

TEST_F(SetPlugin, FailingPluginIsReportedToTheCaller) {
  // This script is set up to fail at POST only, so the PRE call must still return 0 and the POST
  // call must return a negative value.
  std::string failing = InstallRecordingPlugin("share", "share_set", 3, "POST");
  auto music = Share("music");
  EXPECT_EQ(ShareSetPluginAction(TAVO_PLUGIN_ACTION_PRE, plugin.get(), nullptr, music.get(), 0), 0);
  EXPECT_LT(ShareSetPluginAction(TAVO_PLUGIN_ACTION_POST, plugin.get(), nullptr, music.get(), 0), 0);
  // Two runs show that the script was really started for POST, and that the negative result is not
  // a refusal before sending.
  EXPECT_EQ(PluginRuns(failing).size(), 2u);
}

}  // namespace
