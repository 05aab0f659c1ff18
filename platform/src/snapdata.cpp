/* Deleting what the snapshot module keeps of a share: its subvolume with its snapshots and
 * their saved settings, and its snapshot settings. */
#include <tavo/snapdata.h>

#include <tavo/btrfs.h>
#include <tavo/errors.h>
#include <tavo/file.h>
#include <tavo/inifile.h>
#include <tavo/root.h>
#include <tavo/share.h>
#include <tavo/snapshot.h>
#include <tavo/szlist.h>
#include <tavo/volume.h>

#include <unistd.h>

#include <string>

#include "snapshot_internal.h"

namespace {

/* The share's name from its folder: the last path element, without the "@" pair of a lower folder. */
std::string ShareNameOfFolder(const std::string &folder) {
  std::string base = folder.substr(folder.find_last_of('/') + 1);
  if (base.size() > 2 && base.front() == '@' && base.back() == '@') base = base.substr(1, base.size() - 2);
  return base;
}

/* Deletes every snapshot in the share's snapshot folder, then the folder and the settings
 * saved with the snapshots. */
bool DeleteSnapshots(const std::string &folder) {
  std::string volume;
  if (!tavo::snap::VolumeOf(folder, volume)) return true;  // nothing to find
  const std::string name = ShareNameOfFolder(folder);
  unlink(tavo::snap::InfoFileOf(volume, name).c_str());
  const std::string snapDir = tavo::snap::SnapDirOf(volume, name);
  if (VESKCFileCheckDir(snapDir.c_str()) != 1) return true;
  VESKSZLIST *raw = nullptr;
  int n = VESKCFileEnumDir(snapDir.c_str(), nullptr, &raw, VESKC_ENUM_DIR_DIRS);
  tavo::SzListPtr list(raw);
  if (n < 0) return false;
  if (!list) return rmdir(snapDir.c_str()) == 0;
  bool ok = TAVOBtrfsDeleteSubvolListFaultTolerant(snapDir.c_str(), list.get()) == 0;
  rmdir(snapDir.c_str());
  return ok;
}

}  // namespace

extern "C" int TAVOShareSnapDataDelete(const char *szFolder) {
  try {
    if (szFolder == nullptr || *szFolder == '\0') {
      VESKCErrSet(ERR_INVALID_ARGUMENT);
      return -1;
    }
    if (TAVOGetFSType(szFolder) != 3 || TAVOBtrfsIsSubVol(szFolder) != 1) {
      VESKCErrSet(ERR_NOT_SUPPORTED);
      return -1;
    }
    bool ok = DeleteSnapshots(szFolder);
    if (TAVOBtrfsDeleteSubvolFaultTolerant(szFolder) != 0 || !ok) {
      VESKCErrSet(ERR_OPERATION_FAILED);
      return -1;
    }
    return 0;
  } catch (...) {
    VESKCErrSet(ERR_SYSTEM);
    return -1;
  }
}

extern "C" int TAVOShareSnapConfigDelete(const char *szSharePath) {
  try {
    if (szSharePath == nullptr || *szSharePath == '\0') {
      VESKCErrSet(ERR_INVALID_ARGUMENT);
      return -1;
    }
    const std::string conf = tavo::RootPath(TAVO_SNAP_CONFIG);
    if (VESKCFileExist(conf.c_str()) != 1) return 0;
    return VESKCFileRemoveSection(conf.c_str(), szSharePath) < 0 ? -1 : 0;
  } catch (...) {
    VESKCErrSet(ERR_SYSTEM);
    return -1;
  }
}
