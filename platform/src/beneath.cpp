/* Paths below a volume, reached one component at a time through descriptors, so that no link
 * a user planted below the volume is ever followed. */
#include <tavo/beneath.h>

#include <tavo/errors.h>
#include <tavo/volume.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core_internal.h"
#include "dir_entries.h"

namespace {

using tavo::core::Fd;
using tavo::core::ForEachEntry;

int ErrnoCode(int err, int fallback) {
  switch (err) {
    case ENOENT: return ERR_FILE_NOT_FOUND;
    case ELOOP: return ERR_SYMLINK;
    case ENOTDIR: return ERR_NOT_DIRECTORY;
    case EROFS: return ERR_VOLUME_READ_ONLY;
    case ENOSPC:
    case EDQUOT: return ERR_NO_SPACE;
    default: return fallback;
  }
}

/* Why openat of name in dir failed: a link and a non-folder are told apart by lstat, because
 * the kernel answers O_NOFOLLOW | O_DIRECTORY on a link with either ELOOP or ENOTDIR. */
int OpenFailureCode(int dir, const char *name, int err, int fallback) {
  // err is passed by value because fstatat may overwrite errno. If the entry cannot be examined
  // any more, the plain errno mapping below decides.
  struct stat st;
  if ((err == ELOOP || err == ENOTDIR) && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
    return S_ISLNK(st.st_mode) ? ERR_SYMLINK : ERR_NOT_DIRECTORY;
  return ErrnoCode(err, fallback);
}

/* The base and the components of path below it. */
struct Walk {
  std::string base;
  std::vector<std::string> parts;
};

// Splits by text alone, without touching the file system below the base. For example, base
// "/volume1/" and path "/volume1/a//b/" give the base "/volume1" and the parts "a" and "b". A path
// equal to the base succeeds with no parts, a case each caller handles itself before it asks for a
// last component. On false the error is set.
bool SplitBelow(const char *szBase, const char *szPath, Walk &walk) {
  if (!szPath || szPath[0] != '/') {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  std::string path = szPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Without a base, the volume that holds the path serves as one.
  if (szBase) {
    walk.base = szBase;
  } else {
    char volume[PATH_MAX];
    // Not on a volume, or the volumes cannot be read now (no descriptor left, say): either
    // way the path cannot be reached safely.
    if (TAVOShareVolPathGet(path.c_str(), volume, sizeof(volume)) < 0) {
      VESKCErrSet(ERR_OPEN_FAILED);
      return false;
    }
    walk.base = volume;
  }
  while (walk.base.size() > 1 && walk.base.back() == '/') walk.base.pop_back();
  // The closing slash makes the match end at a component: "/volume10/x" does not count as below
  // "/volume1". The root already ends in a slash, and "//" would match no ordinary path.
  std::string prefix = walk.base == "/" ? "/" : walk.base + "/";
  if (path != walk.base && path.compare(0, prefix.size(), prefix) != 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  std::string rest = path == walk.base ? "" : path.substr(prefix.size());
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t slash = rest.find('/', pos);
    std::string part = rest.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    pos = slash == std::string::npos ? rest.size() : slash + 1;
    if (part.empty()) continue;
    // O_NOFOLLOW does not stop "..", which is no link, so it would climb out of the base. Both
    // names are refused rather than resolved.
    if (part == "." || part == "..") {
      VESKCErrSet(ERR_INVALID_ARGUMENT);
      return false;
    }
    walk.parts.push_back(part);
  }
  return true;
}

/* The folder holding the last component (the base itself for a one-component path). With
 * mkdirMode >= 0, missing folders on the way are made. */
Fd OpenParent(const Walk &walk, int mkdirMode = -1, int uid = -1, int gid = -1) {
  // The base is opened as an ordinary path, so links in it are followed; the refusal of links
  // begins with the first component below it.
  Fd dir(open(walk.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) {
    VESKCErrSet(ErrnoCode(errno, ERR_OPEN_FAILED));
    return Fd();
  }
  // Stops one short of the end: for the parts a, b, c it enters a and b and leaves c to the
  // caller. With one part or none the loop does not run.
  for (size_t i = 0; i + 1 < walk.parts.size(); ++i) {
    const char *name = walk.parts[i].c_str();
    if (mkdirMode >= 0 && mkdirat(dir.get(), name, static_cast<mode_t>(mkdirMode)) == 0) {
      // mkdirat's mode is cut by the umask, so the exact bits are set afterwards: 0775 under umask
      // 022 would otherwise end as 0755. Only a folder made here gets the mode and owner; one that
      // was already there keeps its own.
      fchmodat(dir.get(), name, static_cast<mode_t>(mkdirMode), 0);
      if (uid >= 0 || gid >= 0) fchownat(dir.get(), name, uid, gid, AT_SYMLINK_NOFOLLOW);
    } else if (mkdirMode >= 0 && errno != EEXIST) {
      VESKCErrSet(ErrnoCode(errno, ERR_MKDIR_FAILED));
      return Fd();
    }
    // Runs for made and existing entries alike. EEXIST says only that the name is taken, so this
    // open decides whether it is a real folder and turns away a link or a file.
    int next = openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      VESKCErrSet(OpenFailureCode(dir.get(), name, errno, ERR_OPEN_FAILED));
      return Fd();
    }
    // The next name is looked up relative to this descriptor, so renaming a folder already passed
    // cannot divert the rest of the walk.
    dir.Reset(next);
  }
  return dir;
}

/* Same mount as the folder the walk started in: statx's mount id tells a mount point apart
 * from a btrfs subvolume, which has a device number of its own but belongs to the same mount. */
bool MountId(int dir, const char *name, unsigned long long &id) {
  struct statx sx;
  if (statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH, STATX_MNT_ID, &sx) != 0) return false;
  // statx can succeed without filling this field on a kernel that does not know it; only the mask
  // tells.
  if (!(sx.stx_mask & STATX_MNT_ID)) return false;
  id = sx.stx_mnt_id;
  return true;
}

/* Empties the folder open as dir; entries are reached through it only. */
bool EmptyFolder(int dir, unsigned long long mountId) {
  /* the names first: removing entries while the folder is read may pass over some */
  std::vector<std::pair<std::string, unsigned char>> names;
  // A listing that breaks off is an error, as the entries it missed would make the later folder
  // removal fail.
  if (!ForEachEntry(dir, [&](const char *name, unsigned char type) {
        names.emplace_back(name, type);
        return true;
      })) {
    VESKCErrSet(ERR_REMOVE_FAILED);
    return false;
  }
  for (const auto &[n, type] : names) {
    struct stat st;
    // Some file systems report no type in their listings. Only then is st filled, and the test
    // below reads it only in that case.
    if (type == DT_UNKNOWN && fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      VESKCErrSet(ERR_REMOVE_FAILED);
      return false;
    }
    if (type == DT_UNKNOWN ? !S_ISDIR(st.st_mode) : type != DT_DIR) {
      // An entry that someone else removed meanwhile is as good as removed here. A link is
      // unlinked itself and its target is left alone.
      if (unlinkat(dir, n.c_str(), 0) != 0 && errno != ENOENT) {
        VESKCErrSet(ErrnoCode(errno, ERR_REMOVE_FAILED));
        return false;
      }
      continue;
    }
    Fd sub(openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.ok() && errno == ENOENT) continue;  // gone since the listing
    if (!sub.ok()) {
      VESKCErrSet(OpenFailureCode(dir, n.c_str(), errno, ERR_REMOVE_FAILED));
      return false;
    }
    // Opening a mount point yields the root of what is mounted there, whose id differs from the
    // one passed in. Stopping here keeps the removal from emptying another file system, such as a
    // share bound into the tree.
    unsigned long long subMount = 0;
    if (!MountId(sub.get(), "", subMount) || subMount != mountId) {
      VESKCErrSet(ERR_MOUNT_POINT);
      return false;
    }
    // Depth first, since AT_REMOVEDIR accepts only an empty folder. The same mountId goes down to
    // each level. A failure ends the whole removal, and what was deleted before it stays deleted.
    if (!EmptyFolder(sub.get(), mountId)) return false;
    if (unlinkat(dir, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      VESKCErrSet(ErrnoCode(errno, ERR_REMOVE_FAILED));
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

// Returns a descriptor that the caller must close, or -1 with the error set. OpenParent runs
// without a mode here, so even O_CREAT makes only the last component, not missing folders on the
// way.
int TAVOBeneathOpen(const char *szBase, const char *szPath, int flags, unsigned int mode) {
  PLATFORM_GUARD_BEGIN
  Walk walk;
  if (!SplitBelow(szBase, szPath, walk)) return -1;
  if (walk.parts.empty()) {
    int fd = open(walk.base.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) VESKCErrSet(ErrnoCode(errno, ERR_OPEN_FAILED));
    return fd;
  }
  Fd parent = OpenParent(walk);
  if (!parent.ok()) return -1;
  const char *leaf = walk.parts.back().c_str();
  // O_NOFOLLOW is added whatever the caller passed, so a link as the last component fails, and
  // OpenFailureCode reports it as ERR_SYMLINK.
  int fd = openat(parent.get(), leaf, flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) VESKCErrSet(OpenFailureCode(parent.get(), leaf, errno, ERR_OPEN_FAILED));
  return fd;
  PLATFORM_GUARD_END(-1)
}

int TAVOBeneathLstat(const char *szBase, const char *szPath, struct stat *pStat) {
  if (!pStat) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  Walk walk;
  if (!SplitBelow(szBase, szPath, walk)) return -1;
  // The base is examined with stat, so a link there is followed, whereas a link as the last
  // component below is described itself.
  if (walk.parts.empty()) {
    if (stat(walk.base.c_str(), pStat) == 0) return 0;
    VESKCErrSet(ErrnoCode(errno, ERR_STAT_FAILED));
    return -1;
  }
  Fd parent = OpenParent(walk);
  if (!parent.ok()) return -1;
  if (fstatat(parent.get(), walk.parts.back().c_str(), pStat, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  VESKCErrSet(ErrnoCode(errno, ERR_STAT_FAILED));
  return -1;
  PLATFORM_GUARD_END(-1)
}

int TAVOBeneathMkdir(const char *szBase, const char *szPath, unsigned int mode, int uid, int gid) {
  PLATFORM_GUARD_BEGIN
  Walk walk;
  if (!SplitBelow(szBase, szPath, walk)) return -1;
  if (walk.parts.empty()) return 0;
  // The mask also keeps the value from being negative, which OpenParent would take as "make
  // nothing". Missing parents get the same mode and owner as the last folder.
  const int m = static_cast<int>(mode & 07777);
  Fd parent = OpenParent(walk, m, uid, gid);
  if (!parent.ok()) return -1;
  return TAVOBeneathMkdirAt(parent.get(), walk.parts.back().c_str(), mode, uid, gid);
  PLATFORM_GUARD_END(-1)
}

// Makes one folder directly in dirFd; a folder that exists already counts as success and keeps its
// mode and owner. A slash in the name is refused because the kernel would then walk the earlier
// components itself and follow links in them. A uid or gid of -1 leaves that id as it is.
int TAVOBeneathMkdirAt(int dirFd, const char *szName, unsigned int mode, int uid, int gid) {
  PLATFORM_GUARD_BEGIN
  if (dirFd < 0 || !szName || !*szName || strchr(szName, '/') || !strcmp(szName, ".") || !strcmp(szName, "..")) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  const mode_t m = static_cast<mode_t>(mode & 07777);
  if (mkdirat(dirFd, szName, m) == 0) {
    fchmodat(dirFd, szName, m, 0);
    if (uid >= 0 || gid >= 0) fchownat(dirFd, szName, uid, gid, AT_SYMLINK_NOFOLLOW);
    return 0;
  }
  if (errno != EEXIST) {
    VESKCErrSet(ErrnoCode(errno, ERR_MKDIR_FAILED));
    return -1;
  }
  // The name is taken, and lstat semantics matter: a link to a folder must give ERR_SYMLINK, not
  // pass as the folder.
  struct stat st;
  if (fstatat(dirFd, szName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    VESKCErrSet(ErrnoCode(errno, ERR_MKDIR_FAILED));
    return -1;
  }
  if (S_ISDIR(st.st_mode)) return 0;
  VESKCErrSet(S_ISLNK(st.st_mode) ? ERR_SYMLINK : ERR_NOT_DIRECTORY);
  return -1;
  PLATFORM_GUARD_END(-1)
}

int TAVOBeneathRename(const char *szBase, const char *szFrom, const char *szTo) {
  PLATFORM_GUARD_BEGIN
  Walk from, to;
  if (!SplitBelow(szBase, szFrom, from) || !SplitBelow(szBase, szTo, to)) return -1;
  // The base itself can be neither moved nor replaced.
  if (from.parts.empty() || to.parts.empty()) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  Fd fromDir = OpenParent(from);
  if (!fromDir.ok()) return -1;
  Fd toDir = OpenParent(to);
  if (!toDir.ok()) return -1;
  // Works on the names inside the two open folders, so a link as the last component is renamed
  // itself. Failures such as a target on another file system end as ERR_RENAME_FAILED.
  if (renameat(fromDir.get(), from.parts.back().c_str(), toDir.get(), to.parts.back().c_str()) == 0) return 0;
  int err = errno;
  VESKCErrSet(err == ENOENT ? ERR_FILE_NOT_FOUND : err == EROFS ? ERR_VOLUME_READ_ONLY : ERR_RENAME_FAILED);
  return -1;
  PLATFORM_GUARD_END(-1)
}

int TAVOBeneathRemoveTree(const char *szBase, const char *szPath) {
  PLATFORM_GUARD_BEGIN
  Walk walk;
  if (!SplitBelow(szBase, szPath, walk)) return -1;
  if (walk.parts.empty()) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);  // never the base itself
    return -1;
  }
  Fd parent = OpenParent(walk);
  // A missing folder on the way means the tree is not there either, which is the result the caller
  // wants. Other failures, such as a link on the way, stay errors.
  if (!parent.ok()) return VESKCErrGet() == ERR_FILE_NOT_FOUND ? 0 : -1;
  const char *leaf = walk.parts.back().c_str();
  struct stat st;
  if (fstatat(parent.get(), leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return 0;
    VESKCErrSet(ERR_REMOVE_FAILED);
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(parent.get(), leaf, 0) == 0 || errno == ENOENT) return 0;
    VESKCErrSet(ErrnoCode(errno, ERR_REMOVE_FAILED));
    return -1;
  }
  Fd top(openat(parent.get(), leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  unsigned long long parentMount = 0, topMount = 0;
  // Both ids must be known before anything is deleted.
  if (!top.ok() || !MountId(parent.get(), "", parentMount) || !MountId(top.get(), "", topMount)) {
    VESKCErrSet(ERR_REMOVE_FAILED);
    return -1;
  }
  // EmptyFolder compares only what lies below top, so top being a mount point itself has to be
  // caught here, against its parent.
  if (topMount != parentMount) {
    VESKCErrSet(ERR_MOUNT_POINT);
    return -1;
  }
  if (!EmptyFolder(top.get(), topMount)) return -1;
  // An entry created after EmptyFolder listed the folder makes this fail with ERR_REMOVE_FAILED.
  if (unlinkat(parent.get(), leaf, AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
  VESKCErrSet(ErrnoCode(errno, ERR_REMOVE_FAILED));
  return -1;
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
