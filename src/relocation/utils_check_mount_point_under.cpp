// Whether something is mounted strictly below a share folder (a disc image, a remote mount),
// which a move, rename or conversion of the folder would break.
#include <string.h>

#include <tavo/szlist.h>
#include <tavo/volume.h>
#include <tavoshare/relocation.h>

#include "frame/report.h"

int ShareCheckMountPointUnder(const char *szPath) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(szPath, -1);
    tavo::SzListPtr list(VESKCSzListAlloc(1024));
    if (!list) return -1;
    PVESKSZLIST raw = list.release();
    int rc = TAVOFSMountPointsUnder(szPath, &raw);
    list.reset(raw);
    if (rc < 0) {
      TAVO_ERR_SET(ERR_MOUNT_ENUM_FAILED);
      return -1;
    }
    size_t len = strlen(szPath);
    // The platform lists mount points below the path; the byte rule is applied here again so
    // that the path itself (an unlocked encrypted share is mounted on its own folder) and a
    // sibling sharing a prefix (/volume1/database beside /volume1/data) never count.
    for (size_t i = 0; i < VESKCSzListCount(list.get()); ++i) {
      const char *entry = VESKCSzListGet(list.get(), i);
      if (strncmp(entry, szPath, len) == 0 && entry[len] == '/') return 1;
    }
    return 0;
  })
}
