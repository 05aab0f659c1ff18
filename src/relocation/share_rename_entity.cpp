// The library's rename of a share's data: its folder, or an encrypted share's lower folder.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

#include <string>

#include <tavo/btrfs.h>
#include <tavo/numbers.h>
#include <tavo/share.h>
#include <tavo/snapshot.h>
#include <tavo/volume.h>
#include <tavoshare/rename.h>

#include "frame/report.h"

namespace {

/* The folder that holds the share's data. */
bool DataFolder(const TAVOSHARE *pShare, bool encrypted, std::string &folder) {
  if (!encrypted) {
    folder = pShare->path;
    return true;
  }
  char lower[4096];
  if (VESKShareEncryptPathGet(pShare->path, lower, sizeof(lower)) < 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to get encrypt path");
    return false;
  }
  folder = lower;
  return true;
}

}  // namespace

int ShareRenameEntity(const TAVOSHARE *pOldShare, const TAVOSHARE *pNewShare, void *pData) {
  (void)pData;
  TAVO_C_GUARD(-1, {
    if (!pOldShare || !pNewShare || !pOldShare->path || !pNewShare->path) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    int encryption = 0;
    if (VESKShareIsEncryptionGet(pOldShare, &encryption) < 0) return -1;
    char volume[4096];
    if (TAVOShareVolPathGet(pNewShare->path, volume, sizeof(volume)) < 0) return -1;
    int fsType = TAVOGetFSType(volume);
    std::string oldFolder, newFolder;
    if (!DataFolder(pOldShare, encryption, oldFolder) || !DataFolder(pNewShare, encryption, newFolder)) return -1;
    if (oldFolder == newFolder) return 0;
    if (fsType == TAVO_FSTYPE_BTRFS && TAVOBtrfsIsSubVol(oldFolder.c_str()) == 1)
      return TAVOShareSnapShareRename(pOldShare, pNewShare, oldFolder.c_str(), newFolder.c_str()) == 0 ? 0 : -1;
    // Never over a folder that appeared at the new path since it was found free.
    if (renameat2(AT_FDCWD, oldFolder.c_str(), AT_FDCWD, newFolder.c_str(), RENAME_NOREPLACE) != 0) {
      TAVO_ERR_SET(ERR_RENAME_FAILED);
      return -1;
    }
    return 0;
  })
}
