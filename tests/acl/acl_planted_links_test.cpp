// ACL reads and writes on a share folder that a user replaced by a link, or reached through a
// link planted on the way, never follow it: ERR_SYMLINK, and the folder outside the volume keeps
// its stored ACL, archive word, POSIX ACLs and mode exactly.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "acl_fixture.h"
#include "tree_walk.h"

namespace {

namespace fs = std::filesystem;
using acltest::MakeAcl;

class AclPlantedLinks : public acltest::AclSandbox {};

TEST_F(AclPlantedLinks, NoReadOrWriteFollowsALink) {
  const std::string outside = Path("/outside");
  const std::string target = outside + "/etc";
  fs::create_directories(target + "/inner");
  WriteAcl(target, {{TAVOSDK_ACL_ID_EVERYONE, -1, 117}});
  WriteAcl(target + "/inner", {{TAVOSDK_ACL_ID_EVERYONE, -1, 117}});
  ASSERT_EQ(TAVOACLArchiveSet(target.c_str(), -1, 5), 0);
  const std::string before = tavotest::TreeListing(outside);

  // The share folder itself is a link, or a folder on the way to the one worked on is.
  fs::remove_all(musicPath);
  fs::create_directory_symlink(target, musicPath);
  fs::create_directory_symlink(target, Volume1() + "/away");
  const std::string onTheWay = Volume1() + "/away/inner";
  const std::string good = Volume1() + "/good";
  fs::create_directories(good);
  auto acl = MakeAcl({{TAVOSDK_ACL_ID_EVERYONE, -1, 2047}});
  PTAVOACL got = nullptr;
  unsigned int archive = 0;

  const struct {
    const char *what;
    std::function<int()> call;
  } cases[] = {
      {"set a level", [&] { return TAVOShareSetAcl(Music().get(), TAVOSDK_ACL_ID_USER, "alice", TAVO_SHARE_ACL_RW); }},
      {"get a level", [&] { return TAVOShareGetAcl(Music().get(), TAVOSDK_ACL_ID_EVERYONE, nullptr); }},
      {"default ACL", [&] { return TAVOShareDefaultAclSet(Music().get()); }},
      {"set", [&] { return TAVOACLSet(musicPath.c_str(), -1, acl.get()); }},
      {"set on the way", [&] { return TAVOACLSet(onTheWay.c_str(), -1, acl.get()); }},
      {"remove", [&] { return TAVOACLRemove(musicPath.c_str(), -1); }},
      {"remove on the way", [&] { return TAVOACLRemove(onTheWay.c_str(), -1); }},
      {"get", [&] { return TAVOACLGet(musicPath.c_str(), -1, 0, &got); }},
      {"get on the way", [&] { return TAVOACLGet(onTheWay.c_str(), -1, 0, &got); }},
      {"mode bits", [&] { return TAVOACLDumpFromMode(onTheWay.c_str(), -1, &got); }},
      {"folder support", [&] { return TAVOACLIsSupport(musicPath.c_str(), -1, TAVO_ACL_SUPPORT_FOLDER); }},
      {"POSIX check", [&] { return TAVOACLPosixCheck(onTheWay.c_str(), -1); }},
      {"copy onto", [&] { return TAVOACLCopy(good.c_str(), musicPath.c_str()); }},
      {"copy from", [&] { return TAVOACLCopy(musicPath.c_str(), good.c_str()); }},
      {"archive set", [&] { return TAVOACLArchiveSet(musicPath.c_str(), -1, 9); }},
      {"archive set on the way", [&] { return TAVOACLArchiveSet(onTheWay.c_str(), -1, 9); }},
      {"archive get", [&] { return TAVOACLArchiveGet(musicPath.c_str(), -1, &archive); }},
  };
  for (const auto &c : cases) {
    VESKCErrSet(ERR_NONE);
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(VESKCErrGet(), ERR_SYMLINK) << c.what << ": " << VESKCErrName(VESKCErrGet());
    EXPECT_EQ(tavotest::TreeListing(outside), before) << c.what;
  }
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(RawAcl(good), "") << "nothing was copied from outside";
}

}  // namespace
