// Mounts on or below a share folder that a conversion of the share would break, the share's
// own eCryptfs mount excepted.
#include "relocation/utils_check_other_mount_under.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <tavo/share.h>
#include <tavo/volume.h>

#include "frame/report.h"

namespace {

struct Own {
  std::string path;   /* the share folder, as given */
  std::string lower;  /* its lower folder, resolved; "" when it has none */
};

bool AtOrBelow(const std::string &path, const std::string &base) {
  return path.compare(0, base.size(), base) == 0 && (path.size() == base.size() || path[base.size()] == '/');
}

int Visit(const char *szMountPoint, const char *szFsType, const char *szShown, void *pCtx) {
  const Own &own = *static_cast<const Own *>(pCtx);
  if (own.path == szMountPoint &&
      (strcmp(szFsType, "ecryptfs") == 0 || (!own.lower.empty() && *szShown && AtOrBelow(szShown, own.lower))))
    return 0;
  return 1;
}

}  // namespace

int ShareCheckOtherMountUnder(const char *szPath) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(szPath, -1);
    Own own;
    own.path = szPath;
    if (own.path.size() > 1 && own.path.back() == '/') own.path.pop_back();
    char lower[4096], real[PATH_MAX];
    {
      tavo::ErrorStateSaver keep;  // a folder that has no lower folder is no encrypted share
      if (VESKShareEncryptPathGet(own.path.c_str(), lower, sizeof(lower)) == 0 && realpath(lower, real)) own.lower = real;
    }
    int rc = TAVOFSMountsAt(own.path.c_str(), Visit, &own);
    if (rc < 0) {
      TAVO_ERR_SET(ERR_OPEN_FAILED);
      return -1;
    }
    return rc;
  })
}
