#pragma once
/* Information on attached USB devices. Stand-in: root + "/etc/tavo/usbdev.conf", one INI
 * section per device identifier ("sdq") with the keys "name", "vendor", "product". */
#include <tavo/export.h>

#define TAVO_USBDEV_CONF "/etc/tavo/usbdev.conf"

typedef struct _TAVOUSBDEVINFO {
  char szDevice[64];
  char szName[256];    /* the text shown for the device */
  char szVendor[128];
  char szProduct[128];
} TAVOUSBDEVINFO, *PTAVOUSBDEVINFO;

TAVO_BEGIN_DECLS
/* 0 with the record filled, -1 (ERR_NOT_FOUND for an unknown device). */
TAVO_EXPORT int TAVOUSBDevGetInfo(const char *szDevice, PTAVOUSBDEVINFO pInfo);
TAVO_END_DECLS
