#pragma once
/* Copy and remove helpers. */
#include <tavo/export.h>

/* Progress of a long walk: bytes copied so far, files done so far, bytes the whole copy will
 * take, the caller's data. The compression switch calls it with (folders, 0, 0, NULL). */
typedef void (*TAVOPROGRESSCALLBACK)(unsigned long long done, unsigned long long files,
                                     unsigned long long total, void *pUserData);

/* Options of TAVOFileCopyDirectory: fifteen words, by position. A new record (from
 * TAVOFileCopyOptionsInit) has blKeepExisting 1 and every other word 0. */
typedef struct _TAVOFILECOPYOPTIONS {
  int reserved0;
  int reserved1;
  int blKeepExisting;    /* 1: an entry that exists in the target is left as it is; 0: replaced */
  int blKeepOwner;       /* owners and groups (needs privilege) */
  int blKeepXattr;       /* extended attributes, POSIX ACLs and the library's ACL among them */
  int blKeepHardLinks;   /* files linked together in the source are linked in the target */
  int reserved6;
  int reserved7;
  TAVOPROGRESSCALLBACK pfnProgress; /* NULL: no progress */
  void *pUserData;
  long reserved10;
  long reserved11;
  long reserved12;
  long reserved13;
  long reserved14;
} TAVOFILECOPYOPTIONS;

TAVO_BEGIN_DECLS
/* rm -rf without following links; 0 also when absent. */
TAVO_EXPORT int VESKCopyRemoveDir(const char *szPath);
/* Makes the folder that is to hold szPath (blParent 1) or szPath itself (0), with its parents,
 * mode applied to what it creates. 0 also when it exists. */
TAVO_EXPORT int VESKCopyCreateTmpDir(const char *szPath, int blParent, unsigned int mode);
/* Copies a file keeping mode, owner and times; fails with ERR_NO_SPACE when the target is full. */
TAVO_EXPORT int TAVOFileCopy(const char *szSrc, const char *szDst);
TAVO_EXPORT void TAVOFileCopyOptionsInit(TAVOFILECOPYOPTIONS *pOptions);
/* Copies the folder tree szSrc into szDst (made when absent; it may exist). Nothing below
 * szSrc is followed: symlinks are copied as links. Data is shared (reflink) within one btrfs
 * file system, copied in the kernel elsewhere; holes of sparse files stay holes. Modes and
 * times always follow; owners, extended attributes and hard links as the options say (NULL:
 * all three). When the target's file system has too little room for the source, ERR_NO_SPACE
 * before anything is written; running out later is ERR_NO_SPACE too (the partial target
 * stays for the caller to remove). Other failures: ERR_COPY_FAILED, ERR_NOT_DIRECTORY,
 * ERR_FILE_NOT_FOUND, ERR_INVALID_ARGUMENT (target inside the source). The target's file
 * system is synced before success is reported. */
TAVO_EXPORT int TAVOFileCopyDirectory(const char *szSrc, const char *szDst, const TAVOFILECOPYOPTIONS *pOptions);
TAVO_END_DECLS
