/* Unit state and reload by systemctl. */
#include <tavo/errors.h>
#include <tavo/exec.h>
#include <tavo/systemd.h>

#include <string>

namespace {
// Queries and controls units by running systemctl and turning its exit status into a return value
// and an error code. The plain verbs share UnitVerb, and the start with a reason ends there too.
constexpr const char *kSystemctl = "/bin/systemctl";
}

extern "C" TAVO_EXPORT int TAVOCSystemdActiveStatusGet(const char *szUnit) {
  if (!szUnit || !*szUnit) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  // A negative result means the command could not be run, which is kept apart from a unit that is
  // not active.
  int rc = VESKCExecl(kSystemctl, VESKC_EXEC_QUIET, "is-active", "--quiet", szUnit, (char *)nullptr);
  if (rc < 0) {
    VESKCErrSet(ERR_SYSTEM);
    return -1;
  }
  // Any non-zero answer (inactive, failed, unknown unit, no systemd) is "not active".
  return rc == 0 ? 1 : 0;
}

namespace {

int UnitVerb(const char *szVerb, const char *szUnit) {
  if (!szUnit || !*szUnit) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  // Failing to launch systemctl and a refusal by it give the same error.
  if (VESKCExecl(kSystemctl, VESKC_EXEC_QUIET, szVerb, szUnit, (char *)nullptr) != 0) {
    VESKCErrSet(ERR_OPERATION_FAILED);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" TAVO_EXPORT int TAVOCSystemdReload(const char *szUnit) { return UnitVerb("reload", szUnit); }
extern "C" TAVO_EXPORT int TAVOCSystemdStart(const char *szUnit) { return UnitVerb("start", szUnit); }
extern "C" TAVO_EXPORT int TAVOCSystemdStop(const char *szUnit) { return UnitVerb("stop", szUnit); }
extern "C" TAVO_EXPORT int TAVOCSystemdEnable(const char *szUnit) { return UnitVerb("enable", szUnit); }
extern "C" TAVO_EXPORT int TAVOCSystemdDisable(const char *szUnit) { return UnitVerb("disable", szUnit); }

extern "C" TAVO_EXPORT int TAVOCSystemdServiceStartByReason(const char *szReason, const char *szUnit) {
  if (!szReason || !*szReason) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  // The variable goes into the service manager's environment before the start, so the unit's
  // processes see it. It stays set there for units started later.
  const std::string assignment = std::string("TAVO_START_REASON=") + szReason;
  if (VESKCExecl(kSystemctl, VESKC_EXEC_QUIET, "set-environment", assignment.c_str(), (char *)nullptr) != 0) {
    VESKCErrSet(ERR_OPERATION_FAILED);
    return -1;
  }
  return UnitVerb("start", szUnit);
}
