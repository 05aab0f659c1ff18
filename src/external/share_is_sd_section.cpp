/* Whether a share is the whole of a memory card in a card reader. */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <tavo/devices.h>
#include <tavo/file.h>
#include <tavo/root.h>
#include <tavo/volume.h>
#include <tavoshare/external.h>

#include "frame/report.h"

namespace {

/* The mount table: a stand-in under the root when a sandbox has one, else the kernel's. */
std::string MountTablePath() {
  const std::string standIn = tavo::RootPath("/proc/mounts");
  struct stat st;
  return stat(standIn.c_str(), &st) == 0 ? standIn : "/proc/mounts";
}

/* Undoes the table's octal escapes ("\040" for a blank) of a mount point. */
std::string Unescape(const std::string &field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
        field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<std::string> Split(const std::string &line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start <= line.size()) {
    size_t blank = line.find(' ', start);
    if (blank == std::string::npos) blank = line.size();
    if (blank > start) fields.push_back(line.substr(start, blank - start));
    start = blank + 1;
  }
  return fields;
}

/* The device mounted at szPath, per the first matching line of six fields; "" when none. */
std::string MountedDevice(const char *szPath) {
  PVESKSZLIST raw = nullptr;
  if (VESKCFileReadLines(MountTablePath().c_str(), &raw) < 0) return "";
  tavo::SzListPtr lines(raw);
  for (size_t i = 0; i < VESKCSzListCount(raw); ++i) {
    std::vector<std::string> fields = Split(VESKCSzListGet(raw, i));
    if (fields.size() == 6 && Unescape(fields[1]) == szPath) return fields[0];
  }
  return "";
}

}  // namespace

extern "C" TAVO_EXPORT int TAVOShareIsSdShare(const char *szShareName) {
  // No name, no card.
  if (!szShareName) return 0;
  TAVO_C_GUARD(0, {
    // The share's record.
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(szShareName, &raw) < 0) return 0;
    tavo::SharePtr share(raw);
    if (!share->path) return 0;
    // Only the root of a removable volume can be a whole card.
    TAVOVOLINFO vol;
    if (TAVOMountVolInfoGet(share->path, &vol) != 0) {
      TAVO_LOG(LOG_ERR, "Fail to parse volume path of [%s]", share->path);
      return 0;
    }
    if (!(vol.kind & TAVO_VOLKIND_REMOVABLE) || strcmp(share->path, vol.szMountPath) != 0) return 0;
    // The device mounted there.
    std::string device = MountedDevice(share->path);
    if (device.empty()) return 0;
    size_t slash = device.rfind('/');
    if (slash == std::string::npos) return 0;
    // The disk is the partition's name up to its first digit ("sdq1" gives "sdq").
    std::string leaf = device.substr(slash + 1);
    std::string disk = leaf.substr(0, leaf.find_first_of("0123456789"));
    return !disk.empty() && TAVOUsbIsCardreader(disk.c_str()) > 0 ? 1 : 0;
  })
}
