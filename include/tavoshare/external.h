#pragma once
/* Shares of external disks: a mounted partition of a USB disk, a card reader or an eSATA disk
 * published as one share, and whether a share is a memory card's. */
#include <tavoshare/common.h>

/* Buses of TAVOShareExternalVolExport. */
#define TAVO_EXTERNAL_BUS_ESATA 2
#define TAVO_EXTERNAL_BUS_USB 4

TAVO_BEGIN_DECLS
/* Publishes the partition szDevPath ("/dev/sdq1"), mounted at szMountPath, as a share: named by
 * the system ("usbshare1", "usbshare1-2", "sdshare1", the eSATA mount path's last component) or
 * by the name the device's share had before, with the settings saved for the device. 0 when
 * the share exists afterwards (later service steps are only logged), -1 otherwise. */
TAVO_EXPORT int TAVOShareExternalVolExport(const char *szDevPath, const char *szMountPath, int bus);
/* 1 when the share is the whole of a memory card in a card reader, else 0 (also on failure). */
TAVO_EXPORT int TAVOShareIsSdShare(const char *szShareName);
TAVO_END_DECLS
