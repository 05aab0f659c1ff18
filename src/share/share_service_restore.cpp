// Service links of the shares on a volume that has just been mounted.
#include <strings.h>

#include <string>

#include <tavo/file.h>
#include <tavo/services.h>
#include <tavo/share.h>
#include <tavo/str.h>
#include <tavo/volume.h>
#include <tavoshare/links.h>

#include "frame/report.h"

namespace {
// Repairs links after a mount in two passes. The first walks the service table and links entries
// that are not live to shares on the volume; the second handles the database link, which belongs
// to no share and is set only when no volume is found through it.
constexpr const char kDatabaseLink[] = "pgsql";
}

int TAVOShareServiceRestore(const char *szMountPath) {
  TAVO_C_GUARD(-1, {
    if (!szMountPath) {
      TAVO_LOG(LOG_ERR, "BAD PARAMETERS");
      return -1;
    }
    tavo::SzListPtr list(VESKCSzListAlloc(1024));
    if (!list) return -1;
    PVESKSZLIST raw = list.release();
    int rc = TAVOShareEnumByMntPath(&raw, szMountPath);
    list.reset(raw);
    if (rc < 0) {
      TAVO_LOG(LOG_ERR, "VESKShareEnum on %s failed., tavoerr=0x%04X", szMountPath, VESKCErrGet());
      return -1;
    }
    for (const TAVOSERVICEMAP *entry = VESKShareServiceMapGet(); entry && entry->szShareName; ++entry) {
      // A live link stays, so a share of the same name on this volume does not take it over.
      if (TAVOServiceIsLiveLink(entry->szShareName) == 1) continue;
      for (size_t i = 0; i < VESKCSzListCount(list.get()); ++i) {
        const char *name = VESKCSzListGet(list.get(), i);
        // Case is ignored: a share "Homes" serves an entry "homes".
        if (strcasecmp(name, entry->szShareName) != 0) continue;
        PTAVOSHARE share = nullptr;
        // An unreadable share is passed over; the rest still get their turn.
        if (TAVOShareGet(name, &share) < 0) continue;
        tavo::SharePtr hold(share);
        if (share->path) TAVOShareServiceLinkSet(name, share->path);
      }
    }

    char volume[4096];
    if (TAVOShareServiceVolumeGetbyLink(kDatabaseLink, volume, sizeof(volume) - 1) > 0) return 0;
    char bin[4096];
    if (TAVOShareBinPathGet(szMountPath, bin, sizeof(bin) - 1) < 0) {
      TAVO_LOG(LOG_ERR, "Fail to get share bin path from path [%s]", szMountPath);
      return -1;
    }
    char dbPath[4096];
    if (VESKCStrSnprintf(dbPath, sizeof(dbPath), "%s/@database/pgsql", bin) < 0) return -1;
    if (VESKCFileCheckDir(dbPath) == 1) {
      // A volume without this directory leaves the link alone and still returns 0.
      if (TAVOShareServiceLinkSet(kDatabaseLink, dbPath) < 0) {
        TAVO_LOG(LOG_ERR, "Failed to Set pgsql service link");
        return -1;
      }
    }
    return 0;
  })
}
