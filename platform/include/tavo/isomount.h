#pragma once
/* Mounts that users make inside shares: disc images (iso9660, udf) and remote folders (CIFS,
 * NFS, WebDAV, SSHFS), as /proc/self/mountinfo lists them. */
#include <tavo/export.h>

/* TAVOFSISORemoteUnmount kinds (share deletion passes 0x21A0: both). */
#define TAVO_ISOMOUNT_ISO 0x01A0    /* disc images */
#define TAVO_ISOMOUNT_REMOTE 0x2000 /* remote folders */

TAVO_BEGIN_DECLS
/* 0 when nothing at all is mounted strictly below the folder szPath, told without the mount table:
 * every entry below it is looked at, no link followed, and none lies on a mount of its own. 1 when
 * something is mounted below it or may be (the folder is missing, a link, a mount root itself, or
 * holds more than a quick look takes): the mount table must answer then. -1 with
 * ERR_INVALID_ARGUMENT. */
TAVO_EXPORT int TAVOFSMayHaveMountBelow(const char *szPath);
/* Takes away, through "/usr/bin/umount -l", every mount of the given kinds whose mount point
 * lies strictly below szPath (blRecursive 0: only mounts whose parent folder is szPath).
 * The number unmounted, or -1: ERR_UNMOUNT_FAILED when one stays mounted, ERR_OPEN_FAILED
 * when the mount table cannot be read, ERR_INVALID_ARGUMENT. */
TAVO_EXPORT int TAVOFSISORemoteUnmount(const char *szPath, int kinds, int blRecursive);
TAVO_END_DECLS
