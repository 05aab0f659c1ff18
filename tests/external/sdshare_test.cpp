// Card readers: recognising the disk, and the share that is a whole memory card.
#include <string>

#include "external_fixture.h"

namespace {

// Decides which shares are a whole memory card and which disks are card readers. A share counts
// when its path is the mount point of a partition on a reader disk, so the answer joins the share
// database, the mount table, sysfs and the device table. SetUp provides one reader disk, one
// ordinary disk and a volume for each, and the first test writes the mount table that ties them
// together.
class CardReader : public exttest::ExternalSandbox {
 protected:
  void SetUp() override {
    ExternalSandbox::SetUp();
    if (HasFatalFailure()) return;
    AddDisk("sdr", true);
    AddDisk("sdq", false);
    AttachVolume("/volumeUSB1/usbshare");
    AttachVolume("/volumeUSB2/usbshare");
    AddShareByHand("card", "/volumeUSB1/usbshare");  // a sub-folder of the card's volume
  }
  /* Makes share `name` the whole volume at sysMountPath. */
  void VolumeShare(const std::string &name, const std::string &sysMountPath) {
    // Builds the new share from card, which SetUp has already added. The share that was read is
    // freed at once, so the new name and path go to the separate object that is then created.
    TAVOSHARE *raw = nullptr;
    ASSERT_EQ(TAVOShareGet("card", &raw), 0);
    tavo::SharePtr share(TAVOShareAlloc(raw));
    TAVOShareFree(raw);
    VESKShareNameSet(share.get(), name.c_str());
    VESKSharePathSet(share.get(), Path(sysMountPath).c_str());
    ASSERT_EQ(TAVOShareCreate(share.get(), nullptr), 0) << VESKCErrName(VESKCErrGet());
  }
  void Mounts(const std::string &lines) { tavotest::WriteText(Path("/proc/mounts"), lines); }
};

TEST_F(CardReader, WholeCardOnTheReaderOnly) {
  VolumeShare("sdshare1", "/volumeUSB1/usbshare");
  VolumeShare("usbshare2", "/volumeUSB2/usbshare");
  const std::string usb1 = Path("/volumeUSB1/usbshare"), usb2 = Path("/volumeUSB2/usbshare");
  // Two malformed lines for the same mount point come before the good one, so the reader has to
  // skip them and go on instead of giving up at the first.
  Mounts("sysfs /sys sysfs rw 0 0\n"
         "/dev/sdr1 " + usb1 + " vfat rw,relatime 0 0 extra\n"  // seven fields: not a mount line
         "/dev/sdr1 " + usb1 + " vfat rw,relatime 0\n"          // five fields
         "/dev/sdr1 " + usb1 + " vfat rw,relatime 0 0\n"
         "/dev/sdq1 " + usb2 + " vfat rw,relatime 0 0\n");
  EXPECT_EQ(TAVOShareIsSdShare("sdshare1"), 1) << "a partition of the card-reader disk";
  EXPECT_EQ(TAVOShareIsSdShare("usbshare2"), 0) << "an ordinary USB disk";
  EXPECT_EQ(TAVOShareIsSdShare("card"), 0) << "a folder on the card, not the card";
  AddShareByHand("music");
  EXPECT_EQ(TAVOShareIsSdShare("music"), 0) << "internal volume";
  EXPECT_EQ(TAVOShareIsSdShare("nosuch"), 0);
  EXPECT_EQ(TAVOShareIsSdShare(nullptr), 0);

  // Only lines of six fields count: without the good line the card is not found.
  Mounts("/dev/sdr1 " + usb1 + " vfat rw 0 0 x\n/dev/sdr1 " + usb1 + " vfat rw 0\n");
  EXPECT_EQ(TAVOShareIsSdShare("sdshare1"), 0);
  Mounts("sdr1 " + usb1 + " vfat rw 0 0\n");
  EXPECT_EQ(TAVOShareIsSdShare("sdshare1"), 0) << "a device without a path";
}

TEST_F(CardReader, DisksAndReadersFromSysfs) {
  char disk[128];
  // A partition gives its disk, sdr1 to sdr, and a whole disk gives itself. sdz1 has a valid form
  // but no sysfs entry, so it is not found.
  ASSERT_EQ(TAVODiskPartitionNumGet("sdr1", disk, sizeof disk), 0);
  EXPECT_STREQ(disk, "sdr");
  ASSERT_EQ(TAVODiskPartitionNumGet("sdq", disk, sizeof disk), 0);
  EXPECT_STREQ(disk, "sdq");
  EXPECT_EQ(TAVODiskPartitionNumGet("sdz1", disk, sizeof disk), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_NOT_FOUND);
  // A name that climbs out of its directory is refused, although sdr1 itself exists.
  EXPECT_EQ(TAVODiskPartitionNumGet("../sdr1", disk, sizeof disk), -1);

  // Disks the device table does not describe are judged by sysfs.
  auto sysfs = [&](const std::string &d, const std::string &removable, const std::string &model) {
    tavotest::Sh("mkdir -p '" + Path("/sys/block/" + d + "/device") + "'");
    tavotest::WriteText(Path("/sys/block/" + d + "/removable"), removable + "\n");
    tavotest::WriteText(Path("/sys/block/" + d + "/device/model"), model + "\n");
  };
  // The three disks vary one condition at a time: sdu is removable but its model names no card
  // reader, and sdv has such a model but is not removable. Only sdt meets both.
  sysfs("sdt", "1", "USB3.0 Card Reader");
  sysfs("sdu", "1", "Flash Disk");
  sysfs("sdv", "0", "Card Reader");
  EXPECT_EQ(TAVOUsbIsCardreader("sdr"), 1) << "the table says so";
  EXPECT_EQ(TAVOUsbIsCardreader("sdq"), 0) << "the table says no";
  EXPECT_EQ(TAVOUsbIsCardreader("sdt"), 1);
  EXPECT_EQ(TAVOUsbIsCardreader("sdu"), 0);
  EXPECT_EQ(TAVOUsbIsCardreader("sdv"), 0) << "not removable";
  // Neither the device table nor sysfs describes this disk here, so its name alone is enough.
  EXPECT_EQ(TAVOUsbIsCardreader("mmcblk0"), 1);
  // A name with a slash is an error, kept apart from the 0 that means "not a reader".
  EXPECT_EQ(TAVOUsbIsCardreader("a/b"), -1);
}

}  // namespace
