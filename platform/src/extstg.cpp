/* External storage devices (stand-ins under the system root). */
#include <tavo/extstg.h>

#include <ctype.h>

#include <string>

#include <tavo/errors.h>
#include <tavo/kvfile.h>
#include <tavo/root.h>

#include "core_internal.h"

extern "C" {

int DiskPartitionNumRemove(const char *szDevice, char *szDisk, size_t cbDisk) {
  if (!szDevice || !*szDevice || !szDisk || cbDisk == 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string disk = szDevice;
  size_t end = disk.size();
  while (end > 0 && isdigit(static_cast<unsigned char>(disk[end - 1]))) --end;
  if (end < disk.size() && end >= 2 && disk[end - 1] == 'p' && isdigit(static_cast<unsigned char>(disk[end - 2]))) {
    disk.resize(end - 1);  // nvme0n1p2, mmcblk0p1: partitions are "p<N>" after a disk name ending in a digit
  } else if (disk.rfind("nvme", 0) != 0 && disk.rfind("mmcblk", 0) != 0 && disk.rfind("loop", 0) != 0) {
    disk.resize(end);      // sdq1: the partition number follows the disk's letters
  }
  return tavo::core::CopyOut(disk, szDisk, cbDisk);
  PLATFORM_GUARD_END(-1)
}

int TAVOExtStgPullOut(const char *szDisk, int type, int flags) {
  if (!szDisk || !*szDisk) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string map = tavo::RootPath(TAVO_USBTAB);
  char value[64];
  int found = VESKCFileGetKeyValue(map.c_str(), szDisk, value, sizeof value, 0);
  if (found < 0) return -1;
  if (found == 0) {
    VESKCErrSet(ERR_NOT_FOUND);
    return -1;
  }
  return VESKCFileRemoveKey(map.c_str(), szDisk);
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
