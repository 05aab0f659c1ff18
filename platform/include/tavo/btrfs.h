#pragma once
/* btrfs subvolumes (through libbtrfsutil) and the file-system properties the library switches
 * on share folders: nodatacow (the inode flag FS_NOCOW_FL, set through FS_IOC_SETFLAGS) and
 * compression (the "btrfs.compression" extended attribute). Results: 0 / -1 with the last
 * error set; predicates 1 / 0 / -1. */
#include <tavo/export.h>
#include <tavo/szlist.h>
#include <stddef.h>

#define TAVO_BTRFS_COMPRESSION_XATTR "btrfs.compression"
/* The algorithm TAVOFSSetCompression switches on. */
#define TAVO_BTRFS_COMPRESSION_DEFAULT "zstd"

TAVO_BEGIN_DECLS
/* Creates a subvolume at szPath (its parent must exist). ERR_PATH_EXISTS when the path
 * exists, ERR_NO_SPACE, ERR_CREATE_FAILED otherwise. */
TAVO_EXPORT int TAVOBtrfsCreateSubVol(const char *szPath);
/* 1: szPath is the top of a btrfs subvolume; 0: something else (or absent); -1: cannot tell. */
TAVO_EXPORT int TAVOBtrfsIsSubVol(const char *szPath);
/* Deletes the subvolume with the subvolumes nested in it. ERR_OPERATION_FAILED on failure. */
TAVO_EXPORT int TAVOBtrfsDeleteSubvol(const char *szPath);
/* As above, but a path that is already gone is success, and a subvolume that the kernel refuses
 * to delete (a file system mounted without user_subvol_rm_allowed, a busy one) is emptied and
 * retried once. */
TAVO_EXPORT int TAVOBtrfsDeleteSubvolFaultTolerant(const char *szPath);
/* Deletes szDir/<item> for every item of the list, going on after a failure; -1 when any failed. */
TAVO_EXPORT int TAVOBtrfsDeleteSubvolListFaultTolerant(const char *szDir, const VESKSZLIST *pList);
/* A snapshot of the subvolume szSource at szDest; readOnly 1 makes it read-only. */
TAVO_EXPORT int TAVOBtrfsSnapshotTake(const char *szSource, const char *szDest, int readOnly);
/* 1 when another subvolume is nested anywhere below the subvolume szPath, 0 when none is, -1
 * when it cannot tell (no subvolume, no privilege). */
TAVO_EXPORT int TAVOBtrfsHasNestedSubvol(const char *szPath);
/* 1 / 0: the subvolume's read-only property. */
TAVO_EXPORT int TAVOBtrfsSubVolIsReadOnly(const char *szPath);
TAVO_EXPORT int TAVOBtrfsSubVolReadOnlySet(const char *szPath, int readOnly);
/* The subvolume's creation time (seconds since the epoch) into *pTime. */
TAVO_EXPORT int TAVOBtrfsSubVolTimeGet(const char *szPath, long long *pTime);
/* The subvolume's UUID as 36 characters into szBuf (at least 37 bytes). */
TAVO_EXPORT int TAVOBtrfsSubVolUuidGet(const char *szPath, char *szBuf, size_t cbBuf);
/* The hidden attribute marks a snapshot subvolume as the snapshot module's own (it is set on
 * every snapshot the module takes and travels into snapshots of snapshots). value 1 sets it,
 * 0 clears it; Get answers 1 / 0 / -1. */
TAVO_EXPORT int TAVOBtrfsSubvolHideAttrSet(const char *szPath, int value);
TAVO_EXPORT int TAVOBtrfsSubvolHideAttrGet(const char *szPath);
/* A writable snapshot of the snapshot szSnapshot at szDest that carries the user-quota limits of
 * the subvolume szQuotaFrom: its user-quota database replaces the one in the snapshot (a
 * szQuotaFrom without one leaves the new subvolume without one). On failure nothing stays at
 * szDest. */
TAVO_EXPORT int TAVOBtrfsSnapshotTakeWithUsrQuotaLimit(const char *szQuotaFrom, const char *szSnapshot,
                                                       const char *szDest);

/* The snapshot module's way of making a share's subvolume: a subvolume at szPath for the share
 * szName. 0 on success (as TAVOBtrfsCreateSubVol otherwise). */
TAVO_EXPORT int TAVOShareSnapShareCreate(const char *szPath, const char *szName);

/* Switches copy-on-write of data off on the folder (inherited by what is created in it).
 * ERR_NOT_SUPPORTED when the file system has no such flag. */
TAVO_EXPORT int TAVOFSSetNodatacow(const char *szPath);
/* Switches compression on (TAVO_BTRFS_COMPRESSION_DEFAULT), or off. */
TAVO_EXPORT int TAVOFSSetCompression(const char *szPath);
TAVO_EXPORT int TAVOFSUnsetCompression(const char *szPath);
/* On-disk values: 1 set, 0 not set, -1 failure (last error set). */
TAVO_EXPORT int VESKFSGetBTRFSNodatacow(const char *szPath);
TAVO_EXPORT int VESKFSGetBTRFSCompression(const char *szPath);
/* The compression algorithm into szBuf ("" when none): > 0 length, 0 none, -1 failure. */
TAVO_EXPORT int TAVOFSCompressionGet(const char *szPath, char *szBuf, size_t cbBuf);
TAVO_END_DECLS
