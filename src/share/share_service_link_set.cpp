// A service share's link under "/var/services", pointing at the share's folder.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <tavo/exec.h>
#include <tavo/root.h>
#include <tavo/services.h>
#include <tavo/str.h>
#include <tavoshare/links.h>

#include "frame/report.h"

namespace {
// A regular file (or anything but a directory) at the services folder would make every link
// fail, so it is replaced by a directory.
int EnsureServicesDir(const std::string &dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  if (VESKCExec("/bin/rm", "-rf", dir.c_str(), nullptr, nullptr) < 0) TAVO_LOG(LOG_ERR, "Failed to rm %s %m", TAVO_SERVICES_DIR);
  if (mkdir(dir.c_str(), 0777) != 0) {
    TAVO_ERR_SET(errno == ENOSPC ? ERR_NO_SPACE : ERR_MKDIR_FAILED);
    TAVO_LOG(LOG_ERR, "Failed to mkdir : %s", TAVO_SERVICES_DIR);
    return -1;
  }
  return 0;
}
}  // namespace

int TAVOShareServiceLinkSet(const char *szName, const char *szTarget) {
  TAVO_C_GUARD(-1, {
    if (!szName || !szTarget) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    char linkName[255];
    if (VESKShareServiceLinkNameGet(szName, linkName, sizeof(linkName)) < 0) return -1;
    std::string dir = tavo::RootPath(TAVO_SERVICES_DIR);
    if (EnsureServicesDir(dir) < 0) return -1;
    char linkPath[4096];
    if (VESKCStrSnprintf(linkPath, sizeof(linkPath), "%s/%s", dir.c_str(), linkName) < 0) return -1;
    unlink(linkPath);
    if (symlink(szTarget, linkPath) != 0) {
      TAVO_LOG(LOG_ERR, "Failed to create link of %s for share=%s [%m]", linkPath, szTarget);
      return -1;
    }
    return 0;
  })
}
