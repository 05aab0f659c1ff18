/* Moving a damaged attribute file aside; it is kept, never deleted. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

extern "C" TAVO_EXPORT int ShareAttrBadConfigRename(const char *szPath, const char *szReason) {
  if (!szPath || !*szPath) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  TAVO_C_GUARD(-1, {
    // lstat, not access: a link whose target is gone is damage too and must be moved aside,
    // or the share could never be given a new identity file in its place.
    struct stat st;
    if (lstat(szPath, &st) != 0) {
      TAVO_ERR_SET(ERR_FILE_NOT_FOUND);
      return -1;
    }
    const std::string stem = std::string(szPath) + ".bad." + std::to_string(static_cast<unsigned int>(time(nullptr)));
    std::string aside = stem;
    // A second damaged file within the same second must not replace the first one kept aside.
    for (int n = 1; lstat(aside.c_str(), &st) == 0; ++n) aside = stem + "." + std::to_string(n);
    if (rename(szPath, aside.c_str()) != 0) {
      TAVO_LOG(LOG_ERR, "failed to rename %s (%m)", szPath);
      TAVO_ERR_SET(ERR_RENAME_FAILED);
      return -1;
    }
    if (szReason) {
      TAVO_LOG(LOG_INFO, "bad config %s is renamed to %s (%s)", szPath, aside.c_str(), szReason);
    } else {
      TAVO_LOG(LOG_INFO, "bad config %s is renamed to %s", szPath, aside.c_str());
    }
    return 0;
  })
}
