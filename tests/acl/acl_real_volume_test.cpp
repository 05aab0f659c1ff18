// Share levels on real loop-mounted btrfs and ext4 volumes (root only; skipped otherwise).
#include <tavo/acl.h>
#include <tavo/errors.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace {

class AclRealVolume : public tavotest::LoopVolumes {};

TEST_F(AclRealVolume, LevelsRoundTripOnBtrfsAndExt4) {
  AddUser("alice", 1024);
  const std::pair<const char *, const char *> volumes[] = {{"/volume2", "btrfs"}, {"/volume3", "ext4"}};
  for (const auto &[vol, fs] : volumes) {
    ASSERT_TRUE(MountLoop(vol, fs, 128 + 64));
    // The file system's name is part of the share's name, so both shares can exist side by side.
    std::string name = std::string("share_") + fs;
    AddShareByHand(name, vol);
    PTAVOSHARE raw = nullptr;
    ASSERT_EQ(TAVOShareGet(name.c_str(), &raw), 0);
    tavo::SharePtr share(raw);
    EXPECT_EQ(TAVOShareIsSupportAcl(share.get()), 1) << fs;
    // The levels follow each other on one share, so each must replace the one before it; a set
    // that merely added entries would read back wrong.
    for (int level : {2, 1, 4, 0}) {
      ASSERT_EQ(TAVOShareSetAcl(share.get(), TAVOSDK_ACL_ID_USER, "alice", level), 0)
          << fs << " " << VESKCErrName(VESKCErrGet());
      EXPECT_EQ(TAVOShareGetAcl(share.get(), TAVOSDK_ACL_ID_USER, "alice"), level) << fs;
    }
    // Alice's level was last set to 0, yet the folder must still count as having a stored ACL.
    EXPECT_EQ(TAVOACLIsSupport(share->path, -1, TAVO_ACL_SUPPORT_FOLDER), 1) << fs;
    EXPECT_EQ(TAVOShareValidate(share.get()), 0) << fs << " " << VESKCErrName(VESKCErrGet());
  }
}

}  // namespace
