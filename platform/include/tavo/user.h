#pragma once
/* Users and groups. With the system root "/" the look-ups go through NSS (getpwnam_r,
 * getgrnam_r and their kin); under a sandbox root they read root + "/etc/passwd" and
 * root + "/etc/group" (the usual colon-separated formats), so tests define users without
 * touching the machine. An unknown user or group is ERR_NOT_FOUND; an unreadable file
 * ERR_OPEN_FAILED. */
#include <tavo/export.h>
#include <tavo/szlist.h>
#include <stddef.h>
#include <sys/types.h>

typedef struct _TAVOUSER {
  char *szName;
  uid_t uid;
  gid_t gid;     /* primary group */
  char *szGecos;
  char *szHome;
  char *szShell;
} TAVOUSER, *PTAVOUSER;

typedef struct _TAVOGROUP {
  char *szName;
  gid_t gid;
  PVESKSZLIST pMembers; /* the member names listed for the group (never NULL) */
} TAVOGROUP, *PTAVOGROUP;

TAVO_BEGIN_DECLS
/* Users: *ppUser allocated (free with TAVOUserFree). */
TAVO_EXPORT int TAVOUserGet(const char *szName, PTAVOUSER *ppUser);
TAVO_EXPORT int TAVOUserGetByUID(uid_t uid, PTAVOUSER *ppUser);
TAVO_EXPORT void TAVOUserFree(PTAVOUSER pUser);

/* Groups */
TAVO_EXPORT int TAVOGroupGetGID(const char *szName, gid_t *pGid);
TAVO_EXPORT int TAVOGroupGetByGID(gid_t gid, PTAVOGROUP *ppGroup);
TAVO_EXPORT int TAVOGroupGet(const char *szName, PTAVOGROUP *ppGroup);
TAVO_EXPORT void TAVOGroupFree(PTAVOGROUP pGroup);
/* The group's name into szBuf (ERR_BUFFER_TOO_SMALL when it does not fit). */
TAVO_EXPORT int TAVOGroupGIDToName(gid_t gid, char *szBuf, size_t cbBuf);
/* 1 when the user belongs to the group (as its primary group or as a listed member), 0 when
 * not, -1 when the user or the group is unknown. */
TAVO_EXPORT int TAVOGroupIsMember(const char *szGroup, const char *szUser);
/* Names of every group the user belongs to, primary group first; the list is allocated. */
TAVO_EXPORT int TAVOUserGroupsGet(const char *szUser, PVESKSZLIST *ppList);

/* Share permission lists ("read list", "write list", "invalid users"): the comma-separated
 * items that name an existing user, or "@" and an existing group, in their order, trimmed,
 * without duplicates, joined with ","; "" when none is left. A malloc'd string for the
 * caller to free; NULL (ERR_INVALID_ARGUMENT or ERR_OUT_OF_MEMORY) on failure. */
TAVO_EXPORT char *VESKShareGetValidUGList(const char *szList);
TAVO_END_DECLS

#ifdef __cplusplus
#include <memory>
namespace tavo {
struct UserDeleter { void operator()(TAVOUSER *p) const { TAVOUserFree(p); } };
using UserPtr = std::unique_ptr<TAVOUSER, UserDeleter>;
struct GroupDeleter { void operator()(TAVOGROUP *p) const { TAVOGroupFree(p); } };
using GroupPtr = std::unique_ptr<TAVOGROUP, GroupDeleter>;
}  // namespace tavo
#endif
