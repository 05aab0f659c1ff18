/* Taking and listing a share's snapshots. */
#include <tavo/snapshot.h>

#include <tavo/btrfs.h>
#include <tavo/errors.h>
#include <tavo/file.h>
#include <tavo/lock.h>

#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "core_internal.h"
#include "snapshot_internal.h"

namespace {

// Creates a share's snapshots and answers which ones exist and when they were made. Each snapshot
// is a subvolume named after the snapshot in the share's snapshot folder. Take checks names and
// file system first, then works under the share's meta lock: it makes the hidden read-only
// snapshot and saves the share's settings with it, or removes the snapshot again. The listing and
// time queries take no lock here and accept only entries that are subvolumes.
std::string TimeName() {
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  char buf[64];
  // UTC and zero-padded fields make the names sort by time: 5 March 2024, 14:07:09 gives
  // "GMT+00-2024.03.05-14.07.09". Two unnamed snapshots of a share in the same second get the same
  // name, and the second fails with ERR_PATH_EXISTS.
  strftime(buf, sizeof(buf), "GMT+00-%Y.%m.%d-%H.%M.%S", &tm);
  return buf;
}

/* A read-only snapshot marked hidden: taken writable so that the mark can be set, then made
 * read-only; removed again when a step fails. */
bool TakeHidden(const std::string &target, const std::string &snap) {
  if (TAVOBtrfsSnapshotTake(target.c_str(), snap.c_str(), 0) != 0) return false;
  if (TAVOBtrfsSubvolHideAttrSet(snap.c_str(), 1) == 0 && TAVOBtrfsSubVolReadOnlySet(snap.c_str(), 1) == 0) return true;
  // The deletion may change the error code, so the one from the failed step is kept and set again.
  int code = VESKCErrGet();
  TAVOBtrfsDeleteSubvolFaultTolerant(snap.c_str());
  VESKCErrSet(code);
  return false;
}

int Take(const TAVOSHARE *pShare, const char *szName, char *szOut, size_t cbOut) {
  std::string target, dir;
  if (!tavo::snap::TargetOf(pShare, target) || !tavo::snap::SnapDirOfShare(pShare, dir)) return -1;
  const std::string name = szName ? szName : TimeName();
  if (!tavo::snap::IsSnapName(name.c_str())) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (TAVOBtrfsIsSubVol(target.c_str()) != 1) {
    VESKCErrSet(ERR_NOT_SUPPORTED);
    return -1;
  }
  // The name is handed out before anything is created, so a buffer that is too small fails without
  // leaving a snapshot behind.
  if (szOut && tavo::core::CopyOut(name, szOut, cbOut) != 0) return -1;
  tavo::FileLockHold meta;
  *meta.fd() = TAVOShareSnapLockMetaFile(pShare, 1);
  if (!meta.held()) return -1;
  if (TAVOFSMkdirP(dir.c_str(), 0755, -1, -1) < 0) {
    VESKCErrSet(ERR_CREATE_FAILED);
    return -1;
  }
  const std::string snap = dir + "/" + name;
  struct stat st;
  // Checked with the lock held, so that another caller using the lock cannot create the same name
  // between this test and the snapshot.
  if (lstat(snap.c_str(), &st) == 0) {
    VESKCErrSet(ERR_PATH_EXISTS);
    return -1;
  }
  if (!TakeHidden(target, snap)) return -1;
  if (!tavo::snap::SaveShareInfo(pShare, target, name)) {
    int code = VESKCErrGet();
    TAVOBtrfsDeleteSubvolFaultTolerant(snap.c_str());
    VESKCErrSet(code);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

int TAVOShareSnapTake(const TAVOSHARE *pShare, const char *szName, char *szOut, size_t cbOut) {
  PLATFORM_GUARD_BEGIN
  return Take(pShare, szName, szOut, cbOut);
  PLATFORM_GUARD_END(-1)
}

// Appends to *ppList, allocating it when NULL, and returns how many names were added, not the
// length of the list. On a later error the list keeps what was already pushed.
int TAVOShareSnapList(const TAVOSHARE *pShare, PVESKSZLIST *ppList) {
  PLATFORM_GUARD_BEGIN
  std::string dir;
  if (!ppList) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (!tavo::snap::SnapDirOfShare(pShare, dir)) return -1;
  if (!*ppList && !(*ppList = VESKCSzListAlloc(16))) return -1;
  // A share without a snapshot folder has no snapshots, which is not an error.
  if (VESKCFileCheckDir(dir.c_str()) != 1) return 0;
  PVESKSZLIST raw = nullptr;
  if (VESKCFileEnumDir(dir.c_str(), nullptr, &raw, VESKC_ENUM_DIR_DIRS) < 0) return -1;
  tavo::SzListPtr entries(raw);
  int count = 0;
  for (size_t i = 0; entries && i < VESKCSzListCount(entries.get()); ++i) {
    const char *name = VESKCSzListGet(entries.get(), i);
    if (!tavo::snap::IsSnapName(name) || TAVOBtrfsIsSubVol((dir + "/" + name).c_str()) != 1) continue;
    if (VESKCSzListPush(ppList, name) < 0) return -1;
    ++count;
  }
  return count;
  PLATFORM_GUARD_END(-1)
}

int TAVOShareSnapTimeGet(const TAVOSHARE *pShare, const char *szSnap, long long *pTime) {
  PLATFORM_GUARD_BEGIN
  std::string dir;
  if (!tavo::snap::IsSnapName(szSnap) || !pTime) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (!tavo::snap::SnapDirOfShare(pShare, dir)) return -1;
  const std::string snap = dir + "/" + szSnap;
  if (TAVOBtrfsIsSubVol(snap.c_str()) != 1) {
    VESKCErrSet(ERR_NOT_FOUND);
    return -1;
  }
  return TAVOBtrfsSubVolTimeGet(snap.c_str(), pTime);
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
