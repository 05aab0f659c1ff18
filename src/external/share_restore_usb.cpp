/* The walk on units with USB volumes: a folder's share may still be in the database under the
 * same or another path, and the share map keys shares by volume UUID and name. */
#include <sys/stat.h>

#include <cstring>
#include <string>

#include <tavo/str.h>
#include <tavo/volume.h>

#include "external/share_restore_internal.h"
#include "frame/progress.h"
#include "frame/report.h"

namespace {

using tavo::SharePtr;

// lstat looks at the entry itself, so a symbolic link counts as present even when its target is
// gone. A null path counts as absent.
bool PathExists(const char *path) {
  struct stat st;
  return path != nullptr && lstat(path, &st) == 0;
}

/* A fresh record for a share the database does not hold: the map's, else the defaults. */
int NewRecord(const std::string &uuid, const char *name, const std::string &sharePath, SharePtr &record) {
  const std::string key = uuid + "|" + name;
  TAVOSHARE *raw = nullptr;
  // Because a name is passed, the lookup answers 1, 0 or -1 and never 2. It makes no check for
  // another holder of the name; the caller has already found the database without one.
  int found = tavo::ShareMapGet(key.c_str(), name, &raw);
  record.reset(raw);
  if (found < 0) return -1;
  if (found >= 1) return 0;
  SHARE_DEFAULT_INFO info = {};
  info.szShareName = name;
  info.szSharePath = sharePath.c_str();
  raw = nullptr;
  if (TAVOShareDefaultGet(&info, &raw) != 0 || raw == nullptr) {
    TAVO_LOG(LOG_ERR, "Failed to get default share access right by %s", name);
    return -1;
  }
  record.reset(raw);
  return 0;
}

// The database decides the course. A share already at this path is updated in place, one whose
// recorded folder is gone moves here, and one whose folder still exists keeps its name while this
// folder takes a free one. A name the database lacks gets a new record. On success candidate
// receives the final share name; on failure it stays as it was.
int RestoreOne(const char *szVolPath, const std::string &shareDir, const std::string &uuid, char *candidate) {
  bool encrypted = tavo::IsEncryptionShareName(candidate);
  char name[TAVO_RESTORE_NAME_MAX];
  if (encrypted) {
    // For "@photo@" the copy starts after the first "@" and gives "photo@"; cutting the last
    // character leaves "photo".
    VESKCStrlcpy(name, candidate + 1, sizeof(name));
    name[strlen(name) - 1] = '\0';
  } else if (strchr(candidate, '@') != nullptr) {
    TAVO_LOG(LOG_ERR, "%s contains '@' is for system usage, not restore as a share", candidate);
    return 0;
  } else {
    VESKCStrlcpy(name, candidate, sizeof(name));
  }
  std::string sharePath = shareDir + "/" + name;

  SharePtr record;
  bool existing = false;
  {
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(name, &raw) == 0) {
      record.reset(raw);
      existing = true;
    } else if (VESKCErrGet() != ERR_SHARE_NOT_FOUND) {
      TAVO_LOG(LOG_ERR, "Fail to get share [%s]", name);
      return -1;
    } else if (NewRecord(uuid, name, sharePath, record) != 0) {
      return -1;
    }
  }

  VESKShareACLStatusSet(record.get(), 0);
  VESKShareIsWinShareSet(record.get(), 0);
  VESKShareIsSkipSmbPermSet(record.get(), 0);
  // Both flags follow the form of the folder's name on disk, whatever the loaded record said.
  VESKShareIsEncryptionSet(record.get(), encrypted ? 1 : 0);
  VESKShareIsEncryptedSet(record.get(), encrypted ? 1 : 0);

  if (existing && record->path && sharePath == record->path) {
    VESKShareIsForbiddenSet(record.get(), 0);
    tavo::RestoreReadOnlySet(record.get());
    if (TAVOShareUpdate(record.get()) != 0) {
      TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to update share [%s].", name);
      return -1;
    }
    ShareTmpFolderCreate(record.get());
  } else {
    if (existing && !PathExists(record->path)) {
      // The loaded record still holds the settings, so the old entry can go and be created again
      // below with the new path.
      if (tavo::ShareEntryDelete(name) != 0) return -1;
    } else if (existing) {
      // These copies are taken first because the renaming below overwrites name.
      const std::string oldName = name;
      const std::string otherPath = record->path ? record->path : "";
      const std::string folderPath = shareDir + "/" + candidate;
      if (encrypted) {
        // The lower folder keeps the "@" pair around the free name.
        char freeName[TAVO_RESTORE_NAME_MAX];
        VESKCStrlcpy(freeName, name, sizeof(freeName));
        if (FindAvailableShareName(freeName, nullptr) != 0) return -1;
        const std::string target = shareDir + "/@" + freeName + "@";
        // rename would silently replace an empty folder at the target, so an existing target is
        // refused beforehand.
        if (PathExists(target.c_str()) || rename(folderPath.c_str(), target.c_str()) != 0) {
          TAVO_ERR_SET(ERR_RENAME_FAILED);
          return -1;
        }
        VESKCStrlcpy(name, freeName, sizeof(name));
      } else if (RenameDirToAvailable(name, shareDir.c_str()) != 0) {
        return -1;
      }
      sharePath = shareDir + "/" + name;
      TAVOLogSet1(1, 2, 0x11100A06, oldName.c_str(), otherPath.c_str(), folderPath.c_str(), name);
      // The record was loaded under the other share's name; without the new name the create below
      // would collide with that share.
      VESKShareNameSet(record.get(), name);
    }
    VESKSharePathSet(record.get(), sharePath.c_str());
    if (TAVOShareCreate(record.get(), nullptr) != 0) {
      TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to create share [%s].", name);
      return -1;
    }
    tavo::RestoreReadOnlySet(record.get());
    if (TAVOShareUpdate(record.get()) != 0) {
      TAVO_LOG(LOG_ERR, "Failed to set '%s' for '%s'", "SHARE_STATUS_READONLY", name);
    }
  }
  tavo::RestoreNfsRules(name, sharePath.c_str());
  VESKCStrlcpy(candidate, name, TAVO_RESTORE_NAME_MAX);
  return 0;
}

}  // namespace

namespace tavo {

int ShareRestoreUsbWalk(const char *szVolPath, const char *szShareDir, const VESKSZLIST *pNames) {
  TAVOVOLINFO vol;
  if (TAVOMountVolInfoGet(szVolPath, &vol) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to parse volume path of [%s]", szVolPath);
    return -1;
  }
  char uuid[64];
  // The UUID is part of each map key, so the walk gives up here, before the folder check can
  // remove or rename anything.
  if (TAVOFSUuidGet(vol.szMountPath, uuid, sizeof(uuid)) < 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to uuid of [%s]", vol.szMountPath);
    return -1;
  }
  const unsigned long long total = VESKCSzListCount(pNames);
  for (size_t i = 0; i < total; ++i) {
    const char *entry = VESKCSzListGet(pNames, i);
    char name[TAVO_RESTORE_NAME_MAX];
    // Links are never followed: only real folders of the volume become shares.
    struct stat st;
    // The order matters: a name too long for the buffer is dropped before its cut form can match
    // another folder, and the folder check comes last because it may remove or rename the folder
    // and change name.
    bool candidate = VESKCStrlcpy(name, entry, sizeof(name)) < sizeof(name) &&
                     lstat((std::string(szShareDir) + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                     RestoreFolderCheck(szShareDir, name, sizeof(name)) == FolderCheck::kCandidate;
    if (!candidate) {
      ShareProgressReport(TAVO_PROGRESS_ITEMS, i + 1, total);
      continue;
    }
    int code = 0;
    if (RestoreOne(szVolPath, szShareDir, uuid, name) != 0) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to restore share[%s/%s]", szVolPath, name);
      // A failed folder must report a nonzero code, even when no last error was set.
      code = VESKCErrGet() != ERR_NONE ? VESKCErrGet() : ERR_OPERATION_FAILED;
    }
    ShareProgressReport(TAVO_PROGRESS_ITEMS, i + 1, total, entry, code);
  }
  // One folder's failure does not stop the walk or change this result; it shows only in the log
  // and in that item's progress code.
  return 0;
}

}  // namespace tavo
