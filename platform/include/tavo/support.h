#pragma once
/* Model features, read from <root>/etc.defaults/tavoinfo.conf and <root>/etc/tavoinfo.conf
 * (the latter wins); a feature is on when its key is "yes". */
#include <tavo/export.h>

TAVO_BEGIN_DECLS
/* Non-zero when the model has the feature ("supportNFS", "usbcopy", "sdcopy", "support_usb_volume", ...). */
TAVO_EXPORT int VESKCSupportGet(const char *szFeature);
/* Non-zero on a USB-station model (key "usbstation"). */
TAVO_EXPORT int VESKCIsUSBStation(void);
TAVO_END_DECLS
