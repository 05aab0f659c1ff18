#pragma once
/* Model features, read from <root>/etc.defaults/tavoinfo.conf and <root>/etc/tavoinfo.conf
 * (the latter wins); a feature is on when its key is "yes". */
#include <tavo/export.h>
#include <stddef.h>

TAVO_BEGIN_DECLS
/* Non-zero when the model has the feature ("supportNFS", "usbcopy", "sdcopy", "support_usb_volume", ...). */
TAVO_EXPORT int VESKCSupportGet(const char *szFeature);
/* Several features at once, each file read once: pOn[i] is 1 when pszFeatures[i] is on, else 0.
 * 0, or -1 for a NULL list (then nothing is on). */
TAVO_EXPORT int VESKCSupportGetList(const char *const *pszFeatures, int *pOn, size_t count);
/* Non-zero on a USB-station model (key "usbstation"). */
TAVO_EXPORT int VESKCIsUSBStation(void);
/* The boot step the system is in: the number in root + TAVO_BOOT_STEP_FILE, written by the
 * boot sequence; TAVO_BOOT_STEP_DONE when the file is missing or holds no number. */
#define TAVO_BOOT_STEP_FILE "/run/tavo/bootstep"
#define TAVO_BOOT_STEP_DONE 10
TAVO_EXPORT int TAVOSystemGetBootStep(void);
TAVO_END_DECLS
