/* USB device information from the stand-in table under the root. */
#include <tavo/usbdev.h>
#include <tavo/errors.h>
#include <tavo/inifile.h>
#include <tavo/root.h>
#include <tavo/str.h>

#include <string.h>

#include <string>

// Looks up one device as a section of an INI table under the root and fills the caller's record
// from it. The name key decides whether the device exists, while vendor and product are optional.
int TAVOUSBDevGetInfo(const char *szDevice, PTAVOUSBDEVINFO pInfo) {
  try {
    if (!szDevice || !*szDevice || !pInfo) { VESKCErrSet(ERR_INVALID_ARGUMENT); return -1; }
    std::string conf = tavo::RootPath(TAVO_USBDEV_CONF);
    // Clearing first leaves absent optional fields as empty strings; a failed look-up therefore
    // also leaves the record zeroed.
    memset(pInfo, 0, sizeof(*pInfo));
    char buf[256];
    int rc = VESKCFileGetSectionValue(conf.c_str(), szDevice, "name", buf, sizeof(buf));
    if (rc < 0) return -1;
    // No name value means an unknown device, even if other keys are present.
    if (rc == 0) { VESKCErrSet(ERR_NOT_FOUND); return -1; }
    VESKCStrlcpy(pInfo->szDevice, szDevice, sizeof(pInfo->szDevice));
    VESKCStrlcpy(pInfo->szName, buf, sizeof(pInfo->szName));
    if (VESKCFileGetSectionValue(conf.c_str(), szDevice, "vendor", buf, sizeof(buf)) > 0)
      VESKCStrlcpy(pInfo->szVendor, buf, sizeof(pInfo->szVendor));
    if (VESKCFileGetSectionValue(conf.c_str(), szDevice, "product", buf, sizeof(buf)) > 0)
      VESKCStrlcpy(pInfo->szProduct, buf, sizeof(pInfo->szProduct));
    return 0;
  } catch (...) {
    VESKCErrSet(ERR_SYSTEM);
    return -1;
  }
}
