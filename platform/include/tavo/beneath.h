#pragma once
/* Paths below a volume, reached without following links.
 *
 * Root works on trees that users write to (through SMB, NFS or a shell), so any folder below a
 * volume may hold a symbolic link planted by a user. These calls take the trusted folder the walk
 * starts from (szBase: a volume's mount path; NULL means the volume holding szPath) and a path at
 * or below it; every component below szBase is opened with O_NOFOLLOW (folders also with
 * O_DIRECTORY), so a link anywhere below the base is never followed.
 *
 * Errors: a component that is a symbolic link gives ERR_SYMLINK; one that is something other than
 * a folder where a folder is needed, ERR_NOT_DIRECTORY; a missing one, ERR_FILE_NOT_FOUND; a path
 * that is not below the base or holds "." or "..", ERR_INVALID_ARGUMENT; no volume found for a NULL
 * base, ERR_OPEN_FAILED; a read-only file system,
 * ERR_VOLUME_READ_ONLY; no space, ERR_NO_SPACE. */
#include <tavo/export.h>
#include <sys/stat.h>

TAVO_BEGIN_DECLS
/* open(2) of szPath: flags apply to the last component, which is opened with O_NOFOLLOW and
 * O_CLOEXEC added. The descriptor, or -1. */
TAVO_EXPORT int TAVOBeneathOpen(const char *szBase, const char *szPath, int flags, unsigned int mode);
/* lstat(2) of szPath with every folder above it reached without following links. 0 or -1. */
TAVO_EXPORT int TAVOBeneathLstat(const char *szBase, const char *szPath, struct stat *pStat);
/* mkdir -p: the missing folders are made with mode (umask not applied) and, when uid or gid is
 * not -1, that owner; existing folders stay as they are. 0 also when szPath is a folder already. */
TAVO_EXPORT int TAVOBeneathMkdir(const char *szBase, const char *szPath, unsigned int mode, int uid, int gid);
/* The same for the one entry szName of the folder open as dirFd (a descriptor a walk above
 * opened): made with mode and that owner, or 0 when it is a folder already; a link there gives
 * ERR_SYMLINK. */
TAVO_EXPORT int TAVOBeneathMkdirAt(int dirFd, const char *szName, unsigned int mode, int uid, int gid);
/* rename(2) of szFrom to szTo, both below szBase; a link is renamed as itself. 0 or -1
 * (ERR_RENAME_FAILED for a failure of the rename itself). */
TAVO_EXPORT int TAVOBeneathRename(const char *szBase, const char *szFrom, const char *szTo);
/* Removes szPath and, when it is a folder, everything in it. The walk holds descriptors, never
 * follows a link (a link is removed as itself) and never enters another mount: a mount point
 * inside the tree stops the removal with ERR_MOUNT_POINT. Absent is success. 0 or -1
 * (ERR_REMOVE_FAILED when an entry cannot be removed). */
TAVO_EXPORT int TAVOBeneathRemoveTree(const char *szBase, const char *szPath);
TAVO_END_DECLS
