/* Copy and remove helpers. */
#include <tavo/copy.h>
#include <tavo/errors.h>

#include "core_internal.h"

#include <dirent.h>
#include <ftw.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

namespace {

using tavo::core::Fd;

// Folders arrive as FTW_DP, after their contents, and need rmdir; the rest is unlinked. An entry
// that has already gone does not stop the walk.
int RemoveEntry(const char *path, const struct stat *, int type, struct FTW *) {
  int rc = (type == FTW_DP) ? rmdir(path) : unlink(path);
  return (rc != 0 && errno != ENOENT) ? -1 : 0;
}

}  // namespace

extern "C" {

// Removes a file or a whole tree; a path that does not exist counts as done. A symlink is removed
// itself and its target stays untouched.
int VESKCopyRemoveDir(const char *szPath) {
  if (!szPath || !*szPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  struct stat st;
  if (lstat(szPath, &st) != 0) {
    if (errno == ENOENT) return 0;
    VESKCErrSet(ERR_REMOVE_FAILED);
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(szPath) != 0 && errno != ENOENT) {
      VESKCErrSet(ERR_REMOVE_FAILED);
      return -1;
    }
    return 0;
  }
  if (nftw(szPath, RemoveEntry, 32, FTW_DEPTH | FTW_PHYS) != 0) {
    VESKCErrSet(ERR_REMOVE_FAILED);
    return -1;
  }
  return 0;
}

// Creates each missing level from the top down. For "/a/b" the loop stops at positions 2 and 4 and
// makes "/a", then "/a/b"; starting at 1 skips the root slash. Levels made before a failure are
// left in place.
int VESKCopyCreateTmpDir(const char *szPath, int blParent, unsigned int mode) {
  if (!szPath || !*szPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string dir = szPath;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (blParent) dir = tavo::core::DirName(dir);
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    struct stat st;
    // stat follows links, so a symlink to a folder passes as an existing level.
    if (errno == EEXIST && stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    VESKCErrSet(errno == ENOSPC ? ERR_NO_SPACE : ERR_MKDIR_FAILED);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
