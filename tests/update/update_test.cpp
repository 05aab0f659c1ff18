// Share update and access permission: refusals, no-ops, holds, notifications, concurrency.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <json-c/json.h>

#include <tavo/errors.h>
#include <tavo/inifile.h>
#include <tavo/numbers.h>
#include <tavo/volume.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace {

// Starts each test with the share "docs", whose comment is "old", in a hand-written database.
// Tests take a fresh record with Stored, change it, pass it to the library, and then compare the
// database, the right map and the recorded plug-in runs with what they expect.
class Update : public tavotest::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    if (HasFatalFailure()) return;
    InstallStandIn("/usr/bin/uuidgen", "cat /proc/sys/kernel/random/uuid");
    AddShareByHand("docs", "/volume1", {{"comment", "old"}});
    // A folder of the same name on another volume: a valid path the update must still refuse.
    AddVolume("/volume2");
    tavotest::Sh("mkdir -p '" + Path("/volume2/docs") + "'");
  }
  // The variable is process-wide and names a file in this test's root, so it is cleared before
  // that root goes away.
  void TearDown() override {
    unsetenv("TAVO_TEST_RECORD");
    Sandbox::TearDown();
  }

  /* Records every "share_set" plug-in run; failOn "PRE" or "POST" makes that run fail. */
  void RecordPlugins(const std::string &failOn = "") {
    // The status is 3 only when a failing action is named. A second call rewrites the same script
    // and keeps the same record file, so a test can change which action fails while the runs go on
    // adding up.
    record = InstallRecordingPlugin("share", "share_set", failOn.empty() ? 0 : 3, failOn);
    setenv("TAVO_TEST_RECORD", record.c_str(), 1);
  }
  // Zero also when no recorder was installed, since record is then empty.
  size_t PluginRunCount() const { return record.empty() ? 0 : PluginRuns(record).size(); }

  // Reads the database anew on each call, so the result shows what was written and not what a test
  // still holds in memory.
  tavo::SharePtr Stored(const std::string &name) {
    TAVOSHARE *raw = nullptr;
    EXPECT_EQ(TAVOShareGet(name.c_str(), &raw), 0) << name;
    return tavo::SharePtr(raw);
  }
  std::string Db() const { return tavotest::ReadText(Path(TAVO_SHARE_DB_PATH)); }
  // The marker tells an absent section or key from one stored with an empty value. The parse
  // result is not looked at, so a map that does not exist reads as absent too.
  std::string MapValue(const std::string &section, const std::string &key) const {
    tavo::IniDocument doc;
    tavo::IniParse(tavotest::ReadText(Path(TAVO_SHARE_RIGHT_MAP)), doc);
    const tavo::IniSection *s = doc.Find(section);
    const std::string *v = s ? s->Get(key) : nullptr;
    return v ? *v : "<absent>";
  }
  // A null json passes a null value, which the tests use to release the hold.
  void Hold(const std::string &name, const char *json) {
    auto share = Stored(name);
    json_object *v = json ? json_tokener_parse(json) : nullptr;
    ASSERT_EQ(ShareAttrSet(share.get(), SHARE_ATTR_READONLY, v), 0);
    if (v) json_object_put(v);
  }
  static int ReadOnly(const TAVOSHARE *s) {
    // Starts at -1 so that a getter which sets nothing matches neither 0 nor 1.
    int v = -1;
    VESKShareIsReadOnlyGet(s, &v);
    return v;
  }

  std::string record;
};

TEST_F(Update, RefusesToMoveOrConvertAndWritesNothing) {
  RecordPlugins();
  struct Case {
    const char *what;
    // Plain function pointers, which lambdas convert to only without captures; that is why the
    // root is handed in as a parameter.
    void (*change)(TAVOSHARE *, const std::string &root);
    int code;
  };
  const Case cases[] = {
      {"moved to another volume", [](TAVOSHARE *s, const std::string &root) { VESKSharePathSet(s, (root + "/volume2/docs").c_str()); },
       ERR_INVALID_ARGUMENT},
      {"encryption switched on", [](TAVOSHARE *s, const std::string &) { VESKShareIsEncryptionSet(s, 1); },
       ERR_INVALID_ARGUMENT},
      {"renamed to an unknown share", [](TAVOSHARE *s, const std::string &) { VESKShareNameSet(s, "nosuch"); },
       ERR_SHARE_NOT_FOUND},
  };
  std::string before = Db();
  for (const auto &c : cases) {
    auto share = Stored("docs");
    // The comment changes in each case as well, so the database comparison afterwards would also
    // catch an update that stored the harmless part and refused the rest.
    VESKShareCommentSet(share.get(), "changed");
    c.change(share.get(), root);
    EXPECT_EQ(TAVOShareUpdate(share.get()), -1) << c.what;
    EXPECT_EQ(VESKCErrGet(), c.code) << c.what << ": 0x" << std::hex << VESKCErrGet();
  }
  EXPECT_EQ(Db(), before);
  EXPECT_EQ(PluginRunCount(), 0u);

  EXPECT_EQ(TAVOShareUpdate(nullptr), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != pShare)=[0]"));
}

// What an update derives for itself: the name's default status bits and the cold-storage bit
// of the volume, set or cleared whatever the caller's record says.
TEST_F(Update, StatusFollowsTheNameAndTheVolume) {
  TAVOVOLINFO cold;
  // Fields not set below stay zero, leaving cold storage as the only attribute of this volume.
  memset(&cold, 0, sizeof cold);
  cold.fsType = TAVO_FSTYPE_EXT4;
  cold.locType = TAVO_LOC_INTERNAL;
  cold.writable = 1;
  cold.aclSupport = 1;
  cold.attribute = TAVO_VOLATTR_COLD_STORAGE;
  ASSERT_EQ(TAVOVolumeDeclare("/volume4", &cold), 0);
  AddShareByHand("archive", "/volume4");
  AddShareByHand("music");
  struct Case {
    const char *name;
    unsigned int callerBits;  // bits the caller's record carries
    unsigned int set, clear;  // bits the stored record must have, and must not
  };
  // "archive" lacks the cold-storage bit and must gain it from its volume. "docs" carries it
  // wrongly and must lose it. "music" must gain the indexed bit from its name alone.
  const Case cases[] = {
      {"archive", 0, TAVO_SHARE_STATUS_COLD_STORAGE, 0},
      {"docs", TAVO_SHARE_STATUS_COLD_STORAGE, 0, TAVO_SHARE_STATUS_COLD_STORAGE},
      {"music", 0, TAVO_SHARE_STATUS_INDEXED, TAVO_SHARE_STATUS_COLD_STORAGE},
  };
  for (const auto &c : cases) {
    auto share = Stored(c.name);
    share->status |= c.callerBits;
    VESKShareCommentSet(share.get(), "changed");
    ASSERT_EQ(TAVOShareUpdate(share.get()), 0) << c.name;
    unsigned int stored = Stored(c.name)->status;
    // Compared with the mask itself, so each wanted bit must be there. For "docs" the mask is 0
    // and this holds trivially; the next check is the one that matters.
    EXPECT_EQ(stored & c.set, c.set) << c.name << ": 0x" << std::hex << stored;
    EXPECT_EQ(stored & c.clear, 0u) << c.name << ": 0x" << std::hex << stored;
    EXPECT_EQ(share->status, stored) << c.name << ": the caller's record carries the same bits";
  }
}

// A record the validation refuses, or one whose volume is gone, is not written.
TEST_F(Update, InvalidRecordOrMissingVolumeWritesNothing) {
  AddVolume("/volume3", TAVO_FSTYPE_EXT4, TAVO_LOC_INTERNAL, true, false);  // no ACLs
  AddShareByHand("plain", "/volume3");
  // This volume is never declared. The helper only makes the folder, so the path exists while its
  // volume is unknown.
  AddShareByHand("lost", "/novolume");
  RecordPlugins();
  // Taken after the shares were added, so only the updates under test could make a difference.
  const std::string before = Db();

  auto plain = Stored("plain");
  VESKShareACLStatusSet(plain.get(), 1);
  EXPECT_EQ(TAVOShareUpdate(plain.get()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_ACL_NOT_SUPPORTED) << "0x" << std::hex << VESKCErrGet();

  auto lost = Stored("lost");
  // The record has to differ from the stored one, because an equal record is accepted with 0 and
  // writes nothing.
  VESKShareCommentSet(lost.get(), "changed");
  EXPECT_EQ(TAVOShareUpdate(lost.get()), -1);
  EXPECT_TRUE(LogHas("Failed to get volume attribute upon [" + Path("/novolume/lost") + "]"));

  EXPECT_EQ(Db(), before);
  EXPECT_EQ(PluginRunCount(), 0u);
}

TEST_F(Update, EqualRecordWritesNothingAndRunsNoPlugin) {
  RecordPlugins();
  struct stat before, after;
  ASSERT_EQ(stat(Path(TAVO_SHARE_DB_PATH).c_str(), &before), 0);
  auto share = Stored("docs");
  EXPECT_EQ(TAVOShareUpdate(share.get()), 0);
  ASSERT_EQ(stat(Path(TAVO_SHARE_DB_PATH).c_str(), &after), 0);
  // Replacing a file by renaming a new one over it changes the inode number, so the same number
  // means the file was not swapped.
  EXPECT_EQ(before.st_ino, after.st_ino) << "the database was replaced";
  EXPECT_EQ(PluginRunCount(), 0u);
  // The right map is not there at the start, and an update without changes must not create it.
  EXPECT_FALSE(tavotest::Sh("test -e '" + Path(TAVO_SHARE_RIGHT_MAP) + "'") == 0);
}

TEST_F(Update, ChangeIsStoredNotifiedAndMapped) {
  RecordPlugins();
  auto share = Stored("docs");
  VESKShareCommentSet(share.get(), "new");
  ASSERT_EQ(TAVOShareUpdate(share.get()), 0);
  EXPECT_STREQ(Stored("docs")->comment, "new");
  EXPECT_EQ(MapValue("docs", "comment"), "new");
  EXPECT_EQ(MapValue("docs", "display name"), "docs");
  auto runs = PluginRuns(record);
  // One update gives two runs, PRE before the write and POST after it.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["action"].asString(), "PRE");
  EXPECT_EQ(runs[1]["action"].asString(), "POST");
  EXPECT_EQ(runs[1]["env"]["TAVO_PLUGIN_SHARE_SET_ACTION"].asString(), "set_attribute");
  EXPECT_EQ(runs[1]["env"]["TAVO_PLUGIN_RESULT"].asString(), "0");
}

// The record an update replaces is read again under the lock: a change made meanwhile (here by
// a PRE plug-in) is what the POST notification reports as the old share.
TEST_F(Update, PostDescribesTheRecordReadUnderTheLock) {
  RecordPlugins();
  std::string forbidden = Db();
  const std::string comment = "comment=old";
  ASSERT_NE(forbidden.find(comment), std::string::npos) << forbidden;
  // Makes a copy of the database in which "docs" is forbidden and otherwise the same, by adding a
  // line after its comment.
  forbidden.replace(forbidden.find(comment), comment.size(), comment + "\n\tavailable=no");
  const std::string prepared = root + "/forbidden.conf";
  tavotest::WriteText(prepared, forbidden);
  // Plug-ins run in name order: this one before the recorder.
  tavotest::WriteText(Path("/usr/tavo/etc/plugin.d/share/share_set/a-forbid.sh"),
                      "#!/bin/sh\n[ \"$TAVO_PLUGIN_ACTION\" = PRE ] && cp '" + prepared + "' '" +
                          Path(TAVO_SHARE_DB_PATH) + "'\nexit 0\n",
                      0755);
  auto share = Stored("docs");
  // This record was read before the plug-in forbids the share. PRE therefore reports the old share
  // as not forbidden (0), and POST, after the database was swapped, as forbidden (1). The caller's
  // record is then written whole, which permits the share again.
  VESKShareCommentSet(share.get(), "new");
  ASSERT_EQ(TAVOShareUpdate(share.get()), 0);
  auto runs = PluginRuns(record);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["env"]["TAVO_PLUGIN_ORIGIN_SHARE_FORBIDDEN"].asString(), "0");
  EXPECT_EQ(runs[1]["env"]["TAVO_PLUGIN_ORIGIN_SHARE_FORBIDDEN"].asString(), "1");
  EXPECT_EQ(Stored("docs")->status & TAVO_SHARE_STATUS_FORBIDDEN, 0u) << "the caller's record is written";
}

// Goes through three states of one share: held, released, and held by a record of the wrong form.
// In each the caller asks for a value, and the stored record shows who decided.
TEST_F(Update, HoldKeepsTheShareReadOnly) {
  Hold("docs", R"({"subscriber":"backup","report_msg":"backup running"})");
  auto share = Stored("docs");
  // The caller asks for a writable share, against the hold, together with an ordinary change that
  // must still be accepted.
  VESKShareIsReadOnlySet(share.get(), 0);
  VESKShareCommentSet(share.get(), "during backup");
  ASSERT_EQ(TAVOShareUpdate(share.get()), 0);
  EXPECT_EQ(ReadOnly(share.get()), 1) << "the caller's record follows the hold";
  EXPECT_EQ(ReadOnly(Stored("docs").get()), 1);
  EXPECT_EQ(MapValue("docs", "read only"), "yes");

  // Released: the caller decides again, either way.
  Hold("docs", nullptr);
  // The hold left the stored share read-only, and releasing it does not undo that. The caller has
  // to ask for 0 explicitly.
  share = Stored("docs");
  VESKShareIsReadOnlySet(share.get(), 0);
  ASSERT_EQ(TAVOShareUpdate(share.get()), 0);
  EXPECT_EQ(ReadOnly(Stored("docs").get()), 0);
  share = Stored("docs");
  VESKShareIsReadOnlySet(share.get(), 1);
  ASSERT_EQ(TAVOShareUpdate(share.get()), 0);
  EXPECT_EQ(ReadOnly(Stored("docs").get()), 1) << "a read-only share without a hold stays read-only";

  // A hold that cannot be read is not taken for no hold.
  Hold("docs", R"({"subscriber":5})");
  share = Stored("docs");
  // The same request as after the release, which then made the share writable. Here the subscriber
  // is a number and not a string, and the share stays read-only.
  VESKShareIsReadOnlySet(share.get(), 0);
  VESKShareCommentSet(share.get(), "damaged hold");
  ASSERT_EQ(TAVOShareUpdate(share.get()), 0);
  EXPECT_EQ(ReadOnly(Stored("docs").get()), 1);
}

// A share whose UUID cannot be had (its folder is gone) has no system file, so nothing can hold it.
TEST_F(Update, NoIdentityMeansNoHold) {
  // Only the folder goes; the share's section stays in the database, so the update still finds a
  // record to replace.
  ASSERT_EQ(tavotest::Sh("rm -rf '" + Path("/volume1/docs") + "'"), 0);
  auto share = Stored("docs");
  VESKShareCommentSet(share.get(), "new");
  ASSERT_EQ(TAVOShareUpdate(share.get()), 0);
  EXPECT_EQ(ReadOnly(Stored("docs").get()), 0);
}

TEST_F(Update, FailingPluginsNeverChangeTheOutcome) {
  // PRE succeeds and POST exits with 3, after the new record has been written.
  RecordPlugins("POST");
  auto share = Stored("docs");
  VESKShareCommentSet(share.get(), "new");
  EXPECT_EQ(TAVOShareUpdate(share.get()), 0);
  EXPECT_TRUE(LogHas("Fail to execute share plugin (POST)"));
  EXPECT_STREQ(Stored("docs")->comment, "new");

  // A failed write keeps its own code through a POST plug-in that fails (and sets another).
  // The comment would start new lines in the database: refused, nothing added.
  std::string before = Db();
  share = Stored("docs");
  VESKShareCommentSet(share.get(), "x\n[evil]\n\tpath=/etc");
  // The first update logged the same message, so the log is emptied to make the next match belong
  // to the refused one.
  LogClear();
  EXPECT_EQ(TAVOShareUpdate(share.get()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT) << "0x" << std::hex << VESKCErrGet();
  EXPECT_TRUE(LogHas("Fail to execute share plugin (POST)"));
  EXPECT_EQ(Db(), before);
  EXPECT_EQ(tavotest::ReadText(Path(TAVO_SHARE_RIGHT_MAP)).find("evil"), std::string::npos);
  auto runs = PluginRuns(record);
  ASSERT_FALSE(runs.empty());
  // POST runs after a failed write too, and is told the result, here -1.
  EXPECT_EQ(runs.back()["env"]["TAVO_PLUGIN_RESULT"].asString(), "-1");

  // Installs the recorder again so that now PRE fails. The update is expected to go on and store
  // the change all the same.
  RecordPlugins("PRE");
  share = Stored("docs");
  VESKShareCommentSet(share.get(), "after failing PRE");
  EXPECT_EQ(TAVOShareUpdate(share.get()), 0);
  EXPECT_TRUE(LogHas("Fail to execute share plugin (PRE)"));
  EXPECT_STREQ(Stored("docs")->comment, "after failing PRE");
}

// The map follows the database; a map that cannot be written never fails the update.
TEST_F(Update, MapFailureIsOnlyLogged) {
  // A directory in the map's place blocks the write even for root, whom file permissions would not
  // stop.
  ASSERT_EQ(tavotest::Sh("mkdir -p '" + Path(TAVO_SHARE_RIGHT_MAP) + "'"), 0);
  auto share = Stored("docs");
  VESKShareCommentSet(share.get(), "new");
  EXPECT_EQ(TAVOShareUpdate(share.get()), 0);
  EXPECT_STREQ(Stored("docs")->comment, "new");
  EXPECT_TRUE(LogHas("Failed to set share right map: old name: docs, new name: docs, errno=0x"));
}

// Tries both starting states with three permit values: 1 permits, while 0 and 2 both forbid.
// Plug-in runs show whether an update took place.
TEST_F(Update, PermitByRecord) {
  RecordPlugins();
  struct Case {
    bool forbiddenBefore;
    int permit;
    bool forbiddenAfter;
    bool written;
  };
  // For example {false, 0, true, true}: a permitted share is forbidden, the plug-ins run, and the
  // map says "no" for available. Where the state already matches, as in {true, 2, true, false},
  // nothing runs.
  const Case cases[] = {
      {false, 1, false, false}, {false, 0, true, true}, {false, 2, true, true},
      {true, 1, false, true},   {true, 0, true, false}, {true, 2, true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.forbiddenBefore) + " permit " + std::to_string(c.permit));
    {
      auto s = Stored("docs");
      VESKShareIsForbiddenSet(s.get(), c.forbiddenBefore ? 1 : 0);
      ASSERT_EQ(TAVOShareUpdate(s.get()), 0);
    }
    // Counted after the starting state is set, because that update may run plug-ins of its own.
    size_t runsBefore = PluginRunCount();
    auto share = Stored("docs");
    ASSERT_EQ(TAVOSharePermitAccess(share.get(), c.permit), 0);
    EXPECT_EQ((share->status & TAVO_SHARE_STATUS_FORBIDDEN) != 0, c.forbiddenAfter);
    EXPECT_EQ((Stored("docs")->status & TAVO_SHARE_STATUS_FORBIDDEN) != 0, c.forbiddenAfter);
    EXPECT_EQ(PluginRunCount() > runsBefore, c.written);
    if (c.written) {
      EXPECT_EQ(MapValue("docs", "available"), c.forbiddenAfter ? "no" : "yes");
    }
  }

  // A failed update puts the flag back in the caller's record.
  auto share = Stored("docs");
  // The last row left the share forbidden. It is permitted again here so that the failed call
  // below has a flag to put back.
  ASSERT_EQ(VESKShareIsForbiddenSet(share.get(), 0), 0);
  ASSERT_EQ(TAVOShareUpdate(share.get()), 0);
  // A path on another volume makes the update fail, so the flag that forbidding sets must be
  // cleared again in this record.
  VESKSharePathSet(share.get(), Path("/volume2/docs").c_str());
  EXPECT_EQ(TAVOSharePermitAccess(share.get(), 0), -1);
  EXPECT_EQ(share->status & TAVO_SHARE_STATUS_FORBIDDEN, 0u);
  EXPECT_TRUE(LogHas("Failed to forbid docs [0x0D00 "));
  EXPECT_EQ(TAVOSharePermitAccess(nullptr, 1), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != pShare)=[0]"));
}

// The counterpart that takes a name and loads the record itself. It runs the plug-ins and changes
// the database, but leaves the right map alone.
TEST_F(Update, PermitByNameWritesOnlyTheDatabase) {
  RecordPlugins();
  ASSERT_EQ(TAVOSharePermitAccessByName("docs", 0), 0);
  EXPECT_NE(Stored("docs")->status & TAVO_SHARE_STATUS_FORBIDDEN, 0u);
  EXPECT_NE(Db().find("available=no"), std::string::npos) << Db();
  EXPECT_EQ(PluginRunCount(), 2u);
  EXPECT_FALSE(tavotest::Sh("test -e '" + Path(TAVO_SHARE_RIGHT_MAP) + "'") == 0) << "no map write";

  EXPECT_EQ(TAVOSharePermitAccessByName("docs", 0), 0);
  // Still the two runs, PRE and POST, of the first call; repeating the same state adds none.
  EXPECT_EQ(PluginRunCount(), 2u) << "already forbidden";
  ASSERT_EQ(TAVOSharePermitAccessByName("docs", 1), 0);
  EXPECT_EQ(Stored("docs")->status & TAVO_SHARE_STATUS_FORBIDDEN, 0u);
  auto runs = PluginRuns(record);
  // The new state is 1 and the one it replaced 0, the share having been forbidden until this call.
  EXPECT_EQ(runs.back()["env"]["TAVO_PLUGIN_SHARE_ENABLE"].asString(), "1");
  EXPECT_EQ(runs.back()["env"]["TAVO_PLUGIN_ORIGIN_SHARE_ENABLE"].asString(), "0");

  EXPECT_EQ(TAVOSharePermitAccessByName("nosuch", 0), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SHARE_NOT_FOUND);
  EXPECT_EQ(TAVOSharePermitAccessByName(nullptr, 0), -1);
  EXPECT_TRUE(LogHas("Invaild Argument (((void *)0) != szShareName)=[0]"));
}

// Several processes updating different shares at once: every last change is kept, in the
// database and in the map.
TEST_F(Update, ConcurrentUpdatesOfDifferentSharesLoseNothing) {
  // Four processes with twelve rounds make 48 updates of one database and one map. A process that
  // wrote back a stale copy of either file would undo another's change.
  constexpr int kProcs = 4, kRounds = 12;
  // Added before the fork, since the helper appends to the database directly and the children
  // should only update.
  for (int p = 0; p < kProcs; ++p) AddShareByHand("s" + std::to_string(p));
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string name = "s" + std::to_string(p);
      for (int r = 0; r < kRounds; ++r) {
        TAVOSHARE *raw = nullptr;
        // _exit leaves without returning to the test, whose TearDown would delete the sandbox
        // while the other processes still use it. Status 10 means the share could not be read.
        if (TAVOShareGet(name.c_str(), &raw) < 0) _exit(10);
        tavo::SharePtr s(raw);
        VESKShareCommentSet(s.get(), (name + "-" + std::to_string(r)).c_str());
        // Squeezes the error code into an exit status: 0x0D00 / 0x100 is 13, which gives 33.
        if (TAVOShareUpdate(s.get()) != 0) _exit(20 + VESKCErrGet() / 0x100);
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit " << WEXITSTATUS(status);
  }
  for (int p = 0; p < kProcs; ++p) {
    // Rounds count from 0, so the last comment of the first share is "s0-11".
    std::string name = "s" + std::to_string(p), last = name + "-" + std::to_string(kRounds - 1);
    EXPECT_STREQ(Stored(name)->comment, last.c_str());
    EXPECT_EQ(MapValue(name, "comment"), last);
  }
  // No process touched this share, so it must have come through the other updates unchanged.
  EXPECT_STREQ(Stored("docs")->comment, "old");
}

}  // namespace
