/* The extended-attribute folder of a path lives beside it, not inside it, so the metadata of
 * a share folder stays readable while an encrypted share is locked and moves with the share. */
#include <tavo/ea.h>

#include <tavo/beneath.h>
#include <tavo/errors.h>
#include <tavo/fault.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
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
  // Users write below the folder holding "@eaDir" (a share's volume, or the share itself for
  // its own "@eaDir"): from there on, a link planted on the way is not followed. That folder is
  // the trusted start, so this works for a share whose volume is not known (any more).
  mode_t m = mode ? static_cast<mode_t>(mode) : 0755;
  std::string dir = szDir;
  size_t at = dir.rfind("/@eaDir");
  while (at != std::string::npos && at + 7 < dir.size() && dir[at + 7] != '/')
    at = at == 0 ? std::string::npos : dir.rfind("/@eaDir", at - 1);
  std::string base = at == std::string::npos || at == 0 ? std::string() : dir.substr(0, at);
  if (TAVOBeneathMkdir(base.empty() ? nullptr : base.c_str(), szDir, m, -1, -1) == 0) return 0;
  if (VESKCErrGet() == ERR_NOT_DIRECTORY) VESKCErrSet(ERR_MKDIR_FAILED);
  return -1;
  PLATFORM_GUARD_END(-1)
}

int TAVOEARename(const char *szOldPath, const char *szNewPath, int uid, int flags) {
  (void)flags;
  if (!szOldPath || !*szOldPath || !szNewPath || !*szNewPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  char oldDir[4096], newDir[4096];
  if (TAVOEADirPath(0, szOldPath, oldDir, sizeof(oldDir)) < 0) return -1;
  if (TAVOEADirPath(0, szNewPath, newDir, sizeof(newDir)) < 0) return -1;
  if (TAVOFaultHit("TAVOEARename")) {
    VESKCErrSet(ERR_RENAME_FAILED);
    return -1;
  }
  struct stat st;
  if (lstat(oldDir, &st) != 0) return 0;
  if (strcmp(oldDir, newDir) == 0) return 0;
  if (TAVOEAMKDir(0755, tavo::core::DirName(newDir).c_str()) < 0) return -1;
  // Never over another folder's attributes: a share's key file and identity live there.
  if (renameat2(AT_FDCWD, oldDir, AT_FDCWD, newDir, RENAME_NOREPLACE) != 0) {
    VESKCErrSet(errno == EEXIST || errno == ENOTEMPTY ? ERR_PATH_EXISTS : ERR_RENAME_FAILED);
    return -1;
  }
  if (uid >= 0 && lchown(newDir, static_cast<uid_t>(uid), static_cast<gid_t>(-1)) != 0) {
    VESKCErrSet(ERR_OPERATION_FAILED);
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
