/* Stand-in for the platform's share map lookup: the share right map remembers every share's
 * file-service settings under its name (or "<volume uuid>|<name>" on external volumes) and
 * outlives a lost database entry, so restore takes a known share's settings from it. */
#include <string.h>
#include <sys/stat.h>

#include <string>

#include <tavo/file.h>
#include <tavo/inifile.h>
#include <tavo/root.h>

#include "external/share_restore_internal.h"
#include "frame/report.h"

namespace {

/* Whether another share, whose folder is there, holds the name: the device's old name is then
 * taken by another attached volume. */
bool NameHeldElsewhere(const char *szName, const char *szMountPath) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(szName, &raw) < 0) return false;
  tavo::SharePtr other(raw);
  struct stat st;
  return other->path && (!szMountPath || strcmp(other->path, szMountPath) != 0) && lstat(other->path, &st) == 0;
}

}  // namespace

namespace tavo {

int ShareMapGet(const char *szKey, const char *szName, PTAVOSHARE *ppShare, const char *szMountPath) {
  *ppShare = nullptr;
  const std::string map = RootPath(TAVO_SHARE_RIGHT_MAP);
  if (VESKCFileExist(map.c_str()) != 1) return 0;
  VESKSZHASH *raw = nullptr;
  int n = VESKCFileGetSection(map.c_str(), szKey, &raw);
  SzHashPtr section(raw);
  if (n < 0) return -1;
  if (n == 0 || VESKCSzHashGetValue(section.get(), "path") == nullptr) return 0;
  // A device's section names the share it was last published as.
  std::string name = szName ? szName : "";
  if (!szName) {
    const char *display = VESKCSzHashGetValue(section.get(), "display name");
    if (!display || !*display) return 0;
    name = display;
  }
  // The map's own bookkeeping keys and the live state are not settings of the share.
  for (const char *key : {"display name", "indexed", "guid", "available"}) VESKCSzHashRemove(section.get(), key);
  *ppShare = VESKShareAllocFromConf(name.c_str(), section.get(), 1);
  if (!*ppShare) return -1;
  return szName || !NameHeldElsewhere(name.c_str(), szMountPath) ? 1 : 2;
}

}  // namespace tavo
