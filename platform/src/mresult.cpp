/* Multi-result record. */
#include <tavo/mresult.h>
#include <tavo/errors.h>

#include "core_internal.h"

#include <vector>

// Keeps two error codes per item, core and plugin, in parallel arrays behind an opaque handle. A
// fresh handle holds no items, so the indexed calls fail until VESKCMResultInit gives both arrays
// their length. The bounds check looks at the core array alone and relies on the plugin array
// being equally long.
struct _VESKCMRESULT {
  std::vector<int> core;
  std::vector<int> plugin;
};

namespace {
bool InRange(const VESKCMRESULT *r, int index) {
  return r && index >= 0 && static_cast<size_t>(index) < r->core.size();
}
}  // namespace

extern "C" {

PVESKCMRESULT VESKCMResultAlloc(void) {
  PLATFORM_GUARD_BEGIN
  return new _VESKCMRESULT;
  PLATFORM_GUARD_END(nullptr)
}

// May be called again on a used record: assign drops the old codes and sets the new count, which
// may be 0.
int VESKCMResultInit(PVESKCMRESULT pResult, int count, int code) {
  if (!pResult || count < 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  pResult->core.assign(static_cast<size_t>(count), code);
  // Plugin codes start at 0 whatever start code the core array gets.
  pResult->plugin.assign(static_cast<size_t>(count), 0);
  return 0;
  PLATFORM_GUARD_END(-1)
}

int VESKCMResultSetCoreError(PVESKCMRESULT pResult, int index, int code) {
  if (!InRange(pResult, index)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  pResult->core[static_cast<size_t>(index)] = code;
  return 0;
}

int VESKCMResultSetPluginError(PVESKCMRESULT pResult, int index, int code) {
  if (!InRange(pResult, index)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  pResult->plugin[static_cast<size_t>(index)] = code;
  return 0;
}

// The pointer belongs to the record and goes stale once it is initialised again or freed.
const int *VESKCMResultCoreErrorsGet(const VESKCMRESULT *pResult, int *pCount) {
  if (pCount) *pCount = pResult ? static_cast<int>(pResult->core.size()) : 0;
  if (!pResult || pResult->core.empty()) return nullptr;
  return pResult->core.data();
}

// A stored code of -1 looks the same as the failure return; only the error set on a bad index
// differs.
int VESKCMResultCoreErrorGet(const VESKCMRESULT *pResult, int index) {
  if (!InRange(pResult, index)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return pResult->core[static_cast<size_t>(index)];
}

int VESKCMResultPluginErrorGet(const VESKCMRESULT *pResult, int index) {
  if (!InRange(pResult, index)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return pResult->plugin[static_cast<size_t>(index)];
}

int VESKCMResultCountGet(const VESKCMRESULT *pResult) { return pResult ? static_cast<int>(pResult->core.size()) : 0; }

void VESKCMResultFree(PVESKCMRESULT pResult) { delete pResult; }

}  // extern "C"
