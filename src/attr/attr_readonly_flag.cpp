/* What follows a change of a hold: the share's read-only flag and the file services, or the
 * undoing of the change when the flag cannot follow. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <tavoshare/update.h>
#include <tavo/nfs.h>
#include <tavo/systemd.h>

namespace {

constexpr const char *kFileProtocolTarget = "file-protocol.target";

/* Writes the share's NFS rules again so that its exports follow the new flag. */
void ReapplyNfsRules(const TAVOSHARE *pShare) {
  PTAVONFSRULE raw = nullptr;
  int found = TAVONFSRuleExtGet(TAVO_NFS_EXPORTS_EXT, pShare->path, &raw);
  tavo::NFSRulePtr rules(raw);
  if (found < 0 || (found > 0 && TAVONFSRuleExtSetAll(pShare->path, rules.get()) < 0))
    TAVO_LOG_ERR(LOG_ERR, "Failed to get NFS rules for %s", pShare->name);
}

}  // namespace

int ShareAttrReadOnlyFlagApply(PTAVOSHARE pShare, int readOnly) {
  VESKShareIsReadOnlySet(pShare, readOnly);
  if (TAVOShareUpdate(pShare) != 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to update read-only attribute of %s", pShare->name);
    return -1;
  }
  ReapplyNfsRules(pShare);
  if (TAVOCSystemdReload(kFileProtocolTarget) != 0)
    TAVO_LOG_ERR(LOG_ERR, "Failed to reload %s", kFileProtocolTarget);
  return 0;
}

void ShareAttrReadOnlyRollback(const TAVOSHARE *pShare, json_object *pWritten, json_object *pPrevious) {
  tavo::ErrorStateSaver keep;
  int rc = tavo::attr::ShareAttrChange(pShare, SHARE_ATTR_READONLY, false,
                                       [&](json_object *current, tavo::attr::JsonPtr &next) {
                                         // Only this call's own change is undone: a hold that
                                         // changed meanwhile is somebody else's and stays.
                                         if (!json_object_equal(current, pWritten)) return 0;
                                         next.reset(pPrevious ? json_object_get(pPrevious) : nullptr);
                                         return 1;
                                       });
  if (rc < 0) TAVO_LOG_ERR(LOG_ERR, "Failed to rollback read-only attribute of %s", pShare->name);
}
