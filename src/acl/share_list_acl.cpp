/* Listing who has which rights on a share: the settings pages' four lists, and the file
 * services' read, write and refused lists. */
#include <stdio.h>

#include <string>
#include <vector>

#include <tavo/user.h>
#include <tavoshare/acl.h>

#include "acl/acl_internal.h"

namespace {

/* Maximum length of a listed name. */
constexpr size_t kNameMax = 491;

/* One principal of the ACL with the OR of its deny masks and of its allow masks. */
struct PrincipalMasks {
  int tag;
  int id;
  unsigned int deny;
  unsigned int allow;
};

/* The principals in the order they first appear. Inherit-only entries are not the folder's
 * own; an entry of mask 0 says nothing about anyone. */
std::vector<PrincipalMasks> Accumulate(const TAVOACL *pAcl) {
  std::vector<PrincipalMasks> out;
  for (const TAVOACE *ace = pAcl->pHead; ace; ace = ace->next) {
    if ((ace->inherit & TAVO_ACL_INHERIT_ONLY) || ace->permission == 0) continue;
    PrincipalMasks *p = nullptr;
    for (auto &q : out)
      if (q.tag == ace->tag && q.id == ace->id) p = &q;
    if (!p) p = &out.emplace_back(PrincipalMasks{ace->tag, ace->id, 0, 0});
    (ace->allow ? p->allow : p->deny) |= static_cast<unsigned int>(ace->permission);
  }
  return out;
}

bool UserName(int uid, std::string &name) {
  PTAVOUSER user = nullptr;
  if (TAVOUserGetByUID(static_cast<uid_t>(uid), &user) != 0) return false;
  name = user->szName;
  TAVOUserFree(user);
  return true;
}

/* The listing's name of a principal; false to skip it. */
bool ListingName(const PrincipalMasks &p, std::string &name) {
  switch (p.tag) {
    case TAVOSDK_ACL_ID_USER: return UserName(p.id, name);
    case TAVOSDK_ACL_ID_GROUP: {
      char group[kNameMax + 1];
      if (TAVOGroupGIDToName(static_cast<gid_t>(p.id), group, sizeof group) != 0) return false;
      name = std::string("@") + group;
      return true;
    }
    case TAVOSDK_ACL_ID_OWNER: name = "#owner"; return true;
    case TAVOSDK_ACL_ID_EVERYONE: name = "#everyone"; return true;
    case TAVOSDK_ACL_ID_AUTHENTICATED: name = "#authenticated_user"; return true;
    case TAVOSDK_ACL_ID_BUILT_IN: name = "#system"; return true;
    default: return false;
  }
}

/* The share lists' name: users (uid 21 or above 1023) and groups only. */
bool ShareListName(const PrincipalMasks &p, std::string &name) {
  if (p.tag == TAVOSDK_ACL_ID_USER) {
    unsigned int uid = static_cast<unsigned int>(p.id);
    return (uid == 21 || uid > 1023) && UserName(p.id, name);
  }
  if (p.tag == TAVOSDK_ACL_ID_GROUP) {
    PTAVOGROUP group = nullptr;
    if (TAVOGroupGetByGID(static_cast<gid_t>(p.id), &group) != 0) return false;
    name = std::string("@") + group->szName;
    TAVOGroupFree(group);
    return true;
  }
  return false;
}

int Push(PVESKSZLIST *ppList, const std::string &name) {
  if (VESKCSzListPush(ppList, name.c_str()) < 0) {
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
    return -1;
  }
  return 0;
}

/* The folder the listing reads: an encrypted share's data and ACL are in its lower folder. */
int ListingFolder(const TAVOSHARE *pShare, std::string &folder) {
  const char *path = tavo::ShareAclFolder(pShare);
  if (!path) return -1;
  int encrypted = 0;
  if (VESKShareIsEncryptionGet(pShare, &encrypted) < 0) return -1;
  if (!encrypted) {
    folder = path;
    return 0;
  }
  char lower[4096];
  if (VESKShareEncryptPathGet(path, lower, sizeof lower) < 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to resolve path for %s", path);
    return -1;
  }
  folder = lower;
  return 0;
}

}  // namespace

extern "C" TAVO_EXPORT int TAVOShareListAcl(const TAVOSHARE *pShare, PVESKSZLIST *ppListAclRO, PVESKSZLIST *ppListAclRW,
                                            PVESKSZLIST *ppListAclNA, PVESKSZLIST *ppListAclCU) {
  // Arguments.
  TAVO_CHECK_ARG(((void *)0) != pShare, -1);
  TAVO_CHECK_ARG(((void *)0) != ppListAclRO, -1);
  TAVO_CHECK_ARG(((void *)0) != ppListAclRW, -1);
  TAVO_CHECK_ARG(((void *)0) != ppListAclNA, -1);
  TAVO_CHECK_ARG(NULL != ppListAclCU, -1);
  TAVO_C_GUARD(-1, {
    // The ACL of the share's folder.
    std::string folder;
    if (ListingFolder(pShare, folder) < 0) return -1;
    tavo::AclPtr acl;
    if (tavo::ShareAclLoad(folder.c_str(), acl, true) < 0) return -1;
    // Each principal's masks sorted into the lists.
    for (const PrincipalMasks &p : Accumulate(acl.get())) {
      std::string name;
      if (!ListingName(p, name) || name.size() > kNameMax) continue;
      PVESKSZLIST *list = ppListAclCU;
      if (p.deny == TAVO_ACL_PERM_FULL)
        list = ppListAclNA;
      else if (p.deny != 0)
        list = ppListAclCU;
      else if (p.allow == TAVO_ACL_PERM_RO)
        list = ppListAclRO;
      else if (p.allow == TAVO_ACL_PERM_RW)
        list = ppListAclRW;
      if (Push(list, name) < 0) return -1;
    }
    return 0;
  })
}

extern "C" TAVO_EXPORT int TAVOShareAclToShare(const TAVOSHARE *pShare, PVESKSZLIST *ppListAclRO,
                                               PVESKSZLIST *ppListAclRW, PVESKSZLIST *ppListAclNA) {
  TAVO_CHECK_ARG(((void *)0) != pShare, -1);
  TAVO_CHECK_ARG(((void *)0) != ppListAclRO, -1);
  TAVO_CHECK_ARG(((void *)0) != ppListAclRW, -1);
  TAVO_CHECK_ARG(NULL != ppListAclNA, -1);
  TAVO_C_GUARD(-1, {
    // The file services see the share path, also of an encrypted share.
    const char *folder = tavo::ShareAclFolder(pShare);
    if (!folder) return -1;
    tavo::AclPtr acl;
    if (tavo::ShareAclLoad(folder, acl) < 0) return -1;
    for (const PrincipalMasks &p : Accumulate(acl.get())) {
      std::string name;
      if (!ShareListName(p, name) || name.size() > kNameMax) continue;
      PVESKSZLIST *list = nullptr;
      if (p.deny == TAVO_ACL_PERM_FULL)
        list = ppListAclNA;
      else if (p.deny != 0)
        list = nullptr;
      else if (p.allow == TAVO_ACL_PERM_RO)
        list = ppListAclRO;
      else if ((p.allow & TAVO_ACL_PERM_RW) == TAVO_ACL_PERM_RW)
        list = ppListAclRW;
      if (list && Push(list, name) < 0) return -1;
    }
    return 0;
  })
}
