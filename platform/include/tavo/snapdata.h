#pragma once
/* Deleting what the snapshot module (snapshot.h) keeps of a share. */
#include <tavo/export.h>

TAVO_BEGIN_DECLS
/* Deletes the share subvolume szFolder (a share folder or an encrypted share's lower folder)
 * with the share's snapshots. ERR_NOT_SUPPORTED when szFolder is no btrfs subvolume,
 * ERR_OPERATION_FAILED when a subvolume cannot be deleted. 0 or -1. */
TAVO_EXPORT int TAVOShareSnapDataDelete(const char *szFolder);
/* Forgets the snapshot settings of the share at szSharePath; 0 also when it had none. */
TAVO_EXPORT int TAVOShareSnapConfigDelete(const char *szSharePath);
TAVO_END_DECLS
