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
  // The folder is below a volume that users write to: a link planted on the way is not followed.
  mode_t m = mode ? static_cast<mode_t>(mode) : 0755;
  if (TAVOBeneathMkdir(nullptr, szDir, m, -1, -1) == 0) return 0;
  if (VESKCErrGet() == ERR_NOT_DIRECTORY) VESKCErrSet(ERR_MKDIR_FAILED);
  return -1;
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
