/* What an external volume is called: its disk, its system-given share name, its device key. */
#include <stdlib.h>
#include <string.h>

#include <string>

#include <tavo/devices.h>
#include <tavo/kvfile.h>
#include <tavo/root.h>

#include "external/share_external_internal.h"

namespace tavo::external {

namespace {

constexpr size_t kDiskNameSize = 128;
constexpr size_t kGuidSize = 256;
/* The mount path's volume number starts after "/volumeUSB" (ten characters). */
constexpr size_t kVolumeNumberAt = 10;

}  // namespace

bool DiskNameGet(const char *szDevPath, std::string &disk) {
  char name[kDiskNameSize];
  if (strncmp(szDevPath, "/dev/", 5) != 0 || TAVODiskPartitionNumGet(szDevPath + 5, name, sizeof name) != 0) {
    TAVO_LOG(LOG_ERR, "Fail to parse device name %s", szDevPath);
    return false;
  }
  disk = name;
  return true;
}

bool SystemShareNameGet(const std::string &disk, const char *szMountPath, int bus, std::string &name) {
  // The numbering rules look at the volume path as the system sees it, without the root.
  const std::string mount = RootStrip(szMountPath);
  if (bus == kBusEsata) {
    size_t slash = mount.rfind('/');
    if (slash == std::string::npos) return false;
    name = mount.substr(slash + 1);
    return true;
  }
  const size_t dash = mount.rfind('-');
  const bool cardReader = TAVOUsbIsCardreader(disk.c_str()) > 0;
  // A card reader has one slot: its share is always the first card's, whatever volume it got.
  const long n = cardReader ? 1 : (mount.size() > kVolumeNumberAt ? atol(mount.c_str() + kVolumeNumberAt) : 0);
  name = std::string(cardReader ? "sdshare" : "usbshare") + std::to_string(n);
  if (dash != std::string::npos) name += "-" + std::to_string(atol(mount.c_str() + dash + 1));
  return true;
}

std::string DeviceKeyGet(const std::string &disk, int bus, const std::string &shareName) {
  const char *table = bus == kBusUsb ? TAVO_USB_GUID_TABLE : TAVO_ESATA_GUID_TABLE;
  char guid[kGuidSize];
  int found = VESKCFileGetKeyValue(RootPath(table).c_str(), disk.c_str(), guid, sizeof guid, 0);
  if (found <= 0) {
    TAVO_LOG(LOG_ERR, "Failed to get GUID of %s from %s errno=%d", disk.c_str(), table, found);
    return shareName;
  }
  size_t dash = shareName.find('-');
  return std::string(guid) + "|" + (dash == std::string::npos ? "" : shareName.substr(dash + 1));
}

}  // namespace tavo::external
