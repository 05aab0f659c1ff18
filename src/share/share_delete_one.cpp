/* Deleting one share of a batch: its service entries and side files, its data through the
 * remover; and what the batch does for each deleted share once its entry is gone. */
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <tavo/beneath.h>
#include <tavo/ea.h>
#include <tavo/nfs.h>
#include <tavo/services.h>
#include <tavo/snapdata.h>
#include <tavo/file.h>
#include <tavo/inifile.h>
#include <tavo/kvfile.h>
#include <tavo/lock.h>
#include <tavo/root.h>
#include <tavo/str.h>
#include <tavo/support.h>
#include <tavo/volume.h>

#include "frame/report.h"
#include "frame/share_db_transaction.h"
#include "share/share_delete_internal.h"

namespace {

constexpr size_t kCopyTargetSize = 492;

/* The USB-copy and SD-copy destinations, read once: the keys only change through this
 * library's own deletions and renames. */
struct CopyTargets {
  bool usb = false;
  bool sd = false;
  char usbFolder[kCopyTargetSize] = "";
  char sdFolder[kCopyTargetSize] = "";
};

std::mutex copyTargetsMutex;
CopyTargets copyTargets;
bool copyTargetsLoaded = false;

/* The copy destinations, read once per process: both features in one pass over the
 * configuration. */
CopyTargets CopyTargetsGet() {
  std::lock_guard<std::mutex> hold(copyTargetsMutex);
  if (!copyTargetsLoaded) {
    CopyTargets &targets = copyTargets;
    const std::string conf = tavo::RootPath("/etc/tavoinfo.conf");
    const char *const features[] = {"usbcopy", "sdcopy"};
    int on[2] = {0, 0};
    VESKCSupportGetList(features, on, 2);
    targets.usb = on[0] != 0;
    targets.sd = on[1] != 0;
    if (targets.usb &&
        VESKCFileGetKeyValue(conf.c_str(), "usbcopyfolder", targets.usbFolder, kCopyTargetSize, 0) < 0) {
      TAVO_LOG(LOG_ERR, "Failed to get USBCopy destination folder");
    }
    if (targets.sd &&
        VESKCFileGetKeyValue(conf.c_str(), "sdcopyfolder", targets.sdFolder, kCopyTargetSize, 0) < 0) {
      TAVO_LOG(LOG_ERR, "Failed to get SDCopy destination folder");
    }
    copyTargetsLoaded = true;
  }
  return copyTargets;
}

void MarkPluginError(PVESKCMRESULT pResult, int index) {
  if (VESKCMResultSetPluginError(pResult, index, VESKCErrGet() ? VESKCErrGet() : ERR_OPERATION_FAILED) < 0) {
    TAVO_LOG(LOG_DEBUG, "VESKCMResultSetPluginError fail");
  }
}

/* A copy destination that names the share is cleared. */
void ResetCopyTargets(const char *name, PVESKCMRESULT pResult, int index) {
  const CopyTargets targets = CopyTargetsGet();
  struct Target {
    bool on;
    const char *value;
    const char *key;
  } list[] = {{targets.usb, targets.usbFolder, "usbcopyfolder"}, {targets.sd, targets.sdFolder, "sdcopyfolder"}};
  for (const Target &t : list) {
    if (!t.on || strcmp(t.value, name) != 0) continue;
    if (VESKCINFOSetKeyValue(t.key, "") != 0) {
      TAVO_LOG(LOG_ERR, "Failed to reset share folder: %s", name);
      MarkPluginError(pResult, index);
    }
  }
}

/* The anonymous FTP root must not point at a share that is gone. */
void ResetFtpRoot(const char *name) {
  char root[493] = "";
  if (TAVOFTPAnonymousRootGet(root, sizeof(root)) < 0) return;
  if (strcasecmp(root, name) != 0) return;
  if (TAVOFTPAnonymousRootSet("") != 0) TAVO_LOG(LOG_WARNING, "Failed to reset ftp anonymous root");
  if (TAVOFTPAnonymousChrootGet() == 1 && TAVOFTPAnonymousChrootSet(0) != 0) {
    TAVO_LOG(LOG_WARNING, "Failed to dsiable anonymous chroot ");
  }
}

/* Whether deleting the share with its data removes any: a cluster share keeps its data
 * elsewhere, and a folder that is gone has none. */
bool HasDataToRemove(const TAVOSHARE *share) {
  int cluster = 0, encryption = 0;
  if (VESKShareIsClusterGet(share, &cluster) < 0 || cluster) return false;
  if (VESKShareIsEncryptionGet(share, &encryption) < 0) return false;
  char folder[4096];
  if (encryption) {
    if (VESKShareEncryptPathGet(share->path, folder, sizeof(folder)) < 0) return false;
  } else if (VESKCStrlcpy(folder, share->path, sizeof(folder)) >= sizeof(folder)) {
    return false;
  }
  struct stat st;
  tavo::ErrorStateSaver keep;
  return TAVOBeneathLstat(nullptr, folder, &st) == 0;
}

/* Whether the share's identity file may exist; only a file known to be absent says no. */
bool HasIdentityFile(const char *sharePath) {
  char eaDir[4096];
  tavo::ErrorStateSaver keep;
  if (TAVOEADirPath(0, sharePath, eaDir, sizeof eaDir) < 0) return true;
  std::string file = std::string(eaDir) + "/" + SHARE_ATTR_FILE_NAME;
  struct stat st;
  return lstat(file.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

void ShareDeleteMapSections(const std::vector<const char *> &names) {
  const std::string map = tavo::RootPath("/usr/tavo/etc/share_right.map");
  if (names.empty() || VESKCFileExist(map.c_str()) != 1) return;
  const std::vector<std::string> sections(names.begin(), names.end());
  int rc = tavo::IniEditFile(map, sections, [&](tavo::IniEdit &edit) {
    for (const auto &name : sections) edit.Remove(name);
    return 1;
  });
  if (rc < 0) TAVO_LOG_ERR(LOG_ERR, "Failed to remove the right-map sections of deleted shares");
}

void ShareDeleteEventLog(const TAVOSHARE *share, bool dataRemoved) {
  unsigned int type = TAVO_SHARE_TYPE_NORMAL;
  if (TAVOShareTypeGet(share, &type) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to get type of share [%s].", share->name);
    type = TAVO_SHARE_TYPE_NORMAL;
  }
  if (dataRemoved) {
    TAVOLogSet1(2, 1, 0x11800D00, TAVOShareTypeToString(&type), share->name, "", "");
  } else {
    TAVOLogSet1(2, 1, 0x11800D20, share->name, "", "", "");
  }
}

void ShareDeleteCopyTargetsForget() {
  std::lock_guard<std::mutex> hold(copyTargetsMutex);
  copyTargets = CopyTargets();
  copyTargetsLoaded = false;
}

int ShareDeleteOne(PTAVOSHARE pShare, PVESKCMRESULT pResult, int index, int removeData,
                   PVESKSZLIST *ppMovedList, TAVOSHARE_DELETE_REMOVER remover, void *pRemoverArg,
                   bool *pDataRemoved) {
  if (pShare == nullptr || pResult == nullptr || ppMovedList == nullptr || *ppMovedList == nullptr ||
      remover == nullptr || pShare->name == nullptr || pShare->path == nullptr || pDataRemoved == nullptr) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  const char *name = pShare->name;
  const std::string path = pShare->path;
  // Data placed outside the library is never ours to remove.
  if (VESKShareLocTypeGet(path.c_str()) == TAVO_LOC_OUTSIDE) removeData = 0;
  const bool dataRemoved = removeData && HasDataToRemove(pShare);

  // The attribute file is found now, while the share still has its folder and identity. A
  // share that was never given an identity has no attribute file, and none is made for it.
  char attrFile[4096] = "";
  if (HasIdentityFile(path.c_str()) && ShareAttrConfigPathGet(pShare, SHARE_ATTR_LOC_SYSTEM, attrFile, sizeof(attrFile)) != 0)
    attrFile[0] = '\0';

  ResetCopyTargets(name, pResult, index);
  if (VESKCSupportGet("supportNFS") && TAVONFSRuleRemove(path.c_str()) != 0) {
    TAVO_LOG(LOG_WARNING, "Failed to remove the rule of path: %s", path.c_str());
  }
  ResetFtpRoot(name);
  RemoveEncryptionKeys(pShare);
  if (VESKShareIsServiceShareName(name) == 1 && TAVOShareServiceLinkRemove(name) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to remove [%s] service link", name);
  }

  if (remover(pShare, removeData, ppMovedList, pRemoverArg) != 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to delete %s", name);
    VESKCMResultSetCoreError(pResult, index, VESKCErrGet());
    return -1;
  }

  VESKCMResultSetCoreError(pResult, index, 0);
  if (attrFile[0] != '\0') unlink(attrFile);
  if (TAVOShareSnapConfigDelete(path.c_str()) != 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to delete share [%s] config", name);
  }
  *pDataRemoved = dataRemoved;
  return 0;
}
