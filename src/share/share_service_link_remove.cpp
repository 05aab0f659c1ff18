// Removing a service share's link. The "homes" link is never left dangling: services that
// follow it find a placeholder instead of an error.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <tavo/root.h>
#include <tavo/services.h>
#include <tavo/str.h>
#include <tavoshare/links.h>

#include "frame/report.h"

namespace {
constexpr const char kFakeHomeLink[] = "/volume1/@fake_home_link";
}

int TAVOShareServiceLinkRemove(const char *szName) {
  TAVO_C_GUARD(-1, {
    char linkName[255];
    if (VESKShareServiceLinkNameGet(szName, linkName, sizeof(linkName)) < 0) return -1;
    char linkPath[4096];
    if (VESKCStrSnprintf(linkPath, sizeof(linkPath), "%s/%s", tavo::RootPath(TAVO_SERVICES_DIR).c_str(), linkName) < 0) return -1;
    struct stat st;
    if (lstat(linkPath, &st) != 0) return 0;
    if (unlink(linkPath) != 0) {
      if (errno != ENOENT) TAVO_LOG(LOG_ERR, "Failed to unlink [%s] service link %m", linkPath);
      return -1;
    }
    if (strcmp(linkName, "homes") == 0) {
      if (symlink(tavo::RootPath(kFakeHomeLink).c_str(), linkPath) != 0) {
        TAVO_LOG(LOG_ERR, "Failed to create fake home link %s", linkPath);
        return -1;
      }
    }
    return 0;
  })
}
