/* Unit state and reload by systemctl. */
#include <tavo/errors.h>
#include <tavo/exec.h>
#include <tavo/systemd.h>

namespace {
constexpr const char *kSystemctl = "/bin/systemctl";
}

extern "C" TAVO_EXPORT int TAVOCSystemdActiveStatusGet(const char *szUnit) {
  if (!szUnit || !*szUnit) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  int rc = VESKCExecl(kSystemctl, VESKC_EXEC_QUIET, "is-active", "--quiet", szUnit, (char *)nullptr);
  if (rc < 0) {
    VESKCErrSet(ERR_SYSTEM);
    return -1;
  }
  // Any non-zero answer (inactive, failed, unknown unit, no systemd) is "not active".
  return rc == 0 ? 1 : 0;
}

extern "C" TAVO_EXPORT int TAVOCSystemdReload(const char *szUnit) {
  if (!szUnit || !*szUnit) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (VESKCExecl(kSystemctl, VESKC_EXEC_QUIET, "reload", szUnit, (char *)nullptr) != 0) {
    VESKCErrSet(ERR_OPERATION_FAILED);
    return -1;
  }
  return 0;
}
