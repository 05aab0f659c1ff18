#pragma once
/* Share quotas and user quotas of share subvolumes.
 *
 * A share quota is a limit on the share's subvolume: applied as a btrfs qgroup limit where
 * quotas are enabled on the volume, and kept (for reading back, and where they are not enabled)
 * in <root>/usr/tavo/etc/sharequota.conf under the subvolume's UUID. A snapshot taken of a
 * subvolume is a new subvolume and starts without a share quota, as a new qgroup does.
 * User quotas are a database file inside the subvolume (TAVOQuotaDbPathGet), so snapshots carry
 * them; TAVOQuotaShareQuotaSync applies the file to the file system.
 * A path given may be a share folder or, for an encrypted share, its folder or lower folder: the
 * calls work on whichever of the two is the subvolume. */
#include <tavo/export.h>
#include <stddef.h>

#define TAVO_QUOTA_CONFIG "/usr/tavo/etc/sharequota.conf"
#define TAVO_QUOTA_USER_DB_NAME "@tavo_usrquota.db"

typedef struct _TAVOSHAREQUOTA {
  float limitMiB;           /* 0: no limit */
  unsigned int warnPercent; /* usage share at which the owner is warned; 0: never */
} TAVOSHAREQUOTA;

TAVO_BEGIN_DECLS
/* 0 with the quota (both 0 when none is set). ERR_NOT_SUPPORTED when the path is no subvolume. */
TAVO_EXPORT int TAVOQuotaShareQuotaGet(const char *szPath, TAVOSHAREQUOTA *pQuota);
/* Sets (limitMiB 0: removes) the share quota. */
TAVO_EXPORT int TAVOQuotaShareQuotaSet(const char *szPath, unsigned long long limitMiB, unsigned int warnPercent);
/* The user-quota database of the subvolume into szBuf (the file need not exist). */
TAVO_EXPORT int TAVOQuotaDbPathGet(const char *szPath, char *szBuf, size_t cbBuf);
/* Applies the user-quota database to the file system. Its lines are "<uid>=<limit MiB>"; a
 * missing database is no limit. ERR_BAD_FORMAT for a damaged one. */
TAVO_EXPORT int TAVOQuotaShareQuotaSync(const char *szPath);
TAVO_END_DECLS
