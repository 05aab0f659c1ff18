#pragma once
/* Disks, partitions and card readers of external storage, read from sysfs under the system
 * root (root + "/sys/block/<disk>/<partition>/partition"; with the root "/" that is the real
 * sysfs, a sandbox lays out the same folders), and the GUID tables the device service keeps
 * ("/tmp/usbguidtab", "/tmp/esataguidtab": key = disk name, value = the device's GUID). */
#include <tavo/export.h>
#include <stddef.h>

#define TAVO_USB_GUID_TABLE "/tmp/usbguidtab"
#define TAVO_ESATA_GUID_TABLE "/tmp/esataguidtab"

TAVO_BEGIN_DECLS
/* The disk a partition ("sdq1", "mmcblk0p1") belongs to, or the name itself for a whole disk.
 * 0, or -1 (ERR_NOT_FOUND for a name sysfs does not know, ERR_INVALID_ARGUMENT for a name
 * holding '/', ERR_BUFFER_TOO_SMALL). */
TAVO_EXPORT int TAVODiskPartitionNumGet(const char *szPartition, char *szDisk, size_t cbDisk);
/* 1 when the disk is a memory card in a card reader, 0 when not, -1 on a bad argument.
 * The device table (TAVO_USBDEV_CONF, key "cardreader" = "yes"/"no" in the disk's section)
 * decides when it names the disk; otherwise sysfs: an MMC/SD disk ("mmcblk...") or a removable
 * USB disk whose model names a card reader. */
TAVO_EXPORT int TAVOUsbIsCardreader(const char *szDisk);
/* Makes sure the file system mounted at szMountPath has a UUID to key its shares by (the
 * superblock's or udev's). 0, or -1 (ERR_NOT_FOUND: it has none; ERR_VOLUME_INFO_FAILED). */
TAVO_EXPORT int TAVOUSBPartsUuidGen(const char *szMountPath);
/* 1 when the volume at szMountPath has room for the system's metadata database
 * (TAVO_METADATA_STORE_MIN_BYTES free), 0 when not, -1 on failure. */
#define TAVO_METADATA_STORE_MIN_BYTES (1024LL * 1024 * 1024)
TAVO_EXPORT int TAVOFSHasFreeSizeForMetaDataStore(const char *szMountPath);
TAVO_END_DECLS
