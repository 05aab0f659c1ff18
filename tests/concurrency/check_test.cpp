// `tavoshare check [--repair]`: what interrupted operations leave, found and mended.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <tavo/acl.h>
#include <tavo/inifile.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

class Check : public tavotest::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    if (HasFatalFailure()) return;
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    deadMark = std::to_string(child) + " 1";
  }
  std::string deadMark;
  std::string liveMark() const {
    std::string stat = tavotest::ReadText("/proc/self/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) rest >> field;
    return std::to_string(getpid()) + " " + field;
  }
  void Forbidden(const std::string &name, const std::string &mark) {
    std::vector<std::pair<std::string, std::string>> keys{{"available", "no"}};
    if (!mark.empty()) keys.emplace_back("tavo:closed_by", mark);
    AddShareByHand(name, "/volume1", keys);
  }
  bool IsForbidden(const std::string &name) {
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(name.c_str(), &raw) < 0) return false;
    tavo::SharePtr share(raw);
    int forbidden = 0;
    VESKShareIsForbiddenGet(share.get(), &forbidden);
    return forbidden != 0;
  }
  tavo::SharePtr ShareNamed(const std::string &name) {
    TAVOSHARE *raw = nullptr;
    EXPECT_EQ(TAVOShareGet(name.c_str(), &raw), 0) << name;
    return tavo::SharePtr(raw);
  }
  bool Exists(const std::string &name) {
    TAVOSHARE *raw = nullptr;
    bool found = TAVOShareGet(name.c_str(), &raw) == 0;
    TAVOShareFree(raw);
    return found;
  }
};

TEST_F(Check, FindsAndMendsWhatInterruptedOperationsLeft) {
  Forbidden("reopen", deadMark);       // delete killed before it moved anything
  Forbidden("finish", deadMark);       // delete killed after moving the folder into @tmp
  fs::remove(Volume1() + "/finish");
  Forbidden("running", liveMark());    // an operation still at work
  Forbidden("closed", "");             // closed by its administrator
  AddShareByHand("kept");
  fs::create_directories(Volume1() + "/@tmp/gone.1700000000/data");
  fs::create_directories(Volume1() + "/@tmp/gone.1700000000@eaDir/gone");  // its identity, moved beside it
  fs::create_directories(Volume1() + "/@tmp/kept.1700000000");  // its share still exists
  fs::create_directories(Volume1() + "/@tmp/work-in-progress");  // not a name a delete gives
  const std::string notes = Path("/usr/tavo/etc/.share_creating");
  fs::create_directories(notes);
  fs::create_directories(Volume1() + "/made");
  tavotest::WriteText(notes + "/made", deadMark + "\n0\n" + Volume1() + "/made\n");
  fs::create_directories(Volume1() + "/adopted");
  tavotest::WriteText(notes + "/adopted", deadMark + "\n1\n" + Volume1() + "/adopted\n");
  const std::string deleting = Path("/usr/tavo/etc/.share_deleting");
  AddShareByHand("undone");            // delete killed before it removed anything
  tavotest::WriteText(deleting + "/undone", deadMark + "\n");
  AddShareByHand("moved");             // delete killed after moving the folder into @tmp
  fs::rename(Volume1() + "/moved", Volume1() + "/@tmp/moved.1700000000");
  tavotest::WriteText(deleting + "/moved", deadMark + "\n");
  AddShareByHand("deleting");          // a delete still at work
  fs::remove(Volume1() + "/deleting");
  tavotest::WriteText(deleting + "/deleting", liveMark() + "\n");
  tavotest::WriteText(deleting + "/nothing", deadMark + "\n");  // killed after its last write
  tavotest::WriteText(Path(TAVO_SHARE_RIGHT_MAP), "[ghost]\n\tpath=/x\n[reopen]\n\tpath=" + Volume1() +
                                                      "/reopen\n[running]\n\tpath=x\n[closed]\n\tpath=x\n"
                                                      "[undone]\n\tpath=x\n[moved]\n\tpath=x\n[deleting]\n\tpath=x\n");

  std::string out;
  EXPECT_EQ(RunCli({"check"}, &out), 1);
  for (const char *line : {"forbidden reopen\n", "half-deleted finish\n", "orphan-folder ", "create-note adopted\n",
                           "stale-map ghost\n", "missing-map kept\n", "delete-note undone\n", "half-deleted moved\n",
                           "delete-note nothing\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_NE(out.find("tmp-data " + Volume1() + "/@tmp/gone.1700000000\n"), std::string::npos) << out;
  for (const char *quiet : {"running", "closed", "kept.1700000000", "work-in-progress", "deleting", "moved.1700000000"})
    EXPECT_EQ(out.find(std::string(" ") + quiet + "\n"), std::string::npos) << quiet << "\n" << out;
  EXPECT_TRUE(IsForbidden("reopen"));  // a check alone changes nothing

  EXPECT_EQ(RunCli({"check", "--repair"}, &out), 0) << out;
  EXPECT_FALSE(IsForbidden("reopen"));
  EXPECT_FALSE(Exists("finish"));
  EXPECT_TRUE(IsForbidden("running"));
  EXPECT_TRUE(IsForbidden("closed"));
  EXPECT_FALSE(fs::exists(Volume1() + "/@tmp/gone.1700000000"));
  EXPECT_FALSE(fs::exists(Volume1() + "/@tmp/gone.1700000000@eaDir"));
  EXPECT_TRUE(fs::exists(Volume1() + "/@tmp/kept.1700000000"));
  EXPECT_TRUE(fs::exists(Volume1() + "/@tmp/work-in-progress"));
  EXPECT_FALSE(fs::exists(Volume1() + "/made"));
  EXPECT_TRUE(fs::exists(Volume1() + "/adopted"));
  EXPECT_FALSE(fs::exists(notes + "/made"));
  EXPECT_FALSE(fs::exists(notes + "/adopted"));
  EXPECT_TRUE(Exists("undone"));
  EXPECT_FALSE(Exists("moved"));
  EXPECT_TRUE(Exists("deleting"));
  EXPECT_FALSE(fs::exists(Volume1() + "/@tmp/moved.1700000000"));
  EXPECT_FALSE(fs::exists(deleting + "/undone"));
  EXPECT_FALSE(fs::exists(deleting + "/moved"));
  EXPECT_FALSE(fs::exists(deleting + "/nothing"));
  EXPECT_TRUE(fs::exists(deleting + "/deleting"));
  tavo::IniDocument map;
  ASSERT_TRUE(tavo::IniParse(tavotest::ReadText(Path(TAVO_SHARE_RIGHT_MAP)), map));
  EXPECT_EQ(map.Find("ghost"), nullptr);
  EXPECT_NE(map.Find("kept"), nullptr);

  fs::remove(deleting + "/deleting");
  fs::create_directories(Volume1() + "/deleting");
  EXPECT_EQ(RunCli({"check"}, &out), 0);
  EXPECT_EQ(out, "");
}

TEST_F(Check, DeleteGivesBackWhatItCouldNotDeleteUnmarked) {
  AddShareByHand("music");
  Forbidden("closed", "");  // closed by its administrator, and it stays so
  // A folder that cannot be removed keeps the share: it is given back without the mark.
  for (const char *name : {"music", "closed"}) {
    fs::create_directories(Volume1() + "/" + name + "/mnt");
    ASSERT_EQ(tavotest::Sh("mount -t tmpfs none '" + Volume1() + "/" + name + "/mnt' 2>/dev/null"), 0);
  }
  EXPECT_EQ(RunCli({"delete", "music", "closed"}), 1);
  for (const char *name : {"music", "closed"}) tavotest::Sh("umount '" + Volume1() + "/" + name + "/mnt'");
  EXPECT_FALSE(IsForbidden("music"));
  EXPECT_TRUE(IsForbidden("closed"));
  EXPECT_EQ(tavotest::ReadText(Path(TAVO_SHARE_DB_PATH)).find("closed_by"), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("/usr/tavo/etc/.share_deleting/music")));
}

TEST_F(Check, FindsAndMendsPosixAclsChangedBehindTheLibrarysBack) {
  AddUser("bob", 1026);
  AddShareByHand("music");
  AddShareByHand("plain");
  const std::string music = Volume1() + "/music", plain = Volume1() + "/plain";
  ASSERT_EQ(TAVOShareSetAcl(ShareNamed("music").get(), 1, "bob", TAVO_SHARE_ACL_NA), 0);
  ASSERT_EQ(tavotest::Sh("setfacl -m u:1026:rwx '" + music + "' && setfacl -m u:1026:rwx '" + plain + "'"), 0);

  std::string out;
  EXPECT_EQ(RunCli({"check"}, &out), 1);
  EXPECT_NE(out.find("posix-acl music\n"), std::string::npos) << out;
  EXPECT_NE(out.find("posix-acl plain\n"), std::string::npos) << out;

  EXPECT_EQ(RunCli({"check", "--repair"}, &out), 0) << out;
  EXPECT_EQ(TAVOACLPosixCheck(music.c_str(), -1), 1);
  EXPECT_EQ(TAVOACLPosixCheck(plain.c_str(), -1), 1);
  EXPECT_EQ(TAVOShareGetAcl(ShareNamed("music").get(), 1, "bob"), TAVO_SHARE_ACL_NA) << "the stored ACL wins";
  EXPECT_EQ(RunCli({"check"}, &out), 0) << out;
}

}  // namespace
