// The snapshot-browsing unbind and rebind around a move, transform or rename of a share.
#include "relocation/share_browsing_unbound.h"

#include <tavoshare/snapshot.h>

#include "frame/report.h"

namespace tavo::move {

namespace {

// The share is looked up, unbound, checked for mounts below and handed to the operation, and
// Rebind then restores browsing under whichever name is now valid. Rebind fetches the record anew
// by that name, and it saves the error state so that its own failures do not hide the operation's
// error.
void Rebind(const char *szName) {
  ErrorStateSaver saved;
  PTAVOSHARE raw = nullptr;
  if (TAVOShareGet(szName, &raw) != 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to rebind for %s", szName);
    return;
  }
  SharePtr share(raw);
  if (TAVOShareSnapBind(share.get()) != 0 && VESKCErrGet() != ERR_NOT_SUPPORTED)
    TAVO_LOG_ERR(LOG_ERR, "Failed to rebind for %s", szName);
}

}  // namespace

int WithBrowsingUnbound(const char *szName, const std::function<int(const TAVOSHARE *)> &fnMountsBelow,
                        const std::function<int()> &fnOperation, const char *szNameAfter) {
  PTAVOSHARE raw = nullptr;
  if (TAVOShareGet(szName, &raw) != 0) return -1;
  SharePtr share(raw);
  int isCluster = 0;
  if (VESKShareIsClusterGet(share.get(), &isCluster) < 0) return -1;
  if (isCluster) {
    TAVO_ERR_SET(ERR_NOT_SUPPORTED);
    return -1;
  }
  int unbound = TAVOShareSnapUnbindPure(share.get());
  // A failed unbind is only logged, and the operation may still run.
  if (unbound < 0 && VESKCErrGet() != ERR_NOT_SUPPORTED) TAVO_LOG_ERR(LOG_ERR, "Failed to unbind for %s", szName);
  // Stays -1 unless the operation runs, so a refusal and a failed check both count as failure.
  int rc = -1;
  int below = fnMountsBelow(share.get());
  if (below == 1) TAVO_ERR_SET(ERR_MOUNT_POINT);
  else if (below == 0) rc = fnOperation();
  // Only an unbind that returned 1 is reversed; other results leave nothing to put back.
  if (unbound == 1) Rebind(rc == 0 ? szNameAfter : szName);
  return rc;
}

}  // namespace tavo::move
