#pragma once
/* The volumes shares can live on, as a front end names them: by system path ("/volume1"),
 * whatever the system root. */
#include <tavoshare/common.h>

typedef struct _TAVOSHAREVOLUME {
  char szPath[4096];     /* system path, root stripped ("/volume1") */
  char szRealPath[4096]; /* real path, root included: what share paths start with */
  char szFsType[16];     /* "btrfs", "ext4", ... ("unknown") */
  char szUuid[64];
  int fsType;            /* TAVO_FSTYPE_* */
  int locType;           /* TAVO_LOC_* */
  int writable;          /* 1 writable */
  int aclSupport;        /* 1 when the volume supports ACLs */
  int declared;          /* 1 for a volume of the sandbox's volume table, 0 for a real mount */
} TAVOSHAREVOLUME;

TAVO_BEGIN_DECLS
/* System paths of every volume under the root, sorted; the caller frees the list. 0 or -1. */
TAVO_EXPORT int TAVOShareVolumeEnum(PVESKSZLIST *ppList);
/* The volume whose mount path is szVolume (a system path). 0, or -1 with ERR_VOLUME_INFO_FAILED
 * when no volume is mounted or declared there (a folder on a volume is not a volume). */
TAVO_EXPORT int TAVOShareVolumeGet(const char *szVolume, TAVOSHAREVOLUME *pVolume);
TAVO_END_DECLS
