#pragma once
/* Checks and follow-ups shared by move, rename and transform. */
#include <tavoshare/common.h>

TAVO_BEGIN_DECLS
/* 1 when the volume holding szPath is usable, 0 when not (ERR_VOLUME_INFO_FAILED: no volume
 * record; ERR_VOLUME_READ_ONLY: not writable). *pKind is 1 for removable or eSATA volumes
 * (which pass whatever their writable word says), else 0. */
TAVO_EXPORT int ShareCheckVolumeAlive(const char *szPath, int *pKind);
/* 0 when the volumes of both paths are usable (the new path's checked first), else -1. */
TAVO_EXPORT int ShareCheckPathStatus(const char *szOldPath, const char *szNewPath);
/* 0 when neither the path nor its encrypted-share form exists, 1 otherwise (ERR_PATH_EXISTS,
 * ERR_SYSTEM, or no code when the path is missing or its encrypted form cannot be derived). */
TAVO_EXPORT int ShareCheckNewSharePathExist(const char *szPath);
/* 1 when some mount point lies strictly below szPath, 0 when none does, -1 on error. */
TAVO_EXPORT int ShareCheckMountPointUnder(const char *szPath);
/* Rewrites the database entry of szOldName with the new name and path, under the lock. 0 or -1. */
TAVO_EXPORT int ShareUpdateShareToDB(const char *szOldName, const char *szNewName, const char *szNewPath);
/* Best effort: NFS rules, SD and USB copy targets, anonymous FTP root, Time Machine share. */
TAVO_EXPORT void ShareUpdateServiceConfigOnMoveAndRename(const TAVOSHARE *pOldShare, const TAVOSHARE *pNewShare);
TAVO_END_DECLS
