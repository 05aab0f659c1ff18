// The ACL a new share's top folder starts with: the administrator groups with read/write and
// the fixed entries of the special shares. "surveillance" keeps its own permission scheme and
// never gets one.
#include <errno.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include <tavo/acl.h>
#include <tavo/directory.h>
#include <tavo/inifile.h>
#include <tavo/root.h>
#include <tavo/share.h>
#include <tavo/szlist.h>
#include <tavo/user.h>
#include <tavo/volume.h>
#include <tavoshare/acl.h>

#include "frame/report.h"

namespace {

// Builds the starting ACL of a share and writes it to the share's folder. TAVOShareDefaultAclSet
// picks the folder, allocates an ACL, has TAVOShareDefaultAclGet fill it by share name, and stores
// it with a single TAVOACLSet, so a failure before that call leaves the folder's ACL as it was.
// Administrator groups are appended before the fixed entries, and both go through AppendEntry,
// which makes them allow entries with these inherit flags.
constexpr unsigned short kInherit = TAVO_ACL_INHERIT_DEFAULT;

struct SpecialEntry {
  int tag;
  int id;
  int permission;
};

// The -1 ids match what ShareAclPrincipalId gives for tags other than user and group.
// ShareAclEvaluate skips an allow entry of mask 1, so the everyone entry here does not count as a
// share permission.
const SpecialEntry kHomesEntries[] = {
    {TAVOSDK_ACL_ID_EVERYONE, -1, 1},
    {TAVOSDK_ACL_ID_OWNER, -1, TAVO_ACL_PERM_FULL},
};
const SpecialEntry kWebEntries[] = {
    {TAVOSDK_ACL_ID_USER, 1023, TAVO_ACL_PERM_RO},
    {TAVOSDK_ACL_ID_GROUP, 1023, TAVO_ACL_PERM_RO},
};

// Ownership passes to the ACL only once the append succeeds; until then the AcePtr frees the entry
// on return.
int AppendEntry(PTAVOACL pACL, int tag, int id, int permission) {
  tavo::AcePtr ace(TAVOACLAceAlloc());
  if (!ace) {
    TAVO_LOG(LOG_ERR, "Failed to alloc ace, errno = %m");
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
    return -1;
  }
  ace->tag = tag;
  ace->id = id;
  ace->permission = permission;
  ace->inherit = kInherit;
  ace->allow = 1;
  if (TAVOACLAceAppend(pACL, ace.get()) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "TAVOACLAceAppend Fail");
    return -1;
  }
  ace.release();  // the ACL owns it now
  return 0;
}

/* Group names from the "admin users" of the domain configuration: the "@" items, without the
 * "@", untrimmed. */
void AddDomainAdminGroups(PVESKSZLIST *ppList) {
  char value[4096] = "";
  std::string conf = tavo::RootPath("/etc/samba/smb.conf");
  // No readable or non-empty value just means no domain groups, not a failure.
  if (VESKCFileGetSectionValue(conf.c_str(), "global", "admin users", value, sizeof(value)) <= 0) return;
  std::string all(value);
  size_t pos = 0;
  // "@ops,bob,@" pushes only "ops": "bob" lacks the "@" and the last item has nothing after it.
  // With a trailing comma pos equals the size, where substr still gives an empty item.
  while (pos <= all.size()) {
    size_t comma = all.find(',', pos);
    std::string item = all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (!item.empty() && item[0] == '@' && item.size() > 1) VESKCSzListPush(ppList, item.c_str() + 1);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
}

int AppendAdministratorGroups(PTAVOACL pACL) {
  tavo::SzListPtr names(VESKCSzListAlloc(1024));
  if (!names) return -1;
  // Each push takes the address of the list pointer and may change it, so the smart pointer lets
  // go here and takes the final pointer back after the last push.
  PVESKSZLIST raw = names.release();
  VESKCSzListPush(&raw, "administrators");
  // Only 1 counts as joined; an error result leaves the domain groups out and the local group
  // still goes in.
  if (TAVOWinsIsJoined() == 1) AddDomainAdminGroups(&raw);
  if (TAVOLDAPIsBinded() == 1) {
    char suffix[1024] = "";
    if (TAVOLDAPLoginSuffixGet(suffix, sizeof(suffix)) > 0) {
      // Large enough for the longest suffix: 15 characters of "administrators@", up to 1023 of
      // suffix and the terminator make 1039.
      char group[1040];
      snprintf(group, sizeof(group), "administrators@%s", suffix);
      VESKCSzListPush(&raw, group);
    }
  }
  names.reset(raw);
  for (size_t i = 0; i < VESKCSzListCount(names.get()); ++i) {
    gid_t gid = 0;
    if (TAVOGroupGetGID(VESKCSzListGet(names.get(), i), &gid) != 0) continue;  // unknown: skipped
    if (AppendEntry(pACL, TAVOSDK_ACL_ID_GROUP, static_cast<int>(gid), TAVO_ACL_PERM_RW) < 0) return -1;
  }
  return 0;
}

template <size_t N>
int AppendSpecial(PTAVOACL pACL, const SpecialEntry (&entries)[N]) {
  for (const auto &e : entries)
    if (AppendEntry(pACL, e.tag, e.id, e.permission) < 0) return -1;
  return 0;
}

}  // namespace

// Appends to pACL without clearing it, and a failure midway leaves the earlier entries in place.
// "Web" in the new-share mode gets the administrator groups read/write, then user 1023 and group
// 1023 read-only; in another mode only the last two.
int TAVOShareDefaultAclGet(const char *szShare, PTAVOACL pACL, int mode) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(szShare, -1);
    TAVO_CHECK_ARG_TEXT(pACL != nullptr, "NULL != pACL", -1);
    if (strcasecmp(szShare, "surveillance") == 0) {
      TAVO_ERR_SET(ERR_ACL_NOT_SUPPORTED);
      return -1;
    }
    bool homes = strcasecmp(szShare, "homes") == 0;
    bool web = strcasecmp(szShare, "web") == 0 || strcasecmp(szShare, "web_packages") == 0;
    if (mode == TAVO_SHARE_DEFAULT_ACL_NEW && AppendAdministratorGroups(pACL) < 0) return -1;
    if (homes) return AppendSpecial(pACL, kHomesEntries);
    if (web) return AppendSpecial(pACL, kWebEntries);
    return 0;
  })
}

int TAVOShareDefaultAclSet(const TAVOSHARE *pShare) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(pShare, -1);
    int encryption = 0;
    if (VESKShareIsEncryptionGet(pShare, &encryption) < 0) return -1;
    const char *path = VESKSharePathGet(pShare);
    if (!path) return -1;
    char folder[4096];
    if (encryption) {
      if (VESKShareEncryptPathGet(path, folder, sizeof(folder)) < 0) return -1;
    } else {
      snprintf(folder, sizeof(folder), "%s", path);
    }
    if (TAVOACLIsSupport(folder, -1, TAVO_ACL_SUPPORT_VOLUME) != 1) {
      // Anything but 1 lands here, so a check that fails is reported like a volume without ACLs.
      TAVO_LOG_ERR_TIGHT(LOG_WARNING, "Failed to check ACL support, errno: %s", strerror(errno));
      TAVO_ERR_SET(ERR_ACL_NOT_SUPPORTED);
      return -1;
    }
    tavo::AclPtr acl(TAVOACLAlloc(0));
    if (!acl) {
      TAVO_LOG(LOG_DEBUG, "failed to alloc for ACL");
      TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
      return -1;
    }
    if (TAVOShareDefaultAclGet(VESKShareNameGet(pShare), acl.get(), TAVO_SHARE_DEFAULT_ACL_NEW) < 0) return -1;
    if (TAVOACLSet(folder, -1, acl.get()) != 0) {
      TAVO_LOG(LOG_ERR, " Failed to set acl of [%s], errro = [%X]", folder, VESKCErrGet());
      return -1;
    }
    return 0;
  })
}
