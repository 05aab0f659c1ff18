/* Bind mounts and unmounts by program, and the mount table of this process. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <tavo/errors.h>
#include <tavo/exec.h>
#include <tavo/mount.h>

#include "volume_internal.h"

namespace {

/* The path as the kernel names it in the mount table: resolved when it exists, trailing
 * slashes dropped otherwise. */
std::string Canonical(const char *szPath) {
  char real[PATH_MAX];
  // Symbolic links are resolved too, so a link to a mount point is looked up under its target.
  if (realpath(szPath, real)) return real;
  // A path that cannot be resolved is compared as text: "/mnt/a//" becomes "/mnt/a", while "/"
  // keeps its only slash through the size test.
  std::string p = szPath;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

extern "C" TAVO_EXPORT int TAVOMountBind(const char *szSrc, const char *szDst) {
  if (!szSrc || !szDst) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return VESKCExecl("/bin/mount", VESKC_EXEC_QUIET, "-o", "bind", szSrc, szDst, (char *)nullptr);
}

// Expects a bind mount already in place at szDst. With "bind" beside "remount", only this mount
// point turns read-only; the file system under it keeps its own state.
extern "C" TAVO_EXPORT int TAVOMountRemountReadOnlyBind(const char *szDst) {
  if (!szDst) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return VESKCExecl("/bin/mount", VESKC_EXEC_QUIET, "-o", "remount,ro,bind", szDst, (char *)nullptr);
}

extern "C" TAVO_EXPORT int TAVOUnmount(const char *szPath, const char *szOptions) {
  if (!szPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  // The options travel as one argument and are not split at spaces here. Null and empty both leave
  // the argument out.
  if (szOptions && *szOptions)
    return VESKCExecl("/usr/bin/umount", VESKC_EXEC_QUIET, szOptions, szPath, (char *)nullptr);
  return VESKCExecl("/usr/bin/umount", VESKC_EXEC_QUIET, szPath, (char *)nullptr);
}

extern "C" TAVO_EXPORT int TAVOMountCount(const char *szPath) {
  if (!szPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  std::shared_ptr<const std::vector<tavo::volume::MountEntry>> mounts = tavo::volume::MountTable();
  if (!mounts) {
    VESKCErrSet(ERR_OPEN_FAILED);
    return -1;
  }
  std::string want = Canonical(szPath);
  int count = 0;
  // Mounts stacked on one point have an entry each, so two bind mounts on the same path give 2.
  for (const auto &m : *mounts) count += m.mountPoint == want;
  return count;
}

extern "C" TAVO_EXPORT int TAVOMountIsMounted(const char *szPath) {
  int count = TAVOMountCount(szPath);
  return count < 0 ? -1 : (count > 0 ? 1 : 0);
}
