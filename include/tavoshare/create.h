#pragma once
/* Share creation: the folder (a btrfs subvolume on btrfs volumes, a plain folder elsewhere,
 * the lower folder of an encryption share), the default ACL, the database entry, the service
 * link, the share right map, the "share_set" plug-ins and the system event. */
#include <tavoshare/common.h>
#include <tavoshare/args.h>

/* Makes the on-disk part of a new share; called under the share-configuration lock with the
 * record and the arguments (which may be NULL). 0 on success. */
typedef int (*TAVOSHARE_CREATOR)(PTAVOSHARE pShare, PCTAVOSHAREARGS pArgs);

TAVO_BEGIN_DECLS
/* TAVOShareCustomCreate with the default creator, which adopts a folder that exists already.
 * The record's status word (and cold-storage bit) is adjusted in place. 0 or -1. */
TAVO_EXPORT int TAVOShareCreate(PTAVOSHARE pShare, PCTAVOSHAREARGS pArgs);
TAVO_EXPORT int TAVOShareCustomCreate(PTAVOSHARE pShare, TAVOSHARE_CREATOR pfnCreator, PCTAVOSHAREARGS pArgs);
TAVO_END_DECLS
