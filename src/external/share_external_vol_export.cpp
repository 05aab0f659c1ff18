/* Publishing a mounted partition of an external disk (USB, card reader, eSATA) as a share. A
 * device keeps its share across reconnections: the right map ties the share's section to the
 * device key and keeps the settings saved under it, so a name the user chose comes back. */
#include <signal.h>
#include <string.h>

#include <string>

#include <tavo/exec.h>
#include <tavo/inifile.h>
#include <tavo/kvfile.h>
#include <tavo/log.h>
#include <tavo/root.h>
#include <tavo/services.h>
#include <tavo/str.h>
#include <tavo/support.h>
#include <tavo/systemd.h>
#include <tavo/usbdev.h>

#include "external/share_external_internal.h"
#include "external/share_restore_internal.h"
#include "frame/scope_guard.h"

namespace {

using tavo::SharePtr;
namespace ext = tavo::external;

constexpr int kLastEarlyBootStep = 3;
constexpr unsigned int kEventRenamed = 0x11100A06;

/* Step 3: the device's saved record, a renamed copy when its name is taken, or the defaults. */
bool RecordGet(const std::string &name, const char *szMountPath, const std::string &disk, const std::string &key,
               SharePtr &record, bool &fromMap) {
  TAVOSHARE *raw = nullptr;
  int found = tavo::ShareMapGet(key.c_str(), nullptr, &raw, szMountPath);
  record.reset(raw);
  fromMap = found >= 1;
  if (found < 1) {
    SHARE_DEFAULT_INFO info = {};
    info.szShareName = name.c_str();
    info.szSharePath = szMountPath;
    info.szDevice = disk.c_str();
    raw = nullptr;
    if (TAVOShareDefaultGet(&info, &raw) != 0 || !raw) {
      TAVO_LOG(LOG_ERR, "Failed to get default share access right by %s", name.c_str());
      TAVO_LOG(LOG_ERR, "Failed to get Explored Share %s", name.c_str());
      return false;
    }
    record.reset(raw);
    return true;
  }
  if (found == 1) return true;
  // While the system boots, the volumes come back one by one and the other holder of the name
  // may be this very device seen through a volume not yet re-attached.
  if (VESKCSupportGet("support_usb_volume") && TAVOSystemGetBootStep() <= kLastEarlyBootStep) return true;
  const std::string oldName = record->name;
  char freeName[TAVO_AVAILABLE_NAME_BUF];
  VESKCStrlcpy(freeName, oldName.c_str(), sizeof freeName);
  TAVOSHARE *other = nullptr;
  if (FindAvailableShareName(freeName, nullptr) != 0 || TAVOShareGet(oldName.c_str(), &other) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to get Explored Share %s", name.c_str());
    return false;
  }
  SharePtr otherHold(other);
  TAVOLogSet1(1, 2, kEventRenamed, oldName.c_str(), other->path ? other->path : "", szMountPath, freeName);
  VESKShareNameSet(record.get(), freeName);
  return true;
}

/* Step 4: the system's name for a system-given one, the mount path, a comment. */
void RecordAdjust(PTAVOSHARE record, const std::string &name, const char *szMountPath, const std::string &disk) {
  if (strncmp(record->name, "usbshare", 8) == 0 || strncmp(record->name, "satashare", 9) == 0)
    VESKShareNameSet(record, name.c_str());
  VESKSharePathSet(record, szMountPath);
  if (!record->comment || !*record->comment) {
    TAVOUSBDEVINFO info;
    if (TAVOUSBDevGetInfo(disk.c_str(), &info) == 0) {
      VESKShareCommentSet(record, info.szName);
    } else {
      TAVO_LOG(LOG_ERR, "TAVOUSBDevGetInfo(%s) failed.(0X%X)", disk.c_str(), VESKCErrGet());
      VESKShareCommentSet(record, "USB Disk");
    }
  }
  // Not a Windows-ACL share.
  VESKShareIsWinShareSet(record, 0);
  VESKShareACLStatusSet(record, 0);
  VESKShareIsSkipSmbPermSet(record, 0);
}

/* Steps 7 and 8: the database entry, at the mount path. */
int Publish(SharePtr &record, const char *szMountPath) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(record->name, &raw) == 0) {
    SharePtr existing(raw);
    if (existing->path && strcmp(existing->path, szMountPath) == 0) {
      tavo::RestoreReadOnlySet(existing.get());
      if (TAVOShareUpdate(existing.get()) != 0) {
        TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to update share [%s].", existing->name);
        return -1;
      }
      ShareTmpFolderCreate(existing.get());
      return 0;
    }
    // Last seen on another mount path: the entry moves, its settings with it.
    VESKSharePathSet(existing.get(), szMountPath);
    if (tavo::ShareEntryDelete(existing->name) != 0) return -1;
    record = std::move(existing);
  } else if (VESKCErrGet() != ERR_SHARE_NOT_FOUND) {
    TAVO_LOG(LOG_ERR, "Fail to get share [%s]", record->name);
    return -1;
  }
  if (TAVOShareCreate(record.get(), nullptr) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to create the externl share %s", record->name);
    return -1;
  }
  tavo::RestoreReadOnlySet(record.get());
  if (TAVOShareUpdate(record.get()) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to set '%s' for '%s'", "SHARE_STATUS_READONLY", record->name);
    return -1;
  }
  return 0;
}

/* Step 11: a share the system remembers as the Time Machine share becomes it again. */
void TimeMachineRestore(const char *szName) {
  char current[492];
  if (TAVOAFPTimeMachineGet(current, sizeof current) != 0) return;
  char remembered[492];
  if (VESKCINFOGetKeyValue("time_machine_share_map", remembered, sizeof remembered) <= 0) return;
  if (strcmp(remembered, szName) != 0) return;
  if (TAVOAFPTimeMachineSet(nullptr, szName) != 0)
    TAVO_LOG(LOG_ERR, "Failed to set AFP Time Machine by %s, %s, errno=0x%04X", "time_machine_share_map", szName,
             VESKCErrGet());
}

}  // namespace

extern "C" TAVO_EXPORT int TAVOShareExternalVolExport(const char *szDevPath, const char *szMountPath, int bus) {
  // Arguments.
  if (!szDevPath || !szMountPath || (bus != ext::kBusEsata && bus != ext::kBusUsb)) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  TAVO_C_GUARD(-1, {
    std::string disk, name;
    if (!ext::DiskNameGet(szDevPath, disk)) return -1;
    if (!ext::SystemShareNameGet(disk, szMountPath, bus, name)) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    // The device key naming the disk's share.
    const std::string key = ext::DeviceKeyGet(disk, bus, name);
    // The share record, from the defaults for a new one.
    SharePtr record;
    bool fromMap = false;
    if (!RecordGet(name, szMountPath, disk, key, record, fromMap)) return -1;
    RecordAdjust(record.get(), name, szMountPath, disk);

    // The share's section points at the device, unless it already points somewhere.
    const std::string map = tavo::RootPath(TAVO_SHARE_RIGHT_MAP);
    char guid[492] = "";
    bool pointed = VESKCFileGetSectionValue(map.c_str(), record->name, "guid", guid, sizeof guid) > 0 && *guid;
    const std::string pointerName = record->name;
    if (!pointed && VESKCFileSetSectionValue(map.c_str(), pointerName.c_str(), "guid", key.c_str()) != 0) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to reset GUID of '%s'", pointerName.c_str());
      return -1;
    }
    tavo::ScopeGuard pointerBack([&] {
      if (pointed) return;
      tavo::ErrorStateSaver keep;
      if (VESKCFileSetSectionValue(map.c_str(), pointerName.c_str(), "guid", "") != 0)
        TAVO_LOG_ERR(LOG_ERR, "Failed to rollback GUID of '%s'", pointerName.c_str());
    });
    // Publish the share.
    if (Publish(record, szMountPath) != 0) return -1;
    pointerBack.Dismiss();
    const std::string shareName = record->name;

    // The services follow; none of them fails the export.
    if (bus == ext::kBusUsb && VESKCSupportGet("support_usb_volume")) ext::VolumeSharesRestore(szMountPath);
    if (TAVOCSystemdReload("file-protocol.target") != 0)
      TAVO_LOG(LOG_ERR, "TAVOCSystemdReload(TAVO_FILE_PROTOCOL_TARGET) failed");
    if (fromMap) TimeMachineRestore(shareName.c_str());
    if (TAVOShareMapSet(shareName.c_str(), nullptr, key.c_str()) != 0) TAVO_LOG_ERR(LOG_ERR, "TAVOShareMapSet failed.");
    if (VESKCIsUSBStation()) {
      ext::DatabaseRelocate(szMountPath);
      ext::PrinterSpoolRestart();
    }
    VESKCProcSignalByPidFile(tavo::RootPath("/var/run/tavoindexd.pid").c_str(), SIGUSR2);
    VESKCProcSignalByPidFile(tavo::RootPath("/var/run/dms.pid").c_str(), SIGCONT);
    ext::NfsRulesApply(shareName, szMountPath, key);
    return 0;
  })
}
