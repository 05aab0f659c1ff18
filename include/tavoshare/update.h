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
/* Brings the share right map in step after an update; failures are only logged. */
TAVO_EXPORT void UpdateServiceConf(const TAVOSHARE *pOldShare, const TAVOSHARE *pNewShare);
/* permit 1 allows access, any other value forbids it (the forbidden flag, through
 * TAVOShareUpdate). On failure the record's forbidden flag is put back. 0 or -1. */
TAVO_EXPORT int TAVOSharePermitAccess(PTAVOSHARE pShare, int permit);
/* The same for a share given by name, with a shorter write (no validation, no hold, no map). */
TAVO_EXPORT int TAVOSharePermitAccessByName(const char *szShareName, int permit);
TAVO_END_DECLS
