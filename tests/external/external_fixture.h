#pragma once
/* A sandbox with external disks: sysfs, the device table and the GUID tables laid out under the
 * root, and declared removable volumes standing for their mounted partitions. */
#include <string>

#include <tavo/devices.h>
#include <tavo/errors.h>
#include <tavo/inifile.h>
#include <tavo/usbdev.h>
#include <tavo/volume.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace exttest {

class ExternalSandbox : public tavotest::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    if (HasFatalFailure()) return;
    InstallStandIn("/usr/bin/uuidgen", "cat /proc/sys/kernel/random/uuid");
    // Every unit is inactive; every other verb succeeds.
    systemctl = InstallStandIn("/bin/systemctl", "[ \"$1\" = is-active ] && exit 3\nexit 0");
  }

  /* A disk with one partition <disk>1 in sysfs, its device text, and its GUID when given. */
  void AddDisk(const std::string &disk, bool cardReader, const std::string &guid = "") {
    tavotest::Sh("mkdir -p '" + Path("/sys/block/" + disk + "/" + disk + "1") + "'");
    tavotest::WriteText(Path("/sys/block/" + disk + "/" + disk + "1/partition"), "1\n");
    std::string conf = tavotest::ReadText(Path(TAVO_USBDEV_CONF));
    conf += "[" + disk + "]\n\tname=Disk " + disk + "\n\tcardreader=" + (cardReader ? "yes" : "no") + "\n";
    tavotest::WriteText(Path(TAVO_USBDEV_CONF), conf);
    if (!guid.empty()) {
      std::string table = tavotest::ReadText(Path(TAVO_USB_GUID_TABLE));
      tavotest::WriteText(Path(TAVO_USB_GUID_TABLE), table + disk + "=\"" + guid + "\"\n");
    }
  }

  /* Declares a mounted external partition at sysMountPath (removable, vfat, no ACLs). */
  void AttachVolume(const std::string &sysMountPath, int locType = TAVO_LOC_EXTERNAL_DISK,
                    unsigned kind = TAVO_VOLKIND_REMOVABLE) {
    TAVOVOLINFO info = {};
    info.fsType = TAVO_FSTYPE_VFAT;
    info.locType = locType;
    info.kind = kind;
    info.writable = 1;
    ASSERT_EQ(TAVOVolumeDeclare(sysMountPath.c_str(), &info), 0);
    tavotest::Sh("mkdir -p '" + Path(sysMountPath) + "'");
  }

  int Export(const std::string &dev, const std::string &sysMountPath, int bus = TAVO_EXTERNAL_BUS_USB) {
    return TAVOShareExternalVolExport(dev.c_str(), Path(sysMountPath).c_str(), bus);
  }

  /* The share's path, or "" when there is no such share. */
  std::string SharePath(const std::string &name) {
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(name.c_str(), &raw) != 0) return "";
    tavo::SharePtr share(raw);
    return share->path ? share->path : "";
  }

  std::string MapValue(const std::string &section, const std::string &key) {
    char buf[512] = "";
    VESKCFileGetSectionValue(Path(TAVO_SHARE_RIGHT_MAP).c_str(), section.c_str(), key.c_str(), buf, sizeof buf);
    return buf;
  }

  std::string systemctl;
};

}  // namespace exttest
