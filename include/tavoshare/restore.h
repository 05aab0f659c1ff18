#pragma once
/* Share restore from disk: top-level folders of a volume that the share database does not
 * know (any more) become shares again. */
#include <tavoshare/common.h>

/* Longest folder name the walk handles, in bytes with the terminating NUL. */
#define TAVO_RESTORE_NAME_MAX 492

TAVO_BEGIN_DECLS
/* Restores every folder of the volume. 0 when the walk ran, even if single folders failed
 * (a folder refused for not being a btrfs subvolume leaves error 0xE700 set); -1 when the
 * walk could not start. */
TAVO_EXPORT int TAVOShareRestore(const char *szVolPath);
/* Restores the folder szShareName of the volume szVolPath. The name buffer (cbShareName bytes)
 * receives the name the share finally has (stripped of the "@" of a lower folder, or a free
 * name after a rename). 0 when the share exists afterwards or the folder was skipped, -1 on
 * failure. */
TAVO_EXPORT int TAVOShareRestoreSingle(const char *szVolPath, char *szShareName, size_t cbShareName);
TAVO_END_DECLS
