#pragma once
/* Share records made without user settings (system default shares, shares of external disks,
 * service shares), their creation, and the default permissions of external shares kept in
 * "/usr/tavo/etc/share_right_external_default.map". The default ACL is in acl.h. */
#include <tavoshare/common.h>
#include <tavoshare/args.h>

#define TAVO_EXTERNAL_DEFAULT_MAP "/usr/tavo/etc/share_right_external_default.map"
#define TAVO_EXTERNAL_DEFAULT_SECTION "external"

typedef struct _SHARE_DEFAULT_INFO {
  const char *szShareName;
  const char *szSharePath;
  const char *szDevice; /* USB device identifier, or NULL */
  int blNoAcl;          /* non-zero: no ACL keys */
} SHARE_DEFAULT_INFO, *PSHARE_DEFAULT_INFO;

TAVO_BEGIN_DECLS
/* 0 with a new record in *ppShare (free with TAVOShareFree), -1 otherwise. */
TAVO_EXPORT int TAVOShareDefaultGet(const SHARE_DEFAULT_INFO *pInfo, PTAVOSHARE *ppShare);
/* Creates the default share of that name at that path. 0 or -1. */
TAVO_EXPORT int TAVOShareDefaultShareCreate(const char *szName, const char *szPath, PCTAVOSHAREARGS pArgs);
/* Each pointer must point to NULL; on 0 they hold malloc'd strings (one may stay NULL when the
 * stored list could not be cleaned). */
TAVO_EXPORT int TAVOShareAllocExternalDefaultPermissionStr(char **pszInvalidUsers, char **pszWriteList, char **pszReadList);
TAVO_EXPORT int TAVOShareSetExternalDefaultPermissionStr(const char *szInvalidUsers, const char *szWriteList, const char *szReadList);
TAVO_END_DECLS
