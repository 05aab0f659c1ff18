/* Releasing a subscriber's read-only hold on a share. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <tavoshare/holds.h>

extern "C" TAVO_EXPORT int TAVOShareAttrReadOnlyUnreg(const char *szShareName, const char *szWho) {
  // Arguments.
  TAVO_CHECK_ARG(((void *)0) != szShareName, -1);
  TAVO_CHECK_ARG(NULL != szWho, -1);
  TAVO_C_GUARD(-1, {
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(szShareName, &raw) < 0) return -1;
    tavo::SharePtr share(raw);
    // The subscriber's hold, checked and removed in one exclusive hold of the attribute lock.
    tavo::attr::JsonPtr previous;
    int rc = tavo::attr::ShareAttrChange(share.get(), SHARE_ATTR_READONLY, true,
                                         [&](json_object *current, tavo::attr::JsonPtr &) {
                                           if (!current) return 0;
                                           int held = ShareAttrReadOnlyCheck(current, szWho, nullptr);
                                           if (held <= 0) return held;
                                           previous.reset(json_object_get(current));
                                           return 1;
                                         });
    if (rc < 0) {
      // A share whose folder is gone has no identity to name a hold by: nothing is held.
      return VESKCErrGet() == ERR_FILE_NOT_FOUND ? 0 : -1;
    }
    if (!previous) return 0;
    // Releasing always clears the flag (the hold does not record an earlier state).
    if (ShareAttrReadOnlyFlagApply(share.get(), 0) == 0) return 0;
    ShareAttrReadOnlyRollback(share.get(), nullptr, previous.get());
    return -1;
  })
}
