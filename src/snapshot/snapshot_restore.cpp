/* Snapshot restore: notification, backup-service and hold checks, the restore counter, the
 * browsing unbind, the subvolume swap, the saved settings, the restore time, then clean-up and
 * the POST notification on every exit. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <tavo/exec.h>
#include <tavo/inifile.h>
#include <tavo/numbers.h>
#include <tavo/root.h>
#include <tavo/snapshot.h>
#include <tavo/systemd.h>
#include <tavoshare/holds.h>
#include <tavoshare/snapshot.h>

#include "frame/report.h"
#include "snapshot/snapshot_restore_internal.h"

namespace {

// Puts a share back to the state of one of its snapshots. Run sends the PRE notification, goes
// through the checks that may refuse, raises the restore count and hands over to Counted for the
// unbind, the swap and the optional settings. CleanUp then lowers the count and binds the browsing
// folder again if Counted had unbound it. The destructor sends the POST notification with the
// final result, so a refused restore is reported as well as a finished one. The two entry points
// differ in whether a read-only hold stops the restore.
constexpr const char *kBackupTool = "/usr/tavo/bin/tavobackup";
constexpr const char *kUiStrings = "/usr/tavo/tavoman/webman/texts/enu/strings";
constexpr int kBackupRunning = 1;

/* 0 when the backup service runs no backup or restore now. A system without the backup tool
 * runs none. */
int CheckBackupIdle() {
  std::string tool = tavo::ProgramPath(kBackupTool);
  if (access(tool.c_str(), X_OK) != 0) return 0;
  // Exit code 0 means idle and 1 means busy. Any other result leaves the state unknown, so it
  // stops the restore too.
  int rc = VESKCExec(kBackupTool, "--is-backup-restore-running", nullptr, nullptr, nullptr);
  if (rc == 0) return 0;
  if (rc == kBackupRunning) {
    TAVO_ERR_SET(ERR_BACKUP_RUNNING);
    TAVO_LOG(LOG_ERR, "Tavobackup is running backup or restore.");
  } else {
    TAVO_ERR_SET(ERR_OPERATION_FAILED);
    TAVO_LOG(LOG_ERR, "Execute command 'tavobackup' error.");
  }
  return -1;
}

/* 0 when no package holds the share read-only; else the holder's reason (a "section:key" of
 * the English user-interface strings) goes into the log. */
int CheckNotHeld(const char *szName) {
  char *reason = nullptr;
  if (TAVOShareAttrReadOnlyCanReg(szName, nullptr, &reason) == 1) {
    free(reason);
    return 0;
  }
  char text[1024] = "";
  // The reason is looked up for this error alone. After any other failure the text stays empty,
  // and the restore is refused all the same.
  if (VESKCErrGet() == ERR_READ_ONLY_HELD && reason) {
    char section[1024] = "", key[1024] = "";
    // A reason "share:in_use" gives section "share" and key "in_use". The widths of 1023 leave
    // room for the closing zero in the 1024-byte buffers.
    if (sscanf(reason, "%1023[^:]:%1023s", section, key) == 2) {
      // A failed lookup of the text must not replace the error that tells why the share is held.
      tavo::ErrorStateSaver keep;
      if (VESKCFileGetSectionValue(tavo::RootPath(kUiStrings).c_str(), section, key, text, sizeof(text)) <= 0)
        text[0] = '\0';
    }
  }
  free(reason);
  TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to restore read-only share (%s). %s", szName, text);
  return -1;
}

// One restore attempt, meant for a single Run call. It borrows the share and the snapshot name, so
// both must outlive it.
class Restoring {
 public:
  Restoring(const TAVOSHARE *pShare, const char *szSnap, int blSettings, bool checkHold)
      : share_(pShare), snap_(szSnap), settings_(blSettings), checkHold_(checkHold) {}
  ~Restoring();
  int Run();

 private:
  int Counted();
  void CleanUp();

  const TAVOSHARE *share_;
  const char *snap_;
  int settings_;
  bool checkHold_;
  tavo::SzListPtr snaps_;
  PVESKPLUGIN plugin_ = nullptr;
  int fsType_ = TAVO_FSTYPE_UNKNOWN;
  // The unbind's result. CleanUp binds again just for 1, so a share that was not being browsed
  // does not become browsable through a restore.
  int unbound_ = 0;
  // Set once CleanUp has cleared the share info, so that the destructor does not clear it a second
  // time.
  bool cleaned_ = false;
  // Starts as a failure, so each early return from Run is reported to the POST notification as -1.
  int result_ = -1;
};

/* Steps 7 to 11, with the restore counter raised. */
int Restoring::Counted() {
  unbound_ = TAVOShareSnapUnbindPure(share_);
  // A share without support for browsing has nothing to unbind, so that error does not end the
  // restore.
  if (unbound_ < 0 && VESKCErrGet() != ERR_NOT_SUPPORTED) {
    TAVO_LOG(LOG_ERR, "Failed to unbind share [%s] snapshot directory", share_->name);
    return -1;
  }
  if (fsType_ != TAVO_FSTYPE_BTRFS) {
    TAVO_LOG(LOG_ERR, "Unsupported file system type!\n");
    TAVO_ERR_SET(ERR_NOT_SUPPORTED);
    return -1;
  }
  // The swap answers -2 when a mount lies on or below the subvolume, which is why the browsing
  // mount goes first. The code is passed on to the caller unchanged.
  int r = SnapRestoreSwapSubvolumes(share_->name, snap_);
  if (r < 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to restore share[%s] from snapshot[%s] ret[%d].", share_->name, snap_, r);
    return r;
  }
  // The data has been replaced by now. A failed reload or time stamp is therefore just logged,
  // while failed settings return -1 with the swapped data left in place.
  if (TAVOCSystemdReload("file-protocol.target") != 0) TAVO_LOG(LOG_WARNING, "Failed to reload file-protocol.target");
  if (settings_ && SnapRestoreSavedSettings(share_->name, snap_) != 0) return -1;
  if (SnapUpdateRestoreTime(share_) != 0)
    TAVO_LOG_ERR(LOG_ERR, "Failed to update share(%s) restore time", share_->name);
  return 0;
}

/* Step 12: after every outcome once the counter was raised. */
void Restoring::CleanUp() {
  // The steps below can set errors of their own; the caller should still see the one from Counted.
  tavo::ErrorStateSaver keep;
  TAVOShareSnapShareInfoClear(share_);
  if (SnapUpdateRestoreCount(-1) < 0) TAVO_LOG(LOG_ERR, "Failed to decrease the restore count.");
  if (unbound_ == 1 && TAVOShareSnapBind(share_) != 0)
    TAVO_LOG_ERR(LOG_ERR, "Failed to bind share [%s] snapshot directory", share_->name);
  cleaned_ = true;
}

int Restoring::Run() {
  snaps_.reset(VESKCSzListAlloc(1));
  if (!snaps_) return -1;
  if (TAVOShareSnapshotPluginInit(&plugin_) != 0) {
    // With a null pointer the destructor neither notifies nor closes a plugin runner that did not
    // start.
    plugin_ = nullptr;
    return -1;
  }
  if (TAVOShareSnapCheckSupport(share_, &fsType_, 4) != 0) return -1;
  // The push takes the address of the list pointer and may change it, so the smart pointer gives
  // up ownership for the call and takes the list back whatever the result.
  PVESKSZLIST raw = snaps_.release();
  int pushed = VESKCSzListPush(&raw, snap_);
  snaps_.reset(raw);
  if (pushed < 0) return -1;
  // The runner is open by now, so even a failed PRE is followed by POST from the destructor.
  if (TAVOShareSnapshotPluginAction(TAVO_PLUGIN_ACTION_PRE, plugin_, share_, 0, snaps_.get(), "RESTORE", 0) != 0) {
    TAVO_LOG(LOG_ERR, "Fail to execute share snapshot plugin (PRE)");
    return -1;
  }
  if (CheckBackupIdle() != 0) return -1;
  if (checkHold_ && CheckNotHeld(share_->name) != 0) return -1;
  // Raised after the last check: the returns above skip CleanUp, which would otherwise lower a
  // count that was not raised.
  if (SnapUpdateRestoreCount(1) < 0) {
    TAVO_LOG(LOG_ERR, "Failed to increase the restore count.");
    return -1;
  }
  result_ = Counted();
  CleanUp();
  return result_;
}

/* Step 13: after every outcome once the runner may have been opened. */
Restoring::~Restoring() {
  tavo::ErrorStateSaver keep;
  if (!cleaned_) TAVOShareSnapShareInfoClear(share_);
  if (plugin_) {
    // The list is still valid here, since members are destroyed after the destructor's body.
    if (TAVOShareSnapshotPluginAction(TAVO_PLUGIN_ACTION_POST, plugin_, share_, 0, snaps_.get(), "RESTORE", result_) != 0)
      TAVO_LOG(LOG_ERR, "Fail to execute share plugin (POST)");
    TAVOShareSnapshotPluginExit(plugin_);
  }
}

int Restore(const TAVOSHARE *pShare, const char *szSnap, int blSettings, bool checkHold) {
  TAVO_CHECK_PTR(pShare, -1);
  TAVO_CHECK_ARG_TEXT(szSnap != nullptr, "NULL != szSnap", -1);
  if (!pShare->name || !pShare->path) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  Restoring restoring(pShare, szSnap, blSettings, checkHold);
  return restoring.Run();
}

}  // namespace

int TAVOShareSnapRestore(const TAVOSHARE *pShare, const char *szSnap, int blRestoreSettings) {
  TAVO_C_GUARD(-1, { return Restore(pShare, szSnap, blRestoreSettings, true); })
}

int TAVOShareSnapRestoreNoReadOnlyReg(const TAVOSHARE *pShare, const char *szSnap, int blRestoreSettings) {
  TAVO_C_GUARD(-1, { return Restore(pShare, szSnap, blRestoreSettings, false); })
}
