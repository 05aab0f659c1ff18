#pragma once
/* Service links under "/var/services", the share's temporary folder, and free names for
 * folders found on disk. */
#include <tavoshare/common.h>

/* Free names have at most this many UTF-8 characters. */
#define TAVO_AVAILABLE_NAME_CHARS 32
/* Room a name buffer given to FindAvailableShareName / RenameDirToAvailable must have
 * (32 characters of up to 4 bytes and the NUL); more is needed only for a longer input name. */
#define TAVO_AVAILABLE_NAME_BUF 129

TAVO_BEGIN_DECLS
/* Points the share's service link at szTarget (the link is replaced). 0 or -1. */
TAVO_EXPORT int TAVOShareServiceLinkSet(const char *szName, const char *szTarget);
/* Removes the share's service link (0 also when there is none); the link of "homes" is left
 * pointing at "/volume1/@fake_home_link". 0 or -1. */
TAVO_EXPORT int TAVOShareServiceLinkRemove(const char *szName);
/* Re-creates the service links of the shares on the volume mounted at szMountPath. 0 or -1. */
TAVO_EXPORT int TAVOShareServiceRestore(const char *szMountPath);
/* A fresh temporary folder in the share: 1 when ready, 0 for a locked encryption share
 * (nothing done, ERR_NOT_SUPPORTED set), -1 on failure. An old folder is renamed aside and
 * removed in the background. */
TAVO_EXPORT int ShareTmpFolderCreate(const TAVOSHARE *pShare);
/* Writes into szName (at least TAVO_AVAILABLE_NAME_BUF bytes) a name of at most 32 characters
 * that no share holds, or whose folder szDir/<name> is absent (szDir may be NULL: then only
 * share names count). 0 found, -2 none within 100 attempts, -1 error. */
TAVO_EXPORT int FindAvailableShareName(char *szName, const char *szDir);
/* Renames the folder szDir/szName to szDir/<free name> and leaves the free name in szName. */
TAVO_EXPORT int RenameDirToAvailable(char *szName, const char *szDir);
TAVO_END_DECLS
