/* Where a share's key files live. */
#include <string.h>

#include <tavo/ea.h>
#include <tavo/file.h>
#include <tavo/volume.h>

#include "enc/enc_internal.h"
#include "frame/report.h"

using namespace tavo::enc;

// Builds the paths of a share's two key files from its record: one with a fixed name in the
// share's EA folder, the other in the system-wide auto-mount folder, named after the share and its
// volume's UUID. The first getter also creates the EA folder when it is not there, so asking for
// that path can change the disk; the second creates nothing. Neither looks whether the key file
// itself exists.
extern "C" TAVO_EXPORT int TAVOShareEncKeyFileGet(const TAVOSHARE *pShare, char *szPath, size_t cbPath) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(pShare, -1);
    TAVO_CHECK_PTR(szPath, -1);
    TAVO_CHECK_ARG(0 < cbPath, -1);
    char eaDir[4096];
    if (TAVOEADirPath(0, VESKSharePathGet(pShare), eaDir, sizeof(eaDir)) < 0) return -1;
    // "/" + the file name + the terminator.
    if (strlen(eaDir) + 15 > cbPath) {
      // The name has 13 characters, so a 20-character folder needs 35 bytes and 34 end here.
      TAVO_ERR_SET(ERR_BUFFER_TOO_SMALL);
      return -1;
    }
    if (VESKCFileCheckDir(eaDir) != 1 && TAVOEAMKDir(0, eaDir) < 0) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to create eaDir '%s'", eaDir);
      return -1;
    }
    snprintf(szPath, cbPath, "%s/%s", eaDir, kKeyFileName);
    return 0;
  })
}

extern "C" TAVO_EXPORT int TAVOShareEncAutoKeyFileGet(const TAVOSHARE *pShare, char *szPath, size_t cbPath) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(pShare, -1);
    TAVO_CHECK_PTR(szPath, -1);
    TAVO_CHECK_ARG(0 < cbPath, -1);
    const char *name = VESKShareNameGet(pShare);
    if (!name || !*name) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    std::string dir = SysPath(kAutoKeyDir);
    char uuid[128] = "";
    std::string path;
    if (TAVOFSUuidGet(VESKSharePathGet(pShare), uuid, sizeof(uuid)) >= 0) {
      path = uuid[0] ? dir + "/" + name + "@" + uuid : dir + "/" + name;
    } else if (VESKCErrGet() == ERR_NOT_FOUND || VESKCErrGet() == ERR_OPEN_FAILED) {
      path = dir + "/" + name;  // a volume without UUID
    } else {
      // Falling back to the bare name on other errors could point at a different file than the
      // "name@uuid" one.
      TAVO_LOG_ERR(LOG_ERR, "Fail to get uuid of '%s'", VESKSharePathGet(pShare));
      return -1;
    }
    if (path.size() + 1 > cbPath) {
      TAVO_ERR_SET(ERR_BUFFER_TOO_SMALL);
      return -1;
    }
    memcpy(szPath, path.c_str(), path.size() + 1);
    return 0;
  })
}
