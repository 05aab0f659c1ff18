/* Allowing or forbidding access to a share through an update of its record. */
#include "frame/report.h"

#include <tavoshare/update.h>

// Flips the forbidden flag in the caller's record and stores it through TAVOShareUpdate, returning
// 0 early when it already matches permit. An unreadable flag counts as not forbidden.
extern "C" TAVO_EXPORT int TAVOSharePermitAccess(PTAVOSHARE pShare, int permit) {
  TAVO_CHECK_ARG(((void *)0) != pShare, -1);
  TAVO_C_GUARD(-1, {
    int forbidden = 0;
    if (VESKShareIsForbiddenGet(pShare, &forbidden) < 0) forbidden = 0;
    if ((forbidden ? 0 : 1) == permit) return 0;
    VESKShareIsForbiddenSet(pShare, permit != 1 ? 1 : 0);
    if (TAVOShareUpdate(pShare) < 0) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to %s %s", permit ? "permit" : "forbid", pShare->name ? pShare->name : "");
      // Keeps the update's error for the caller while the flag is put back.
      tavo::ErrorStateSaver keep;
      VESKShareIsForbiddenSet(pShare, forbidden);
      return -1;
    }
    return 0;
  })
}
