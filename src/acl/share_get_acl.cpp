// The permission level one principal has on a share.
#include <tavoshare/acl.h>

#include "acl/acl_internal.h"

// Resolves the share's folder, loads its ACL and evaluates just the entries matching this
// principal; -1 means failure, while an empty ACL yields TAVO_SHARE_ACL_NONE.
extern "C" int TAVOShareGetAcl(const TAVOSHARE *pShare, int type, const char *szName) {
  TAVO_C_GUARD(-1, {
    const char *path = tavo::SharePrincipalAclFolder(pShare, type);
    if (!path) return -1;

    tavo::AclPtr acl;
    if (tavo::ShareAclLoad(path, acl) != 0) return -1;
    int id = -1;
    if (tavo::ShareAclPrincipalId(type, szName, &id) != 0) return -1;
    if (!acl->pHead) return TAVO_SHARE_ACL_NONE;

    return tavo::ShareAclEvaluate(acl.get(), [&](const TAVOACE &ace) {
      // Where the tag ignores ids, a stored id that differs must not exclude the entry.
      return ace.tag == type && (TAVOSDK_ACL_TAG_IGNORES_ID(type) || ace.id == id);
    });
  })
}
