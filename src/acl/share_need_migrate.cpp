// Whether a share's permissions still need migrating to the Windows-ACL form.
#include <tavoshare/acl.h>

#include "acl/acl_internal.h"

// Reports 1 only for an ACL share whose win-share flag is not 1; when it returns -1, the output is
// left unwritten.
extern "C" int TAVOShareNeedMigrate(const TAVOSHARE *pShare, int *blNeedMigrate) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_ARG_TEXT(pShare, "((void *)0) != pShare", -1);
    TAVO_CHECK_ARG(NULL != blNeedMigrate, -1);
    if (ShareIsAclShare(VESKShareNameGet(pShare), VESKSharePathGet(pShare)) != 1) {
      *blNeedMigrate = 0;
      // Also reached when the volume lookup fails, since ShareIsAclShare answers 0 then.
      return 0;
    }
    int winShare = 0;
    if (VESKShareIsWinShareGet(pShare, &winShare) < 0) return -1;
    *blNeedMigrate = winShare == 1 ? 0 : 1;
    return 0;
  })
}
