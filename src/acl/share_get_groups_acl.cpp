// The level a user gets through a set of groups and the built-in principals.
#include <cstdio>

#include <tavo/user.h>
#include <tavoshare/acl.h>

#include "acl/acl_internal.h"

namespace {
void GidKey(unsigned int gid, char (&key)[16]) { snprintf(key, sizeof key, "%10u", gid); }
}  // namespace

extern "C" int TAVOShareGetGroupsAcl(const TAVOSHARE *pShare, const VESKSZLIST *pListGroup, const char *szUser) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_ARG_TEXT(pShare, "((void *)0) != pShare", -1);
    TAVO_CHECK_ARG(NULL != pListGroup, -1);
    const char *path = tavo::ShareAclFolder(pShare);
    if (!path) return -1;

    tavo::AclPtr acl;
    if (tavo::ShareAclLoad(path, acl) != 0) return -1;
    tavo::SzHashPtr groups(VESKCSzHashAlloc(1024));
    if (!groups) {
      TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
      return -1;
    }

    int uid = -1;
    PTAVOUSER user = nullptr;
    if (szUser && TAVOUserGet(szUser, &user) == 0) {
      uid = static_cast<int>(user->uid);
      TAVOUserFree(user);
    }

    for (size_t i = 0; i < VESKCSzListCount(pListGroup); i++) {
      const char *name = VESKCSzListGet(pListGroup, i);
      if (!name) continue;
      gid_t gid;
      if (TAVOGroupGetGID(name, &gid) != 0) {
        TAVO_LOG(LOG_ERR, "Can't find [%s] GID, skip", name);
        continue;
      }
      char key[16];
      GidKey(gid, key);
      VESKSZHASH *raw = groups.release();
      int rc = VESKCSzHashSetValue(&raw, key, name);
      groups.reset(raw);
      if (rc != 0) return -1;
    }

    return tavo::ShareAclEvaluate(acl.get(), [&](const TAVOACE &ace) {
      switch (ace.tag) {
        case TAVOSDK_ACL_ID_GROUP: {
          char key[16];
          GidKey(static_cast<unsigned int>(ace.id), key);
          return VESKCSzHashGetValue(groups.get(), key) != nullptr;
        }
        case TAVOSDK_ACL_ID_EVERYONE:
          return true;
        case TAVOSDK_ACL_ID_AUTHENTICATED:
          // Ordinary accounts start at 1024; 1025 is held back from the authenticated-users
          // grant as well (reserved for the guest account).
          return uid != -1 && uid >= 1024 && uid != 1025;
        case TAVOSDK_ACL_ID_BUILT_IN:
          return static_cast<unsigned int>(uid) <= 1023;
        default:
          return false;  // user and owner entries name someone else, never a group
      }
    });
  })
}
