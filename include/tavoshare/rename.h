#pragma once
/* Share rename: the folder (with its snapshots, or the lower folder of an encrypted share),
 * its extended-attribute folder, the database entry, the key files, the share right map, the
 * service settings, the "share_set" plug-ins and the system event, every step undone in
 * reverse order when a later one fails. The share is closed to access while it runs. */
#include <tavoshare/common.h>

/* Renames the data of a share: called once forward and, to undo, once with the two records
 * swapped. 0 on success, non-zero with the last error set. */
typedef int (*TAVOSHARE_ENTITY_MOVER)(const TAVOSHARE *pOldShare, const TAVOSHARE *pNewShare, void *pData);

TAVO_BEGIN_DECLS
/* Renames the share szOldName to szNewName with the library's own mover, unbinding snapshot
 * browsing first and binding it again afterwards. ERR_MOUNT_POINT when something is mounted
 * below the share folder, ERR_NOT_SUPPORTED for a cluster share. 0 or -1. */
TAVO_EXPORT int TAVOShareRename(const char *szOldName, const char *szNewName);
/* The same with a caller-supplied mover (given pData untouched) and no browsing or mount work. */
TAVO_EXPORT int TAVOShareCustomRename(const char *szOldName, const char *szNewName, TAVOSHARE_ENTITY_MOVER pfnMover,
                                      void *pData);
/* The library's mover: a btrfs subvolume is renamed with its snapshots through the snapshot
 * module, anything else with rename(2); an encrypted share's lower folder is what moves. */
TAVO_EXPORT int ShareRenameEntity(const TAVOSHARE *pOldShare, const TAVOSHARE *pNewShare, void *pData);
TAVO_END_DECLS
