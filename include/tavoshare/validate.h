#pragma once
#include <tavoshare/common.h>

TAVO_BEGIN_DECLS
/* Whether the record may be written to the share database: 0 when valid, -1 with the last
 * error set (ERR_INVALID_ARGUMENT, ERR_BAD_SHARE_PATH, ERR_BAD_SHARE_NAME,
 * ERR_ACL_NOT_SUPPORTED, ERR_NOT_ENCRYPTED, or a failed flag read's own code). Reads only;
 * logs nothing. A record marked missing is always valid. */
TAVO_EXPORT int TAVOShareValidate(const TAVOSHARE *pShare);
TAVO_END_DECLS
