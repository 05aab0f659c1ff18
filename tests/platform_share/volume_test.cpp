/* Volumes: the declared table, location types by path shape, the mount table, and real
 * loop-mounted volumes in a private mount namespace. */
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <tavo/errors.h>
#include <tavo/isomount.h>
#include <tavo/mount.h>
#include <tavo/numbers.h>
#include <tavo/root.h>
#include <tavo/volume.h>

#include "sandbox.h"
#include "volume_internal.h"

namespace {

using tavotest::LoopVolumes;
using tavotest::Sandbox;
using tavotest::WriteText;

std::vector<std::string> Items(VESKSZLIST *list) {
  std::vector<std::string> out;
  for (size_t i = 0; list && i < list->nItem; ++i) out.push_back(list->pszItem[i]);
  VESKCSzListFree(list);
  return out;
}

class VolumeTest : public Sandbox {};

TEST_F(VolumeTest, DeclaredVolumeAnswersEveryQuery) {
  TAVOVOLINFO v;
  ASSERT_EQ(TAVOMountVolInfoGet((Volume1() + "/share/deep/file").c_str(), &v), 0);
  EXPECT_EQ(std::string(v.szMountPath), Volume1());
  EXPECT_EQ(v.fsType, TAVO_FSTYPE_EXT4);
  EXPECT_EQ(v.locType, TAVO_LOC_INTERNAL);
  EXPECT_EQ(v.writable, 1);
  EXPECT_EQ(v.aclSupport, 1);
  EXPECT_EQ(v.declared, 1);
  EXPECT_EQ(strlen(v.szUuid), 36u);
  EXPECT_STREQ(v.szDevice, "declared");

  EXPECT_EQ(TAVOGetFSType((Volume1() + "/x").c_str()), TAVO_FSTYPE_EXT4);
  EXPECT_EQ(TAVOFSDirIsMntPoint(Volume1().c_str()), 1);
  EXPECT_EQ(TAVOFSDirIsMntPoint((Volume1() + "/").c_str()), 1);
  EXPECT_EQ(TAVOFSDirIsMntPoint((Volume1() + "/x").c_str()), 0);
  char buf[4096];
  ASSERT_EQ(TAVOShareBinPathGet((Volume1() + "/s").c_str(), buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), Volume1());
  ASSERT_EQ(TAVOShareVolPathGet((Volume1() + "/s").c_str(), buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), Volume1());
  ASSERT_EQ(TAVOFSUuidGet(Volume1().c_str(), buf, sizeof buf), 0);
  EXPECT_STREQ(buf, v.szUuid);
  EXPECT_EQ(TAVOFSUuidGet(Volume1().c_str(), buf, 10), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_BUFFER_TOO_SMALL);
  int attr = -1;
  ASSERT_EQ(TAVOVolumeAttributeGet(Volume1().c_str(), &attr), 0);
  EXPECT_EQ(attr, TAVO_VOLATTR_NONE);
}

TEST_F(VolumeTest, LongestMountPathWinsAndPathsOffVolumesFail) {
  AddVolume("/volume1/nested", TAVO_FSTYPE_BTRFS);
  AddVolume("/volume10", TAVO_FSTYPE_EXT3, TAVO_LOC_INTERNAL, false, false);
  struct Case {
    std::string path, mount;
    int fsType;
  } cases[] = {
      {"/volume1/nested/a", "/volume1/nested", TAVO_FSTYPE_BTRFS},
      {"/volume1/nested", "/volume1/nested", TAVO_FSTYPE_BTRFS},
      {"/volume1/nestedX", "/volume1", TAVO_FSTYPE_EXT4},  // a name prefix is not a path prefix
      {"/volume1//nested/./b/../c", "/volume1/nested", TAVO_FSTYPE_BTRFS},
      {"/volume10/x", "/volume10", TAVO_FSTYPE_EXT3},
  };
  for (const auto &c : cases) {
    TAVOVOLINFO v;
    ASSERT_EQ(TAVOMountVolInfoGet(Path(c.path).c_str(), &v), 0) << c.path;
    EXPECT_EQ(std::string(v.szMountPath), Path(c.mount)) << c.path;
    EXPECT_EQ(v.fsType, c.fsType) << c.path;
  }
  TAVOVOLINFO v;
  ASSERT_EQ(TAVOMountVolInfoGet(Path("/volume10").c_str(), &v), 0);
  EXPECT_EQ(v.writable, 0);
  EXPECT_EQ(v.aclSupport, 0);
  for (const std::string &off : {Path("/volume2/x"), Path("/tmp"), std::string("/etc")}) {
    EXPECT_EQ(TAVOMountVolInfoGet(off.c_str(), &v), -1) << off;
    EXPECT_EQ(VESKCErrGet(), ERR_VOLUME_INFO_FAILED);
    EXPECT_EQ(TAVOGetFSType(off.c_str()), TAVO_FSTYPE_UNKNOWN);
  }
  VESKSZLIST *list = nullptr;
  ASSERT_EQ(TAVOVolumeEnum(&list), 0);
  EXPECT_EQ(Items(list), (std::vector<std::string>{Volume1(), Path("/volume1/nested"), Path("/volume10")}));
  ASSERT_EQ(TAVOVolumeUndeclare("/volume1/nested"), 0);
  ASSERT_EQ(TAVOMountVolInfoGet(Path("/volume1/nested/a").c_str(), &v), 0);
  EXPECT_EQ(std::string(v.szMountPath), Volume1());
}

TEST_F(VolumeTest, TableStatesAttributesAndKinds) {
  TAVOVOLINFO in;
  memset(&in, 0, sizeof in);
  in.fsType = TAVO_FSTYPE_VFAT;
  in.locType = TAVO_LOC_USB_VOLUME;
  in.kind = TAVO_VOLKIND_REMOVABLE;
  in.writable = 1;
  in.attribute = TAVO_VOLATTR_COLD_STORAGE;
  strcpy(in.szUuid, "1234-ABCD");
  ASSERT_EQ(TAVOVolumeDeclare("/volumeUSB1/usbshare", &in), 0);
  TAVOVOLINFO v;
  ASSERT_EQ(TAVOMountVolInfoGet(Path("/volumeUSB1/usbshare/a").c_str(), &v), 0);
  EXPECT_EQ(v.fsType, TAVO_FSTYPE_VFAT);
  EXPECT_EQ(v.locType, TAVO_LOC_USB_VOLUME);
  EXPECT_EQ(v.kind, static_cast<unsigned int>(TAVO_VOLKIND_REMOVABLE));
  EXPECT_EQ(v.aclSupport, 0);
  EXPECT_STREQ(v.szUuid, "1234-ABCD");
  int attr = 0;
  ASSERT_EQ(TAVOVolumeAttributeGet(Path("/volumeUSB1/usbshare").c_str(), &attr), 0);
  EXPECT_EQ(attr, TAVO_VOLATTR_COLD_STORAGE);

  // A section written by hand with few keys: the rest come from the path's shape.
  WriteText(Path(TAVO_VOLUME_TABLE), tavotest::ReadText(Path(TAVO_VOLUME_TABLE)) + "[/volumeSATA1/satashare]\n\tfs_type=3\n");
  ASSERT_EQ(TAVOMountVolInfoGet(Path("/volumeSATA1/satashare").c_str(), &v), 0);
  EXPECT_EQ(v.fsType, TAVO_FSTYPE_BTRFS);
  EXPECT_EQ(v.locType, TAVO_LOC_USB_VOLUME);
  EXPECT_EQ(v.kind, static_cast<unsigned int>(TAVO_VOLKIND_ESATA));
  EXPECT_EQ(v.writable, 1);
  EXPECT_EQ(v.aclSupport, 1);
}

TEST_F(VolumeTest, KeptVolumeListFollowsTheTableWrittenByAnother) {
  // The process keeps its volume list while the table's stamp holds: the table rewritten in place
  // (same inode, same size) by another writer, young or old, is seen.
  const std::string table = Path(TAVO_VOLUME_TABLE);
  std::string text = tavotest::ReadText(table);
  size_t at = text.find("fs_type=ext4");
  ASSERT_NE(at, std::string::npos);
  WriteText(table, text);  // a fresh change time, in the tick of the edit below
  EXPECT_EQ(TAVOGetFSType(Volume1().c_str()), TAVO_FSTYPE_EXT4);
  WriteText(table, text.replace(at, 12, "fs_type=ext3"));
  EXPECT_EQ(TAVOGetFSType(Volume1().c_str()), TAVO_FSTYPE_EXT3);
  usleep(100 * 1000);  // the table is old now: the list is kept on its stamp alone
  EXPECT_EQ(TAVOGetFSType(Volume1().c_str()), TAVO_FSTYPE_EXT3);
  EXPECT_EQ(TAVOGetFSType(Volume1().c_str()), TAVO_FSTYPE_EXT3);
  WriteText(table, "");
  TAVOVOLINFO v;
  EXPECT_EQ(TAVOMountVolInfoGet(Volume1().c_str(), &v), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_VOLUME_INFO_FAILED);
}

TEST_F(VolumeTest, HeldVolumeListSeesOwnDeclaresAndOthersAfterwards) {
  // Within a hold the list is checked once; what another process writes meanwhile is seen after
  // it (or earlier, when the mount table changes: other tests mount things, so no assertion
  // here relies on the list staying old).
  const std::string table = Path(TAVO_VOLUME_TABLE);
  std::string text = tavotest::ReadText(table);
  size_t at = text.find("fs_type=ext4");
  ASSERT_NE(at, std::string::npos);
  TAVOVOLINFO v;
  {
    tavo::VolumeListHold outer;
    EXPECT_EQ(TAVOGetFSType(Volume1().c_str()), TAVO_FSTYPE_EXT4);
    {
      tavo::VolumeListHold inner;
      EXPECT_EQ(TAVOMountVolInfoGet(Path("/volume2/a").c_str(), &v), -1);
      TAVOVOLINFO in;
      memset(&in, 0, sizeof in);
      in.fsType = TAVO_FSTYPE_EXT4;
      in.locType = TAVO_LOC_INTERNAL;
      ASSERT_EQ(TAVOVolumeDeclare("/volume2", &in), 0);  // written by this process: seen at once
      EXPECT_EQ(TAVOMountVolInfoGet(Path("/volume2/a").c_str(), &v), 0);
    }
    EXPECT_EQ(TAVOMountVolInfoGet(Path("/volume2/a").c_str(), &v), 0);
    WriteText(table, std::string(text).replace(at, 12, "fs_type=ext3"));
  }
  EXPECT_EQ(TAVOMountVolInfoGet(Path("/volume2/a").c_str(), &v), -1);  // the hold is over
  EXPECT_EQ(TAVOGetFSType(Volume1().c_str()), TAVO_FSTYPE_EXT3);
}

TEST_F(VolumeTest, LocationTypeByPathShape) {
  struct Case {
    const char *sysPath;
    int loc;
    unsigned int kind;
    bool mountShape;
  } cases[] = {
      {"/volume1", TAVO_LOC_INTERNAL, 0, true},
      {"/volume1/share", TAVO_LOC_INTERNAL, 0, false},
      {"/volume12/a/b", TAVO_LOC_INTERNAL, 0, false},
      {"/volume", TAVO_LOC_UNKNOWN, 0, false},
      {"/volumex", TAVO_LOC_UNKNOWN, 0, false},
      {"/volume1x", TAVO_LOC_UNKNOWN, 0, false},
      {"/volumeUSB1/usbshare", TAVO_LOC_USB_VOLUME, TAVO_VOLKIND_REMOVABLE, true},
      {"/volumeUSB2/usbshare1-2", TAVO_LOC_USB_VOLUME, TAVO_VOLKIND_REMOVABLE, true},
      {"/volumeUSB1/usbshare/share", TAVO_LOC_USB_VOLUME, TAVO_VOLKIND_REMOVABLE, false},
      {"/volumeUSB1", TAVO_LOC_UNKNOWN, 0, false},
      {"/volumeUSB1/other", TAVO_LOC_UNKNOWN, 0, false},
      {"/volumeUSB/usbshare", TAVO_LOC_UNKNOWN, 0, false},
      {"/volumeSATA1/satashare", TAVO_LOC_USB_VOLUME, TAVO_VOLKIND_ESATA, true},
      {"/volumeSATA1/satashare/x", TAVO_LOC_USB_VOLUME, TAVO_VOLKIND_ESATA, false},
      {"/volumeSATA", TAVO_LOC_USB_VOLUME, TAVO_VOLKIND_ESATA, true},
      {"/volumeSATAx", TAVO_LOC_UNKNOWN, 0, false},
      {"/mnt/disk", TAVO_LOC_UNKNOWN, 0, false},
      {"/", TAVO_LOC_UNKNOWN, 0, false},
  };
  for (const auto &c : cases) {
    unsigned int kind = 99;
    bool mountShape = !c.mountShape;
    EXPECT_EQ(tavo::volume::ShapeLocType(c.sysPath, &kind, &mountShape), c.loc) << c.sysPath;
    EXPECT_EQ(kind, c.kind) << c.sysPath;
    EXPECT_EQ(mountShape, c.mountShape) << c.sysPath;
    // The exported query under the root agrees (the declared /volume1 is internal too).
    EXPECT_EQ(VESKShareLocTypeGet(Path(c.sysPath).c_str()), c.loc) << c.sysPath;
  }
  // A declared volume's stated location wins over its shape.
  AddVolume("/volume2", TAVO_FSTYPE_EXT4, TAVO_LOC_EXTERNAL_DISK);
  EXPECT_EQ(VESKShareLocTypeGet(Path("/volume2/a").c_str()), TAVO_LOC_EXTERNAL_DISK);
}

TEST(MountTable, FieldsAndEscapesAreDecoded) {
  std::string text =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "40 22 7:0 / /tmp/r\\040oot/volume2 ro,relatime shared:5 master:1 - ext4 /dev/loop0 rw,acl\n"
      "41 22 7:1 / /tmp/tab\\011bed\\134x rw - btrfs /dev/loop\\0401 rw\n"
      "garbage line\n";
  std::vector<tavo::volume::MountEntry> m;
  ASSERT_TRUE(tavo::volume::ParseMountInfo(text, m));
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1].mountPoint, "/tmp/r oot/volume2");
  EXPECT_EQ(m[1].fsType, "ext4");
  EXPECT_EQ(m[1].source, "/dev/loop0");
  EXPECT_EQ(m[1].options, "ro,relatime");
  EXPECT_EQ(m[1].superOptions, "rw,acl");
  EXPECT_EQ(m[2].mountPoint, "/tmp/tab\tbed\\x");
  EXPECT_EQ(m[2].source, "/dev/loop 1");
}

class RealVolumeTest : public LoopVolumes {};

TEST_F(RealVolumeTest, LoopMountedVolumesAreVolumes) {
  ASSERT_TRUE(MountLoop("/volume2", "ext4", 64));
  ASSERT_TRUE(MountLoop("/volumeUSB1/usbshare", "btrfs", 128));
  std::string blkid;
  TAVOVOLINFO v;
  ASSERT_EQ(TAVOMountVolInfoGet(Path("/volume2/share").c_str(), &v), 0);
  EXPECT_EQ(std::string(v.szMountPath), Path("/volume2"));
  EXPECT_EQ(v.fsType, TAVO_FSTYPE_EXT4);
  EXPECT_EQ(v.locType, TAVO_LOC_INTERNAL);
  EXPECT_EQ(v.declared, 0);
  EXPECT_EQ(v.writable, 1);
  EXPECT_EQ(v.aclSupport, 1);
  EXPECT_EQ(std::string(v.szDevice).rfind("/dev/loop", 0), 0u) << v.szDevice;
  ASSERT_EQ(tavotest::Sh(std::string("blkid -p -o value -s UUID ") + v.szDevice, &blkid), 0);
  EXPECT_EQ(std::string(v.szUuid) + "\n", blkid);

  ASSERT_EQ(TAVOMountVolInfoGet(Path("/volumeUSB1/usbshare/x").c_str(), &v), 0);
  EXPECT_EQ(v.fsType, TAVO_FSTYPE_BTRFS);
  EXPECT_EQ(v.locType, TAVO_LOC_USB_VOLUME);
  EXPECT_EQ(v.kind, static_cast<unsigned int>(TAVO_VOLKIND_REMOVABLE));
  ASSERT_EQ(tavotest::Sh(std::string("blkid -p -o value -s UUID ") + v.szDevice, &blkid), 0);
  EXPECT_EQ(std::string(v.szUuid) + "\n", blkid);

  EXPECT_EQ(TAVOFSDirIsMntPoint(Path("/volume2").c_str()), 1);
  EXPECT_EQ(TAVOFSDirIsMntPoint(Path("/volumeUSB1").c_str()), 0);
  VESKSZLIST *list = nullptr;
  ASSERT_EQ(TAVOVolumeEnum(&list), 0);
  EXPECT_EQ(Items(list), (std::vector<std::string>{Volume1(), Path("/volume2"), Path("/volumeUSB1/usbshare")}));

  // The table adds what it states to a real mount; the kernel's file-system type stays.
  TAVOVOLINFO in;
  memset(&in, 0, sizeof in);
  in.fsType = TAVO_FSTYPE_VFAT;
  in.locType = TAVO_LOC_INTERNAL;
  in.writable = 0;
  in.attribute = TAVO_VOLATTR_COLD_STORAGE;
  in.aclSupport = 1;
  ASSERT_EQ(TAVOVolumeDeclare("/volume2", &in), 0);
  ASSERT_EQ(TAVOMountVolInfoGet(Path("/volume2").c_str(), &v), 0);
  EXPECT_EQ(v.fsType, TAVO_FSTYPE_EXT4);
  EXPECT_EQ(v.attribute, TAVO_VOLATTR_COLD_STORAGE);
  EXPECT_EQ(v.writable, 0);
  EXPECT_EQ(v.declared, 0);
  ASSERT_TRUE(MountLoop("/volume2/plain", "ext4", 64));  // a mount that has no volume's shape
  ASSERT_EQ(TAVOMountVolInfoGet(Path("/volume2/plain/x").c_str(), &v), 0);
  EXPECT_EQ(std::string(v.szMountPath), Path("/volume2"));
}

/* The mount table a process keeps follows every mount and unmount, and a forked child in a mount
 * namespace of its own sees its own table. */
TEST_F(RealVolumeTest, KeptMountTableFollowsEveryChange) {
  const std::string dir = root + "/m";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  EXPECT_EQ(TAVOMountIsMounted(dir.c_str()), 0);
  EXPECT_EQ(TAVOMountIsMounted(dir.c_str()), 0);
  ASSERT_EQ(mount("none", dir.c_str(), "tmpfs", 0, nullptr), 0);
  EXPECT_EQ(TAVOMountIsMounted(dir.c_str()), 1);
  EXPECT_EQ(TAVOFSDirIsMntPoint(dir.c_str()), 1);
  ASSERT_EQ(umount(dir.c_str()), 0);
  EXPECT_EQ(TAVOMountIsMounted(dir.c_str()), 0);
  pid_t child = fork();
  if (child == 0) {
    // The child reads the table first: the namespace it then enters must be told apart.
    bool ok = TAVOMountIsMounted(dir.c_str()) == 0 && unshare(CLONE_NEWNS) == 0 &&
              mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mount("none", dir.c_str(), "tmpfs", 0, nullptr) == 0 && TAVOMountIsMounted(dir.c_str()) == 1;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(TAVOMountIsMounted(dir.c_str()), 0);
}

/* A held volume list still follows the mounts, and a child forked in the hold that enters a
 * namespace of its own sees its own. */
TEST_F(RealVolumeTest, HeldVolumeListFollowsMounts) {
  tavo::VolumeListHold hold;
  TAVOVOLINFO v;
  EXPECT_EQ(TAVOMountVolInfoGet(Path("/volume3/a").c_str(), &v), -1);
  ASSERT_TRUE(MountLoop("/volume3", "ext4", 64));
  ASSERT_EQ(TAVOMountVolInfoGet(Path("/volume3/a").c_str(), &v), 0);
  EXPECT_EQ(std::string(v.szMountPath), Path("/volume3"));
  const std::string dir = Path("/volume4");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  pid_t child = fork();
  if (child == 0) {
    TAVOVOLINFO c;
    bool ok = unshare(CLONE_NEWNS) == 0 &&
              mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mount("none", dir.c_str(), "tmpfs", 0, nullptr) == 0 && TAVOMountVolInfoGet((dir + "/a").c_str(), &c) == 0 &&
              dir == c.szMountPath;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(TAVOMountVolInfoGet((dir + "/a").c_str(), &v), -1);
}

/* A mount at each place that makes a volume is seen by the first look-up after it, also where the
 * list was made without reading the mount table (no volume under the root was a mount). */
TEST_F(RealVolumeTest, MountAtEveryVolumePlaceIsSeen) {
  TAVOVOLINFO in;
  memset(&in, 0, sizeof in);
  in.fsType = TAVO_FSTYPE_EXT4;
  in.locType = TAVO_LOC_INTERNAL;
  in.writable = 1;
  ASSERT_EQ(TAVOVolumeDeclare("/data", &in), 0);  // a listed path without a volume's shape
  for (std::string sys : {"/volume5", "/volumeUSB2/usbshare1", "/volumeSATA1", "/volumeSATA2/satashare3", "/data"}) {
    const std::string dir = Path(sys);
    ASSERT_EQ(tavotest::Sh("mkdir -p " + dir), 0);
    TAVOVOLINFO v;
    int before = TAVOMountVolInfoGet((dir + "/x").c_str(), &v);
    EXPECT_EQ(before == 0 && v.declared && dir == v.szMountPath, sys == "/data") << sys;
    ASSERT_EQ(mount("none", dir.c_str(), "tmpfs", 0, nullptr), 0);
    int got = TAVOMountVolInfoGet((dir + "/x").c_str(), &v);
    umount(dir.c_str());
    ASSERT_EQ(got, 0) << sys;
    EXPECT_EQ(std::string(v.szMountPath), dir);
    EXPECT_EQ(v.declared, 0) << sys;
  }
}

TEST_F(RealVolumeTest, ReadOnlyMountIsNotWritable) {
  ASSERT_TRUE(MountLoop("/volume3", "ext4", 64));
  ASSERT_EQ(tavotest::Sh("mount -o remount,ro " + Path("/volume3")), 0);
  TAVOVOLINFO v;
  ASSERT_EQ(TAVOMountVolInfoGet(Path("/volume3").c_str(), &v), 0);
  EXPECT_EQ(v.writable, 0);
}

TEST_F(RealVolumeTest, MountPointsStrictlyBelowAPath) {
  ASSERT_TRUE(MountLoop("/volume2", "ext4", 64));
  std::string share = Path("/volume2/share");
  std::string odd = share + "/with space";
  ASSERT_EQ(tavotest::Sh("mkdir -p '" + odd + "' " + share + "/b && mount -t tmpfs none '" + odd +
                         "' && mount -t tmpfs none " + share + "/b"),
            0);
  VESKSZLIST *list = nullptr;
  EXPECT_EQ(TAVOFSMountPointsUnder(share.c_str(), &list), 2);
  EXPECT_EQ(Items(list), (std::vector<std::string>{share + "/b", odd}));
  EXPECT_EQ(TAVOFSHasMountPoint(share.c_str()), 1);
  EXPECT_EQ(TAVOFSHasMountPoint((share + "/b").c_str()), 0);  // the mount itself is not below itself
  EXPECT_EQ(TAVOFSHasMountPoint(Volume1().c_str()), 0);
  EXPECT_EQ(TAVOFSDirIsMntPoint(odd.c_str()), 1);
  list = nullptr;
  EXPECT_EQ(TAVOFSMountPointsUnder(Path("/volume2").c_str(), &list), 2);
  VESKCSzListFree(list);
}

/* The look below a folder that spares the mount table answers "nothing mounted" only when it saw
 * every entry: a deep mount, a mount on a file, a folder that is a mount itself and a tree too big
 * to look at all say "may be"; a link to a mounted folder is not followed. */
TEST_F(RealVolumeTest, LookBelowAFolderSeesEveryMount) {
  ASSERT_TRUE(MountLoop("/volume2", "ext4", 64));
  const std::string v = Path("/volume2");
  ASSERT_EQ(tavotest::Sh("cd " + v + " && mkdir -p deep/a/b/c plain/x/y file big && touch plain/x/f file/f elsewhere" +
                         " && mount -t tmpfs none deep/a/b/c && mount --bind elsewhere file/f" +
                         " && ln -s " + v + "/deep/a/b/c plain/x/link && for i in $(seq 300); do touch big/$i; done"),
            0);
  struct Case {
    std::string folder;
    int want;
  } cases[] = {
      {"/plain", 0},       {"/plain/", 0},         {"/deep", 1},  {"/deep/a/b", 1}, {"/deep/a/b/c", 1},
      {"/file", 1},        {"/big", 1},            {"/nosuch", 1}, {"/plain/x/link", 1},
  };
  for (const auto &c : cases) EXPECT_EQ(TAVOFSMayHaveMountBelow((v + c.folder).c_str()), c.want) << c.folder;
  EXPECT_EQ(TAVOFSMayHaveMountBelow(nullptr), -1);
  EXPECT_EQ(TAVOFSISORemoteUnmount((v + "/plain").c_str(), TAVO_ISOMOUNT_ISO | TAVO_ISOMOUNT_REMOTE, 1), 0);
}

}  // namespace
