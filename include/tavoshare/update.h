#pragma once
/* Writing a changed share record back to the share database, and switching a share's access. */
#include <tavoshare/common.h>

TAVO_BEGIN_DECLS
/* Writes pShare over the stored record of the same name. Never moves or converts a share
 * (a changed path or encryption flag: ERR_INVALID_ARGUMENT). Changes the caller's record: the
 * default status bits and the cold-storage bit are set from the share's name and volume, and
 * the read-only flag is forced on while the share is held read-only (off otherwise). An equal
 * record writes nothing and runs no plug-in. 0 or -1. */
TAVO_EXPORT int TAVOShareUpdate(PTAVOSHARE pShare);
/* The compare-and-set form of TAVOShareUpdate for callers that start from a record they read
 * earlier: pBase is that record as it was read, pShare the changed copy. When the stored
 * record is no longer equal to pBase (another writer changed it meanwhile), nothing is written
 * and the call fails with ERR_SHARE_CHANGED; the caller reads again and reapplies its change.
 * Otherwise as TAVOShareUpdate(pShare). 0 or -1. */
TAVO_EXPORT int TAVOShareCompareAndUpdate(const TAVOSHARE *pBase, PTAVOSHARE pShare);
/* A change of a share that can lose no concurrent change: reads the share szShareName, lets
 * pfnChange change a copy (non-zero from it ends the call with -1 and the error it set) and
 * writes it with TAVOShareCompareAndUpdate, starting again from a fresh read while another
 * writer got in between. pfnChange may therefore run more than once. 0 or -1. */
typedef int (*TAVOSHARE_CHANGE)(PTAVOSHARE pShare, void *pCtx);
TAVO_EXPORT int TAVOShareUpdateByName(const char *szShareName, TAVOSHARE_CHANGE pfnChange, void *pCtx);
/* Brings the share right map in step after an update; failures are only logged. */
TAVO_EXPORT void UpdateServiceConf(const TAVOSHARE *pOldShare, const TAVOSHARE *pNewShare);
/* permit 1 allows access, any other value forbids it (the forbidden flag, through
 * TAVOShareUpdate). On failure the record's forbidden flag is put back. 0 or -1. */
TAVO_EXPORT int TAVOSharePermitAccess(PTAVOSHARE pShare, int permit);
/* The same for a share given by name, with a shorter write (no validation, no hold, no map):
 * the forbidden flag is applied to the record read under the share-configuration lock. */
TAVO_EXPORT int TAVOSharePermitAccessByName(const char *szShareName, int permit);
TAVO_END_DECLS
