#pragma once
/* The share snapshot module: which shares can have snapshots and where they are kept.
 * A share's snapshot folder is the root of its volume + "/@sharesnap/" + the share name. */
#include <tavo/export.h>
#include <tavo/share.h>
#include <stddef.h>

/* Checks of TAVOShareSnapCheckSupport (flags). */
#define TAVO_SNAP_CHECK_SUBVOL 0x10 /* the share folder must be a btrfs subvolume */

#define TAVO_SNAP_DIR_NAME "@sharesnap"
#define TAVO_SNAP_RUN_LOCK_DIR "/run/lock/sharesnap"

TAVO_BEGIN_DECLS
/* 0 when the share can have snapshots: its volume is btrfs (and with TAVO_SNAP_CHECK_SUBVOL,
 * its folder is a subvolume); -1 with ERR_NOT_SUPPORTED otherwise (ERR_INVALID_ARGUMENT for a
 * record without path). *pFsType, when given, receives the volume's file-system type. */
TAVO_EXPORT int TAVOShareSnapCheckSupport(const TAVOSHARE *pShare, int *pFsType, int flags);
/* The share's snapshot folder into szBuf. 1 when it exists (made when blCreate), 0 when it
 * does not and blCreate is 0, -1 on failure. */
TAVO_EXPORT int TAVOShareSnapGetOrCreateSnapDir(const TAVOSHARE *pShare, char *szBuf, size_t cbBuf, int blCreate);
/* The names of the share's snapshots (the subvolumes in its snapshot folder), sorted; an empty
 * list when it has none. flags and reserved: 0. 0, or -1. */
TAVO_EXPORT int TAVOShareSnapList(const TAVOSHARE *pShare, PVESKSZLIST *ppList, int flags, int reserved);
/* Brings the share's snapshot metadata in step with the snapshots on disk. 0 or -1. */
TAVO_EXPORT int TAVOShareSnapMetaSync(const TAVOSHARE *pShare);
/* Makes <root>/run/lock/sharesnap (mode 0777). 0 on success. */
TAVO_EXPORT int TAVOShareSnapCreateRunLockShareSnapDir(void);
/* The record's snapshot-browsing status ("tavo:snapshot_browsing"). Get: 0 with *pValue. */
TAVO_EXPORT int VESKShareSnapshotBrowsingStatusSet(PTAVOSHARE pShare, int value);
TAVO_EXPORT int VESKShareSnapshotBrowsingStatusGet(const TAVOSHARE *pShare, int *pValue);
TAVO_END_DECLS
