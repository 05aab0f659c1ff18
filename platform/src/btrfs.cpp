/* btrfs subvolumes through libbtrfsutil, and the nodatacow and compression properties. */
#include <tavo/btrfs.h>
#include <tavo/copy.h>
#include <tavo/errors.h>
#include <tavo/fault.h>
#include <tavo/quota.h>

#include <btrfsutil.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/fs.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <new>
#include <string>

#include "guard.h"

namespace {

// Closes the descriptor on every way out of a function. The destructor keeps errno across close,
// so an error from the call before it is still readable afterwards. A negative value from a failed
// open is held but not closed, and copying is disabled because two owners would close the same
// number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { if (fd_ >= 0) { int e = errno; close(fd_); errno = e; } }
  int get() const { return fd_; }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
 private:
  int fd_;
};

// Rejects null and empty paths and sets ERR_INVALID_ARGUMENT itself, so callers that check nothing
// else can return -1 straight away.
bool ArgOk(const char *szPath) {
  if (szPath && *szPath) return true;
  VESKCErrSet(ERR_INVALID_ARGUMENT);
  return false;
}

// nftw callback. A nonzero return stops the walk, so an entry that has already gone (ENOENT) must
// count as removed.
int RemoveEntry(const char *path, const struct stat *, int type, struct FTW *) {
  (void)type;
  if (remove(path) == 0 || errno == ENOENT) return 0;
  // A nested subvolume cannot be removed with rmdir; try it as one.
  return btrfs_util_delete_subvolume(path, BTRFS_UTIL_DELETE_SUBVOLUME_RECURSIVE) == BTRFS_UTIL_OK ? 0 : -1;
}

}  // namespace

int TAVOBtrfsCreateSubVol(const char *szPath) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szPath)) return -1;
  struct stat st;
  // lstat also sees a dangling symlink, so that counts as an existing path too. The EEXIST case
  // below covers a path that appears between this check and the create call.
  if (lstat(szPath, &st) == 0) { VESKCErrSet(ERR_PATH_EXISTS); return -1; }
  if (btrfs_util_create_subvolume(szPath, 0, nullptr, nullptr) != BTRFS_UTIL_OK) {
    VESKCErrSet(errno == ENOSPC ? ERR_NO_SPACE : errno == EEXIST ? ERR_PATH_EXISTS : ERR_CREATE_FAILED);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

// Returns what TAVOBtrfsCreateSubVol returns, so a path that already exists gives -1 with
// ERR_PATH_EXISTS.
int TAVOShareSnapShareCreate(const char *szPath, const char *szName) {
  (void)szName;  // the subvolume is all a share needs; snapshot settings come with the first snapshot
  return TAVOBtrfsCreateSubVol(szPath);
}

// Returns 1, 0 or -1, so test for == 1: a plain truth test would take the error value for a yes. A
// missing path, a plain file, a symlink and a folder on another file system all give 0 without an
// error code.
int TAVOBtrfsIsSubVol(const char *szPath) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szPath)) return -1;
  struct stat st;
  if (lstat(szPath, &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return 0;
  switch (btrfs_util_is_subvolume(szPath)) {
    case BTRFS_UTIL_OK: return 1;
    case BTRFS_UTIL_ERROR_NOT_BTRFS:
    case BTRFS_UTIL_ERROR_NOT_SUBVOLUME: return 0;
    default: VESKCErrSet(ERR_STAT_FAILED); return -1;
  }
  PLATFORM_GUARD_END(-1)
}

// The strict delete: nested subvolumes go too, but a missing path is an error here, unlike in
// TAVOBtrfsDeleteSubvolFaultTolerant.
int TAVOBtrfsDeleteSubvol(const char *szPath) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szPath)) return -1;
  if (btrfs_util_delete_subvolume(szPath, BTRFS_UTIL_DELETE_SUBVOLUME_RECURSIVE) != BTRFS_UTIL_OK) {
    VESKCErrSet(ERR_OPERATION_FAILED);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

// Tries three things in order: nothing to do if the path is gone, then the btrfs delete, then
// emptying the tree entry by entry. FTW_DEPTH hands over contents before their folder, without
// which rmdir would meet full folders, and FTW_PHYS keeps the walk from following symlinks out of
// the tree.
int TAVOBtrfsDeleteSubvolFaultTolerant(const char *szPath) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szPath)) return -1;
  struct stat st;
  if (lstat(szPath, &st) != 0 && errno == ENOENT) return 0;
  if (btrfs_util_delete_subvolume(szPath, BTRFS_UTIL_DELETE_SUBVOLUME_RECURSIVE) == BTRFS_UTIL_OK) return 0;
  // Without user_subvol_rm_allowed an unprivileged delete fails; an empty subvolume can still
  // be removed with rmdir, so empty it first.
  if (nftw(szPath, RemoveEntry, 64, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0) return 0;
  // The walk can fail because something else removed the tree meanwhile; a path that is gone is
  // still the wanted result.
  if (lstat(szPath, &st) != 0 && errno == ENOENT) return 0;
  VESKCErrSet(ERR_OPERATION_FAILED);
  return -1;
  PLATFORM_GUARD_END(-1)
}

// Entries are names relative to szDir. A failure does not stop the loop: the remaining entries are
// still tried and the result is -1 if one or more failed. An empty list gives 0.
int TAVOBtrfsDeleteSubvolListFaultTolerant(const char *szDir, const VESKSZLIST *pList) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szDir) || !pList) { VESKCErrSet(ERR_INVALID_ARGUMENT); return -1; }
  int rc = 0;
  for (size_t i = 0; i < VESKCSzListCount(pList); ++i) {
    std::string path = std::string(szDir) + "/" + VESKCSzListGet(pList, i);
    if (TAVOBtrfsDeleteSubvolFaultTolerant(path.c_str()) != 0) rc = -1;
  }
  return rc;
  PLATFORM_GUARD_END(-1)
}

// Only szSource itself is captured. Without the recursive flag, btrfs leaves nested subvolumes out
// and shows empty folders in their place.
int TAVOBtrfsSnapshotTake(const char *szSource, const char *szDest, int readOnly) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szSource) || !ArgOk(szDest)) return -1;
  int flags = readOnly ? BTRFS_UTIL_CREATE_SNAPSHOT_READ_ONLY : 0;
  if (btrfs_util_create_snapshot(szSource, szDest, flags, nullptr, nullptr) != BTRFS_UTIL_OK) {
    VESKCErrSet(errno == ENOSPC ? ERR_NO_SPACE : ERR_OPERATION_FAILED);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

// One step of the iterator is enough: it lists subvolumes below szPath and not szPath itself, so a
// first result means there is a nested one and an immediate stop means there is none.
int TAVOBtrfsHasNestedSubvol(const char *szPath) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szPath)) return -1;
  struct btrfs_util_subvolume_iterator *iter = nullptr;
  if (btrfs_util_create_subvolume_iterator(szPath, 0, 0, &iter) != BTRFS_UTIL_OK) {
    VESKCErrSet(ERR_OPERATION_FAILED);
    return -1;
  }
  // Starts as null so that the free below is valid even when the iterator yields no path.
  char *path = nullptr;
  enum btrfs_util_error rc = btrfs_util_subvolume_iterator_next(iter, &path, nullptr);
  free(path);
  btrfs_util_destroy_subvolume_iterator(iter);
  if (rc == BTRFS_UTIL_OK) return 1;
  if (rc == BTRFS_UTIL_ERROR_STOP_ITERATION) return 0;
  VESKCErrSet(ERR_OPERATION_FAILED);
  return -1;
  PLATFORM_GUARD_END(-1)
}

int TAVOBtrfsSubVolIsReadOnly(const char *szPath) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szPath)) return -1;
  bool ro = false;
  if (btrfs_util_get_subvolume_read_only(szPath, &ro) != BTRFS_UTIL_OK) { VESKCErrSet(ERR_OPERATION_FAILED); return -1; }
  return ro ? 1 : 0;
  PLATFORM_GUARD_END(-1)
}

// Sets the flag on a folder only. Files created in it later inherit the flag, while files already
// there keep their own setting. A symlink as the last path component is refused.
int TAVOFSSetNodatacow(const char *szPath) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szPath)) return -1;
  Fd fd(open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) { VESKCErrSet(errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_OPEN_FAILED); return -1; }
  int flags = 0;
  // FS_IOC_SETFLAGS replaces the whole set of flags, so the current ones are read first and the
  // new bit is added to them; otherwise the others would be lost.
  if (ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) { VESKCErrSet(ERR_NOT_SUPPORTED); return -1; }
  flags |= FS_NOCOW_FL;
  if (ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) != 0) {
    VESKCErrSet(errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL ? ERR_NOT_SUPPORTED : ERR_OPERATION_FAILED);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

int VESKFSGetBTRFSNodatacow(const char *szPath) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szPath)) return -1;
  // Unlike the setter this accepts files as well as folders. O_NONBLOCK keeps the open from
  // hanging on a FIFO that has no writer.
  Fd fd(open(szPath, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) { VESKCErrSet(errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_OPEN_FAILED); return -1; }
  int flags = 0;
  if (ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) { VESKCErrSet(ERR_NOT_SUPPORTED); return -1; }
  return (flags & FS_NOCOW_FL) ? 1 : 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOFSSetCompression(const char *szPath) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szPath)) return -1;
  const char *algo = TAVO_BTRFS_COMPRESSION_DEFAULT;
  // Stored without a terminating null, which is why TAVOFSCompressionGet adds one. Flags of 0
  // create the attribute or replace an existing value.
  if (lsetxattr(szPath, TAVO_BTRFS_COMPRESSION_XATTR, algo, strlen(algo), 0) != 0) {
    VESKCErrSet(errno == ENOENT ? ERR_FILE_NOT_FOUND : errno == ENOTSUP ? ERR_NOT_SUPPORTED : ERR_OPERATION_FAILED);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOFSUnsetCompression(const char *szPath) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szPath)) return -1;
  // ENODATA means the property was not set, which is already the wanted state.
  if (lremovexattr(szPath, TAVO_BTRFS_COMPRESSION_XATTR) != 0 && errno != ENODATA) {
    VESKCErrSet(errno == ENOENT ? ERR_FILE_NOT_FOUND : errno == ENOTSUP ? ERR_NOT_SUPPORTED : ERR_OPERATION_FAILED);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

// Returns the length of the value, 0 when the property is not set, or -1. For "zstd" n is 4, so
// cbBuf must be at least 5 to hold the null too. When the buffer is too small, szBuf stays an
// empty string rather than a cut-off name.
int TAVOFSCompressionGet(const char *szPath, char *szBuf, size_t cbBuf) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szPath) || !szBuf || cbBuf == 0) { VESKCErrSet(ERR_INVALID_ARGUMENT); return -1; }
  szBuf[0] = '\0';
  char value[64];
  // One byte is held back for the null, so at most 63 bytes are read; a longer value fails with
  // ERANGE and ends as ERR_OPERATION_FAILED.
  ssize_t n = lgetxattr(szPath, TAVO_BTRFS_COMPRESSION_XATTR, value, sizeof(value) - 1);
  if (n < 0) {
    if (errno == ENODATA) return 0;
    VESKCErrSet(errno == ENOENT ? ERR_FILE_NOT_FOUND : errno == ENOTSUP ? ERR_NOT_SUPPORTED : ERR_OPERATION_FAILED);
    return -1;
  }
  value[n] = '\0';
  if (static_cast<size_t>(n) + 1 > cbBuf) { VESKCErrSet(ERR_BUFFER_TOO_SMALL); return -1; }
  memcpy(szBuf, value, static_cast<size_t>(n) + 1);
  return static_cast<int>(n);
  PLATFORM_GUARD_END(-1)
}

// Reduces the property to on (1), off (0) or error (-1). An unset property and the explicit values
// "no" and "none" all count as off.
int VESKFSGetBTRFSCompression(const char *szPath) {
  char algo[64];
  int n = TAVOFSCompressionGet(szPath, algo, sizeof(algo));
  if (n < 0) return -1;
  return (n > 0 && strcmp(algo, "no") != 0 && strcmp(algo, "none") != 0) ? 1 : 0;
}

namespace {

/* Marks the module's own snapshots; trusted.* so that users of the share cannot change it. */
constexpr const char *kHiddenXattr = "trusted.tavo.hidden";

}  // namespace

int TAVOBtrfsSubVolReadOnlySet(const char *szPath, int readOnly) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szPath)) return -1;
  if (btrfs_util_set_subvolume_read_only(szPath, readOnly != 0) != BTRFS_UTIL_OK) {
    VESKCErrSet(ERR_OPERATION_FAILED);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

// Gives the creation time in whole seconds since the epoch, which for a snapshot is when it was
// taken.
int TAVOBtrfsSubVolTimeGet(const char *szPath, long long *pTime) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szPath) || !pTime) { VESKCErrSet(ERR_INVALID_ARGUMENT); return -1; }
  struct btrfs_util_subvolume_info info;
  if (btrfs_util_subvolume_info(szPath, 0, &info) != BTRFS_UTIL_OK) { VESKCErrSet(ERR_OPERATION_FAILED); return -1; }
  *pTime = static_cast<long long>(info.otime.tv_sec);
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOBtrfsSubVolUuidGet(const char *szPath, char *szBuf, size_t cbBuf) {
  // The text form needs 37 bytes: 16 bytes as 32 hex digits, 4 dashes and the null.
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szPath) || !szBuf || cbBuf < 37) { VESKCErrSet(ERR_INVALID_ARGUMENT); return -1; }
  struct btrfs_util_subvolume_info info;
  if (btrfs_util_subvolume_info(szPath, 0, &info) != BTRFS_UTIL_OK) { VESKCErrSet(ERR_OPERATION_FAILED); return -1; }
  const unsigned char *u = info.uuid;
  snprintf(szBuf, cbBuf, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1], u[2],
           u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOBtrfsSubvolHideAttrSet(const char *szPath, int value) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szPath)) return -1;
  int rc = value ? lsetxattr(szPath, kHiddenXattr, "1", 1, 0) : lremovexattr(szPath, kHiddenXattr);
  // Clearing a mark that is not there succeeds, so the call can be repeated.
  if (rc != 0 && !(value == 0 && errno == ENODATA)) {
    VESKCErrSet(errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_OPERATION_FAILED);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOBtrfsSubvolHideAttrGet(const char *szPath) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szPath)) return -1;
  char value[4];
  // Only the presence of the attribute counts, not its value; even an empty one (length 0) reads
  // as hidden.
  if (lgetxattr(szPath, kHiddenXattr, value, sizeof(value)) >= 0) return 1;
  if (errno == ENODATA) return 0;
  VESKCErrSet(errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_OPERATION_FAILED);
  return -1;
  PLATFORM_GUARD_END(-1)
}

// Takes a writable snapshot of szSnapshot at szDest, then makes its user quota database match the
// one in szQuotaFrom. If that second step fails, the new snapshot is deleted again, so no snapshot
// with the wrong limits is meant to remain.
int TAVOBtrfsSnapshotTakeWithUsrQuotaLimit(const char *szQuotaFrom, const char *szSnapshot, const char *szDest) {
  PLATFORM_GUARD_BEGIN
  if (!ArgOk(szQuotaFrom) || !ArgOk(szSnapshot) || !ArgOk(szDest)) return -1;
  if (TAVOFaultHit("TAVOBtrfsSnapshotTakeWithUsrQuotaLimit")) {
    VESKCErrSet(ERR_OPERATION_FAILED);
    return -1;
  }
  if (TAVOBtrfsSnapshotTake(szSnapshot, szDest, 0) != 0) return -1;
  const std::string from = std::string(szQuotaFrom) + "/" + TAVO_QUOTA_USER_DB_NAME;
  const std::string to = std::string(szDest) + "/" + TAVO_QUOTA_USER_DB_NAME;
  struct stat st;
  bool ok;
  // With no database at the quota source, the one that came along in the snapshot is removed.
  // Otherwise it must be a regular file, so a symlink there is refused, and it replaces the
  // snapshot's copy.
  if (lstat(from.c_str(), &st) != 0) ok = unlink(to.c_str()) == 0 || errno == ENOENT;
  else ok = S_ISREG(st.st_mode) && TAVOFileCopy(from.c_str(), to.c_str()) == 0;
  if (!ok) {
    // The code is picked before the cleanup, which may set an error of its own, and is set again
    // afterwards.
    int code = VESKCErrGet() == ERR_NO_SPACE ? ERR_NO_SPACE : ERR_COPY_FAILED;
    TAVOBtrfsDeleteSubvolFaultTolerant(szDest);
    VESKCErrSet(code);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}
