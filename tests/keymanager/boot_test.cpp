// Mount on boot, ejecting the store's device, reset to default, and the migration of older
// auto-mount key files into the machine's store.
#include <sys/stat.h>

#include <filesystem>

#include <tavo/json.h>

#include <tavo/extstg.h>
#include <tavo/kvfile.h>
#include <tavo/mount.h>
#include <tavo/standins.h>
#include <tavo/volume.h>

#include "../enc/enc_fixture.h"
#include "keymanager/keymanager_internal.h"
#include "km_fixture.h"

using namespace kmtest;
namespace fs = std::filesystem;

namespace {

// The store calls take this location as it stands, while tests that touch the files there directly
// first map it into the sandbox with Path().
constexpr const char *kSystem = TAVO_KEYSTORE_SYSTEM_LOCATION;

/* The machine's store at the system location, created and loaded. */
std::unique_ptr<KeyStore> MachineStore(const std::string &where = kSystem) {
  // The store is created only if its file is absent, so a second call in the same test loads what
  // the first one left. The passphrase is fixed because tests that wrap keys must use the same
  // one.
  if (!fs::exists(tavo::km::StoreFilePath(where, TAVOShareMachineUuidGet())))
    EXPECT_EQ(TAVOShareKeyStoreInit("store pass A", where), 0);
  // The caller owns the loaded store. The pointer is null when loading fails.
  return std::unique_ptr<KeyStore>(KeyStore::load_instance(where));
}

/* Seals password for the share into the store, optionally marked mount-on-boot. */
void Seal(KeyStore &store, const std::string &uuid, const std::string &password, bool onBoot) {
  // Sealing asks for the machine key with false, while Opened below passes true in order to
  // decrypt.
  MachineKeyPtr machine(TAVOShareMachineKeyGet(false));
  // ASSERT returns from this helper only, so the calling test carries on after a failure here.
  ASSERT_TRUE(Key::create_instance(uuid, password, machine.get(), &store));
  // The mark is set on the object that find_key hands over, and set_key puts it back into the
  // store's list. The caller still has to call write_cfg before another load can see it.
  std::unique_ptr<Key> key(store.find_key(uuid));
  key->set_mount_on_boot(onBoot);
  store.set_key(key.get());
}

class Boot : public enctest::StandInVolumes {
 protected:
  Boot() { unmountShares = {"vault", "other", "wrapped", "legacy"}; }
  /* An encrypted share whose data belongs to password (mounted once with it, then locked). */
  void EncShare(const std::string &name, const std::string &password, bool autoDecrypt = false) {
    // The first mount fixes the password that the data belongs to, and the marker file is written
    // while the share is open. After the unmount, only a mount with that same password can bring
    // the file back.
    enctest::AddEncShare(*this, root, name, "/volume1", true, autoDecrypt);
    ASSERT_EQ(TAVOShareEncShareMount(name.c_str(), password.c_str()), 0) << VESKCErrName(VESKCErrGet());
    tavotest::WriteText(Volume1() + "/" + name + "/data.txt", "data of " + name);
    ASSERT_EQ(TAVOShareEncShareUnmount(name.c_str()), 0);
    fs::create_directories(Volume1() + "/" + name);  // locked: an empty share folder
  }
  // Being mounted is not enough: the marker file must also be readable and carry this share's
  // name, which rules out an empty folder or another share's data.
  bool Mounted(const std::string &name) {
    return TAVOMountIsMounted((Volume1() + "/" + name).c_str()) == 1 &&
           tavotest::ReadText(Volume1() + "/" + name + "/data.txt") == "data of " + name;
  }
};

// Four keys cover the choices: vault has the right password, other a wrong one, wrapped has a
// passphrase key without the mark, and the last belongs to no share. Only vault may end up
// mounted.
TEST_F(Boot, MountsTheSharesMarkedForItAndSkipsTheRest) {
  EncShare("vault", "password1");
  EncShare("other", "password2");
  EncShare("wrapped", "password3");
  {
    // The block ends this store object before the boot call, which takes no store and so depends
    // on what write_cfg put into the file.
    auto store = MachineStore();
    ASSERT_TRUE(store);
    Seal(*store, ShareUuid("vault"), "password1", true);
    // Sealing does not test the password against the share, so this key is stored without
    // complaint and fails only when boot tries to mount with it.
    Seal(*store, ShareUuid("other"), "not its password", true);
    ASSERT_TRUE(Key::create_instance(ShareUuid("wrapped"), "password3", std::string("store pass A"), store.get()));
    Seal(*store, "00000000-0000-4000-8000-000000000000", "password4", true);  // no share has it
    ASSERT_TRUE(store->write_cfg());
  }
  // The result is 0 although one marked share cannot be mounted: a single failure is logged and
  // passed over, and the other shares still get their turn.
  ASSERT_EQ(TAVOShareKeyManagerMountOnBoot(), 0);
  EXPECT_TRUE(Mounted("vault"));
  EXPECT_FALSE(enctest::Get("vault")->status & TAVO_SHARE_STATUS_LOCKED);
  EXPECT_FALSE(Mounted("other"));
  EXPECT_TRUE(LogHas("failed to mount other, ignore it [0xA800"));
  EXPECT_FALSE(Mounted("wrapped"));
}

// This follows an old key from start to finish: a saved auto-mount key file, a new store, a
// migration that seals and marks the key, then a boot that mounts with it. Migration must come
// before boot, which looks for marked keys in the store.
TEST_F(Boot, TheCommandLineMountsAMigratedAutoMountKey) {
  EncShare("legacy", "password9", true);
  auto share = enctest::Get("legacy");
  // This writes the old kind of key file, the input that "key migrate" picks up without being
  // given a share name.
  ASSERT_EQ(TAVOShareEncKeySave(share.get(), "password9"), 0);
  std::string out, err;
  ASSERT_EQ(RunCli({"key", "store", "init", kSystem, "--passphrase-stdin"}, &out, &err, "store pass A\n"), 0) << err;
  ASSERT_EQ(RunCli({"key", "migrate"}, &out, &err), 0) << err;
  ASSERT_EQ(RunCli({"key", "boot"}, &out, &err), 0) << err;
  EXPECT_TRUE(Mounted("legacy"));
}

TEST_F(Boot, TheCommandLineMountsAShareSealedToTheMachine) {
  EncShare("vault", "password1");
  std::string out, err;
  ASSERT_EQ(RunCli({"key", "store", "init", kSystem, "--passphrase-stdin"}, &out, &err, "store pass A\n"), 0) << err;
  // With --machine no store passphrase is asked for, so the first line of standard input is the
  // share's own password.
  ASSERT_EQ(RunCli({"key", "add", "vault", "--machine"}, &out, &err, "password1\n"), 0) << err;
  // Adding a key and marking it are separate steps, and boot passes over a key that lacks the
  // mark.
  ASSERT_EQ(RunCli({"key", "mount-on-boot", "vault", "on"}, &out, &err), 0) << err;
  ASSERT_EQ(RunCli({"key", "boot"}, &out, &err), 0) << err;
  EXPECT_TRUE(Mounted("vault"));
}

class Reset : public KeyManager {};

TEST_F(Reset, NoStoreMeansNothingToDo) {
  EXPECT_EQ(TAVOShareKeyManagerMountOnBoot(), 0);
  EXPECT_EQ(TAVOShareKeyManagerResetDefault(), 0);
  // The list is not empty and names no real share, so a result of 0 shows that the absence of a
  // store settles the matter before the entries count.
  std::map<std::string, std::string> list = {{"x", "y"}};
  EXPECT_EQ(TAVOShareAutoMountKeyMigrate(list, false), 0);
  EXPECT_FALSE(fs::exists(Path(std::string(kSystem) + "/@keystore")));
}

// Each of the three keys differs in one respect: vault is sealed and its share exists here,
// wrapped is a passphrase key, and the foreign one is sealed but has no share. Only the first
// meets both conditions for removal.
TEST_F(Reset, RemovesOnlyMachineKeysOfThisMachinesShares) {
  LockedEncShare("vault");
  LockedEncShare("wrapped");
  std::string foreign = "00000000-0000-4000-8000-000000000000";
  std::string path;
  {
    auto store = MachineStore();
    Seal(*store, ShareUuid("vault"), "password1", true);
    ASSERT_TRUE(Key::create_instance(ShareUuid("wrapped"), "password3", std::string("store pass A"), store.get()));
    Seal(*store, foreign, "password4", false);
    ASSERT_TRUE(store->write_cfg());
    // The folder is copied out because the store object is gone when the key file is checked after
    // the reset.
    path = store->get_path();
  }
  ASSERT_EQ(TAVOShareKeyManagerResetDefault(), 0);
  // The file exists by now, so this loads it again, and the checks see what the reset wrote rather
  // than an older object in memory.
  auto store = MachineStore();
  EXPECT_FALSE(store->has_key(ShareUuid("vault")));
  EXPECT_FALSE(fs::exists(path + "/" + ShareUuid("vault")));
  EXPECT_TRUE(store->has_key(ShareUuid("wrapped")));
  EXPECT_TRUE(store->has_key(foreign));
  EXPECT_TRUE(LogHas("delete key of (" + ShareUuid("vault") + ")"));
  store.reset();

  // With nothing to remove the store file is still written anew.
  std::string file = tavo::km::StoreFilePath(kSystem, TAVOShareMachineUuidGet());
  Json::Value v;
  ASSERT_TRUE(v.fromFile(file));
  // The same content is written back in the compact one-line form. The store writes another
  // layout, so a changed text after the second reset proves a write even though no key was
  // removed.
  tavotest::WriteText(file, Json::FastWriter().write(v), 0600);
  std::string compact = tavotest::ReadText(file);
  ASSERT_EQ(TAVOShareKeyManagerResetDefault(), 0);
  EXPECT_NE(tavotest::ReadText(file), compact);
}

/* A store on a removable volume with the given device node, ejected after boot. */
class Eject : public KeyManager {
 protected:
  // Builds everything an eject needs: a declared removable volume with the given device node, a
  // share on it, and a store in that share with eject_after_boot set and saved. The tests vary
  // only the device text.
  std::string StoreOnDevice(const char *device) {
    TAVOVOLINFO info = {};
    info.fsType = TAVO_FSTYPE_EXT4;
    info.locType = 3;
    info.kind = TAVO_VOLKIND_REMOVABLE;
    info.writable = 1;
    snprintf(info.szDevice, sizeof info.szDevice, "%s", device);
    EXPECT_EQ(TAVOVolumeDeclare("/volumeUSB1/usbshare", &info), 0);
    AddShareByHand("usbshare", "/volumeUSB1");
    std::string where = Path("/volumeUSB1/usbshare");
    fs::create_directories(where);
    auto store = MachineStore(where);
    store->set_eject_after_boot(true);
    EXPECT_TRUE(store->write_cfg());
    return where;
  }
};

TEST_F(Eject, TheStoresUsbDiskIsPulledOut) {
  // The partition sdq1 must lead to the disk sdq, since the map and the script both work with
  // whole disks.
  StoreOnDevice("/dev/sdq1");
  tavotest::WriteText(Path("/tmp/usbtab"), "sdq=\"usb1\"\nsdr=\"usb2\"\n");
  std::string runs = InstallStandIn("/lib/udev/script/rdx_util.sh");
  ASSERT_EQ(TAVOShareKeyManagerMountOnBoot(), 0);
  char value[64];
  // A result of 0 means that the key is gone from the map and a positive one that it is there: sdq
  // is removed and its neighbour sdr stays.
  EXPECT_EQ(VESKCFileGetKeyValue(Path("/tmp/usbtab").c_str(), "sdq", value, sizeof value, 0), 0);
  EXPECT_GT(VESKCFileGetKeyValue(Path("/tmp/usbtab").c_str(), "sdr", value, sizeof value, 0), 0);
  auto calls = StandInRuns(runs);
  // The script must run exactly once. Its own path is argument 0, so the action and the disk are
  // arguments 1 and 2.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["argv"][1].asString(), "eject");
  EXPECT_EQ(calls[0]["argv"][2].asString(), "sdq");
}

// No USB map is set up here. A disk that the map does not know is logged and left alone, and the
// boot run still succeeds.
TEST_F(Eject, ADeviceOutsideTheUsbMapStays) {
  StoreOnDevice("/dev/sdq1");
  ASSERT_EQ(TAVOShareKeyManagerMountOnBoot(), 0);
  EXPECT_TRUE(LogHas("Can't find [sdq] in usb map."));
}

// Here the device text holds no node name at all. Unlike a disk missing from the map, this makes
// the whole call fail.
TEST_F(Eject, AVolumeWithoutADeviceNodeFails) {
  StoreOnDevice("declared");
  EXPECT_EQ(TAVOShareKeyManagerMountOnBoot(), -1);
  EXPECT_TRUE(LogHas("fail to parse dev node name from [declared]"));
}

// Two naming schemes must be told apart. In sdaa12 the trailing digits are the partition, giving
// sdaa; where the disk name itself ends in a digit, the partition is a "p" with digits, so
// nvme0n1p2 gives nvme0n1 and a bare nvme0n1 stays whole.
TEST(DiskNames, PartitionNumbersGo) {
  const std::pair<const char *, const char *> cases[] = {
      {"sdq1", "sdq"}, {"sdq", "sdq"}, {"sdaa12", "sdaa"}, {"nvme0n1p2", "nvme0n1"}, {"mmcblk0p1", "mmcblk0"}, {"nvme0n1", "nvme0n1"}};
  for (const auto &[device, disk] : cases) {
    char out[64];
    ASSERT_EQ(DiskPartitionNumRemove(device, out, sizeof out), 0) << device;
    EXPECT_STREQ(out, disk) << device;
  }
}

/* Older auto-mount key files in the system folder. */
class Migrate : public KeyManager {
 protected:
  /* An auto-decrypt encrypted share whose auto-mount key file holds password. */
  std::string AutoShare(const std::string &name, const std::string &password) {
    // The share must exist before its key can be saved. The path is then asked from the library,
    // so callers can later check that very file.
    LockedEncShare(name, true);
    auto share = enctest::Get(name);
    EXPECT_EQ(TAVOShareEncKeySave(share.get(), password.c_str()), 0);
    char path[4096];
    EXPECT_EQ(TAVOShareEncAutoKeyFileGet(share.get(), path, sizeof path), 0);
    EXPECT_TRUE(fs::exists(path));
    return path;
  }
  // A missing key and a failed decryption both give an empty string, so comparing the result with
  // a password fails in either case.
  std::string Opened(KeyStore &store, const std::string &uuid) {
    std::unique_ptr<Key> key(store.find_key(uuid));
    MachineKeyPtr machine(TAVOShareMachineKeyGet(true));
    std::string text;
    if (!key || !key->decrypt(machine.get(), text)) return "";
    return text;
  }
};

TEST_F(Migrate, ListNamesSharesWithAUsableKeyFile) {
  std::map<std::string, std::string> found;
  ASSERT_EQ(TAVOShareAutoMountKeyList(found), 0);
  EXPECT_TRUE(found.empty());

  std::string file = AutoShare("vault", "password1");
  AutoShare("moved", "password2");
  std::string encrypt = Path(kSystem);
  // Key files are named by share, '@' and a suffix that both shares have in common, so the suffix
  // is borrowed from vault's file to find this one. The new suffix no longer fits, and the share
  // drops out of the list.
  fs::rename(encrypt + "/moved@" + file.substr(file.find('@') + 1), encrypt + "/moved@11111111-2222");
  // A file whose name matches no share is logged and left out; it does not make the listing fail.
  tavotest::WriteText(encrypt + "/ghost", "x", 0600);
  LockedEncShare("bare");
  // A name without any suffix is accepted too. The content is a single letter, so being listed
  // says nothing about whether the key can be used.
  tavotest::WriteText(encrypt + "/bare", "x", 0600);
  ASSERT_EQ(TAVOShareAutoMountKeyList(found), 0);
  EXPECT_EQ(found, (std::map<std::string, std::string>{{"bare", ShareUuid("bare")}, {"vault", ShareUuid("vault")}}));
  EXPECT_TRUE(LogHas("fail to get share: ghost"));
}

// Vault and other are new to the store, kept is already sealed there without a mark, and wrapped
// has a passphrase key. The first pass must not replace the last two, and the second pass
// overwrites.
TEST_F(Migrate, KeysAreSealedMarkedAndTheOldFilesGo) {
  std::string vaultFile = AutoShare("vault", "password1");
  std::string otherFile = AutoShare("other", "password2");
  std::string keptFile = AutoShare("kept", "password3");
  std::string wrappedFile = AutoShare("wrapped", "password4");
  {
    auto store = MachineStore();
    Seal(*store, ShareUuid("kept"), "password3", false);
    ASSERT_TRUE(Key::create_instance(ShareUuid("wrapped"), "password4", std::string("store pass A"), store.get()));
    ASSERT_TRUE(store->write_cfg());
  }
  std::map<std::string, std::string> list;
  ASSERT_EQ(TAVOShareAutoMountKeyList(list), 0);
  ASSERT_EQ(list.size(), 4u);
  ASSERT_EQ(TAVOShareAutoMountKeyMigrate(list, false), 0);

  auto store = MachineStore();
  for (const char *name : {"vault", "other", "kept"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<Key> key(store->find_key(ShareUuid(name)));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->get_cypher_type(), KEY_CYPHER_MACHINE_KEY);
    EXPECT_TRUE(key->get_mount_on_boot());
    // The loop includes kept: its existing key is not sealed again, but it still gains the mark
    // and this description.
    EXPECT_EQ(key->get_description(), "Migrate from Auto-Mount");
  }
  EXPECT_EQ(Opened(*store, ShareUuid("vault")), "password1");
  EXPECT_EQ(Opened(*store, ShareUuid("other")), "password2");
  EXPECT_FALSE(fs::exists(vaultFile));
  EXPECT_FALSE(fs::exists(otherFile));
  // Keys the store had are skipped: their old files stay.
  EXPECT_TRUE(fs::exists(keptFile));
  EXPECT_TRUE(fs::exists(wrappedFile));
  EXPECT_TRUE(LogHas("skip auto-mount key (kept)"));
  std::unique_ptr<Key> wrapped(store->find_key(ShareUuid("wrapped")));
  EXPECT_EQ(wrapped->get_cypher_type(), KEY_CYPHER_PASSPHRASE);
  EXPECT_FALSE(wrapped->get_mount_on_boot());
  EXPECT_TRUE(LogHas("mount on boot is not suuported"));
  store.reset();

  // With overwrite the wrapped key becomes a sealed one.
  ASSERT_EQ(TAVOShareAutoMountKeyMigrate(list, true), 0);
  // Migration wrote the file, so the store is loaded again to see the replaced key.
  store = MachineStore();
  wrapped.reset(store->find_key(ShareUuid("wrapped")));
  EXPECT_EQ(wrapped->get_cypher_type(), KEY_CYPHER_MACHINE_KEY);
  EXPECT_TRUE(wrapped->get_mount_on_boot());
  EXPECT_EQ(Opened(*store, ShareUuid("wrapped")), "password4");
  // The old file goes only now, once its password has a sealed key in the store.
  EXPECT_FALSE(fs::exists(wrappedFile));
}

TEST_F(Migrate, AFailedStoreWriteKeepsTheOldFiles) {
  std::string file = AutoShare("vault", "password1");
  std::string storeFile;
  {
    auto store = MachineStore();
    ASSERT_TRUE(store);
    // MachineStore is called for its effect of creating the store, whose file path then leads to
    // the folder to be blocked.
    storeFile = tavo::km::StoreFilePath(kSystem, TAVOShareMachineUuidGet());
  }
  std::map<std::string, std::string> list;
  ASSERT_EQ(TAVOShareAutoMountKeyList(list), 0);
  // The store file cannot be replaced: its folder refuses new entries.
  std::string dir = storeFile.substr(0, storeFile.rfind('/'));
  // The immutable flag stops even root from adding or renaming entries, which plain mode bits
  // would not. The test is skipped where the flag cannot be set.
  if (tavotest::Sh("chattr +i '" + dir + "' 2>/dev/null") != 0) GTEST_SKIP() << "needs chattr +i on the sandbox's file system";
  int rc = TAVOShareAutoMountKeyMigrate(list, false);
  // The flag is cleared before the result is checked, so the folder can be deleted again whatever
  // the checks say.
  tavotest::Sh("chattr -i '" + dir + "'");
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(LogHas("fail to write config"));
  // The old file still holds the password, and with no key written to the store, deleting it would
  // lose the migration's source.
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
