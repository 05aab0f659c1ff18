/* A share's identity: kept while an encryption share is locked, gone with a deleted share. */
#include <unistd.h>

#include <filesystem>
#include <string>

#include <tavo/mresult.h>
#include <tavo/szlist.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

tavo::SharePtr Get(const std::string &name) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(name.c_str(), &raw) < 0) return nullptr;
  return tavo::SharePtr(raw);
}

std::string Uuid(const std::string &name) {
  auto share = Get(name);
  char uuid[SHARE_UUID_LENGTH + 1] = "";
  if (!share || TAVOShareUuidGet(share.get(), uuid, sizeof uuid) < 0) return "<error>";
  return uuid;
}

int Create(const std::string &name, const std::string &volume, const char *password = nullptr) {
  tavo::SharePtr share(TAVOShareAlloc(nullptr));
  tavo::ShareArgsPtr args(TAVOShareArgsAlloc());
  VESKShareNameSet(share.get(), name.c_str());
  VESKSharePathSet(share.get(), (volume + "/" + name).c_str());
  if (password) {
    VESKShareIsEncryptionSet(share.get(), 1);
    TAVOShareArgsSetEncryptPassword(args.get(), password);
  }
  return TAVOShareCreate(share.get(), args.get());
}

int Delete(const std::string &name) {
  VESKSZLIST *raw = nullptr;
  VESKCSzListPush(&raw, name.c_str());
  tavo::SzListPtr names(raw);
  PVESKCMRESULT result = VESKCMResultAlloc();
  int rc = TAVOShareDelete(names.get(), 1, &result);
  VESKCMResultFree(result);
  return rc;
}

class Identity : public tavotest::LoopVolumes {};

TEST_F(Identity, LockedEncryptionShareKeepsItsUuidAndItsHold) {
  ASSERT_EQ(Create("vault", Volume1(), "right-password"), 0) << std::hex << VESKCErrGet();
  ASSERT_FALSE(fs::exists(Volume1() + "/vault"));  // locked: no share folder
  std::string uuid = Uuid("vault");
  ASSERT_EQ(uuid.size(), SHARE_UUID_LENGTH) << uuid;
  EXPECT_EQ(Uuid("vault"), uuid);

  ASSERT_EQ(TAVOShareAttrReadOnlyReg("vault", "backup", "running"), 0) << std::hex << VESKCErrGet();
  char *who = nullptr;
  ASSERT_EQ(TAVOShareAttrReadOnlySubscriberGet("vault", &who), 0);
  ASSERT_NE(who, nullptr);
  EXPECT_STREQ(who, "backup");
  free(who);
  // An update cannot clear the read-only flag a hold forces.
  auto share = Get("vault");
  VESKShareIsReadOnlySet(share.get(), 0);
  ASSERT_EQ(TAVOShareUpdate(share.get()), 0) << std::hex << VESKCErrGet();
  int readOnly = 0;
  VESKShareIsReadOnlyGet(Get("vault").get(), &readOnly);
  EXPECT_EQ(readOnly, 1);

  // Deleting the share takes its hold file along.
  std::string holdFile = Path(SHARE_ATTR_SYSTEM_DIR) + "/" + uuid;
  ASSERT_TRUE(fs::exists(holdFile));
  ASSERT_EQ(TAVOShareAttrReadOnlyUnreg("vault", "backup"), 0);
  ASSERT_EQ(Delete("vault"), 0) << std::hex << VESKCErrGet();
  EXPECT_FALSE(fs::exists(holdFile));
}

TEST_F(Identity, ShareDeletedAndCreatedAgainGetsANewUuid) {
  for (const char *fsType : {"btrfs", "ext4"}) {
    SCOPED_TRACE(fsType);
    std::string sysVolume = std::string("/volume") + (fsType[0] == 'b' ? "2" : "3");
    ASSERT_TRUE(MountLoop(sysVolume, fsType));
    std::string volume = Path(sysVolume);
    ASSERT_EQ(Create("docs", volume), 0) << std::hex << VESKCErrGet();
    std::string first = Uuid("docs");
    ASSERT_EQ(first.size(), SHARE_UUID_LENGTH) << first;
    ASSERT_EQ(Delete("docs"), 0) << std::hex << VESKCErrGet();
    EXPECT_FALSE(fs::exists(volume + "/@eaDir/docs"));
    ASSERT_EQ(Create("docs", volume), 0) << std::hex << VESKCErrGet();
    std::string second = Uuid("docs");
    EXPECT_EQ(second.size(), SHARE_UUID_LENGTH) << second;
    EXPECT_NE(second, first);
    ASSERT_EQ(Delete("docs"), 0);
  }
}

}  // namespace
