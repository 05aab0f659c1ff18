/* Stand-in for the platform's share map lookup: the share right map remembers every share's
 * file-service settings under its name (or "<volume uuid>|<name>" on external volumes) and
 * outlives a lost database entry, so restore takes a known share's settings from it. */
#include <string>

#include <tavo/file.h>
#include <tavo/inifile.h>
#include <tavo/root.h>

#include "external/share_restore_internal.h"
#include "frame/report.h"

namespace tavo {

int ShareMapGet(const char *szKey, const char *szName, PTAVOSHARE *ppShare) {
  *ppShare = nullptr;
  const std::string map = RootPath(TAVO_SHARE_RIGHT_MAP);
  if (VESKCFileExist(map.c_str()) != 1) return 0;
  VESKSZHASH *raw = nullptr;
  int n = VESKCFileGetSection(map.c_str(), szKey, &raw);
  SzHashPtr section(raw);
  if (n < 0) return -1;
  if (n == 0 || VESKCSzHashGetValue(section.get(), "path") == nullptr) return 0;
  // The map's own bookkeeping keys and the live state are not settings of the share.
  for (const char *key : {"display name", "indexed", "guid", "available"}) VESKCSzHashRemove(section.get(), key);
  *ppShare = VESKShareAllocFromConf(szName, section.get(), 1);
  return *ppShare ? 1 : -1;
}

}  // namespace tavo
