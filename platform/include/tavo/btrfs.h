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
/* 1 / 0: the subvolume's read-only property. */
TAVO_EXPORT int TAVOBtrfsSubVolIsReadOnly(const char *szPath);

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
