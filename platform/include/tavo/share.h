#pragma once
/* The share record and the share name and path rules. */
#include <tavo/export.h>
#include <tavo/szhash.h>
#include <tavo/szlist.h>
#include <stddef.h>

/* Members are malloc'd strings owned by the record (callers may replace them with their own
 * malloc'd strings); TAVOShareFree frees them. The other fields live behind pFields, keyed by
 * their share-database key ("browseable", "read only", "tavo:auto_decrypt", ...). */
typedef struct _TAVOSHARE {
  char *name;
  char *comment;
  char *path;        /* the share folder, a real path (root included) */
  char *readList;    /* "read list"; NULL when empty */
  char *writeList;   /* "write list"; NULL when empty */
  char *denyList;    /* "invalid users"; NULL when empty */
  unsigned int status; /* TAVO_SHARE_STATUS_* bits */
  int keyLength;     /* encryption key length in bytes: 16 or 32 */
  void *pFields;     /* platform-owned */
} TAVOSHARE, *PTAVOSHARE;

/* Enumeration filter: the callback returns 1 to take the share. */
typedef int (*TAVOSHARE_ENUM_CALLBACK)(const TAVOSHARE *pShare, void *pContext);
typedef struct _TAVOSHARE_ENUM_FILTER {
  TAVOSHARE_ENUM_CALLBACK callback;
  void *pContext;
} TAVOSHARE_ENUM_FILTER;

/* Database keys of the record's own fields. */
#define TAVO_SHARE_KEY_BROWSEABLE "browseable"
#define TAVO_SHARE_KEY_READ_ONLY "read only"
#define TAVO_SHARE_KEY_AUTO_DECRYPT "tavo:auto_decrypt"
#define TAVO_SHARE_KEY_WIN_SHARE "tavo:win_share"
#define TAVO_SHARE_KEY_SKIP_SMB_PERM "tavo:skip_smb_perm"
#define TAVO_SHARE_KEY_ACL_STATUS "tavo:acl_status"
#define TAVO_SHARE_KEY_CLUSTER "tavo:cluster"
#define TAVO_SHARE_KEY_MISSING "tavo:missing"
#define TAVO_SHARE_KEY_CIRREL "tavo:cirrel"
#define TAVO_SHARE_KEY_HIDDEN "tavo:hidden"
#define TAVO_SHARE_KEY_SNAP_BROWSING "tavo:snapshot_browsing"

/* Longest share name in bytes. */
#define TAVO_SHARE_NAME_MAX 255

TAVO_BEGIN_DECLS
/* Records */
/* A copy of pSrc, or an empty record when pSrc is NULL. */
TAVO_EXPORT PTAVOSHARE TAVOShareAlloc(const TAVOSHARE *pSrc);
TAVO_EXPORT void TAVOShareFree(PTAVOSHARE pShare);
/* Reads the share from the database: 0, or -1 with ERR_SHARE_NOT_FOUND. */
TAVO_EXPORT int TAVOShareGet(const char *szName, PTAVOSHARE *ppShare);
/* A record from configuration keys as the database stores them ("path", "comment", ...). */
TAVO_EXPORT PTAVOSHARE VESKShareAllocFromConf(const char *szName, const VESKSZHASH *pHash, int flags);
/* The keys the database stores for the record (Samba parameters and "tavo:" fields). */
TAVO_EXPORT int VESKShareConvertToConfHash(const TAVOSHARE *pShare, PVESKSZHASH *ppHash);

/* Accessors */
TAVO_EXPORT const char *VESKShareNameGet(const TAVOSHARE *pShare);
TAVO_EXPORT const char *VESKSharePathGet(const TAVOSHARE *pShare);
TAVO_EXPORT int VESKShareNameSet(PTAVOSHARE pShare, const char *szName);
TAVO_EXPORT int VESKSharePathSet(PTAVOSHARE pShare, const char *szPath);
TAVO_EXPORT int VESKShareCommentSet(PTAVOSHARE pShare, const char *szComment);
/* Generic field access by database key; NULL when unset. */
TAVO_EXPORT const char *VESKShareFieldGet(const TAVOSHARE *pShare, const char *szKey);
TAVO_EXPORT int VESKShareFieldSet(PTAVOSHARE pShare, const char *szKey, const char *szValue);
/* Flag getters: 0 with *pValue 0 or 1; below 0 on failure. Setters: 0 or -1. */
TAVO_EXPORT int VESKShareIsEncryptionGet(const TAVOSHARE *pShare, int *pValue); /* status 0x2 */
TAVO_EXPORT int VESKShareIsEncryptionSet(PTAVOSHARE pShare, int value);
TAVO_EXPORT int VESKShareIsEncryptedGet(const TAVOSHARE *pShare, int *pValue);  /* status 0x1, locked */
TAVO_EXPORT int VESKShareIsEncryptedSet(PTAVOSHARE pShare, int value);
TAVO_EXPORT int VESKShareIsForbiddenGet(const TAVOSHARE *pShare, int *pValue);  /* status 0x8 */
TAVO_EXPORT int VESKShareIsForbiddenSet(PTAVOSHARE pShare, int value);
TAVO_EXPORT int VESKShareIsColdStorageSet(PTAVOSHARE pShare, int value);        /* status 0x20000 */
TAVO_EXPORT int VESKShareIsAutoDecryptGet(const TAVOSHARE *pShare, int *pValue);
TAVO_EXPORT int VESKShareIsAutoDecryptSet(PTAVOSHARE pShare, int value);
TAVO_EXPORT int VESKShareIsReadOnlyGet(const TAVOSHARE *pShare, int *pValue);
TAVO_EXPORT int VESKShareIsReadOnlySet(PTAVOSHARE pShare, int value);
TAVO_EXPORT int VESKShareIsWinShareGet(const TAVOSHARE *pShare, int *pValue);
TAVO_EXPORT int VESKShareIsWinShareSet(PTAVOSHARE pShare, int value);
TAVO_EXPORT int VESKShareIsSkipSmbPermGet(const TAVOSHARE *pShare, int *pValue);
TAVO_EXPORT int VESKShareIsSkipSmbPermSet(PTAVOSHARE pShare, int value);
TAVO_EXPORT int VESKShareACLStatusGet(const TAVOSHARE *pShare, int *pValue);
TAVO_EXPORT int VESKShareACLStatusSet(PTAVOSHARE pShare, int value);
TAVO_EXPORT int VESKShareBrowseableSet(PTAVOSHARE pShare, int value);
TAVO_EXPORT int VESKShareIsClusterGet(const TAVOSHARE *pShare, int *pValue);
TAVO_EXPORT int VESKShareIsMissingGet(const TAVOSHARE *pShare, int *pValue);
/* Cloud-tiered share: 1 or 0. */
TAVO_EXPORT int VESKShareIsCirrelShare(const TAVOSHARE *pShare);

/* Names and paths */
/* 1: a valid share name. Refused: empty, longer than TAVO_SHARE_NAME_MAX bytes or 32 characters,
 * invalid UTF-8, "/", "\\", control characters, "[", "]", "=", "\"", ":", "*", "?", "<", ">", "|", "%",
 * ".", "..", a leading "." or "@", leading or trailing spaces. */
TAVO_EXPORT int VESKShareIsShareName(const char *szName);
TAVO_EXPORT int VESKShareIsExist(const char *szName, int *pExists);
/* 1 when both records carry the same fields. */
TAVO_EXPORT int VESKShareIsEqual(const TAVOSHARE *pA, const TAVOSHARE *pB);
/* dirname(P) + "/@" + basename(P) + "@". */
TAVO_EXPORT int VESKShareEncryptPathGet(const char *szSharePath, char *szBuf, size_t cbBuf);
/* Initial status bits for a new share of that name (0 for ordinary names). */
TAVO_EXPORT unsigned int ShareDefaultStatusGet(const char *szName);

/* Enumeration: the names of the shares the filter takes (all when pFilter or its callback is NULL). */
TAVO_EXPORT int VESKShareEnum(PVESKSZLIST *ppList, const TAVOSHARE_ENUM_FILTER *pFilter);
/* The shares whose path lies on the volume mounted at szMountPath. */
TAVO_EXPORT int TAVOShareEnumByMntPath(PVESKSZLIST *ppList, const char *szMountPath);
/* Share kinds of TAVOShareDBEnumTypeMatched. */
#define TAVO_SHARE_ENUM_TYPE_PLAIN 1      /* shares without encryption */
#define TAVO_SHARE_ENUM_TYPE_ENCRYPTION 2 /* encryption shares (locked or not) */
/* 1 when the share is of that kind, 0 when not (also for an unknown kind). */
TAVO_EXPORT int TAVOShareDBEnumTypeMatched(const TAVOSHARE *pShare, int type);
TAVO_END_DECLS

#ifdef __cplusplus
#include <memory>
namespace tavo {
struct ShareDeleter { void operator()(TAVOSHARE *p) const { TAVOShareFree(p); } };
using SharePtr = std::unique_ptr<TAVOSHARE, ShareDeleter>;
struct SzListDeleter { void operator()(VESKSZLIST *p) const { VESKCSzListFree(p); } };
using SzListPtr = std::unique_ptr<VESKSZLIST, SzListDeleter>;
struct SzHashDeleter { void operator()(VESKSZHASH *p) const { VESKCSzHashFree(p); } };
using SzHashPtr = std::unique_ptr<VESKSZHASH, SzHashDeleter>;
}  // namespace tavo
#endif
