#pragma once
/* The extended-attribute folder beside a share folder: dirname(P)/@eaDir/basename(P). */
#include <tavo/export.h>
#include <stddef.h>

TAVO_BEGIN_DECLS
/* flags is 0. */
TAVO_EXPORT int TAVOEADirPath(int flags, const char *szPath, char *szBuf, size_t cbBuf);
/* Creates the folder with its parents. */
TAVO_EXPORT int TAVOEAMKDir(unsigned int mode, const char *szDir);
/* Moves the extended-attribute folder of szFrom to be that of szTo (after szFrom itself was
 * renamed to szTo). An absent folder is success; an existing one at szTo is replaced only when
 * empty. types and flags: -1 and 0. 0 or -1. */
TAVO_EXPORT int TAVOEARename(const char *szFrom, const char *szTo, int types, int flags);
/* Removes the extended-attribute folder of szPath with everything in it; 0 also when absent. */
TAVO_EXPORT int TAVOEARemove(const char *szPath, int types, int flags);
TAVO_END_DECLS
