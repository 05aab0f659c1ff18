/* Restore of one folder of a volume as a share. */
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <string>

#include <tavo/acl.h>
#include <tavo/btrfs.h>
#include <tavo/kvfile.h>
#include <tavo/nfs.h>
#include <tavo/root.h>
#include <tavo/services.h>
#include <tavo/str.h>
#include <tavo/support.h>
#include <tavo/utf8.h>
#include <tavo/volume.h>

#include "external/share_restore_internal.h"
#include "frame/report.h"
#include "share/share_free_name_internal.h"

namespace tavo {

void RestoreReadOnlySet(PTAVOSHARE pShare) {
  VESKShareIsReadOnlySet(pShare, TAVOShareAttrReadOnlyCanReg(pShare->name, nullptr, nullptr) == 1 ? 0 : 1);
}

namespace {
/* Whether the model has NFS, read once per process. */
std::mutex nfsMutex;
int nfsSupported = -1;
}  // namespace

void RestoreNfsSupportForget() {
  std::lock_guard<std::mutex> hold(nfsMutex);
  nfsSupported = -1;
}

void RestoreNfsRules(const char *szName, const char *szSharePath) {
  {
    std::lock_guard<std::mutex> hold(nfsMutex);
    if (nfsSupported < 0) {
      nfsSupported =
          VESKCFileCheckKeyValue(RootPath("/etc.defaults/tavoinfo.conf").c_str(), "supportNFS", "yes", 0) != 0 ? 1 : 0;
    }
    if (!nfsSupported) return;
  }
  TAVONFSRULE *raw = nullptr;
  if (TAVONFSRuleExtMapGet(szName, szSharePath, nullptr, &raw) < 0) {
    TAVO_LOG(LOG_ERR, "Failed to get NFS map %s", szName);
    return;
  }
  NFSRulePtr rules(raw);
  if (rules) TAVONFSRuleExtSetAll(szSharePath, rules.get());
}

}  // namespace tavo

namespace {

using tavo::SharePtr;

/* The folder being restored: its name and what follows from it. */
struct Folder {
  std::string volume;
  char name[TAVO_RESTORE_NAME_MAX] = "";
  bool encrypted = false;
  std::string sharePath;
  std::string dataFolder;

  /* The folder's own name on disk: the lower folder of an encrypted share is "@<name>@". */
  std::string DiskName() const { return encrypted ? "@" + std::string(name) + "@" : std::string(name); }
  void Rebuild() {
    sharePath = volume + "/" + name;
    dataFolder = sharePath;
    char lower[4096];
    if (encrypted) {
      if (VESKShareEncryptPathGet(sharePath.c_str(), lower, sizeof(lower)) < 0) {
        TAVO_LOG_ERR(LOG_ERR, "VESKShareEncryptPathGet failed.");
      } else {
        dataFolder = lower;
      }
    }
  }
};

/* Renames the folder to a free share name; for an encrypted share its lower folder moves to the
 * lower-folder form of that name. */
bool RenameToAvailable(Folder &f) {
  if (!f.encrypted) {
    char buf[TAVO_RESTORE_NAME_MAX];
    VESKCStrlcpy(buf, f.name, sizeof(buf));
    if (RenameDirToAvailable(buf, f.volume.c_str()) != 0) return false;
    VESKCStrlcpy(f.name, buf, sizeof(f.name));
    f.Rebuild();
    return true;
  }
  // A free name here is one no share holds and whose lower folder and share folder are both
  // absent: a taken "@name_1@" makes the search go on to "@name_2@".
  char buf[TAVO_RESTORE_NAME_MAX];
  VESKCStrlcpy(buf, f.name, sizeof(buf));
  const std::string oldLower = f.dataFolder;
  Folder renamed = f;
  auto isFree = [&renamed](const std::string &candidate) {
    if (ShareNameTaken(candidate)) return 0;
    VESKCStrlcpy(renamed.name, candidate.c_str(), sizeof(renamed.name));
    renamed.Rebuild();
    struct stat st;
    return lstat(renamed.dataFolder.c_str(), &st) != 0 && lstat(renamed.sharePath.c_str(), &st) != 0 ? 1 : 0;
  };
  int found = FindAvailableShareNameWhere(buf, isFree);
  if (found != 0) {
    if (found == -2) TAVO_ERR_SET(ERR_PATH_EXISTS);
    return false;
  }
  if (rename(oldLower.c_str(), renamed.dataFolder.c_str()) != 0) {
    TAVO_ERR_SET(ERR_RENAME_FAILED);
    TAVO_LOG(LOG_ERR, "failed to rename [%s] to [%s], errno=%m ", oldLower.c_str(), renamed.dataFolder.c_str());
    return false;
  }
  f = renamed;
  return true;
}

/* The share's settings: the map's record when it knows the share at this path, else the
 * defaults for the name (after a rename when the name is taken or too long). */
int RecordGet(Folder &f, SharePtr &record) {
  bool useMap = false;
  {
    // Units with USB volumes key the map by the volume's file-system UUID as well.
    std::string key = f.name;
    char uuid[64];
    if (VESKCSupportGet("support_usb_volume") && TAVOFSUuidGet(f.volume.c_str(), uuid, sizeof(uuid)) >= 0) {
      key = std::string(uuid) + "|" + f.name;
    }
    TAVOSHARE *raw = nullptr;
    int found = tavo::ShareMapGet(key.c_str(), f.name, &raw);
    SharePtr mapped(raw);
    if (found < 0) return -1;
    if (found >= 1 && mapped->path && f.sharePath == mapped->path) {
      record = std::move(mapped);
      useMap = true;
    } else if (found >= 1) {
      const std::string oldName = f.name;
      const std::string otherPath = mapped->path ? mapped->path : "";
      const std::string folderPath = f.volume + "/" + f.DiskName();
      if (!RenameToAvailable(f)) return -1;
      TAVOLogSet1(1, 2, 0x11100A06, oldName.c_str(), otherPath.c_str(), folderPath.c_str(), f.name);
    } else {
      if (VESKCUnicodeUTF8StrCountChar(f.name) > TAVO_AVAILABLE_NAME_CHARS) {
        const std::string oldName = f.name;
        if (!RenameToAvailable(f)) return -1;
        TAVOLogSet1(1, 1, 0x11100A01, oldName.c_str(), f.name, "", "");
      }
      TAVOSHARE *other = nullptr;
      if (TAVOShareGet(f.name, &other) == 0) {
        SharePtr hold(other);
        if (other->name && strcmp(other->name, f.name) != 0) {
          const std::string folderName = f.name;
          if (!RenameToAvailable(f)) return -1;
          TAVO_LOG(LOG_ERR, "Share (%s) is renamed due to caseless mismatched with folder name (%s)", f.name,
                   folderName.c_str());
        }
      }
    }
  }

  int noAcl = TAVOACLIsSupport(f.dataFolder.c_str(), -1, 2) == 0 ? 1 : 0;
  if (!useMap) {
    SHARE_DEFAULT_INFO info = {};
    info.szShareName = f.name;
    info.szSharePath = f.sharePath.c_str();
    info.szDevice = nullptr;
    info.blNoAcl = noAcl;
    TAVOSHARE *raw = nullptr;
    if (TAVOShareDefaultGet(&info, &raw) != 0 || raw == nullptr) {
      TAVO_LOG(LOG_ERR, "Failed to get default share for [%s]", f.name);
      return -1;
    }
    record.reset(raw);
  }
  if (f.encrypted) VESKShareIsEncryptionSet(record.get(), 1);
  if (noAcl) {
    VESKShareIsWinShareSet(record.get(), 0);
    VESKShareACLStatusSet(record.get(), 0);
    VESKShareIsSkipSmbPermSet(record.get(), 0);
  }
  return 0;
}

int RestoreSingle(const char *szVolPath, char *szShareName, size_t cbShareName) {
  // The path must be a volume itself, not a folder on one.
  TAVOVOLINFO vol;
  std::string volume = szVolPath ? szVolPath : "";
  while (volume.size() > 1 && volume.back() == '/') volume.pop_back();
  bool isVolume = false;
  if (szVolPath == nullptr) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
  } else if (TAVOMountVolInfoGet(volume.c_str(), &vol) == 0) {
    isVolume = volume == vol.szMountPath;
    if (!isVolume) TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
  }
  if (!isVolume) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Bad parameters: %s", szVolPath ? szVolPath : "(null)");
    return -1;
  }
  int fsType = TAVOGetFSType(szVolPath);
  if (fsType < 0) {
    TAVO_LOG_ERR(LOG_ERR, "TAVOGetFSType failed.");
    return -1;
  }
  if (szShareName == nullptr || *szShareName == '\0' || cbShareName == 0) {
    TAVO_LOG(LOG_ERR, "Bad parameters of ShareName");
    return -1;
  }
  // The name is one folder of the volume: a path in it would rename and adopt folders
  // elsewhere.
  if (strchr(szShareName, '/') != nullptr || strcmp(szShareName, ".") == 0 || strcmp(szShareName, "..") == 0) {
    TAVO_LOG(LOG_ERR, "Bad parameters of ShareName");
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (ShareNameCheck(szShareName) & TAVO_SHARE_NAME_RESERVED) return 0;

  Folder f;
  f.volume = volume;
  if (VESKCStrlcpy(f.name, szShareName, sizeof(f.name)) >= sizeof(f.name)) {
    TAVO_LOG(LOG_ERR, "Bad parameters of ShareName");
    return -1;
  }
  if (tavo::IsEncryptionShareName(f.name)) {
    memmove(f.name, f.name + 1, strlen(f.name) - 2);
    f.name[strlen(f.name) - 2] = '\0';
    f.encrypted = true;
  }
  VESKCStrlcpy(szShareName, f.name, cbShareName);
  // Other names with "@" are the system's own folders.
  if (strchr(f.name, '@') != nullptr) return 0;
  f.Rebuild();
  // A link is never adopted: it could lead anywhere, off the volume too.
  struct stat st;
  if (lstat(f.dataFolder.c_str(), &st) != 0) {
    TAVO_ERR_SET(ERR_FILE_NOT_FOUND);
    TAVO_LOG(LOG_ERR, "No folder %s to restore as a share", f.dataFolder.c_str());
    return -1;
  }
  if (S_ISLNK(st.st_mode)) {
    TAVO_LOG(LOG_ERR, "%s is a symbolic link, not restored as a share", f.dataFolder.c_str());
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) {
    TAVO_ERR_SET(ERR_NOT_DIRECTORY);
    TAVO_LOG(LOG_ERR, "%s is not a folder, not restored as a share", f.dataFolder.c_str());
    return -1;
  }

  tavo::SharePtr record;
  int rc = RecordGet(f, record);
  VESKCStrlcpy(szShareName, f.name, cbShareName);
  if (rc != 0) return -1;

  TAVOSHARE *existing = nullptr;
  if (TAVOShareGet(f.name, &existing) == 0) {
    TAVOShareFree(existing);
    return 0;
  }
  if (VESKCErrGet() != ERR_SHARE_NOT_FOUND) {
    TAVO_LOG(LOG_ERR, "Failed to get share information: %s, errno=0x%04X", f.name, VESKCErrGet());
    return -1;
  }
  if (fsType == TAVO_FSTYPE_BTRFS && TAVOBtrfsIsSubVol(f.dataFolder.c_str()) != 1) {
    TAVO_LOG(LOG_ERR,
             "The directory is not btrfs subvolume type under btrfs volume, thus can not be restored as share. Path=%s\n",
             f.dataFolder.c_str());
    TAVO_ERR_SET(ERR_PATH_EXISTS);
    return -1;
  }
  VESKSharePathSet(record.get(), f.sharePath.c_str());
  if (TAVOShareCreate(record.get(), nullptr) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to set share information: %s, errno=0x%04X", f.name, VESKCErrGet());
    return -1;
  }
  tavo::RestoreReadOnlySet(record.get());
  if (TAVOShareUpdate(record.get()) != 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to set '%s' for '%s'", "SHARE_STATUS_READONLY", f.name);
    return -1;
  }
  tavo::RestoreNfsRules(f.name, f.sharePath.c_str());
  if (VESKShareIsServiceShareName(f.name) == 1 && TAVOShareServiceLinkSet(f.name, f.sharePath.c_str()) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to create link %s with path %s", f.name, f.sharePath.c_str());
    return -1;
  }
  TAVO_LOG(LOG_ERR, "Restore share [%s] is ok!!", f.name);
  TAVOLogSet1(1, 2, 0x11100A00, f.name, "", "", "");
  return 0;
}

}  // namespace

extern "C" int TAVOShareRestoreSingle(const char *szVolPath, char *szShareName, size_t cbShareName) {
  TAVO_C_GUARD(-1, { return RestoreSingle(szVolPath, szShareName, cbShareName); })
}
