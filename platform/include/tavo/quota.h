#pragma once
/* User quotas of a share. They need a btrfs share subvolume; this platform keeps them in a
 * file-backed stand-in, root + TAVO_USER_QUOTA_CONF, one section per share name holding
 * "<user> = <limit in MiB>". */
#include <tavo/export.h>
#include <tavo/share.h>

#define TAVO_USER_QUOTA_CONF "/etc/tavo/userquota.conf"

typedef struct _TAVOUSERQUOTA {
  char szUser[256];
  unsigned long long limitMiB;
} TAVOUSERQUOTA;

TAVO_BEGIN_DECLS
/* The share's user quotas into *ppList (malloc'd, the caller frees it with free(); NULL when
 * there are none) and *pCount. ERR_NOT_SUPPORTED when the share's folder is no btrfs
 * subvolume. 0 or -1. */
TAVO_EXPORT int TAVOQuotaShareUserQuotaGetByShare(const TAVOSHARE *pShare, TAVOUSERQUOTA **ppList, int *pCount);
/* Replaces the share's user quotas with the list. ERR_NOT_SUPPORTED as above. 0 or -1. */
TAVO_EXPORT int TAVOQuotaShareUserQuotaSetByShare(const TAVOSHARE *pShare, const TAVOUSERQUOTA *pList, int count);
/* Forgets every user quota of the share; 0 also when it had none. */
TAVO_EXPORT int TAVOQuotaUsrQuotaRemove(const TAVOSHARE *pShare);
TAVO_END_DECLS
