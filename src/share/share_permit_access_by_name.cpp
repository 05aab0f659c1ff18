/* Allowing or forbidding access to a share given by name: a plain write of the forbidden flag,
 * without the update's checks (the callers close and reopen shares they are working on). The
 * flag is applied to the record read under the lock, so a change that landed since the first
 * read is kept. */
#include "frame/report.h"
#include "frame/share_db_transaction.h"
#include "share/share_update_internal.h"

#include <tavoshare/update.h>

namespace {

/* The stored record with the access switch set as asked. */
bool ApplyPermit(TAVOSHARE *pShare, int permit) {
  if (VESKShareIsForbiddenSet(pShare, permit != 1 ? 1 : 0) != 0) return false;
  pShare->status |= ShareDefaultStatusGet(pShare->name);
  return true;
}

/* Under the lock: reads the share again, applies the flag and writes it when it changed. old
 * becomes the record replaced, written the one stored (for the POST notification). */
int StorePermit(const char *szShareName, int permit, tavo::SharePtr &old, tavo::SharePtr &written) {
  tavo::ShareDBTransaction txn;
  if (!txn.ok()) return -1;
  TAVOSHARE *raw = nullptr;
  if (TAVOShareDBGet(txn.db(), szShareName, &raw) < 0) return -1;
  old.reset(raw);
  tavo::SharePtr share(TAVOShareAlloc(old.get()));
  if (!share || !ApplyPermit(share.get(), permit)) return -1;
  if (!VESKShareIsEqual(old.get(), share.get()) &&
      (TAVOShareDBSet(txn.db(), share->name, share.get()) != 0 || txn.Commit() != 0))
    return -1;
  written = std::move(share);
  return txn.End() ? 0 : -1;
}

}  // namespace

extern "C" TAVO_EXPORT int TAVOSharePermitAccessByName(const char *szShareName, int permit) {
  TAVO_CHECK_ARG(((void *)0) != szShareName, -1);
  TAVO_C_GUARD(-1, {
    // The stored record.
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(szShareName, &raw) < 0) return -1;
    tavo::SharePtr old(raw);
    int forbidden = 0;
    if (VESKShareIsForbiddenGet(old.get(), &forbidden) < 0) forbidden = 0;
    if ((forbidden ? 0 : 1) == permit) return 0;
    // A record without name or path cannot be written back.
    if (!old->name || !old->path) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    tavo::SharePtr share(TAVOShareAlloc(old.get()));
    if (!share || !ApplyPermit(share.get(), permit)) return -1;
    if (VESKShareIsEqual(old.get(), share.get())) return 0;
    // Write the changed access and read back what was written.
    tavo::SharePtr written;
    const TAVOSHARE *described = share.get();
    return tavo::update::WithShareSetNotification(old, described, [&]() -> int {
      int rc = StorePermit(szShareName, permit, old, written);
      if (rc == 0) described = written.get();
      return rc;
    });
  })
}
