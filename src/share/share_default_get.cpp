// The record of a share made without user settings, as the configuration keys the database
// stores.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <tavo/kvfile.h>
#include <tavo/numbers.h>
#include <tavo/root.h>
#include <tavo/services.h>
#include <tavo/share.h>
#include <tavo/szhash.h>
#include <tavo/usbdev.h>
#include <tavo/volume.h>
#include <tavoshare/acl.h>
#include <tavoshare/defaults.h>

#include "frame/report.h"

namespace {

// Upper bound in bytes for a device name used as the comment; strnlen stops at the terminator or
// here, whichever comes first.
constexpr size_t kUsbCommentChars = 127;

/* The comment text; the USB device name is copied into the caller's own string, so no buffer
 * is shared between concurrent calls. */
bool ShareDefaultCommentGet(const char *szName, const char *szPath, const char *szDevice, int flags, std::string &out) {
  if (!szName) return false;
  // The two name tests come before the flag tests, so a share called "public" gets the system text
  // even on a USB disk. "homes" matches in any case, "public" only in lower case.
  if (strcasecmp(szName, "homes") == 0) {
    out = "user home";
  } else if (strcmp(szName, "public") == 0 || (flags & TAVO_SHARE_NAME_SYSTEM_DEFAULT)) {
    out = "System default shared folder";
  } else if (flags & TAVO_SHARE_NAME_USB) {
    TAVOUSBDEVINFO info;
    if (szDevice && TAVOUSBDevGetInfo(szDevice, &info) == 0) {
      out.assign(info.szName, strnlen(info.szName, kUsbCommentChars));
    } else {
      // Reached without a device or when its look-up fails: a path on a USB volume then gets an
      // empty comment, any other path the fixed text.
      out = VESKShareLocTypeGet(szPath) == TAVO_LOC_USB_VOLUME ? "" : "USB Disk";
    }
  } else if (flags & TAVO_SHARE_NAME_SATA) {
    out = "SATA Disk";
  } else {
    out.clear();
  }
  return true;
}

// Takes the address of the handle because the setter may replace the table; go on with *ppHash
// afterwards, never with an earlier copy.
bool HashSet(PVESKSZHASH *ppHash, const char *szKey, const char *szValue) {
  if (VESKCSzHashSetValue(ppHash, szKey, szValue) == 0) return true;
  TAVO_LOG(LOG_ERR, "VESKCSzHashSetValue() failed. tavoerr=0x%04X", VESKCErrGet());
  return false;
}

// The chain of inserts stops at the first failure and leaves the table partly filled, so after
// false the caller has to drop it.
bool SetBasicShareInfo(PVESKSZHASH *ppshSection, const char *szShareName, const char *szSharePath, const char *szDevice,
                       int flags) {
  TAVO_CHECK_ARG_TEXT(*ppshSection != nullptr, "((void *)0) != *ppshSection", false);
  TAVO_CHECK_PTR(szShareName, false);
  TAVO_CHECK_ARG_TEXT(szSharePath != nullptr, "NULL != szSharePath", false);
  std::string comment;
  ShareDefaultCommentGet(szShareName, szSharePath, szDevice, flags, comment);
  return HashSet(ppshSection, "name", szShareName) && HashSet(ppshSection, "path", szSharePath) &&
         HashSet(ppshSection, "comment", comment.c_str()) && HashSet(ppshSection, "browseable", "yes");
}

// Any non-zero answer counts as ACL support. TAVOShareDefaultGet applies the same test for
// aclShare, so these keys and the default write list agree.
bool SetWinShareStr(PVESKSZHASH *ppHash, const char *szPath) {
  if (TAVOShareIsSupportAclByPath(szPath) == 0) return true;
  return HashSet(ppHash, "edit tavoacl", "yes") && HashSet(ppHash, "win share", "yes") &&
         HashSet(ppHash, "skip smb perm", "yes");
}

// Without the indexed status the key is left out rather than set to "no".
bool SetShareIndexStr(PVESKSZHASH *ppHash, const char *szName) {
  if (!(ShareDefaultStatusGet(szName) & TAVO_SHARE_STATUS_INDEXED)) return true;
  return HashSet(ppHash, "mediaindex", "yes");
}

// Comma-separated names, "@" marking a group. The braces in DefaultPermissions fill the fields by
// position: read, write, invalid.
struct Permissions {
  std::string readList, writeList, invalidUsers;
};

// The first matching case wins: the system's surveillance share, then volumes that are neither
// external nor USB, then NTFS without write support, then the external-disk map.
bool DefaultPermissions(const char *szName, const char *szPath, int flags, bool aclShare, Permissions &p) {
  int loc = VESKShareLocTypeGet(szPath);
  if (strcasecmp(szName, "surveillance") == 0 && (flags & TAVO_SHARE_NAME_SYSTEM_DEFAULT)) {
    p = {"admin,@administrators", "", ""};
    return true;
  }
  if (loc != TAVO_LOC_EXTERNAL_DISK && loc != TAVO_LOC_USB_VOLUME) {
    // An ACL share gets three empty lists, as its access comes from the ACL; without ACL the
    // administrators must be named here or the record would grant nobody write access.
    p = aclShare ? Permissions{"", "", ""} : Permissions{"", "admin,@administrators", ""};
    return true;
  }
  // Unless the defaults file has supportntfswrite set to "yes", an NTFS disk gets no write list,
  // only admin as reader.
  if (TAVOGetFSType(szPath) == TAVO_FSTYPE_NTFS &&
      !VESKCFileCheckKeyValue(tavo::RootPath("/etc.defaults/tavoinfo.conf").c_str(), "supportntfswrite", "yes", 0)) {
    p = {"admin", "", ""};
    return true;
  }
  // These must start as null: the allocating call rejects an output that already points to
  // something.
  char *na = nullptr;
  char *rw = nullptr;
  char *ro = nullptr;
  if (TAVOShareAllocExternalDefaultPermissionStr(&na, &rw, &ro) < 0) {
    TAVO_LOG(LOG_ERR, "can't get default permission configuration for external disk");
    return false;
  }
  // The call returns invalid, write, read, while the struct wants read, write, invalid, hence the
  // reversed order. A null list becomes an empty one, and the strings are copied before they are
  // freed.
  p = {ro ? ro : "", rw ? rw : "", na ? na : ""};
  free(na);
  free(rw);
  free(ro);
  return true;
}

}  // namespace

// On success the caller owns the record in *ppShare and must free it; on failure *ppShare is left
// as it was.
int TAVOShareDefaultGet(const SHARE_DEFAULT_INFO *pInfo, PTAVOSHARE *ppShare) {
  TAVO_C_GUARD(-1, {
    if (!pInfo || !pInfo->szShareName || !pInfo->szSharePath || !ppShare) return -1;
    const char *name = pInfo->szShareName;
    const char *path = pInfo->szSharePath;
    tavo::SzHashPtr hash(VESKCSzHashAlloc(1024));
    if (!hash) {
      TAVO_LOG(LOG_ERR, "VESKCSzHashAlloc failed");
      return -1;
    }
    PVESKSZHASH h = hash.release();
    struct Reown {
      tavo::SzHashPtr &owner;
      PVESKSZHASH &h;
      // Runs on every return and before `hash` is destroyed, since `reown` is declared after it.
      // The table is thus freed through the handle as the last insert left it, not through the one
      // first released.
      ~Reown() { owner.reset(h); }
    } reown{hash, h};
    int flags = ShareNameCheck(name);

    if (!SetBasicShareInfo(&h, name, path, pInfo->szDevice, flags)) {
      TAVO_LOG(LOG_ERR, "SetBasicShareInfo() failed.");
      return -1;
    }
    bool aclShare = false;
    if (!pInfo->blNoAcl) {
      // With blNoAcl set this stays false, so the record lacks the ACL keys and, on an internal
      // volume, gets the administrators' write list.
      aclShare = TAVOShareIsSupportAclByPath(path) != 0;
      if (!SetWinShareStr(&h, path)) {
        TAVO_LOG(LOG_ERR, "SetWinShareStr() failed.");
        return -1;
      }
    }
    if (!SetShareIndexStr(&h, name)) {
      TAVO_LOG(LOG_ERR, "SetShareIndexStr() failed.");
      return -1;
    }
    Permissions perms;
    if (!DefaultPermissions(name, path, flags, aclShare, perms)) return -1;
    if (!HashSet(&h, "read list", perms.readList.c_str()) || !HashSet(&h, "write list", perms.writeList.c_str()) ||
        !HashSet(&h, "invalid users", perms.invalidUsers.c_str())) {
      TAVO_LOG(LOG_ERR, "failed to get default permission for [%s]", name);
      return -1;
    }
    PTAVOSHARE share = VESKShareAllocFromConf(name, h, 1);
    if (!share) {
      TAVO_LOG(LOG_ERR, "failed to alloc share for [%s], errno=0x%04X", name, VESKCErrGet());
      return -1;
    }
    *ppShare = share;
    return 0;
  })
}
