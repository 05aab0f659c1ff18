// Publishing external volumes as shares, and getting the same share back for the same device.
#include <string>
#include <vector>

#include <tavo/lock.h>
#include <tavo/root.h>

#include "external_fixture.h"

namespace {

// Exports made-up disks at declared mount paths, then checks the resulting share name, the path in
// the share database and the device's entry in the share right map. For a disk with a GUID the map
// is linked both ways: the share's name leads to a GUID key, and the GUID key leads back to the
// display name. Reattach relies on that link when it deletes the share and exports the same disk
// again, while ExportServices looks at the services and folders an export touches. AddDisk and
// AttachVolume have to describe the disk and the volume before Export can succeed.
class ExternalExport : public exttest::ExternalSandbox {};

TEST_F(ExternalExport, NamesFollowBusMountPathAndCardReaders) {
  AddDisk("sdq", false, "GUID-Q");
  AddDisk("sdr", true, "GUID-R");
  struct Case {
    const char *dev, *mount;
    int bus;
    const char *name;
  } const cases[] = {
      {"/dev/sdq1", "/volumeUSB1/usbshare", TAVO_EXTERNAL_BUS_USB, "usbshare1"},
      {"/dev/sdq1", "/volumeUSB3/usbshare3-2", TAVO_EXTERNAL_BUS_USB, "usbshare3-2"},
      {"/dev/sdr1", "/volumeUSB4/usbshare", TAVO_EXTERNAL_BUS_USB, "sdshare1"},
      {"/dev/sdr1", "/volumeUSB5/usbshare5-2", TAVO_EXTERNAL_BUS_USB, "sdshare1-2"},
      {"/dev/sdq1", "/volumeSATA1/satashare", TAVO_EXTERNAL_BUS_ESATA, "satashare"},
  };
  // Disk, bus and mount path all shape the name. sdq1 on /volumeUSB1/usbshare gains the volume
  // number and becomes usbshare1, while usbshare3-2 keeps its folder name. The card reader sdr1 on
  // volume 4 becomes sdshare1, so its number is not the volume's, and eSATA gives satashare
  // without a number.
  for (const auto &c : cases) {
    AttachVolume(c.mount);
    ASSERT_EQ(Export(c.dev, c.mount, c.bus), 0) << c.mount << " " << VESKCErrName(VESKCErrGet());
    EXPECT_EQ(SharePath(c.name), Path(c.mount)) << c.name;
    // Each mount is a device of its own here; the next case starts from a fresh map.
    TAVOShareMapSet(c.name, nullptr, nullptr);
    // sdq1 occurs in three cases under one GUID, so a map left in place could lead a later case to
    // an earlier share.
    tavotest::Sh("rm -f '" + Path(TAVO_SHARE_RIGHT_MAP) + "'");
  }
  EXPECT_EQ(MapValue("usbshare1", "guid"), "");  // map removed after each case
}

TEST_F(ExternalExport, DeviceKeyAndComment) {
  AddDisk("sdq", false, "GUID-Q");
  AddDisk("sds", false);
  AttachVolume("/volumeUSB1/usbshare1-2");
  AttachVolume("/volumeUSB2/usbshare");
  ASSERT_EQ(Export("/dev/sdq1", "/volumeUSB1/usbshare1-2"), 0);
  // The key is the GUID, a bar and the suffix of the mount folder. The 2 comes from usbshare1-2,
  // not from the device sdq1; a plain usbshare folder gives "GUID-Q|" with nothing after the bar.
  EXPECT_EQ(MapValue("usbshare1-2", "guid"), "GUID-Q|2");
  EXPECT_EQ(MapValue("GUID-Q|2", "display name"), "usbshare1-2");
  // Without a GUID the device is still exported, keyed by its share name.
  ASSERT_EQ(Export("/dev/sds1", "/volumeUSB2/usbshare"), 0);
  // The table exists, because sdq has a line in it; only the entry for sds is missing, which is
  // logged and does not stop the export.
  EXPECT_TRUE(LogHas("Failed to get GUID of sds from /tmp/usbguidtab errno=0"));
  // Keyed by its own name, the share's section holds its settings itself.
  EXPECT_EQ(MapValue("usbshare2", "path"), Path("/volumeUSB2/usbshare"));
  TAVOSHARE *raw = nullptr;
  ASSERT_EQ(TAVOShareGet("usbshare2", &raw), 0);
  tavo::SharePtr share(raw);
  // The comment matches the name that AddDisk wrote for the disk in the device table.
  EXPECT_STREQ(share->comment, "Disk sds");

  // Three refusals follow: a bus value that is not accepted, a device absent from sysfs, and a
  // bare partition name without its /dev/ path.
  EXPECT_EQ(TAVOShareExternalVolExport("/dev/sdq1", Path("/volumeUSB1/usbshare").c_str(), 3), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(Export("/dev/nosuch1", "/volumeUSB2/usbshare"), -1);
  EXPECT_TRUE(LogHas("Fail to parse device name /dev/nosuch1"));
  EXPECT_EQ(Export("sdq1", "/volumeUSB2/usbshare"), -1) << "not a device path";
}

/* The device's share, renamed by the user while attached, then gone with the device. */
class Reattach : public exttest::ExternalSandbox {
 protected:
  void SetUp() override {
    ExternalSandbox::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so the failure has to be
    // looked for here before going on.
    if (HasFatalFailure()) return;
    AddDisk("sdq", false, "GUID-Q");
    AttachVolume("/volumeUSB1/usbshare");
    ASSERT_EQ(Export("/dev/sdq1", "/volumeUSB1/usbshare"), 0);
    TAVOSHARE *raw = nullptr;
    ASSERT_EQ(TAVOShareGet("usbshare1", &raw), 0);
    tavo::SharePtr share(raw);
    VESKShareNameSet(share.get(), "photos");
    VESKShareCommentSet(share.get(), "holiday pictures");
    // The rename is written to the map alone. The database still holds the share as usbshare1,
    // which is why the tests detach it under that name while a later export finds photos.
    ASSERT_EQ(TAVOShareMapSet("usbshare1", share.get(), nullptr), 0);
  }
  // Removes the share from the database but leaves the device's map entry, which the next export
  // reads. The list goes to its owner only after the push, because the push takes the address of
  // the pointer and can change it.
  void Detach(const std::string &name) {
    PVESKSZLIST names = VESKCSzListAlloc(1);
    VESKCSzListPush(&names, name.c_str());
    tavo::SzListPtr hold(names);
    PVESKCMRESULT result = VESKCMResultAlloc();
    ASSERT_EQ(TAVOShareDelete(names, 0, &result), 0);
    VESKCMResultFree(result);
  }
};

TEST_F(Reattach, RenamedShareComesBackUnderItsName) {
  Detach("usbshare1");
  // "GUID-Q|" still names photos, so that name wins over the usbshare1 that the mount path would
  // give.
  ASSERT_EQ(Export("/dev/sdq1", "/volumeUSB1/usbshare"), 0);
  EXPECT_EQ(SharePath("photos"), Path("/volumeUSB1/usbshare"));
  EXPECT_EQ(SharePath("usbshare1"), "");
  EXPECT_EQ(MapValue("photos", "guid"), "GUID-Q|");
  TAVOSHARE *raw = nullptr;
  ASSERT_EQ(TAVOShareGet("photos", &raw), 0);
  tavo::SharePtr share(raw);
  // The saved comment comes back too, in place of the "Disk sdq" from the device table.
  EXPECT_STREQ(share->comment, "holiday pictures");
}

TEST_F(Reattach, ShareLastSeenElsewhereMovesWithItsSettings) {
  // The database still holds the share at the mount path the device had before.
  Detach("usbshare1");
  ASSERT_EQ(Export("/dev/sdq1", "/volumeUSB1/usbshare"), 0);
  // The old mount disappears while photos stays in the database with its old path, so the next
  // export has to move that share to the new path.
  ASSERT_EQ(TAVOVolumeUndeclare("/volumeUSB1/usbshare"), 0);
  tavotest::Sh("rm -rf '" + Path("/volumeUSB1") + "'");
  AttachVolume("/volumeUSB2/usbshare");
  ASSERT_EQ(Export("/dev/sdq1", "/volumeUSB2/usbshare"), 0);
  EXPECT_EQ(SharePath("photos"), Path("/volumeUSB2/usbshare"));
  TAVOSHARE *raw = nullptr;
  ASSERT_EQ(TAVOShareGet("photos", &raw), 0);
  tavo::SharePtr share(raw);
  EXPECT_STREQ(share->comment, "holiday pictures");
}

TEST_F(Reattach, SystemGivenNamesFollowTheMountPath) {
  // Back to the name the system gave, then the device comes on another volume number.
  TAVOSHARE *raw = nullptr;
  ASSERT_EQ(TAVOShareGet("usbshare1", &raw), 0);
  tavo::SharePtr share(raw);
  // The share read from the database still carries the name usbshare1, so this call undoes the
  // rename made in SetUp.
  ASSERT_EQ(TAVOShareMapSet("photos", share.get(), nullptr), 0);
  Detach("usbshare1");
  AttachVolume("/volumeUSB2/usbshare");
  ASSERT_EQ(Export("/dev/sdq1", "/volumeUSB2/usbshare"), 0);
  // usbshare1 is a name of the system's own pattern, so it is not kept: volume 2 makes it
  // usbshare2.
  EXPECT_EQ(SharePath("usbshare2"), Path("/volumeUSB2/usbshare"));

  // A card's name is kept like a chosen one, even on a plain disk and another volume.
  ASSERT_EQ(VESKCFileSetSectionValue(Path(TAVO_SHARE_RIGHT_MAP).c_str(), "GUID-Q|", "display name", "sdshare1"), 0);
  Detach("usbshare2");
  AttachVolume("/volumeUSB3/usbshare");
  ASSERT_EQ(Export("/dev/sdq1", "/volumeUSB3/usbshare"), 0);
  EXPECT_EQ(SharePath("sdshare1"), Path("/volumeUSB3/usbshare"));
  // This is the name the mount path alone would have given.
  EXPECT_EQ(SharePath("usbshare3"), "");
}

TEST_F(Reattach, NameTakenByAnotherShareGivesAFreeName) {
  Detach("usbshare1");
  AddShareByHand("photos");  // on the internal volume, its folder there
  ASSERT_EQ(Export("/dev/sdq1", "/volumeUSB1/usbshare"), 0);
  EXPECT_EQ(SharePath("photos"), Volume1() + "/photos") << "the other share is untouched";
  std::vector<Json::Value> renamed;
  for (const auto &e : Events())
    if (e["event"].asString() == "0x11100A06") renamed.push_back(e);
  ASSERT_EQ(renamed.size(), 1u);
  // The arguments are, in order, the name that was taken, the path of the share holding it, the
  // path of the exported volume and the name chosen instead.
  const Json::Value &args = renamed[0]["args"];
  EXPECT_EQ(args[0].asString(), "photos");
  EXPECT_EQ(args[1].asString(), Volume1() + "/photos");
  EXPECT_EQ(args[2].asString(), Path("/volumeUSB1/usbshare"));
  const std::string freeName = args[3].asString();
  EXPECT_NE(freeName, "photos");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // free name must extend photos.
  EXPECT_EQ(freeName.rfind("photos", 0), 0u) << freeName;
  EXPECT_EQ(SharePath(freeName), Path("/volumeUSB1/usbshare"));
}

TEST_F(Reattach, FailedCreationRollsTheGuidPointerBack) {
  Detach("usbshare1");
  // The name saved for the device is one no share may have.
  ASSERT_EQ(VESKCFileSetSectionValue(Path(TAVO_SHARE_RIGHT_MAP).c_str(), "GUID-Q|", "display name", "50%off"), 0);
  EXPECT_EQ(Export("/dev/sdq1", "/volumeUSB1/usbshare"), -1);
  EXPECT_TRUE(LogHas("Failed to create the externl share 50%off["));
  // After a successful export the name's section points to the GUID key, as photos does to
  // "GUID-Q|". With no share created, that pointer must not remain.
  EXPECT_EQ(MapValue("50%off", "guid"), "");
  EXPECT_EQ(SharePath("50%off"), "");
}

class ExportServices : public exttest::ExternalSandbox {
 protected:
  void SetUp() override {
    ExternalSandbox::SetUp();
    if (HasFatalFailure()) return;
    AddDisk("sdq", false, "GUID-Q");
    AttachVolume("/volumeUSB1/usbshare");
    // Both keys are on for the tests of this class, except where a test writes the file again with
    // other content.
    tavotest::WriteText(Path("/etc/tavoinfo.conf"), "usbstation=\"yes\"\npgsql_autoselect=\"yes\"\n");
  }
  // True when at least one recorded run has exactly these arguments. The loop starts at 1 to leave
  // out the program name, and an extra or missing argument makes the run differ.
  bool Ran(const std::vector<std::string> &argv) {
    for (const auto &run : StandInRuns(systemctl)) {
      std::vector<std::string> got;
      for (Json::ArrayIndex i = 1; i < run["argv"].size(); ++i) got.push_back(run["argv"][i].asString());
      if (got == argv) return true;
    }
    return false;
  }
};

TEST_F(ExportServices, BusyRelocationLockSkipsTheDatabaseAndCupsdStarts) {
  tavo::FileLockHold other;
  // This call reports success with a nonzero value, unlike the calls around it. The lock stays
  // with `other` until the test ends, so the export finds it busy.
  ASSERT_NE(VESKCFileLockByFile(Path("/var/lock/AutoSelectPGSQL").c_str(), 1, other.fd()), 0);
  ASSERT_EQ(Export("/dev/sdq1", "/volumeUSB1/usbshare"), 0);
  EXPECT_TRUE(LogHas("Can't lock /var/lock/AutoSelectPGSQL, maybe someone is auto-selecting PgSQL, skip AutoSelectPGSQL"));
  EXPECT_FALSE(Ran({"start", "pgsql-adapter"}));
  // cupsd was stopped and no spool link exists: it is enabled and started, never stopped.
  EXPECT_TRUE(Ran({"enable", "cupsd"}));
  EXPECT_TRUE(Ran({"start", "cupsd"}));
  EXPECT_FALSE(Ran({"stop", "cupsd"}));
  EXPECT_TRUE(Ran({"reload", "file-protocol.target"}));
}

TEST_F(ExportServices, VolumeSharesAreRestoredWithoutFollowingLinks) {
  tavotest::WriteText(Path("/etc/tavoinfo.conf"), "support_usb_volume=\"yes\"\n");
  tavotest::Sh("mkdir -p '" + Path("/volumeUSB1/usbshare/films") + "' '" + root + "/outside'");
  ASSERT_EQ(symlink((root + "/outside").c_str(), Path("/volumeUSB1/usbshare/@tmp").c_str()), 0);
  ASSERT_EQ(Export("/dev/sdq1", "/volumeUSB1/usbshare"), 0);
  struct stat st;
  // lstat describes the entry itself; stat would follow a link and report a folder even if the
  // link were still there.
  ASSERT_EQ(lstat(Path("/volumeUSB1/usbshare/@tmp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the planted link is replaced by a folder";
  // The mask drops the file type and keeps the permission bits: 01777 is the sticky bit plus full
  // access for everyone.
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  ASSERT_EQ(stat((root + "/outside").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 07777, 01777u) << "the link's target is left alone";
  // A folder that was already on the volume becomes a share of its own.
  EXPECT_EQ(SharePath("films"), Path("/volumeUSB1/usbshare/films"));
}

TEST_F(ExportServices, CommandLine) {
  std::string out, err;
  EXPECT_EQ(RunCli({"external", "export", "/dev/sdq1", Path("/volumeUSB1/usbshare"), "--bus", "usb"}, &out, &err), 0)
      << err;
  EXPECT_EQ(SharePath("usbshare1"), Path("/volumeUSB1/usbshare"));
  // A bus word the command does not know exits with 2, while an export that fails in the library
  // exits with 1.
  EXPECT_EQ(RunCli({"external", "export", "/dev/sdq1", Path("/volumeUSB1/usbshare"), "--bus", "scsi"}, &out, &err), 2);
  EXPECT_EQ(RunCli({"external", "export", "/dev/nosuch1", Path("/volumeUSB1/usbshare"), "--bus", "usb"}, &out, &err), 1);
}

}  // namespace
