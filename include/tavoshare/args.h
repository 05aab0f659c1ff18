#pragma once
/* The optional arguments of a share creation or move: btrfs properties of the share's
 * subvolume and the encryption password.
 *
 * The type is `struct _TAVOSHAREARGS` (pointer: PTAVOSHAREARGS). The interface also exports one
 * zero-initialised object named TAVOSHAREARGS; since that name is an object, the type is always
 * spelled through its tag or the pointer typedef. Nothing in the library reads or writes the
 * object. */
#include <tavoshare/common.h>

typedef struct _TAVOSHAREARGS {
  int nodatacow;             /* 1: copy-on-write of data switched off on the new subvolume */
  int compression;           /* 1: compression switched on */
  char *szEncryptPassword;   /* owned copy (malloc), NULL until set */
} *PTAVOSHAREARGS;
typedef const struct _TAVOSHAREARGS *PCTAVOSHAREARGS;

TAVO_BEGIN_DECLS
TAVO_EXPORT extern struct _TAVOSHAREARGS TAVOSHAREARGS;

/* A zero-filled record (calloc), NULL with ERR_OUT_OF_MEMORY. The caller frees the record and
 * its password with free(), or with TAVOShareArgsFree, which also wipes the password. */
TAVO_EXPORT PTAVOSHAREARGS TAVOShareArgsAlloc(void);
TAVO_EXPORT void TAVOShareArgsFree(PTAVOSHAREARGS pArgs);
/* Setters: 0, or -1 with ERR_INVALID_ARGUMENT when the record is missing. */
TAVO_EXPORT int TAVOShareArgsSetNodatacow(PTAVOSHAREARGS pArgs, int value);
TAVO_EXPORT int TAVOShareArgsSetCompression(PTAVOSHAREARGS pArgs, int value);
/* Stores a copy; a previous copy is wiped and freed. NULL clears the password. */
TAVO_EXPORT int TAVOShareArgsSetEncryptPassword(PTAVOSHAREARGS pArgs, const char *szPassword);
/* Getters: the stored value, or -1 (NULL for the password) with ERR_INVALID_ARGUMENT when the
 * record is missing. The password getter returns the stored pointer itself. */
TAVO_EXPORT int TAVOShareArgsGetNodatacow(PCTAVOSHAREARGS pArgs);
TAVO_EXPORT int TAVOShareArgsGetCompression(PCTAVOSHAREARGS pArgs);
TAVO_EXPORT const char *TAVOShareArgsGetEncryptPassword(PCTAVOSHAREARGS pArgs);
TAVO_END_DECLS

#ifdef __cplusplus
#include <memory>
namespace tavo {
struct ShareArgsDeleter { void operator()(struct _TAVOSHAREARGS *p) const { TAVOShareArgsFree(p); } };
using ShareArgsPtr = std::unique_ptr<struct _TAVOSHAREARGS, ShareArgsDeleter>;
}  // namespace tavo
#endif
