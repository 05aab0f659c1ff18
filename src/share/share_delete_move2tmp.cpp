/* Renaming a deleted share's folder into its volume's "@tmp": the rename is instant and
 * atomic, and the batch removes every moved folder in a single run at its end. */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <tavo/beneath.h>
#include <tavo/ea.h>
#include <tavo/file.h>
#include <tavo/volume.h>

#include "frame/report.h"
#include "share/share_delete_internal.h"

namespace {

int MkdirErrorCode(int err) {
  if (err == ENOSPC) return ERR_NO_SPACE;
  if (err == EROFS) return ERR_VOLUME_READ_ONLY;
  return ERR_MKDIR_FAILED;
}

/* The folder's extended-attribute folder lives beside it (in its parent's "@eaDir"), so a
 * rename leaves it behind. It goes into "@tmp" too, beside the moved folder rather than into it
 * (the moved folder may be a link a user planted), and the same "/bin/rm" run removes it; left
 * in place, a later share of the same name would inherit the deleted share's identity and key
 * files. A failure is only logged: the data itself is already aside. */
void MoveEAFolder(const char *szBin, const char *szFolder, const std::string &newPath, PVESKSZLIST *ppMovedList) {
  char eaDir[4096];
  struct stat st;
  if (TAVOEADirPath(0, szFolder, eaDir, sizeof(eaDir)) < 0 || TAVOBeneathLstat(szBin, eaDir, &st) != 0) return;
  const std::string target = newPath + "@eaDir";
  if (TAVOBeneathRename(szBin, eaDir, target.c_str()) != 0) {
    TAVO_ERR_SET(ERR_MOVE_FAILED);
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to move the EA of %s to %s.", szFolder, newPath.c_str());
    return;
  }
  if (VESKCSzListPush(ppMovedList, target.c_str()) < 0) TAVO_LOG(LOG_ERR, "Fail to list %s for removal", target.c_str());
}

}  // namespace

int ShareMove2Tmp(const char *szPath, int fsType, PVESKSZLIST *ppMovedList) {
  if (szPath == nullptr || ppMovedList == nullptr || *ppMovedList == nullptr) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  char volume[4096];
  if (TAVOShareVolPathGet(szPath, volume, sizeof(volume)) < 0) {
    TAVO_ERR_SET(ERR_MOUNT_POINT);
    return -1;
  }
  char bin[4096];
  if (TAVOShareBinPathGet(volume, bin, sizeof(bin)) < 0) {
    TAVO_LOG(LOG_ERR, "Fail to get share repo path of volume [%s]", volume);
    return -1;
  }
  const size_t binLen = strlen(bin);
  if (strncmp(szPath, bin, binLen) != 0 || szPath[binLen] != '/') {
    TAVO_ERR_SET(ERR_MOUNT_POINT);
    return -1;
  }
  const std::string tmpDir = std::string(bin) + "/@tmp";
  // Something other than a folder named "@tmp" (a file, a link) is not taken for it.
  if (TAVOBeneathMkdir(bin, tmpDir.c_str(), 0777, -1, -1) != 0) {
    int err = VESKCErrGet() == ERR_NO_SPACE ? ENOSPC : VESKCErrGet() == ERR_VOLUME_READ_ONLY ? EROFS : EEXIST;
    TAVO_ERR_SET(MkdirErrorCode(err));
    errno = err;
    TAVO_LOG(LOG_ERR, "Failed to mkdir [%s], errno=%d/%m", tmpDir.c_str(), err);
    return -1;
  }
  char suffix[32];
  snprintf(suffix, sizeof(suffix), ".%ld", static_cast<long>(time(nullptr)));
  const std::string newPath = tmpDir + (szPath + binLen) + suffix;
  if (TAVOBeneathRename(bin, szPath, newPath.c_str()) != 0) {
    TAVO_ERR_SET(VESKCErrGet() == ERR_VOLUME_READ_ONLY ? ERR_VOLUME_READ_ONLY : ERR_MOVE_FAILED);
    return -1;
  }
  (void)fsType;
  if (VESKCSzListPush(ppMovedList, newPath.c_str()) < 0) {
    // Unlisted, the folder would never be removed while the share is given back pointing at
    // nothing: it goes back where it was.
    TAVOBeneathRename(bin, newPath.c_str(), szPath);
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
    return -1;
  }
  MoveEAFolder(bin, szPath, newPath, ppMovedList);
  return 0;
}
