// Reading a share folder's ACL and turning entries into a permission level.
#include <tavo/acl.h>
#include <tavo/user.h>
#include <tavoshare/acl.h>

#include "acl/acl_internal.h"

namespace tavo {

const char *ShareAclFolder(const TAVOSHARE *pShare) {
  const char *path = VESKSharePathGet(pShare);
  if (!path) TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
  return path;
}

const char *SharePrincipalAclFolder(const TAVOSHARE *pShare, int type) {
  TAVO_CHECK_ARG_TEXT(pShare, "((void *)0) != pShare", nullptr);
  TAVO_CHECK_ARG(0 < type, nullptr);
  TAVO_CHECK_ARG(TAVOSDK_ACL_ID_BUILT_IN >= type, nullptr);
  return ShareAclFolder(pShare);
}

int ShareAclLoad(const char *szPath, AclPtr &acl, bool blSpacedLog, int fd) {
  if (TAVOACLIsSupport(szPath, -1, TAVO_ACL_SUPPORT_VOLUME) != 1) {
    TAVO_ERR_SET(ERR_NOT_SUPPORTED);
    return -1;
  }
  const char *folder = fd >= 0 ? nullptr : szPath;
  PTAVOACL raw = nullptr;
  // A folder that cannot be examined (-1) may still carry an ACL: reading it reports why, where
  // the mode bits would stand in for it and a setter would write over the stored entries.
  if (TAVOACLIsSupport(folder, fd, TAVO_ACL_SUPPORT_FOLDER) != 0) {
    if (TAVOACLGet(folder, fd, TAVO_ACL_GET_STORED, &raw) != 0) {
      if (blSpacedLog)
        TAVO_LOG_ERR(LOG_ERR, "Get [%s] ACL fail", szPath);
      else
        TAVO_LOG_ERR_TIGHT(LOG_ERR, "Get [%s] ACL fail", szPath);
      return -1;
    }
  } else if (TAVOACLDumpFromMode(folder, fd, &raw) != 0 || !raw) {
    TAVO_LOG_ERR(LOG_ERR, "Dump from mode fail.");
    return -1;
  }
  acl.reset(raw);
  return 0;
}

int ShareAclEvaluate(const TAVOACL *pAcl, const std::function<bool(const TAVOACE &)> &counts) {
  bool any = false;
  unsigned int deny = 0, allow = 0;
  for (const TAVOACE *ace = pAcl ? pAcl->pHead : nullptr; ace; ace = ace->next) {
    if (ace->inherit & TAVO_ACL_INHERIT_ONLY) continue;
    if (!counts(*ace)) continue;
    // Mask 1 alone is the traverse-only grant of special folders, not a share permission.
    if (ace->allow && ace->permission == 1) continue;
    any = true;
    if (ace->allow)
      allow |= static_cast<unsigned int>(ace->permission);
    else
      deny |= static_cast<unsigned int>(ace->permission);
  }
  if (!any) return TAVO_SHARE_ACL_NONE;
  if (deny == TAVO_ACL_PERM_FULL) return TAVO_SHARE_ACL_NA;
  if (deny != 0) return TAVO_SHARE_ACL_CUSTOM;
  if (allow == TAVO_ACL_PERM_RO) return TAVO_SHARE_ACL_RO;
  if (allow == TAVO_ACL_PERM_RW) return TAVO_SHARE_ACL_RW;
  return TAVO_SHARE_ACL_CUSTOM;
}

int ShareAclPrincipalId(int type, const char *szName, int *pId) {
  if (type == TAVOSDK_ACL_ID_USER) {
    if (!szName) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    PTAVOUSER user = nullptr;
    if (TAVOUserGet(szName, &user) != 0) return -1;
    *pId = static_cast<int>(user->uid);
    TAVOUserFree(user);
    return 0;
  }
  if (type == TAVOSDK_ACL_ID_GROUP) {
    if (!szName) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    gid_t gid;
    if (TAVOGroupGetGID(szName, &gid) != 0) return -1;
    *pId = static_cast<int>(gid);
    return 0;
  }
  *pId = -1;
  return 0;
}

}  // namespace tavo
