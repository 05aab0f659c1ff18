/* Resolving the attribute file of a share, healing it first. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <tavo/ea.h>
#include <tavo/root.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using tavo::attr::kPathSize;

bool HasFolder(const char *szPath) {
  struct stat st;
  return stat(szPath, &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasLowerFolder(const TAVOSHARE *pShare) {
  int encryption = 0;
  char lower[kPathSize];
  tavo::ErrorStateSaver keep;
  return VESKShareIsEncryptionGet(pShare, &encryption) == 0 && encryption &&
         VESKShareEncryptPathGet(VESKSharePathGet(pShare), lower, sizeof lower) == 0 && HasFolder(lower);
}

/* "TAVO@.attr" in the share folder's extended-attribute folder: it moves with the share. */
int BuildSharePath(const TAVOSHARE *pShare, char *szPath) {
  const char *sharePath = VESKSharePathGet(pShare);
  if (!sharePath || !*sharePath) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  // A share whose folder is gone (its volume not mounted, the folder removed by hand) has no
  // identity to give: making one would plant folders where the share is not and hand out a
  // UUID that the real identity file, once its volume is back, contradicts.
  // A locked encryption share has no share folder, only its lower folder; its identity lives
  // beside both and is the same whether the share is mounted or not.
  if (!HasFolder(sharePath) && !HasLowerFolder(pShare)) {
    TAVO_ERR_SET(ERR_FILE_NOT_FOUND);
    return -1;
  }
  char eaDir[kPathSize];
  if (TAVOEADirPath(0, sharePath, eaDir, sizeof eaDir) < 0) return -1;
  // The folder is read by services running as other users; the platform takes a real mode.
  if (TAVOEAMKDir(0755, eaDir) < 0) return -1;
  int n = snprintf(szPath, kPathSize, "%s/%s", eaDir, SHARE_ATTR_FILE_NAME);
  if (n < 0 || static_cast<size_t>(n) >= kPathSize) {
    TAVO_ERR_SET(ERR_BUFFER_TOO_SMALL);
    return -1;
  }
  return 0;
}

/* The file named by the share's UUID under the system folder. Asking for the UUID may create
 * the share's identity file. */
int BuildSystemPath(const TAVOSHARE *pShare, char *szPath) {
  std::string dir = tavo::RootPath(SHARE_ATTR_SYSTEM_DIR);
  if (mkdir(dir.c_str(), 0755) == 0) {
    // mkdir honours the umask; the folder must be readable by the services that look here.
    if (chmod(dir.c_str(), 0755) != 0) TAVO_LOG(LOG_ERR, "chmod on %s failed. %m", dir.c_str());
  } else if (errno != EEXIST) {
    TAVO_ERR_SET(ERR_MKDIR_FAILED);
    return -1;
  }
  char uuid[SHARE_UUID_LENGTH + 1];
  if (TAVOShareUuidGet(pShare, uuid, sizeof uuid) < 0) return -1;
  int n = snprintf(szPath, kPathSize, "%s/%s", dir.c_str(), uuid);
  if (n < 0 || static_cast<size_t>(n) >= kPathSize) {
    TAVO_ERR_SET(ERR_BUFFER_TOO_SMALL);
    return -1;
  }
  return 0;
}

/* A fresh identity file: an object holding only a new "uuid". Two callers healing the same
 * share at once must not each hand out a UUID of their own while only the later rename
 * survives (the key manager files keys under the UUID it was given), so the file is put in
 * place without replacing one that appeared meanwhile; the loser then reads the winner's. */
int CreateIdentityFile(const char *szPath) {
  TAVO_LOG(LOG_INFO, "create new config %s", szPath);
  char uuid[SHARE_UUID_LENGTH + 1];
  if (ShareAttrUuidGen(uuid, sizeof uuid) < 0) return -1;
  tavo::attr::JsonPtr obj(json_object_new_object());
  if (!obj || json_object_object_add(obj.get(), "uuid", json_object_new_string(uuid)) != 0) {
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
    return -1;
  }
  tavo::attr::AttrFolder folder(szPath);
  if (!folder.ok()) return -1;
  std::string fresh = folder.leaf() + ".new." + uuid;
  if (tavo::attr::DumpInFolder(folder, fresh, obj.get()) < 0) return -1;
  if (linkat(folder.fd(), fresh.c_str(), folder.fd(), folder.leaf().c_str(), 0) == 0 || errno == EEXIST) {
    unlinkat(folder.fd(), fresh.c_str(), 0);
    return 0;
  }
  // Volumes without hard links (FAT and the like) only offer the replacing rename.
  if (renameat(folder.fd(), fresh.c_str(), folder.fd(), folder.leaf().c_str()) == 0) return 0;
  unlinkat(folder.fd(), fresh.c_str(), 0);
  TAVO_ERR_SET(ERR_RENAME_FAILED);
  return -1;
}

}  // namespace

extern "C" TAVO_EXPORT int ShareAttrConfigPathGet(const TAVOSHARE *pShare, int location, char *szPath, size_t cbPath) {
  TAVO_CHECK_ARG(((void *)0) != pShare, -1);
  TAVO_CHECK_ARG(((void *)0) != szPath, -1);
  TAVO_CHECK_ARG(0 < cbPath, -1);
  TAVO_C_GUARD(-1, {
    char path[kPathSize];
    int built;
    if (location == SHARE_ATTR_LOC_SHARE) {
      built = BuildSharePath(pShare, path);
    } else if (location == SHARE_ATTR_LOC_SYSTEM) {
      built = BuildSystemPath(pShare, path);
    } else {
      TAVO_LOG(LOG_ERR, "unknown share attr location %d", location);
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    if (built < 0) return -1;
    if (strlen(path) + 1 > cbPath) {
      TAVO_ERR_SET(ERR_BUFFER_TOO_SMALL);
      return -1;
    }
    if (ShareAttrConfigHealthCheck(path, location) != 0) {
      // Only a file known to be missing or damaged is healed; one that could not be read now
      // (or a check that failed for want of memory) stays as it is.
      int code = VESKCErrGet();
      // A link planted at the file's name is moved aside as itself, like damage: it is never
      // followed, and the share gets an identity of its own again.
      if (code != ERR_FILE_NOT_FOUND && code != ERR_BAD_FORMAT && code != ERR_NOT_FOUND && code != ERR_SYMLINK)
        return -1;
      // Only something found at the name is moved aside: a file found missing may have been
      // made by another process since, and moving that one aside would leave the name empty
      // for a moment (a third caller then fails) and hand out a UUID that does not stay.
      if (code != ERR_FILE_NOT_FOUND) ShareAttrBadConfigRename(path, nullptr);
      // Only the identity file is remade: a system file that was damaged is gone for good
      // (kept aside), and its owner writes a new one.
      if (location == SHARE_ATTR_LOC_SHARE && CreateIdentityFile(path) < 0) return -1;
    }
    snprintf(szPath, cbPath, "%s", path);
    return 0;
  })
}
