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

namespace {

// Users write below the folder holding "@eaDir" (a share's volume, or the share itself for its
// own "@eaDir"): from there on, a link planted on the way is not followed. That folder is the
// trusted start, so this works for a share whose volume is not known (any more). Empty (the
// path's volume) for a path without an "@eaDir" component.
std::string WalkBase(const std::string &path) {
  size_t at = path.rfind("/@eaDir");
  while (at != std::string::npos && at + 7 < path.size() && path[at + 7] != '/')
    at = at == 0 ? std::string::npos : path.rfind("/@eaDir", at - 1);
  return at == std::string::npos || at == 0 ? std::string() : path.substr(0, at);
}

}  // namespace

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
  std::string base = WalkBase(szDir);
  if (TAVOBeneathMkdir(base.empty() ? nullptr : base.c_str(), szDir, m, -1, -1) == 0) return 0;
  if (VESKCErrGet() == ERR_NOT_DIRECTORY) VESKCErrSet(ERR_MKDIR_FAILED);
  return -1;
  PLATFORM_GUARD_END(-1)
}

int TAVOEAOpen(const char *szPath, int flags, unsigned int mode) {
  if (!szPath || !*szPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string base = WalkBase(szPath);
  return TAVOBeneathOpen(base.empty() ? nullptr : base.c_str(), szPath, flags, mode);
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
  if (strcmp(oldDir, newDir) == 0) return 0;
  // Both folders are reached through descriptors: a link planted for "@eaDir" must not move
  // somebody else's folder in or out.
  std::string oldParent = tavo::core::DirName(oldDir), newParent = tavo::core::DirName(newDir);
  tavo::core::Fd from(TAVOEAOpen(oldParent.c_str(), O_RDONLY | O_DIRECTORY, 0));
  if (!from.ok()) return VESKCErrGet() == ERR_FILE_NOT_FOUND || VESKCErrGet() == ERR_NOT_DIRECTORY ? 0 : -1;
  std::string oldName = tavo::core::BaseName(oldDir), newName = tavo::core::BaseName(newDir);
  struct stat st;
  if (fstatat(from.get(), oldName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (TAVOEAMKDir(0755, newParent.c_str()) < 0) return -1;
  tavo::core::Fd to(TAVOEAOpen(newParent.c_str(), O_RDONLY | O_DIRECTORY, 0));
  if (!to.ok()) return -1;
  // Never over another folder's attributes: a share's key file and identity live there.
  if (renameat2(from.get(), oldName.c_str(), to.get(), newName.c_str(), RENAME_NOREPLACE) != 0) {
    VESKCErrSet(errno == EEXIST || errno == ENOTEMPTY ? ERR_PATH_EXISTS : ERR_RENAME_FAILED);
    return -1;
  }
  if (uid >= 0 &&
      fchownat(to.get(), newName.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW) != 0) {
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
