/* Renaming a deleted share's folder into its volume's "@tmp": the rename is instant and
 * atomic, and the batch removes every moved folder in a single run at its end. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <tavo/beneath.h>
#include <tavo/file.h>
#include <tavo/volume.h>

#include "frame/report.h"
#include "frame/scope_guard.h"
#include "share/share_delete_internal.h"

namespace {

int MkdirErrorCode(int err) {
  if (err == ENOSPC) return ERR_NO_SPACE;
  if (err == EROFS) return ERR_VOLUME_READ_ONLY;
  return ERR_MKDIR_FAILED;
}

/* The folder's extended-attribute folder lives beside it (in its parent's "@eaDir"), so a
 * rename leaves it behind. It goes into "@tmp" too, beside the moved folder rather than into it
 * (the moved folder may be a link a user planted), and the same removal at the batch's end
 * removes it; left in place, a later share of the same name would inherit the deleted share's
 * identity and key files. A failure is only logged: the data itself is already aside. The
 * folder "@eaDir" is opened without following a link, from the volume's folder. */
void MoveEAFolder(int binFd, int tmpFd, const std::string &name, const std::string &newName,
                  const std::string &newPath, const char *szFolder, PVESKSZLIST *ppMovedList) {
  const int eaDir = openat(binFd, "@eaDir", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (eaDir < 0) return;
  tavo::ScopeGuard closeEaDir([eaDir] { close(eaDir); });
  struct stat st;
  if (fstatat(eaDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  const std::string targetName = newName + "@eaDir";
  if (renameat(eaDir, name.c_str(), tmpFd, targetName.c_str()) != 0) {
    TAVO_ERR_SET(ERR_MOVE_FAILED);
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to move the EA of %s to %s.", szFolder, newPath.c_str());
    return;
  }
  const std::string target = newPath + "@eaDir";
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
  // A share's folder is an entry of the volume's folder: "@tmp", the folder and its "@eaDir"
  // are all reached from one descriptor of the volume's folder, none through a link.
  const std::string name = szPath + binLen + 1;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  const std::string tmpDir = std::string(bin) + "/@tmp";
  const int binFd = open(bin, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (binFd < 0) {
    TAVO_ERR_SET(ERR_OPEN_FAILED);
    TAVO_LOG(LOG_ERR, "Failed to open [%s], errno=%d/%m", bin, errno);
    return -1;
  }
  tavo::ScopeGuard closeBin([binFd] { close(binFd); });
  // Something other than a folder named "@tmp" (a file, a link) is not taken for it.
  if (TAVOBeneathMkdirAt(binFd, "@tmp", 0777, -1, -1) != 0) {
    int err = VESKCErrGet() == ERR_NO_SPACE ? ENOSPC : VESKCErrGet() == ERR_VOLUME_READ_ONLY ? EROFS : EEXIST;
    TAVO_ERR_SET(MkdirErrorCode(err));
    errno = err;
    TAVO_LOG(LOG_ERR, "Failed to mkdir [%s], errno=%d/%m", tmpDir.c_str(), err);
    return -1;
  }
  const int tmpFd = openat(binFd, "@tmp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (tmpFd < 0) {
    TAVO_ERR_SET(ERR_MOVE_FAILED);
    return -1;
  }
  tavo::ScopeGuard closeTmp([tmpFd] { close(tmpFd); });
  char suffix[32];
  snprintf(suffix, sizeof(suffix), ".%ld", static_cast<long>(time(nullptr)));
  const std::string newName = name + suffix;
  const std::string newPath = tmpDir + "/" + newName;
  if (renameat(binFd, name.c_str(), tmpFd, newName.c_str()) != 0) {
    TAVO_ERR_SET(errno == EROFS ? ERR_VOLUME_READ_ONLY : ERR_MOVE_FAILED);
    return -1;
  }
  (void)fsType;
  if (VESKCSzListPush(ppMovedList, newPath.c_str()) < 0) {
    // Unlisted, the folder would never be removed while the share is given back pointing at
    // nothing: it goes back where it was.
    renameat(tmpFd, newName.c_str(), binFd, name.c_str());
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
    return -1;
  }
  MoveEAFolder(binFd, tmpFd, name, newName, newPath, szPath, ppMovedList);
  return 0;
}
