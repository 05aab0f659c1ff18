/* Closing and reopening a share around an operation, through a compare-and-set update. */
#include "frame/share_access.h"

#include <tavoshare/update.h>

#include "frame/close_mark.h"

namespace {

int ApplyAccess(PTAVOSHARE pShare, void *pCtx) {
  bool permit = *static_cast<bool *>(pCtx);
  if (VESKShareIsForbiddenSet(pShare, permit ? 0 : 1) < 0) return -1;
  return permit ? tavo::CloseMarkClear(pShare) : tavo::CloseMarkSet(pShare);
}

int SetAccess(const char *szName, bool permit) { return TAVOShareUpdateByName(szName, ApplyAccess, &permit); }

}  // namespace

namespace tavo {

int ShareAccessClose(const char *szName) { return SetAccess(szName, false); }
int ShareAccessReopen(const char *szName) { return SetAccess(szName, true); }

}  // namespace tavo
