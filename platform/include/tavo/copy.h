#pragma once
/* Copy and remove helpers. */
#include <tavo/export.h>

TAVO_BEGIN_DECLS
/* rm -rf without following links; 0 also when absent. */
TAVO_EXPORT int VESKCopyRemoveDir(const char *szPath);
/* Copies a file keeping mode, owner and times; fails with ERR_NO_SPACE when the target is full. */
TAVO_EXPORT int TAVOFileCopy(const char *szSrc, const char *szDst);
/* Copies a folder tree (files, folders, links, xattrs) into szDst, which may exist. */
TAVO_EXPORT int TAVOFileCopyDirectory(const char *szSrc, const char *szDst);
TAVO_END_DECLS
