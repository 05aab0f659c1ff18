/* Moving a damaged attribute file aside; it is kept, never deleted. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

extern "C" TAVO_EXPORT int ShareAttrBadConfigRename(const char *szPath, const char *szReason) {
  if (!szPath || !*szPath) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  TAVO_C_GUARD(-1, {
    tavo::attr::AttrFolder folder(szPath);
    if (!folder.ok()) return -1;
    // lstat, not access: a link (whose target may well be gone) is damage too and must be
    // moved aside as itself, or the share could never be given a new identity file in its place.
    struct stat st;
    if (!folder.Lstat(folder.leaf(), &st)) {
      TAVO_ERR_SET(ERR_FILE_NOT_FOUND);
      return -1;
    }
    const std::string stem = folder.leaf() + ".bad." + std::to_string(static_cast<unsigned int>(time(nullptr)));
    std::string aside = stem;
    // A second damaged file within the same second must not replace the first one kept aside.
    for (int n = 1; folder.Lstat(aside, &st); ++n) aside = stem + "." + std::to_string(n);
    if (renameat(folder.fd(), folder.leaf().c_str(), folder.fd(), aside.c_str()) != 0) {
      TAVO_LOG(LOG_ERR, "failed to rename %s (%m)", szPath);
      TAVO_ERR_SET(ERR_RENAME_FAILED);
      return -1;
    }
    if (szReason) {
      TAVO_LOG(LOG_INFO, "bad config %s is renamed to %s (%s)", szPath, folder.PathOf(aside).c_str(), szReason);
    } else {
      TAVO_LOG(LOG_INFO, "bad config %s is renamed to %s", szPath, folder.PathOf(aside).c_str());
    }
    return 0;
  })
}
