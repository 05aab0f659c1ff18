#pragma once
/* Share permissions on the ACL of a share's top folder, in four coarse levels per principal.
 * Principals are named by an ACL tag (TAVOSDK_ACL_ID_*: 1 user, 2 owner, 4 group, 8 everyone,
 * 9 authenticated users, 10 built-in system) and, for users and groups, a name. */
#include <tavoshare/common.h>
#include <tavo/acl.h>

/* Permission levels. */
#define TAVO_SHARE_ACL_NONE 0   /* no entry for the principal */
#define TAVO_SHARE_ACL_RO 1     /* read-only: allow 117 */
#define TAVO_SHARE_ACL_RW 2     /* read/write: allow 2047 */
#define TAVO_SHARE_ACL_NA 4     /* no access: deny 8191 */
#define TAVO_SHARE_ACL_CUSTOM 8 /* entries that match none of the above; never written */

TAVO_BEGIN_DECLS
/* Level of a principal on the share's folder: 0, 1, 2, 4 or 8; -1 on failure
 * (ERR_INVALID_ARGUMENT, ERR_NOT_SUPPORTED when the volume has no ACLs, ERR_NOT_FOUND for an
 * unknown user or group, or the ACL read's own code). szName is the user name for tag 1 and the
 * group name for tag 4; other tags ignore it. Only the share's name and path are used. */
TAVO_EXPORT int TAVOShareGetAcl(const TAVOSHARE *pShare, int type, const char *szName);
/* Replaces the principal's entries by those of the level (0, 1, 2 or 4); 0 or -1. Any other
 * level returns -1 and leaves the folder as it was. */
TAVO_EXPORT int TAVOShareSetAcl(const TAVOSHARE *pShare, int type, const char *szName, int level);
/* The level a user gets through the groups named in pListGroup and the built-in principals
 * (everyone, authenticated users, system); szUser may be NULL. Unknown groups are skipped. */
TAVO_EXPORT int TAVOShareGetGroupsAcl(const TAVOSHARE *pShare, const VESKSZLIST *pListGroup, const char *szUser);
/* *blNeedMigrate = 1 when the share is an ACL share not yet marked as a Windows-ACL share. */
TAVO_EXPORT int TAVOShareNeedMigrate(const TAVOSHARE *pShare, int *blNeedMigrate);
/* Whether a share is an ACL share: its volume supports ACLs, it is not "surveillance" and its
 * location is a share location (type neither 0 nor 2). 1 or 0. */
TAVO_EXPORT int TAVOShareIsSupportAcl(const TAVOSHARE *pShare);
/* The same by share name: 1 or 0; -1 when the name is missing; 0 for an unknown share. */
TAVO_EXPORT int TAVOShareIsSupportAclByName(const char *szShare);
/* The same by a path in (or of) a share; the share name is taken from the path. 1 or 0. */
TAVO_EXPORT int TAVOShareIsSupportAclByPath(const char *szPath);

/* Listings of the ACL (share_list_acl.cpp): names appended to caller-allocated lists. */
TAVO_EXPORT int TAVOShareListAcl(const TAVOSHARE *pShare, PVESKSZLIST *ppListAclRO, PVESKSZLIST *ppListAclRW,
                                 PVESKSZLIST *ppListAclNA, PVESKSZLIST *ppListAclCU);
TAVO_EXPORT int TAVOShareAclToShare(const TAVOSHARE *pShare, PVESKSZLIST *ppListAclRO, PVESKSZLIST *ppListAclRW,
                                    PVESKSZLIST *ppListAclNA);

/* Default ACL (share_default_acl.cpp). Mode 1: a new share (administrator groups included). */
#define TAVO_SHARE_DEFAULT_ACL_NEW 1
TAVO_EXPORT int TAVOShareDefaultAclGet(const char *szShare, PTAVOACL pACL, int mode);
TAVO_EXPORT int TAVOShareDefaultAclSet(const TAVOSHARE *pShare);
TAVO_END_DECLS
