/* Restore from disk: every top-level folder of a volume that is not a share becomes one. */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <tavo/file.h>
#include <tavo/str.h>
#include <tavo/support.h>
#include <tavo/volume.h>

#include "external/share_restore_internal.h"
#include "frame/progress.h"
#include "frame/report.h"

namespace tavo {

FolderCheck RestoreFolderCheck(const char *szShareDir, char *szName, size_t cbName) {
  // ext file systems keep their fsck folder at the top of every volume; it is no share.
  if (strcmp(szName, "lost+found") == 0) return FolderCheck::kSkip;
  const std::string folder = std::string(szShareDir) + "/" + szName;
  char lower[4096];
  if (VESKShareEncryptPathGet(folder.c_str(), lower, sizeof(lower)) < 0) return FolderCheck::kSkip;
  struct stat st;
  if (lstat(lower, &st) != 0 || !S_ISDIR(st.st_mode)) return FolderCheck::kCandidate;
  // The folder stands beside the lower folder of an encrypted share of its name, so it is that
  // share's mount point: the share comes back through its lower folder.
  if (TAVOFSDirIsMntPoint(folder.c_str()) == 1) return FolderCheck::kSkip;
  if (rmdir(folder.c_str()) == 0) return FolderCheck::kSkip;
  // It holds data of its own: that becomes a plain share beside the encrypted one.
  char newName[TAVO_RESTORE_NAME_MAX];
  if (VESKCStrSnprintf(newName, sizeof(newName), "%s_%ld", szName, static_cast<long>(time(nullptr))) < 0 ||
      strlen(newName) >= cbName) {
    return FolderCheck::kSkip;
  }
  const std::string newFolder = std::string(szShareDir) + "/" + newName;
  if (rename(folder.c_str(), newFolder.c_str()) != 0) {
    TAVO_LOG(LOG_ERR, "failed to rename %s to %s (%m)", folder.c_str(), newFolder.c_str());
    return FolderCheck::kSkip;
  }
  VESKCStrlcpy(szName, newName, cbName);
  return FolderCheck::kCandidate;
}

bool IsEncryptionShareName(const char *szName) {
  size_t len = szName ? strlen(szName) : 0;
  if (len < 3 || szName[0] != '@' || szName[len - 1] != '@') return false;
  std::string inner(szName + 1, len - 2);
  return inner.find('@') == std::string::npos && VESKShareIsShareName(inner.c_str()) == 1;
}

}  // namespace tavo

namespace {

/* Only real folders become shares: a symbolic link could lead anywhere, off the volume too. */
bool IsFolderEntry(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;  // gone meanwhile
    TAVO_ERR_SET(ERR_STAT_FAILED);
    return true;  // the restore itself will look again
  }
  return S_ISDIR(st.st_mode);
}

/* Whether a share of that name exists; leaves the last error as it was. */
bool ShareExists(const char *szName) {
  tavo::ErrorStateSaver keep;
  TAVOSHARE *share = nullptr;
  bool found = TAVOShareGet(szName, &share) == 0;
  TAVOShareFree(share);
  return found;
}

int Restore(const char *szVolPath) {
  if (szVolPath == nullptr) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  tavo::SzListPtr names(VESKCSzListAlloc(1024));
  if (!names) {
    TAVO_LOG(LOG_ERR, "Bad parameters");
    return -1;
  }
  char shareDir[4095];
  if (TAVOShareBinPathGet(szVolPath, shareDir, sizeof(shareDir)) < 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to get share bin path of volume [%s]", szVolPath);
    return -1;
  }
  VESKSZLIST *raw = names.release();
  int n = VESKCFileEnumDir(shareDir, nullptr, &raw, VESKC_ENUM_DIR_ALL);
  names.reset(raw);
  if (n < 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to EnumDir %s", shareDir);
    return -1;
  }
  if (VESKCSupportGet("support_usb_volume")) return tavo::ShareRestoreUsbWalk(szVolPath, shareDir, names.get());

  bool notSubvolume = false;
  const unsigned long long total = VESKCSzListCount(names.get());
  for (size_t i = 0; i < total; ++i) {
    const char *entry = VESKCSzListGet(names.get(), i);
    char name[TAVO_RESTORE_NAME_MAX];
    bool candidate = IsFolderEntry(std::string(shareDir) + "/" + entry) &&
                     VESKCStrlcpy(name, entry, sizeof(name)) < sizeof(name) &&
                     tavo::RestoreFolderCheck(shareDir, name, sizeof(name)) == tavo::FolderCheck::kCandidate;
    // Every entry counts as done, but only the folders tried are reported as items.
    if (!candidate) {
      tavo::ShareProgressReport(TAVO_PROGRESS_ITEMS, i + 1, total);
      continue;
    }
    // The share folder is the volume's own path, whatever path on it the caller named.
    int code = 0;
    if (TAVOShareRestoreSingle(shareDir, name, sizeof(name)) != 0) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to restore share[%s/%s]", szVolPath, name);
      code = VESKCErrGet() != ERR_NONE ? VESKCErrGet() : ERR_OPERATION_FAILED;
      notSubvolume = notSubvolume || code == ERR_PATH_EXISTS;
    } else if (!ShareExists(name)) {
      tavo::ShareProgressReport(TAVO_PROGRESS_ITEMS, i + 1, total);  // skipped as a system folder
      continue;
    }
    tavo::ShareProgressReport(TAVO_PROGRESS_ITEMS, i + 1, total, entry, code);
  }
  // Callers learn from the code that some folder could not be restored for not being a
  // subvolume, while the walk as a whole succeeded.
  if (notSubvolume) TAVO_ERR_SET(ERR_PATH_EXISTS);
  return 0;
}

}  // namespace

extern "C" int TAVOShareRestore(const char *szVolPath) {
  TAVO_C_GUARD(-1, { return Restore(szVolPath); })
}
