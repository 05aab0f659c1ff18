/* Model features from the system configuration. */
#include <tavo/support.h>
#include <tavo/kvfile.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include <tavo/file.h>
#include <tavo/root.h>

extern "C" {

int VESKCSupportGet(const char *szFeature) {
  if (!szFeature || !*szFeature) return 0;
  char value[64];
  /* /etc/tavoinfo.conf is read first and wins over /etc.defaults. */
  if (VESKCINFOGetKeyValue(szFeature, value, sizeof(value)) <= 0) return 0;
  return strcmp(value, "yes") == 0 ? 1 : 0;
}

int VESKCIsUSBStation(void) { return VESKCSupportGet("usbstation"); }

int TAVOSystemGetBootStep(void) {
  try {
    std::string text;
    if (!tavo::ReadFile(tavo::RootPath(TAVO_BOOT_STEP_FILE), text)) return TAVO_BOOT_STEP_DONE;
    char *end = nullptr;
    long step = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || step < 0 || step > TAVO_BOOT_STEP_DONE) return TAVO_BOOT_STEP_DONE;
    return static_cast<int>(step);
  } catch (...) {
    return TAVO_BOOT_STEP_DONE;
  }
}

}  // extern "C"
