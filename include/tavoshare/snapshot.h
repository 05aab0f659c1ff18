#pragma once
/* Snapshot browsing: a read-only bind mount of a share's snapshot folder on "<share>/#snapshot". */
#include <tavoshare/common.h>

TAVO_BEGIN_DECLS
/* 0 when the browse folder is a read-only bind mount of the snapshot folder (also when it
 * already was); -1 otherwise. ERR_NOT_SUPPORTED for encrypted shares and shares without
 * snapshot support. The record is used for its name only. */
TAVO_EXPORT int TAVOShareSnapBind(const TAVOSHARE *pShare);
/* 1 when a browsing mount was taken away, 0 when there was none, -1 on failure. Writes nothing
 * to the database. */
TAVO_EXPORT int TAVOShareSnapUnbindPure(const TAVOSHARE *pShare);
/* Unbinds the share of the record's name and saves its browsing status 0; the unbind's answer. */
TAVO_EXPORT int TAVOShareSnapUnbind(const TAVOSHARE *pShare);

/* Restores the share (the record is used for its name) from its snapshot szSnap: its subvolume
 * (an encrypted share's lower folder, while it is locked) is replaced by a writable snapshot of
 * the snapshot; with blRestoreSettings the settings saved with the snapshot come back too. The
 * share is closed to access meanwhile. 0; -1 (ERR_BACKUP_RUNNING, ERR_READ_ONLY_HELD,
 * ERR_NOT_SUPPORTED, ERR_CONFIG_RESTORE_FAILED after a data restore whose settings could not
 * follow, ...); -2 when a mount lies on or below the subvolume (ERR_MOUNT_POINT). */
TAVO_EXPORT int TAVOShareSnapRestore(const TAVOSHARE *pShare, const char *szSnap, int blRestoreSettings);
/* The same without the check for a read-only hold. */
TAVO_EXPORT int TAVOShareSnapRestoreNoReadOnlyReg(const TAVOSHARE *pShare, const char *szSnap, int blRestoreSettings);
/* Adds delta to the count of restores in progress (never below 0); the new count, or -1. */
TAVO_EXPORT int SnapUpdateRestoreCount(int delta);
/* Stores the current time as the share's snapshot setting "last_restore". 0 or -1. */
TAVO_EXPORT int SnapUpdateRestoreTime(const TAVOSHARE *pShare);
TAVO_END_DECLS
