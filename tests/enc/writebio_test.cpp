/* Write-bio off on the md devices of a share's volume (the space table of the sandbox). */
#include <filesystem>

#include <tavo/kvfile.h>
#include <tavo/space.h>

#include "enc_fixture.h"

namespace fs = std::filesystem;

namespace {

class WriteBio : public tavotest::Sandbox {
 protected:
  std::string BioFile(int md) { return Path("/sys/block/md" + std::to_string(md) + "/md/writebio"); }
};

TEST_F(WriteBio, RaidDevicesOfTheVolumeGetZero) {
  // md2 is a RAID device, md3 has no writebio file, md4 is not of a kind that has one.
  tavotest::WriteText(Path(TAVO_SPACE_TABLE), "/volume1 md2 0x4\n/volume1 md3 0x8\n/volume1 md4 0x1\n/volume2 md5 0x4\n");
  tavotest::WriteText(BioFile(2), "1");
  tavotest::WriteText(BioFile(4), "1");
  tavotest::WriteText(BioFile(5), "1");
  std::string share = Volume1() + "/vault";
  EXPECT_EQ(TAVOShareEncWriteBioDisable(share.c_str()), 0) << VESKCErrName(VESKCErrGet());
  EXPECT_EQ(tavotest::ReadText(BioFile(2)), "0");
  EXPECT_FALSE(fs::exists(BioFile(3)));
  EXPECT_EQ(tavotest::ReadText(BioFile(4)), "1");
  EXPECT_EQ(tavotest::ReadText(BioFile(5)), "1");
}

TEST_F(WriteBio, UsbStationTouchesNothing) {
  tavotest::WriteText(Path(TAVO_SPACE_TABLE), "/volume1 md2 0x4\n");
  tavotest::WriteText(BioFile(2), "1");
  ASSERT_EQ(VESKCFileSetKeyValue(Path("/etc/tavoinfo.conf").c_str(), "usbstation", "yes", 0), 0);
  EXPECT_EQ(TAVOShareEncWriteBioDisable(nullptr), 0);
  EXPECT_EQ(TAVOShareEncWriteBioDisable((Volume1() + "/vault").c_str()), 0);
  EXPECT_EQ(tavotest::ReadText(BioFile(2)), "1");
}

TEST_F(WriteBio, PathOnNoVolumeFails) {
  EXPECT_EQ(TAVOShareEncWriteBioDisable(nullptr), -1);
  EXPECT_EQ(VESKCErrGet(), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(TAVOShareEncWriteBioDisable("/nowhere/share"), -1);
  EXPECT_TRUE(LogHas("can't get volume path of share:[/nowhere/share] ") || LogHas("Failed to get space info"));
}

}  // namespace
