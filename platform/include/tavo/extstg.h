#pragma once
/* External storage devices: disk names, the USB device map and detaching a device.
 * Stand-ins: the USB map is the key-value file root + "/tmp/usbtab" (disk name as key, "sdq");
 * pulling a device out removes its entry there. */
#include <tavo/export.h>
#include <stddef.h>

#define TAVO_USBTAB "/tmp/usbtab"

TAVO_BEGIN_DECLS
/* The disk name of a device name without "/dev/": "sdq1" -> "sdq", "nvme0n1p2" -> "nvme0n1",
 * "mmcblk0p1" -> "mmcblk0", "sdq" -> "sdq". 0, or -1 (ERR_INVALID_ARGUMENT, ERR_BUFFER_TOO_SMALL). */
TAVO_EXPORT int DiskPartitionNumRemove(const char *szDevice, char *szDisk, size_t cbDisk);
/* Detaches the external storage disk szDisk (type and flags as the caller's platform defines
 * them). 0 when it is gone; -1 with ERR_NOT_FOUND when no such device is attached. */
TAVO_EXPORT int TAVOExtStgPullOut(const char *szDisk, int type, int flags);
TAVO_END_DECLS
