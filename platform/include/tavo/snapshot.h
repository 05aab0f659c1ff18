#pragma once
/* The share snapshot module.
 *
 * A share's data is a btrfs subvolume: its folder, or for an encrypted share its lower folder
 * (the share's "target"). Its snapshots are read-only subvolumes, marked hidden, in the share's
 * snapshot folder: the root of its volume + "/@sharesnap/" + the share name. With each snapshot
 * the module saves the share's settings (comment, permissions, browseable, hidden, status, share
 * quota) in the volume's "@sharesnap/@info/<share>.conf", one section per snapshot (share names
 * never start with "@", so this never meets a snapshot folder). Snapshot settings of a share
 * ("last_restore", ...) live in root + TAVO_SNAP_CONFIG, one section per share path.
 * Results: 0 / -1 with the last error set unless said otherwise. */
#include <tavo/export.h>
#include <tavo/plugin.h>
#include <tavo/quota.h>
#include <tavo/share.h>
#include <tavo/szlist.h>
#include <stddef.h>

/* Checks of TAVOShareSnapCheckSupport (flags). */
#define TAVO_SNAP_CHECK_SUBVOL 0x10 /* the share folder must be a btrfs subvolume */

#define TAVO_SNAP_DIR_NAME "@sharesnap"
#define TAVO_SNAP_INFO_DIR_NAME "@info"
#define TAVO_SNAP_RESTORING_DIR_NAME "@sharesnap_restoring"
#define TAVO_SNAP_RUN_LOCK_DIR "/run/lock/sharesnap"
#define TAVO_SNAP_CONFIG "/usr/tavo/etc/sharesnap.conf"
/* How long TAVOShareSnapLockMetaFile waits for another holder. */
#define TAVO_SNAP_META_LOCK_SECONDS 10

/* Settings saved with a snapshot (TAVOSNAPSHAREINFO.mask). */
#define TAVO_SNAP_INFO_COMMENT 0x01
#define TAVO_SNAP_INFO_PERMISSIONS 0x02 /* read list, write list, invalid users */
#define TAVO_SNAP_INFO_BROWSEABLE 0x04
#define TAVO_SNAP_INFO_HIDDEN 0x08      /* the "tavo:hidden" field */
#define TAVO_SNAP_INFO_STATUS 0x10
#define TAVO_SNAP_INFO_QUOTA 0x20

/* One block from malloc: release it with free(). Texts point into the block; NULL when empty. */
typedef struct _TAVOSNAPSHAREINFO {
  unsigned int mask;
  char *comment;
  char *readList;
  char *writeList;
  char *denyList;
  int browseable;
  int hidden;
  unsigned int status;
  TAVOSHAREQUOTA quota;
} TAVOSNAPSHAREINFO;

TAVO_BEGIN_DECLS
/* 0 when the share can have snapshots: its volume is btrfs (and with TAVO_SNAP_CHECK_SUBVOL,
 * its folder is a subvolume); -1 with ERR_NOT_SUPPORTED otherwise (ERR_INVALID_ARGUMENT for a
 * record without path). *pFsType, when given, receives the volume's file-system type. */
TAVO_EXPORT int TAVOShareSnapCheckSupport(const TAVOSHARE *pShare, int *pFsType, int flags);
/* The share's snapshot folder into szBuf. 1 when it exists (made when blCreate), 0 when it
 * does not and blCreate is 0, -1 on failure. */
TAVO_EXPORT int TAVOShareSnapGetOrCreateSnapDir(const TAVOSHARE *pShare, char *szBuf, size_t cbBuf, int blCreate);
/* The module's folder szDirName (TAVO_SNAP_RESTORING_DIR_NAME) at the root of the share's
 * volume into szBuf; answers as TAVOShareSnapGetOrCreateSnapDir (made with mode 0700). */
TAVO_EXPORT int TAVOShareSnapGetOrCreateDir(const TAVOSHARE *pShare, const char *szDirName, char *szBuf, size_t cbBuf,
                                            int blCreate);
/* Makes <root>/run/lock/sharesnap (mode 0777). 0 on success. */
TAVO_EXPORT int TAVOShareSnapCreateRunLockShareSnapDir(void);
/* The share's metadata lock, which keeps snapshot work on the share out while its folder or
 * name change: a descriptor for VESKCFileUnlockByFile, or -1 (ERR_LOCK_FAILED after
 * TAVO_SNAP_META_LOCK_SECONDS). Taking a snapshot holds it too. */
TAVO_EXPORT int TAVOShareSnapLockMetaFile(const TAVOSHARE *pShare, int exclusive);
/* The record's snapshot-browsing status ("tavo:snapshot_browsing"). Get: 0 with *pValue. */
TAVO_EXPORT int VESKShareSnapshotBrowsingStatusSet(PTAVOSHARE pShare, int value);
TAVO_EXPORT int VESKShareSnapshotBrowsingStatusGet(const TAVOSHARE *pShare, int *pValue);

/* Takes a read-only snapshot of the share's target named szName (NULL: the time,
 * "GMT+00-YYYY.MM.DD-HH.MM.SS") and saves the record's settings with it; the name goes to
 * szOut when given. ERR_NOT_SUPPORTED when the target is no subvolume, ERR_PATH_EXISTS when the
 * name is taken, ERR_INVALID_ARGUMENT for a name holding "/" or starting with "." or "@". */
TAVO_EXPORT int TAVOShareSnapTake(const TAVOSHARE *pShare, const char *szName, char *szOut, size_t cbOut);
/* The names of the share's snapshots, sorted, into *ppList (allocated when NULL). Count or -1. */
TAVO_EXPORT int TAVOShareSnapList(const TAVOSHARE *pShare, PVESKSZLIST *ppList);
/* When the snapshot was taken, in seconds since the epoch. */
TAVO_EXPORT int TAVOShareSnapTimeGet(const TAVOSHARE *pShare, const char *szSnap, long long *pTime);

/* The settings saved with the snapshot; *ppInfo (NULL on entry) for the caller to free().
 * ERR_NOT_FOUND when none were saved. */
TAVO_EXPORT int TAVOShareSnapShareInfoGet(const TAVOSHARE *pShare, const char *szSnap, TAVOSNAPSHAREINFO **ppInfo);
/* Drops what the module holds in memory about the share's saved settings (nothing is cached
 * today; callers still end their use of saved settings with it). */
TAVO_EXPORT int TAVOShareSnapShareInfoClear(const TAVOSHARE *pShare);
/* The path that the share's user-quota database szDbPath (TAVOQuotaDbPathGet) has inside the
 * snapshot szSnap. */
TAVO_EXPORT int TAVOShareSnapUserQuotaDBPathGet(const TAVOSHARE *pShare, const char *szSnap, const char *szDbPath,
                                                char *szBuf, size_t cbBuf);

/* A snapshot setting of the share named szShareName. Get answers as VESKCFileGetSectionValue. */
TAVO_EXPORT int TAVOShareSnapConfSet(const char *szShareName, const char *szKey, const char *szValue);
TAVO_EXPORT int TAVOShareSnapConfGet(const char *szShareName, const char *szKey, char *szBuf, size_t cbBuf);

/* Renames the share's subvolume szOldFolder to szNewFolder together with what the module keeps
 * of it: the snapshot folder, the saved settings and the snapshot settings. Either everything
 * moves or nothing does. ERR_PATH_EXISTS when a new name is taken, ERR_RENAME_FAILED otherwise. */
TAVO_EXPORT int TAVOShareSnapShareRename(const TAVOSHARE *pOldShare, const TAVOSHARE *pNewShare,
                                         const char *szOldFolder, const char *szNewFolder);
/* Makes the target of pShare (its folder, or its lower folder when pShare is an encryption
 * share) a writable snapshot of the target of pSource; across file systems, a new subvolume
 * (or folder) with a copy of the data. option is 0. ERR_NOT_SUPPORTED when the source target is
 * no subvolume, ERR_PATH_EXISTS when the new target exists. On failure nothing stays. */
TAVO_EXPORT int TAVOShareSnapClone(const TAVOSHARE *pSource, const TAVOSHARE *pShare, int option);

/* The snapshot plug-ins ("share"/"share_snapshot"). An action tells them szOperation
 * ("RESTORE", ...) on the share with the snapshots of pSnaps: SHARE_NAME, SHARE_PATH,
 * SNAPSHOTS (names joined with ","), OPERATION, FLAGS and RESULT. */
TAVO_EXPORT int TAVOShareSnapshotPluginInit(PVESKPLUGIN *ppPlugin);
TAVO_EXPORT int TAVOShareSnapshotPluginAction(int action, PVESKPLUGIN pPlugin, const TAVOSHARE *pShare, int flags,
                                              const VESKSZLIST *pSnaps, const char *szOperation, int result);
TAVO_EXPORT void TAVOShareSnapshotPluginExit(PVESKPLUGIN pPlugin);
TAVO_END_DECLS
