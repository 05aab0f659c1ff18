/* The extended-attribute folder of a path lives beside it, not inside it, so the metadata of
 * a share folder stays readable while an encrypted share is locked and moves with the share. */
#include <tavo/ea.h>

#include <tavo/beneath.h>
#include <tavo/errors.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "core_internal.h"
#include "share_internal.h"

extern "C" {

int TAVOEADirPath(int flags, const char *szPath, char *szBuf, size_t cbBuf) {
  /* flags has no meaning yet; callers pass 0. */
  if (!szPath || !*szPath || !szBuf || cbBuf == 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string dir, base;
  if (!tavo::share::SplitLastName(szPath, dir, base)) return -1;  /* "/" has no folder beside it */
  return tavo::core::CopyOut(dir + "/@eaDir/" + base, szBuf, cbBuf);
  PLATFORM_GUARD_END(-1)
}

int TAVOEAMKDir(unsigned int mode, const char *szDir) {
  if (!szDir || !*szDir) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  mode_t m = mode ? static_cast<mode_t>(mode) : 0755;
  std::string dir = szDir;
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), m) == 0) continue;
    struct stat st;
    if (errno == EEXIST && stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    VESKCErrSet(errno == ENOSPC ? ERR_NO_SPACE : errno == EROFS ? ERR_VOLUME_READ_ONLY : ERR_MKDIR_FAILED);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOEARename(const char *szFrom, const char *szTo, int types, int flags) {
  char from[4096], to[4096];
  if (TAVOEADirPath(0, szFrom, from, sizeof(from)) < 0 || TAVOEADirPath(0, szTo, to, sizeof(to)) < 0) return -1;
  PLATFORM_GUARD_BEGIN
  struct stat st;
  if (lstat(from, &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) {
    VESKCErrSet(ERR_NOT_DIRECTORY);
    return -1;
  }
  std::string parent = tavo::core::DirName(to);
  if (TAVOEAMKDir(0, parent.c_str()) != 0) return -1;
  /* rename(2) replaces an empty folder and refuses a full one, which is what must happen. */
  if (rename(from, to) != 0) {
    VESKCErrSet(ERR_RENAME_FAILED);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOEARemove(const char *szPath, int types, int flags) {
  char dir[4096];
  if (TAVOEADirPath(0, szPath, dir, sizeof(dir)) < 0) return -1;
  return TAVOBeneathRemoveTree(nullptr, dir);
}

}  // extern "C"
