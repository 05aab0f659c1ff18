#pragma once
/* The extended-attribute folder beside a share folder: dirname(P)/@eaDir/basename(P). */
#include <tavo/export.h>
#include <stddef.h>

TAVO_BEGIN_DECLS
/* flags is 0. */
TAVO_EXPORT int TAVOEADirPath(int flags, const char *szPath, char *szBuf, size_t cbBuf);
/* Creates the folder with its parents below its volume, following no link (tavo/beneath.h). */
TAVO_EXPORT int TAVOEAMKDir(unsigned int mode, const char *szDir);
TAVO_END_DECLS
