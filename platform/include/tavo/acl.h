#pragma once
/* Folder ACLs. An ACL is an ordered list of entries (TAVOACE), each naming a principal (tag and,
 * for users and groups, an id), a permission mask, inheritance flags and allow or deny.
 *
 * Storage: one extended attribute per folder, "trusted.tavo.acl" when the process runs as root,
 * "user.tavo.acl" otherwise (an unprivileged sandbox can still keep ACLs; a root process never
 * trusts the user namespace, which the folder's owner could write). The value is a versioned
 * binary record (see docs/acl.md): a reader refuses an unknown version, a bad magic, a length
 * that does not match the entry count, or an entry with an unknown tag or allow value, with
 * ERR_BAD_FORMAT, and leaves the stored value alone.
 *
 * Enforcement: every write also sets the file's POSIX access ACL and, on a folder, its default
 * ACL, derived from the stored entries (docs/acl.md has the mapping), so the kernel enforces the
 * levels for every file service and local user. Readers only ever trust the stored ACL.
 *
 * Support: "supports ACLs" is a property of the volume (TAVOVOLINFO.aclSupport); whether a folder
 * already carries an ACL of its own is a property of the folder (TAVOACLIsSupport flags).
 *
 * The fd arguments: -1 means "use the path"; a descriptor >= 0 is used instead of the path.
 * Results: 0 / -1 with the last error set; predicates 1 / 0 / -1. */
#include <tavo/export.h>
#include <stddef.h>

/* Tags (kinds of principal). */
#define TAVOSDK_ACL_ID_USER 1          /* id = uid */
#define TAVOSDK_ACL_ID_OWNER 2         /* the folder's owner; id unused (-1) */
#define TAVOSDK_ACL_ID_GROUP 4         /* id = gid */
#define TAVOSDK_ACL_ID_EVERYONE 8      /* id unused */
#define TAVOSDK_ACL_ID_AUTHENTICATED 9 /* authenticated users; id unused */
#define TAVOSDK_ACL_ID_BUILT_IN 10     /* built-in system; id unused; the highest tag */
/* 1 when entries of this tag carry no id (tags with bit 1 or bit 3 set: owner, everyone,
 * authenticated users, system); their id is never compared. */
#define TAVOSDK_ACL_TAG_IGNORES_ID(tag) (((tag) & 0x2) || ((tag) & 0x8))

/* Permission bits. */
#define TAVO_ACL_PERM_READ_DATA 0x0001    /* read file / list folder */
#define TAVO_ACL_PERM_WRITE_DATA 0x0002   /* write file / add file */
#define TAVO_ACL_PERM_EXECUTE 0x0004      /* execute / traverse */
#define TAVO_ACL_PERM_APPEND_DATA 0x0008  /* append / add subfolder */
#define TAVO_ACL_PERM_READ_XATTR 0x0010
#define TAVO_ACL_PERM_READ_ATTR 0x0020
#define TAVO_ACL_PERM_READ_ACL 0x0040
#define TAVO_ACL_PERM_WRITE_XATTR 0x0080
#define TAVO_ACL_PERM_WRITE_ATTR 0x0100
#define TAVO_ACL_PERM_DELETE 0x0200
#define TAVO_ACL_PERM_DELETE_CHILD 0x0400
#define TAVO_ACL_PERM_WRITE_ACL 0x0800
#define TAVO_ACL_PERM_WRITE_OWNER 0x1000
/* The masks the share permission levels are built from. */
#define TAVO_ACL_PERM_RO 117    /* 0x75: read data, execute, read xattr, read attr, read ACL */
#define TAVO_ACL_PERM_RW 2047   /* 0x7FF: every bit but changing the ACL or the owner */
#define TAVO_ACL_PERM_FULL 8191 /* 0x1FFF: every bit */

/* Inheritance flags (16 bits). */
#define TAVO_ACL_INHERIT_ONLY 0x0001       /* applies to children only, not to this folder */
#define TAVO_ACL_INHERIT_FILE 0x0002       /* inherited by files */
#define TAVO_ACL_INHERIT_DIR 0x0004        /* inherited by folders */
#define TAVO_ACL_INHERIT_NO_PROPAGATE 0x0008
#define TAVO_ACL_INHERITED 0x0010          /* came from the parent */
#define TAVO_ACL_INHERIT_DEFAULT (TAVO_ACL_INHERIT_FILE | TAVO_ACL_INHERIT_DIR) /* 6 */

/* TAVOACLGet flags. */
#define TAVO_ACL_GET_STORED 0x1 /* the folder's own ACL only: ERR_NOT_FOUND when it has none;
                                  without this flag a folder without one gets its mode-bit ACL */
/* TAVOACLIsSupport flags. */
#define TAVO_ACL_SUPPORT_VOLUME 1 /* the volume of the path supports ACLs */
#define TAVO_ACL_SUPPORT_FOLDER 2 /* the folder already carries an ACL of its own */

/* Limits of the stored form. */
#define TAVO_ACL_MAX_ENTRIES 1024
#define TAVO_ACL_ENCODING_VERSION 1

typedef struct _TAVOACE {
  int tag;                 /* TAVOSDK_ACL_ID_* */
  int id;                  /* uid for users, gid for groups, -1 otherwise */
  int permission;          /* TAVO_ACL_PERM_* bits */
  unsigned short inherit;  /* TAVO_ACL_INHERIT_* bits */
  int allow;               /* 1 allow, 0 deny */
  struct _TAVOACE *next;   /* owned by the ACL once appended */
} TAVOACE, *PTAVOACE;

typedef struct _TAVOACL {
  int version;          /* encoding version it was read with (TAVO_ACL_ENCODING_VERSION for new ones) */
  unsigned int flags;   /* reserved, 0 */
  int count;            /* number of entries */
  PTAVOACE pHead;       /* first entry, list order is evaluation order */
} TAVOACL, *PTAVOACL;

TAVO_BEGIN_DECLS
/* Records */
/* An empty ACL; nHint (entries expected) may be 0. NULL with ERR_OUT_OF_MEMORY. */
TAVO_EXPORT PTAVOACL TAVOACLAlloc(int nHint);
/* Frees the ACL and every entry in it; NULL allowed. */
TAVO_EXPORT void TAVOACLFree(PTAVOACL pAcl);
/* A deep copy; NULL with ERR_OUT_OF_MEMORY (or ERR_INVALID_ARGUMENT for NULL). */
TAVO_EXPORT PTAVOACL TAVOACLDup(const TAVOACL *pAcl);
/* A zeroed entry not in any ACL (tag 0, id -1, allow 1, next NULL); NULL with errno ENOMEM and
 * ERR_OUT_OF_MEMORY. Free it with TAVOACLAceFree unless it was appended. */
TAVO_EXPORT PTAVOACE TAVOACLAceAlloc(void);
TAVO_EXPORT void TAVOACLAceFree(PTAVOACE pAce);
/* Appends the entry at the end; the ACL owns it from then on. Refused with ERR_INVALID_ARGUMENT
 * (the caller keeps the entry) when the tag is not one of TAVOSDK_ACL_ID_*, allow is not 0 or 1,
 * the entry is already linked, or the ACL is full (TAVO_ACL_MAX_ENTRIES). */
TAVO_EXPORT int TAVOACLAceAppend(PTAVOACL pAcl, PTAVOACE pAce);
/* Removes (and frees) every entry of the principal: the tag, and the id unless the tag ignores
 * ids. Number of entries removed (0 when none), -1 on a bad argument. */
TAVO_EXPORT int TAVOACLAceRemove(PTAVOACL pAcl, int tag, int id);
/* Number of entries. */
TAVO_EXPORT int TAVOACLAceCount(const TAVOACL *pAcl);

/* Folders. A file is given by an open descriptor (szPath NULL) or by a path. A path is
 * reached without following a link a user could have planted: below a volume none of its
 * components is followed (tavo/beneath.h), elsewhere its last one is not; a link gives
 * ERR_SYMLINK and the file it points to is neither read nor changed. */
/* Reads the folder's ACL into *ppAcl (caller frees). flags TAVO_ACL_GET_STORED or 0.
 * Errors: ERR_NOT_FOUND (no stored ACL with TAVO_ACL_GET_STORED), ERR_BAD_FORMAT (damaged
 * value: unknown version, truncated, bad entry), ERR_FILE_NOT_FOUND / ERR_OPEN_FAILED (path),
 * ERR_NOT_SUPPORTED (the file system keeps no extended attributes). */
TAVO_EXPORT int TAVOACLGet(const char *szPath, int fd, int flags, PTAVOACL *ppAcl);
/* Writes the ACL onto the folder, replacing the stored one, and sets the POSIX ACLs it maps to.
 * The stored value is written in one setxattr call, so a reader sees the old ACL or the new one;
 * when either write fails both are left as they were. ERR_NOT_SUPPORTED when the file system
 * keeps no POSIX ACLs. */
TAVO_EXPORT int TAVOACLSet(const char *szPath, int fd, const TAVOACL *pAcl);
/* Removes the folder's own ACL (it falls back to its mode bits, and its POSIX ACL to those
 * bits: no named entries, no default ACL); 0 also when it had none. */
TAVO_EXPORT int TAVOACLRemove(const char *szPath, int fd);
/* The ACL equivalent to the folder's mode bits: owner (tag 2) from the user bits, the owning
 * group (tag 4, the folder's gid) from the group bits, everyone (tag 8) from the other bits;
 * r = 0x71, w = 0x78A, x = 0x4 (rwx = 2047, r-x = 117), the owner also gets WRITE_ACL and
 * WRITE_OWNER; a class without bits gets no entry; inheritance flags 6, allow. */
TAVO_EXPORT int TAVOACLDumpFromMode(const char *szPath, int fd, PTAVOACL *ppAcl);
/* flags TAVO_ACL_SUPPORT_VOLUME: 1 when the volume holding the path supports ACLs, 0 when
 * not (also when the path is on no volume; the last error is then the volume query's).
 * flags TAVO_ACL_SUPPORT_FOLDER: 1 when the folder carries an ACL of its own, 0 when not,
 * -1 when the path cannot be examined. */
TAVO_EXPORT int TAVOACLIsSupport(const char *szPath, int fd, int flags);
/* 1 when the file's POSIX ACLs are what its stored ACL maps to now (with no stored ACL: plain
 * mode bits, no default ACL), 0 when they were changed behind the library's back (or the users
 * and groups they name changed since), -1 on failure (ERR_BAD_FORMAT for a damaged stored ACL). */
TAVO_EXPORT int TAVOACLPosixCheck(const char *szPath, int fd);
/* Copies the stored ACL of szFrom onto szTo (a folder without one removes szTo's); the
 * archive word goes with TAVOACLArchiveCopy. */
TAVO_EXPORT int TAVOACLCopy(const char *szFrom, const char *szTo);

/* The archive word: per-folder attribute bits kept beside the ACL ("<ns>.tavo.archive",
 * decimal text); 0 when unset. */
TAVO_EXPORT int TAVOACLArchiveGet(const char *szPath, int fd, unsigned int *pArchive);
TAVO_EXPORT int TAVOACLArchiveSet(const char *szPath, int fd, unsigned int archive);
TAVO_EXPORT int TAVOACLArchiveCopy(const char *szFrom, const char *szTo);

/* The stored form, for tools and tests: the encoded bytes of an ACL (caller frees *ppData)
 * and the ACL decoded from bytes (ERR_BAD_FORMAT as for TAVOACLGet). */
TAVO_EXPORT int TAVOACLEncode(const TAVOACL *pAcl, unsigned char **ppData, size_t *pcbData);
TAVO_EXPORT int TAVOACLDecode(const unsigned char *pData, size_t cbData, PTAVOACL *ppAcl);
/* Name of the extended attribute this process reads and writes. */
TAVO_EXPORT const char *TAVOACLXattrName(void);
TAVO_END_DECLS

#ifdef __cplusplus
#include <memory>
namespace tavo {
struct AclDeleter { void operator()(TAVOACL *p) const { TAVOACLFree(p); } };
using AclPtr = std::unique_ptr<TAVOACL, AclDeleter>;
struct AceDeleter { void operator()(TAVOACE *p) const { TAVOACLAceFree(p); } };
using AcePtr = std::unique_ptr<TAVOACE, AceDeleter>;
}  // namespace tavo
#endif
