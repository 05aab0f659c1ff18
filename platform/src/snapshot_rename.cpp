/* Renaming a share's subvolume with what the snapshot module keeps of the share. */
#include <tavo/snapshot.h>

#include <tavo/errors.h>
#include <tavo/fault.h>
#include <tavo/file.h>
#include <tavo/inifile.h>
#include <tavo/root.h>
#include <tavo/szhash.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core_internal.h"
#include "snapshot_internal.h"

namespace {

/* Steps done so far, undone in reverse order unless the rename completes. */
class Undo {
 public:
  // Runs on every early return of Rename. The error code is saved around the steps because they
  // may set their own, and the caller should see the failure that started the rollback.
  ~Undo() {
    if (done_) return;
    int code = VESKCErrGet();
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
    VESKCErrSet(code);
  }
  // Add a step only after its change has succeeded; otherwise the rollback would reverse something
  // that never happened.
  void Add(std::function<void()> step) { steps_.push_back(std::move(step)); }
  void Done() { done_ = true; }
 private:
  std::vector<std::function<void()>> steps_;
  bool done_ = false;
};

// Reports an injected failure at a named point as ERR_RENAME_FAILED, so that the rollback can be
// exercised after each stage.
bool Fault(const char *point) {
  if (!TAVOFaultHit(point)) return false;
  VESKCErrSet(ERR_RENAME_FAILED);
  return true;
}

/* Moves from to to (never over something there); an absent from is nothing to do. */
bool MoveIfPresent(const std::string &from, const std::string &to, Undo &undo) {
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return true;
  // RENAME_NOREPLACE makes the check for an existing target and the move one atomic step; a plain
  // rename could replace a file or an empty folder.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    VESKCErrSet(errno == EEXIST || errno == ENOTEMPTY ? ERR_PATH_EXISTS : ERR_RENAME_FAILED);
    return false;
  }
  // The paths are captured by value, since the step runs after this call has returned.
  undo.Add([from, to] { rename(to.c_str(), from.c_str()); });
  return true;
}

/* The snapshot settings section follows the share path. */
bool MoveSettings(const std::string &oldPath, const std::string &newPath, Undo &undo) {
  const std::string conf = tavo::RootPath(TAVO_SNAP_CONFIG);
  if (oldPath == newPath || VESKCFileExist(conf.c_str()) != 1) return true;
  PVESKSZHASH raw = nullptr;
  int n = VESKCFileGetSection(conf.c_str(), oldPath.c_str(), &raw);
  tavo::SzHashPtr hash(raw);
  if (n < 0) return false;
  if (n == 0) return true;
  // Writes the old section's keys under the new path as its name. The undo step makes the same
  // call with the two paths swapped.
  if (VESKCFileSetSection(conf.c_str(), oldPath.c_str(), newPath.c_str(), hash.get(), "\t%s=%s\n") != 0) return false;
  /* Shared, so the keys are freed whether or not the undo ever runs. */
  std::shared_ptr<VESKSZHASH> keys(hash.release(), tavo::SzHashDeleter());
  undo.Add([conf, oldPath, newPath, keys] {
    VESKCFileSetSection(conf.c_str(), newPath.c_str(), oldPath.c_str(), keys.get(), "\t%s=%s\n");
  });
  return true;
}

// Moves four things in order: the share's folder, its snapshot folder, the saved share settings
// and the snapshot settings section. Each move registers its reversal, so a failure at the third
// puts back the second and then the first.
int Rename(const TAVOSHARE *pOld, const TAVOSHARE *pNew, const std::string &oldFolder, const std::string &newFolder) {
  const std::string oldName = VESKShareNameGet(pOld), newName = VESKShareNameGet(pNew);
  const std::string oldPath = VESKSharePathGet(pOld), newPath = VESKSharePathGet(pNew);
  std::string oldVolume, newVolume;
  if (!tavo::snap::VolumeOf(oldPath, oldVolume) || !tavo::snap::VolumeOf(newPath, newVolume)) return -1;
  if (Fault("TAVOShareSnapShareRename")) return -1;
  Undo undo;
  struct stat st;
  // MoveIfPresent treats a missing source as success. That suits the snapshot data, which a share
  // may not have, but the share's folder must exist, so it is checked here.
  if (lstat(oldFolder.c_str(), &st) != 0) {
    VESKCErrSet(ERR_FILE_NOT_FOUND);
    return -1;
  }
  if (!MoveIfPresent(oldFolder, newFolder, undo)) return -1;
  if (Fault("TAVOShareSnapShareRename:snapshots")) return -1;
  const std::string newSnapDir = tavo::snap::SnapDirOf(newVolume, newName);
  // The rename needs an existing parent folder at the new place. It is created only when there are
  // snapshots to move.
  if (VESKCFileCheckDir(tavo::snap::SnapDirOf(oldVolume, oldName).c_str()) == 1 &&
      TAVOFSMkdirP(tavo::core::DirName(newSnapDir).c_str(), 0755, -1, -1) < 0) {
    VESKCErrSet(ERR_CREATE_FAILED);
    return -1;
  }
  if (!MoveIfPresent(tavo::snap::SnapDirOf(oldVolume, oldName), newSnapDir, undo)) return -1;
  if (Fault("TAVOShareSnapShareRename:info")) return -1;
  if (!MoveIfPresent(tavo::snap::InfoFileOf(oldVolume, oldName), tavo::snap::InfoFileOf(newVolume, newName), undo))
    return -1;
  if (Fault("TAVOShareSnapShareRename:settings")) return -1;
  if (!MoveSettings(oldPath, newPath, undo)) return -1;
  // From here on the destructor leaves the moves in place, so this has to stay after the last step
  // that can fail.
  undo.Done();
  return 0;
}

}  // namespace

extern "C" int TAVOShareSnapShareRename(const TAVOSHARE *pOldShare, const TAVOSHARE *pNewShare, const char *szOldFolder,
                                        const char *szNewFolder) {
  PLATFORM_GUARD_BEGIN
  if (!pOldShare || !pNewShare || !VESKShareNameGet(pOldShare) || !VESKShareNameGet(pNewShare) ||
      !VESKSharePathGet(pOldShare) || !VESKSharePathGet(pNewShare) || !szOldFolder || !*szOldFolder ||
      !szNewFolder || !*szNewFolder) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return Rename(pOldShare, pNewShare, szOldFolder, szNewFolder);
  PLATFORM_GUARD_END(-1)
}
