#pragma once
/* Pieces of the external-volume export that its own sources share. */
#include <string>

#include <tavoshare.h>

#include "frame/report.h"

namespace tavo::external {

/* The buses an external volume comes by. */
constexpr int kBusEsata = 2;
constexpr int kBusUsb = 4;

/* The disk of a partition's device path ("/dev/sdq1" gives "sdq"); logged on failure. */
bool DiskNameGet(const char *szDevPath, std::string &disk);

/* The share name the system gives the volume: eSATA by the mount path's last component, USB
 * "usbshare<N>[-<M>]" or, on a card reader, "sdshare1[-<M>]" (N from the mount path's
 * numbering, M after its last "-"). False for an eSATA mount path without "/". */
bool SystemShareNameGet(const std::string &disk, const char *szMountPath, int bus, std::string &name);

/* The key of the device's settings: "<GUID>|<part of the name after its first '-'>" or
 * "<GUID>|", or the share name when the bus's GUID table has no GUID for the disk. */
std::string DeviceKeyGet(const std::string &disk, int bus, const std::string &shareName);

/* The steps after the share is published; each failure is logged and the next step runs. */
void VolumeSharesRestore(const char *szMountPath);
void DatabaseRelocate(const char *szMountPath);
void PrinterSpoolRestart();
void NfsRulesApply(const std::string &name, const char *szMountPath, const std::string &deviceKey);

}  // namespace tavo::external
