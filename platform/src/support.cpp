/* Model features from the system configuration. */
#include <tavo/support.h>
#include <tavo/kvfile.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <tavo/file.h>
#include <tavo/root.h>

#include "core_internal.h"

extern "C" {

// Answers yes/no questions about the model from its configuration, and reads the boot step from a
// file. The single query goes through the list query and ignores its status, so a failed lookup
// reads as "off".
int VESKCSupportGet(const char *szFeature) {
  if (!szFeature || !*szFeature) return 0;
  int on = 0;
  VESKCSupportGetList(&szFeature, &on, 1);
  return on;
}

int VESKCSupportGetList(const char *const *pszFeatures, int *pOn, size_t count) {
  if (count > 0 && (!pszFeatures || !pOn)) return -1;
  // Cleared first, so the results are defined even when the lookup fails, which still returns 0.
  for (size_t i = 0; i < count; ++i) pOn[i] = 0;
  try {
    std::vector<std::string> values(count);
    std::unique_ptr<bool[]> found(new bool[count]());
    if (tavo::core::InfoLookup(pszFeatures, count, values.data(), found.get()) < 0) return 0;
    for (size_t i = 0; i < count; ++i)
      pOn[i] = found[i] && pszFeatures[i] && *pszFeatures[i] && values[i] == "yes" ? 1 : 0;
    return 0;
  } catch (...) {
    return -1;
  }
}

int VESKCIsUSBStation(void) { return VESKCSupportGet("usbstation"); }

int TAVOSystemGetBootStep(void) {
  try {
    std::string text;
    if (!tavo::ReadFile(tavo::RootPath(TAVO_BOOT_STEP_FILE), text)) return TAVO_BOOT_STEP_DONE;
    char *end = nullptr;
    long step = strtol(text.c_str(), &end, 10);
    // Text without a leading number or a value out of range counts as boot finished; "3\n" gives
    // 3.
    if (end == text.c_str() || step < 0 || step > TAVO_BOOT_STEP_DONE) return TAVO_BOOT_STEP_DONE;
    return static_cast<int>(step);
  } catch (...) {
    return TAVO_BOOT_STEP_DONE;
  }
}

}  // extern "C"
