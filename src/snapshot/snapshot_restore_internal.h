#pragma once
/* Steps of a snapshot restore; library-internal. */
#include <tavoshare/common.h>

/* Replaces the subvolume of the share szName by a writable snapshot of its snapshot szSnap:
 * 0, -1, or -2 when a mount lies on or below the share's subvolume. */
int SnapRestoreSwapSubvolumes(const char *szName, const char *szSnap);
/* Brings back the settings saved with the snapshot; -1 with ERR_CONFIG_RESTORE_FAILED. */
int SnapRestoreSavedSettings(const char *szName, const char *szSnap);
