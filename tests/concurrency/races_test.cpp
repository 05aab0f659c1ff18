// Changes that meet: two writers of one share, two creators of one name, a set and a delete,
// and a creator that throws while it holds the share-configuration lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <tavo/inifile.h>
#include <tavo/numbers.h>
#include <tavo/sharedb.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

class Races : public tavotest::Sandbox {
 protected:
  /* A "share_set" plug-in that runs body once, on its first PRE notification (a marker file
   * keeps it from running again for the changes body itself makes). */
  void InstallOnceOnPre(const std::string &name, const std::string &body) {
    std::string dir = Path("/usr/tavo/etc/plugin.d/share/share_set");
    fs::create_directories(dir);
    std::string marker = root + "/once-" + name;
    tavotest::WriteText(dir + "/" + name,
                        "#!/bin/sh\n[ \"$TAVO_PLUGIN_ACTION\" = PRE ] || exit 0\n[ -e '" + marker +
                            "' ] && exit 0\n: > '" + marker + "'\n" + body + "\n",
                        0755);
  }
  std::string Cli() const { return std::string("'") + TAVO_CLI_PATH + "' --root '" + root + "' "; }
  std::string Comment(const std::string &name) {
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(name.c_str(), &raw) < 0) return "<none>";
    tavo::SharePtr share(raw);
    return share->comment ? share->comment : "";
  }
  int Forbidden(const std::string &name) {
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(name.c_str(), &raw) < 0) return -1;
    tavo::SharePtr share(raw);
    int forbidden = 0;
    VESKShareIsForbiddenGet(share.get(), &forbidden);
    return forbidden;
  }
  bool MapHas(const std::string &name) {
    tavo::IniDocument map;
    return tavo::IniParse(tavotest::ReadText(Path(TAVO_SHARE_RIGHT_MAP)), map) && map.Find(name) != nullptr;
  }
  int Create(const std::string &name) {
    tavo::SharePtr share(TAVOShareAlloc(nullptr));
    VESKShareNameSet(share.get(), name.c_str());
    VESKSharePathSet(share.get(), (Volume1() + "/" + name).c_str());
    return TAVOShareCreate(share.get(), nullptr);
  }
};

TEST_F(Races, SetAndForbidRacingKeepBothChanges) {
  AddShareByHand("music");
  int lost = 0;
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(TAVOSharePermitAccessByName("music", 1), 0);
    std::string comment = "round" + std::to_string(round);
    tavotest::Sh("(" + Cli() + "set music comment=" + comment + " & " + Cli() + "forbid music & wait) >/dev/null 2>&1");
    if (Comment("music") != comment || Forbidden("music") != 1) ++lost;
  }
  EXPECT_EQ(lost, 0);
}

TEST_F(Races, ChangesMadeDuringTheNotificationAreKept) {
  AddShareByHand("music");
  // The PRE notification runs between the caller's read and the locked write: whatever another
  // writer changes then must survive the write.
  InstallOnceOnPre("change", Cli() + "set music read_only=yes >/dev/null 2>&1");
  ASSERT_EQ(RunCli({"set", "music", "comment=mine"}), 0);
  EXPECT_EQ(Comment("music"), "mine");
  TAVOSHARE *raw = nullptr;
  ASSERT_EQ(TAVOShareGet("music", &raw), 0);
  tavo::SharePtr share(raw);
  int readOnly = 0;
  VESKShareIsReadOnlyGet(share.get(), &readOnly);
  EXPECT_EQ(readOnly, 1);

  fs::remove(root + "/once-change");
  InstallOnceOnPre("change", Cli() + "set music comment=theirs >/dev/null 2>&1");
  ASSERT_EQ(TAVOSharePermitAccessByName("music", 0), 0);
  EXPECT_EQ(Comment("music"), "theirs");
  EXPECT_EQ(Forbidden("music"), 1);
}

TEST_F(Races, CompareAndUpdateRefusesARecordThatChanged) {
  AddShareByHand("music");
  TAVOSHARE *raw = nullptr;
  ASSERT_EQ(TAVOShareGet("music", &raw), 0);
  tavo::SharePtr base(raw);
  tavo::SharePtr mine(TAVOShareAlloc(base.get()));
  VESKShareCommentSet(mine.get(), "mine");
  ASSERT_EQ(RunCli({"set", "music", "comment=theirs"}), 0);
  EXPECT_EQ(TAVOShareCompareAndUpdate(base.get(), mine.get()), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SHARE_CHANGED);
  EXPECT_EQ(Comment("music"), "theirs");

  // Started from the stored record it goes through.
  ASSERT_EQ(TAVOShareGet("music", &raw), 0);
  base.reset(raw);
  mine.reset(TAVOShareAlloc(base.get()));
  VESKShareCommentSet(mine.get(), "mine");
  EXPECT_EQ(TAVOShareCompareAndUpdate(base.get(), mine.get()), 0);
  EXPECT_EQ(Comment("music"), "mine");
}

TEST_F(Races, SecondCreateOfOneNameFailsAndChangesNothing) {
  // The other create gets in after this one's name check, while its PRE notification runs.
  InstallOnceOnPre("rival", Cli() + "create music --volume /volume1 --comment rival >/dev/null 2>&1");
  EXPECT_EQ(Create("music"), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_SHARE_EXISTS);
  EXPECT_EQ(Comment("music"), "rival");
  tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_READ));
  PVESKSZLIST raw = nullptr;
  ASSERT_EQ(TAVOShareDBEnum(db.get(), &raw), 0);
  tavo::SzListPtr names(raw);
  EXPECT_EQ(VESKCSzListCount(names.get()), 1u);
}

TEST_F(Races, SetRacingDeleteLeavesNoMapSection) {
  int orphans = 0;
  for (int round = 0; round < 30; ++round) {
    ASSERT_EQ(Create("music"), 0) << round;
    tavotest::Sh("(" + Cli() + "set music comment=x & " + Cli() + "delete music & wait) >/dev/null 2>&1");
    bool exists = Comment("music") != "<none>";
    if (exists != MapHas("music")) ++orphans;
    if (exists) ASSERT_EQ(RunCli({"delete", "music"}), 0);
  }
  EXPECT_EQ(orphans, 0);
}

int ThrowingCreator(PTAVOSHARE, PCTAVOSHAREARGS) { throw std::runtime_error("creator failed"); }

TEST_F(Races, ExceptionInACreatorReleasesTheLock) {
  tavo::SharePtr share(TAVOShareAlloc(nullptr));
  VESKShareNameSet(share.get(), "music");
  VESKSharePathSet(share.get(), (Volume1() + "/music").c_str());
  EXPECT_EQ(TAVOShareCustomCreate(share.get(), ThrowingCreator, nullptr), -1);
  // Another open file description conflicts with a flock this process still holds.
  int fd = open(Path("/run/tavosdk/lock/shareconf.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
}

}  // namespace
