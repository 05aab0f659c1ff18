// Creating a share from its default record.
#include <tavo/share.h>
#include <tavoshare/acl.h>
#include <tavoshare/create.h>
#include <tavoshare/defaults.h>

#include "frame/report.h"

// Builds the default record, creates the share from it, then sets the default ACL if the record's
// ACL status is on. The ACL step comes after the share exists, and its failure does not change the
// result. The record is freed on return.
int TAVOShareDefaultShareCreate(const char *szName, const char *szPath, PCTAVOSHAREARGS pArgs) {
  TAVO_C_GUARD(-1, {
    if (!szName || !szPath) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    SHARE_DEFAULT_INFO info = {szName, szPath, nullptr, 0};
    PTAVOSHARE raw = nullptr;
    if (TAVOShareDefaultGet(&info, &raw) < 0 || !raw) {
      TAVO_LOG(LOG_ERR, "Failed to get defualt status for %s", szName);
      return -1;
    }
    tavo::SharePtr share(raw);
    if (TAVOShareCreate(share.get(), pArgs) < 0) return -1;
    int aclStatus = 0;
    if (VESKShareACLStatusGet(share.get(), &aclStatus) == 0 && aclStatus) TAVOShareDefaultAclSet(share.get());
    return 0;
  })
}
