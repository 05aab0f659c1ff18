// The checks a move or transform runs before it touches any data.
#include <string.h>

#include <tavo/btrfs.h>
#include <tavo/numbers.h>
#include <tavo/volume.h>
#include <tavoshare/move.h>
#include <tavoshare/relocation.h>

#include "frame/report.h"

// Gives 1 when the share's subvolume differs from pArgs in nodatacow or compression, 0 when both
// agree, and -1 on failure. A folder for which the subvolume test answers anything but 1 yields 0,
// and its properties are never read. ValidateShareMove uses the answer to decide whether a share
// may stay on its own path.
int ShareCheckCowCompressConvert(const TAVOSHARE *pShare, PCTAVOSHAREARGS pArgs) {
  TAVO_C_GUARD(-1, {
    if (!pShare || !pArgs) {
      TAVO_LOG(LOG_ERR, "failed to check share cow/compress convert due to invalid args");
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    int isEncryption = 0;
    if (VESKShareIsEncryptionGet(pShare, &isEncryption) < 0) {
      TAVO_LOG_ERR_TIGHT(LOG_ERR, "Can't get share encryption. %s", pShare->name ? pShare->name : "");
      return -1;
    }
    // An encrypted share's subvolume is its lower folder; the share path is only a mount point.
    char folder[4096];
    if (!pShare->path) {
      // Both branches below read the path, so a record without one has to stop here.
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    if (isEncryption) {
      if (VESKShareEncryptPathGet(pShare->path, folder, sizeof(folder)) < 0) {
        TAVO_LOG_ERR(LOG_ERR, "failed to get entity path of %s", pShare->name ? pShare->name : "");
        return -1;
      }
    } else if (snprintf(folder, sizeof(folder), "%s", pShare->path) >= static_cast<int>(sizeof(folder))) {
      // snprintf returns the length it needed: 4095 characters still fit with the terminator,
      // while 4096 or more were cut, and a shortened path could name another folder.
      TAVO_ERR_SET(ERR_BUFFER_TOO_SMALL);
      return -1;
    }
    if (TAVOBtrfsIsSubVol(folder) != 1) return 0;

    int diskCow = VESKFSGetBTRFSNodatacow(folder);
    if (diskCow == -1) {
      // The value is the nodatacow flag, in spite of the variable's name, and so is wantCow; -1 is
      // kept for failure and must not reach the final comparison.
      TAVO_LOG_ERR_TIGHT(LOG_ERR, "failed to get on-disk nodatacow of share: %s.", folder);
      return -1;
    }
    int wantCow = TAVOShareArgsGetNodatacow(pArgs);
    if (wantCow == -1) {
      TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to get nodatacow from share args: %s.", folder);
      return -1;
    }
    int diskCompress = VESKFSGetBTRFSCompression(folder);
    if (diskCompress == -1) {
      TAVO_LOG_ERR_TIGHT(LOG_ERR, "failed to get on-disk compress of share: %s.", folder);
      return -1;
    }
    int wantCompress = TAVOShareArgsGetCompression(pArgs);
    if (wantCompress == -1) {
      TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to get compress from share args: %s.", folder);
      return -1;
    }
    return (diskCompress != wantCompress || diskCow != wantCow) ? 1 : 0;
  })
}

namespace {

/* Moves to or from a location whose data is put in place outside the library only record the
 * new path, so the data must already stand there. */
int CheckDataAlreadyMoved(const char *szOldPath, const char *szNewPath) {
  // Zero means that nothing was found, so any other result for the old path refuses the move. This
  // branch sets no error code of its own.
  if (ShareCheckNewSharePathExist(szOldPath) != 0) {
    TAVO_LOG(LOG_ERR, "Old Share Path [%s] exit", szOldPath);
    return -1;
  }
  if (ShareCheckNewSharePathExist(szNewPath) == 0) {
    // The check found nothing, so it set no code; the caller must still learn why.
    TAVO_ERR_SET(ERR_FILE_NOT_FOUND);
    TAVO_LOG(LOG_ERR, "New Share Path [%s] not exit", szNewPath);
    return -1;
  }
  return 0;
}

}  // namespace

// Relocation::Check calls this before the share is closed to access, so a refusal comes while the
// data is still untouched. The order matters: lock state first, then the kinds of location, and
// only then the paths, because the location decides whether the new path must be occupied or free.
int ValidateShareMove(const TAVOSHARE *pShare, const char *szOldPath, const char *szNewPath,
                      const char *szDestVolume, PCTAVOSHAREARGS pArgs) {
  TAVO_C_GUARD(-1, {
    if (!szOldPath || !szNewPath) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    const char *name = pShare ? VESKShareNameGet(pShare) : nullptr;
    int isLocked = 0, isEncryption = 0;
    if (!name || VESKShareIsEncryptedGet(pShare, &isLocked) < 0 || VESKShareIsEncryptionGet(pShare, &isEncryption) < 0) {
      // A null share leaves name null, and the short circuit then keeps both getters from being
      // called with it.
      TAVO_ERR_SET(ERR_SYSTEM);
      TAVO_LOG(LOG_ERR, "Can't get share status. %s", name ? name : "");
      return -1;
    }
    if (isEncryption && !isLocked) {
      // Only an encrypted share has to be locked: isEncryption 1 with isLocked 0 is refused, while
      // 0 with 0 passes.
      TAVO_ERR_SET(ERR_NOT_ENCRYPTED);
      TAVO_LOG(LOG_ERR, "Encryption share %s is decrypted.", name);
      return -1;
    }

    int oldType = VESKShareLocTypeGet(szOldPath);
    int newType = VESKShareLocTypeGet(szNewPath);
    if (oldType == TAVO_LOC_UNKNOWN || newType == TAVO_LOC_UNKNOWN) {
      TAVO_ERR_SET(ERR_VOLUME_INFO_FAILED);
      return -1;
    }
    if (oldType == TAVO_LOC_EXTERNAL_DISK || newType == TAVO_LOC_EXTERNAL_DISK) {
      // Tested apart from the comparison of types below, which would let two external locations
      // through as equal.
      TAVO_ERR_SET(ERR_NOT_SUPPORTED);
      return -1;
    }
    bool outsidePair = (oldType == TAVO_LOC_OUTSIDE && newType == TAVO_LOC_INTERNAL) ||
                       (oldType == TAVO_LOC_INTERNAL && newType == TAVO_LOC_OUTSIDE);
    if (oldType != newType && !outsidePair) {
      // Equal types pass, as do outside to internal and the reverse; every other mix ends here.
      TAVO_ERR_SET(ERR_NOT_SUPPORTED);
      return -1;
    }

    if (oldType == TAVO_LOC_OUTSIDE || newType == TAVO_LOC_OUTSIDE) {
      if (CheckDataAlreadyMoved(szOldPath, szNewPath) != 0) return -1;
    } else {
      bool pathOk;
      // Without pArgs no conversion is asked for, so the new path has to be free.
      int convert = pArgs ? ShareCheckCowCompressConvert(pShare, pArgs) : 0;
      if (convert != 0) {
        // A conversion may re-create the share where it is.
        pathOk = strcmp(szOldPath, szNewPath) == 0 || ShareCheckNewSharePathExist(szNewPath) == 0;
      } else {
        // With equal old and new paths and nothing to convert, the share's own folder counts as an
        // obstacle, and the move ends in ERR_PATH_EXISTS.
        pathOk = ShareCheckNewSharePathExist(szNewPath) == 0;
      }
      if (!pathOk) {
        TAVO_ERR_SET(ERR_PATH_EXISTS);
        TAVO_LOG_ERR_TIGHT(LOG_ERR, "New share Path [%s] invalid.", szNewPath);
        return -1;
      }
    }
    return ShareCheckPathStatus(szOldPath, szNewPath) != 0 ? -1 : 0;
  })
}
