/* Renaming a deleted share's folder into its volume's "@tmp": the rename is instant and
 * atomic, and the batch removes every moved folder in a single run at its end. */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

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
 * rename leaves it behind. It is carried into the moved folder, where the same "/bin/rm" run
 * removes it; left in place, a later share of the same name would inherit the deleted share's
 * identity and key files. A failure is only logged: the data itself is already aside. */
void MoveEAFolder(const char *szFolder, const std::string &newPath) {
  char eaDir[4096];
  if (TAVOEADirPath(0, szFolder, eaDir, sizeof(eaDir)) < 0 || VESKCFileExist(eaDir) != 1) return;
  const std::string target = newPath + "/@eaDir@moved";
  if (rename(eaDir, target.c_str()) != 0) {
    TAVO_ERR_SET(ERR_MOVE_FAILED);
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to move the EA of %s to %s.", szFolder, newPath.c_str());
  }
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
  if (VESKCFileCheckDir(tmpDir.c_str()) != 1 && mkdir(tmpDir.c_str(), 0777) != 0 && errno != EEXIST) {
    int err = errno;
    TAVO_ERR_SET(MkdirErrorCode(err));
    errno = err;
    TAVO_LOG(LOG_ERR, "Failed to mkdir [%s], errno=%d/%m", tmpDir.c_str(), err);
    return -1;
  }
  char suffix[32];
  snprintf(suffix, sizeof(suffix), ".%ld", static_cast<long>(time(nullptr)));
  const std::string newPath = tmpDir + (szPath + binLen) + suffix;
  if (rename(szPath, newPath.c_str()) != 0) {
    TAVO_ERR_SET(errno == EROFS ? ERR_VOLUME_READ_ONLY : ERR_MOVE_FAILED);
    return -1;
  }
  (void)fsType;
  if (VESKCSzListPush(ppMovedList, newPath.c_str()) < 0) {
    // Unlisted, the folder would never be removed while the share is given back pointing at
    // nothing: it goes back where it was.
    rename(newPath.c_str(), szPath);
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
    return -1;
  }
  MoveEAFolder(szPath, newPath);
  return 0;
}
