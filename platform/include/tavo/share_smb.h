#pragma once
/* A share's file-service settings under Samba parameter names. */
#include <tavo/export.h>
#include <tavo/share.h>

TAVO_BEGIN_DECLS
/* *ppHash (allocated when NULL) receives the share's settings as Samba parameters: "path",
 * "comment", "browseable", "read only", "available" ("no" while forbidden or locked),
 * "read list", "write list", "invalid users", and the record's other Samba fields. The
 * library's own "tavo:" fields are left out. 0, or -1 (ERR_INVALID_ARGUMENT). */
TAVO_EXPORT int VESKShareConvertToSmbHash(const TAVOSHARE *pShare, PVESKSZHASH *ppHash);
TAVO_END_DECLS
