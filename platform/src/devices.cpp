/* Disks, partitions and card readers from sysfs under the root. */
#include <tavo/devices.h>
#include <tavo/errors.h>
#include <tavo/file.h>
#include <tavo/inifile.h>
#include <tavo/root.h>
#include <tavo/str.h>
#include <tavo/szlist.h>
#include <tavo/usbdev.h>
#include <tavo/volume.h>

#include <dirent.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "guard.h"

namespace {

// Maps a partition to its disk, tells card readers from other disks, and checks the UUID and free
// space of a mount path. The two disk queries take bare kernel names, which NameIsSafe vets before
// they are joined onto a sysfs path below the root; the two mount queries take a path instead.
// Failures give -1, while yes-or-no questions answer 1 or 0.
bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// An unreadable file and an empty first line both give an empty string. Without a newline, find
// returns npos and the whole text is kept.
std::string FirstLine(const std::string &path) {
  std::string text;
  if (!tavo::ReadFile(path, text)) return "";
  return text.substr(0, text.find('\n'));
}

/* Finds the disk under <root>/sys/block that holds the partition. */
bool DiskOf(const std::string &part, std::string &disk) {
  const std::string block = tavo::RootPath("/sys/block");
  // A whole disk has its own entry here and is its own answer: sda gives sda.
  if (Exists(block + "/" + part)) {
    disk = part;
    return true;
  }
  std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(block.c_str()), closedir);
  if (!dir) return false;
  while (struct dirent *e = readdir(dir.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // For sda1 this hits sda/sda1/partition. Asking for that file keeps other subfolders of a
    // disk, such as queue, from passing as partitions.
    if (Exists(block + "/" + name + "/" + part + "/partition")) {
      disk = name;
      return true;
    }
  }
  return false;
}

bool NameIsSafe(const char *name) { return name && *name && !strchr(name, '/') && strcmp(name, "..") != 0; }

std::string Lower(std::string s) {
  // The unsigned parameter matters: tolower is undefined for negative char values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

extern "C" {

int TAVODiskPartitionNumGet(const char *szPartition, char *szDisk, size_t cbDisk) {
  if (!NameIsSafe(szPartition) || !szDisk || cbDisk == 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string disk;
  if (!DiskOf(szPartition, disk)) {
    VESKCErrSet(ERR_NOT_FOUND);
    return -1;
  }
  // The comparison leaves room for the terminator: sda needs cbDisk of at least 4.
  if (VESKCStrlcpy(szDisk, disk.c_str(), cbDisk) >= cbDisk) {
    VESKCErrSet(ERR_BUFFER_TOO_SMALL);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOUsbIsCardreader(const char *szDisk) {
  if (!NameIsSafe(szDisk)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  char said[16];
  std::string conf = tavo::RootPath(TAVO_USBDEV_CONF);
  // A configured value overrides detection: yes in any case gives 1, other text gives 0, and only
  // a missing or empty one falls through.
  if (VESKCFileGetSectionValue(conf.c_str(), szDisk, "cardreader", said, sizeof said) > 0)
    return strcasecmp(said, "yes") == 0 ? 1 : 0;
  if (strncmp(szDisk, "mmcblk", 6) == 0) return 1;
  const std::string dev = tavo::RootPath("/sys/block/") + szDisk;
  if (FirstLine(dev + "/removable") != "1") return 0;
  std::string model = Lower(FirstLine(dev + "/device/model"));
  return model.find("card reader") != std::string::npos || model.find("cardreader") != std::string::npos ||
                 model.find("sd/mmc") != std::string::npos
             ? 1
             : 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOUSBPartsUuidGen(const char *szMountPath) {
  if (!szMountPath || !*szMountPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  char uuid[64];
  return TAVOFSUuidGet(szMountPath, uuid, sizeof uuid) < 0 ? -1 : 0;
}

int TAVOFSHasFreeSizeForMetaDataStore(const char *szMountPath) {
  if (!szMountPath || !*szMountPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  struct statvfs st;
  if (statvfs(szMountPath, &st) != 0) {
    VESKCErrSet(ERR_STAT_FAILED);
    return -1;
  }
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize; both are widened
  // before the product.
  return static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize) >= TAVO_METADATA_STORE_MIN_BYTES
             ? 1
             : 0;
}

}  // extern "C"
