#pragma once
/* The extended-attribute folder beside a share folder: dirname(P)/@eaDir/basename(P). */
#include <tavo/export.h>
#include <stddef.h>

TAVO_BEGIN_DECLS
/* flags is 0. */
TAVO_EXPORT int TAVOEADirPath(int flags, const char *szPath, char *szBuf, size_t cbBuf);
/* Creates the folder with its parents below its volume, following no link (tavo/beneath.h). */
TAVO_EXPORT int TAVOEAMKDir(unsigned int mode, const char *szDir);
/* open(2) of a path in an extended-attribute folder: from the folder holding its last "@eaDir"
 * on (the walk TAVOEAMKDir makes), no link is followed, the last component included
 * (TAVOBeneathOpen: ERR_SYMLINK for a link). The descriptor, or -1. */
TAVO_EXPORT int TAVOEAOpen(const char *szPath, int flags, unsigned int mode);
/* Moves the extended-attribute folder of szOldPath to that of szNewPath (making the "@eaDir"
 * that holds it when missing). uid -1 keeps the owner, else the folder is given to uid; flags
 * is 0. 0 also when szOldPath has none; ERR_PATH_EXISTS when szNewPath has one already,
 * ERR_SYMLINK when a link stands on the way, ERR_RENAME_FAILED otherwise. */
TAVO_EXPORT int TAVOEARename(const char *szOldPath, const char *szNewPath, int uid, int flags);
/* Removes the extended-attribute folder of szPath with everything in it; 0 also when absent.
 * types and flags: -1 and 0. */
TAVO_EXPORT int TAVOEARemove(const char *szPath, int types, int flags);
TAVO_END_DECLS
