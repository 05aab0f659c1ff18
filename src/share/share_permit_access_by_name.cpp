/* Allowing or forbidding access to a share given by name: a plain write of the forbidden flag,
 * without the update's checks (the callers close and reopen shares they are working on). */
#include "frame/report.h"
#include "share/share_update_internal.h"

#include <tavoshare/update.h>
#include <tavo/lock.h>

extern "C" TAVO_EXPORT int TAVOSharePermitAccessByName(const char *szShareName, int permit) {
  TAVO_CHECK_ARG(((void *)0) != szShareName, -1);
  TAVO_C_GUARD(-1, {
    // 2.
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(szShareName, &raw) < 0) return -1;
    tavo::SharePtr share(raw);
    int forbidden = 0;
    if (VESKShareIsForbiddenGet(share.get(), &forbidden) < 0) forbidden = 0;
    if ((forbidden ? 0 : 1) == permit) return 0;
    // 3.
    VESKShareIsForbiddenSet(share.get(), permit != 1 ? 1 : 0);
    if (!share->name || !share->path) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    // 4.
    raw = nullptr;
    if (TAVOShareGet(szShareName, &raw) < 0) return -1;
    tavo::SharePtr old(raw);
    share->status |= ShareDefaultStatusGet(szShareName);
    if (VESKShareIsEqual(old.get(), share.get())) return 0;
    // 5, 6.
    return tavo::update::WithShareSetNotification(old, share.get(), [&]() -> int {
      if (VESKCFileLock(TAVO_LOCK_SHARE_CONF, TAVO_LOCK_MODE_EXCLUSIVE) != 0) {
        TAVO_ERR_SET(ERR_LOCK_FAILED);
        return -1;
      }
      int result = tavo::update::ShareDBStore(share.get());
      if (VESKCFileUnlock(TAVO_UNLOCK_SHARE_CONF) != 0) {
        TAVO_ERR_SET(ERR_UNLOCK_FAILED);
        return -1;
      }
      return result;
    });
  })
}
