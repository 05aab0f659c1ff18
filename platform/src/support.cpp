/* Model features from the system configuration. */
#include <tavo/support.h>
#include <tavo/kvfile.h>

#include <string.h>

extern "C" {

int VESKCSupportGet(const char *szFeature) {
  if (!szFeature || !*szFeature) return 0;
  char value[64];
  /* /etc/tavoinfo.conf is read first and wins over /etc.defaults. */
  if (VESKCINFOGetKeyValue(szFeature, value, sizeof(value)) <= 0) return 0;
  return strcmp(value, "yes") == 0 ? 1 : 0;
}

int VESKCIsUSBStation(void) { return VESKCSupportGet("usbstation"); }

}  // extern "C"
