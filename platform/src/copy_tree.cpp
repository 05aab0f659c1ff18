/* File and folder-tree copies.
 *
 * The tree is walked through directory descriptors (openat with O_NOFOLLOW), so a link that a
 * user plants anywhere below the source is copied as a link and never leads the walk outside.
 * Data goes the cheapest way the file systems allow: a reflink (FICLONE) shares the extents
 * within one btrfs file system; otherwise copy_file_range copies in the kernel, one data
 * segment at a time (SEEK_DATA / SEEK_HOLE), so holes stay holes. Nothing is fsync'd per
 * file: one syncfs of the target at the end makes the whole copy durable at once. */
#include <tavo/copy.h>
#include <tavo/errors.h>

#include "core_internal.h"

#include <dirent.h>
#include <linux/btrfs.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using tavo::core::Fd;

constexpr off_t kProgressChunk = 64 << 20;

int SpaceOr(int err, int other) { return (err == ENOSPC || err == EDQUOT) ? ERR_NO_SPACE : other; }

struct Totals {
  unsigned long long bytes = 0;   /* apparent sizes of the regular files, each inode once */
  unsigned long long blocks = 0;  /* bytes they occupy */
  unsigned long long files = 0;
};

/* Entries of a directory, without "." and "..". */
bool ListDir(int dirFd, std::vector<std::string> &names) {
  int fd = dup(dirFd);
  if (fd < 0) return false;
  DIR *d = fdopendir(fd);
  if (!d) {
    close(fd);
    return false;
  }
  rewinddir(d);  /* the duplicate shares its offset with dirFd, which may have been read */
  while (struct dirent *de = readdir(d))
    if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0) names.emplace_back(de->d_name);
  closedir(d);
  return true;
}

int OpenDirAt(int dirFd, const char *name) {
  return openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

class TreeCopy {
 public:
  TreeCopy(const TAVOFILECOPYOPTIONS &o) : opt_(o) {}

  /* What the source holds; false when a folder cannot be read. */
  bool Measure(int dirFd, Totals &t, std::map<std::pair<dev_t, ino_t>, bool> &seen) {
    std::vector<std::string> names;
    if (!ListDir(dirFd, names)) return false;
    for (const std::string &n : names) {
      struct stat st;
      if (fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
      if (S_ISDIR(st.st_mode)) {
        Fd sub(OpenDirAt(dirFd, n.c_str()));
        if (!sub.ok() || !Measure(sub.get(), t, seen)) return false;
        t.blocks += static_cast<unsigned long long>(st.st_blocks) * 512;
        continue;
      }
      ++t.files;
      if (!S_ISREG(st.st_mode)) continue;
      if (st.st_nlink > 1 && !seen.emplace(std::make_pair(st.st_dev, st.st_ino), true).second) continue;
      t.bytes += static_cast<unsigned long long>(st.st_size);
      t.blocks += static_cast<unsigned long long>(st.st_blocks) * 512;
    }
    return true;
  }

  void SetTotal(unsigned long long total) { total_ = total; }

  /* Copies the contents of srcDir into dstDir; rel is dstDir's path below the target top. */
  int CopyDir(int srcDir, int dstDir, int dstTop, const std::string &rel) {
    std::vector<std::string> names;
    if (!ListDir(srcDir, names)) return ERR_COPY_FAILED;
    for (const std::string &n : names) {
      int code = CopyEntry(srcDir, dstDir, dstTop, n, rel.empty() ? n : rel + "/" + n);
      if (code) return code;
    }
    return 0;
  }

  /* Extended attributes, owner, mode and times of src onto dst (both open). A folder gets them
   * after its contents: a read-only folder must first take them, and adding them changes its
   * times. */
  int FinishInode(int srcFd, int dstFd, const struct stat &st) {
    if (opt_.blKeepOwner && geteuid() == 0 && fchown(dstFd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
      return ERR_COPY_FAILED;
    if (opt_.blKeepXattr) {
      int code = CopyXattrs(srcFd, dstFd);
      if (code) return code;
    }
    /* After the ACL: writing the access ACL sets the group class, and the mode puts it right. */
    if (fchmod(dstFd, st.st_mode & 07777) != 0) return ERR_COPY_FAILED;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(dstFd, times) != 0) return ERR_COPY_FAILED;
    return 0;
  }

  int CopyFileData(int in, int out, const struct stat &st) {
    if (st.st_size == 0) return 0;
    if (ioctl(out, FICLONE, in) == 0) {
      Progress(st.st_size);
      return 0;
    }
    off_t end = st.st_size;
    off_t pos = 0;
    while (pos < end) {
      off_t data = lseek(in, pos, SEEK_DATA);
      if (data < 0) {
        if (errno == ENXIO) break;  /* only a hole remains */
        data = pos;                 /* no SEEK_DATA here: copy everything */
      }
      off_t hole = lseek(in, data, SEEK_HOLE);
      if (hole < 0 || hole > end) hole = end;
      Progress(data - pos);
      int code = CopyRange(in, out, data, hole);
      if (code) return code;
      pos = hole;
    }
    Progress(end - pos);
    /* A trailing hole: the size says where the file ends. */
    if (ftruncate(out, end) != 0) return SpaceOr(errno, ERR_COPY_FAILED);
    return 0;
  }

  int CopyRegular(int srcDir, int dstDir, int dstTop, const std::string &name, const std::string &rel,
                  const struct stat &st) {
    if (opt_.blKeepHardLinks && st.st_nlink > 1) {
      auto it = links_.find(std::make_pair(st.st_dev, st.st_ino));
      if (it != links_.end()) {
        if (linkat(dstTop, it->second.c_str(), dstDir, name.c_str(), 0) != 0) return SpaceOr(errno, ERR_COPY_FAILED);
        FileDone();
        return 0;
      }
    }
    Fd in(openat(srcDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!in.ok()) return ERR_COPY_FAILED;
    Fd out(openat(dstDir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) return SpaceOr(errno, ERR_COPY_FAILED);
    int code = CopyFileData(in.get(), out.get(), st);
    if (!code) code = FinishInode(in.get(), out.get(), st);
    if (code) {
      out.Reset();
      unlinkat(dstDir, name.c_str(), 0);
      return code;
    }
    if (opt_.blKeepHardLinks && st.st_nlink > 1) links_.emplace(std::make_pair(st.st_dev, st.st_ino), rel);
    FileDone();
    return 0;
  }

  void Progress(off_t bytes) {
    if (bytes <= 0) return;
    done_ += static_cast<unsigned long long>(bytes);
    if (opt_.pfnProgress && done_ - reported_ >= static_cast<unsigned long long>(kProgressChunk)) Report();
  }
  void FileDone() {
    ++files_;
    if (opt_.pfnProgress) Report();
  }
  void Report() {
    reported_ = done_;
    opt_.pfnProgress(done_, files_, total_, opt_.pUserData);
  }

 private:
  /* An entry of the target in the way of a new one: left alone (1), removed (0), or an error. */
  int Clear(int dstDir, const std::string &name, bool wantDir) {
    struct stat st;
    if (fstatat(dstDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -ERR_COPY_FAILED;
    if (wantDir && S_ISDIR(st.st_mode)) return 0;  /* merged into */
    if (opt_.blKeepExisting) return 1;
    if (S_ISDIR(st.st_mode)) return -ERR_COPY_FAILED;
    if (unlinkat(dstDir, name.c_str(), 0) != 0) return -ERR_COPY_FAILED;
    return 0;
  }

  int CopyEntry(int srcDir, int dstDir, int dstTop, const std::string &name, const std::string &rel) {
    struct stat st;
    if (fstatat(srcDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ERR_COPY_FAILED;
    if (S_ISSOCK(st.st_mode)) return 0;  /* a socket means nothing without its server */
    int clear = Clear(dstDir, name, S_ISDIR(st.st_mode));
    if (clear < 0) return -clear;
    if (clear == 1) return 0;
    if (S_ISDIR(st.st_mode)) {
      if (mkdirat(dstDir, name.c_str(), 0700) != 0 && errno != EEXIST) return SpaceOr(errno, ERR_COPY_FAILED);
      Fd src(OpenDirAt(srcDir, name.c_str()));
      Fd dst(OpenDirAt(dstDir, name.c_str()));
      if (!src.ok() || !dst.ok()) return ERR_COPY_FAILED;
      int code = CopyDir(src.get(), dst.get(), dstTop, rel);
      return code ? code : FinishInode(src.get(), dst.get(), st);
    }
    if (S_ISREG(st.st_mode)) return CopyRegular(srcDir, dstDir, dstTop, name, rel, st);
    if (S_ISLNK(st.st_mode)) {
      std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
      ssize_t n = readlinkat(srcDir, name.c_str(), target.data(), target.size() - 1);
      if (n < 0) return ERR_COPY_FAILED;
      target[static_cast<size_t>(n)] = '\0';
      if (symlinkat(target.data(), dstDir, name.c_str()) != 0) return SpaceOr(errno, ERR_COPY_FAILED);
    } else if (mknodat(dstDir, name.c_str(), st.st_mode & (S_IFMT | 07777), st.st_rdev) != 0) {
      return SpaceOr(errno, ERR_COPY_FAILED);
    }
    int code = FinishSpecial(srcDir, dstDir, name, st);
    if (!code) FileDone();
    return code;
  }

  /* Links and device nodes cannot be opened for their metadata; they are reached by name. */
  int FinishSpecial(int srcDir, int dstDir, const std::string &name, const struct stat &st) {
    if (opt_.blKeepOwner && geteuid() == 0 &&
        fchownat(dstDir, name.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0 && errno != EPERM)
      return ERR_COPY_FAILED;
    if (opt_.blKeepXattr) {
      std::string src = "/proc/self/fd/" + std::to_string(srcDir) + "/" + name;
      std::string dst = "/proc/self/fd/" + std::to_string(dstDir) + "/" + name;
      int code = CopyLinkXattrs(src, dst);
      if (code) return code;
    }
    if (!S_ISLNK(st.st_mode) && fchmodat(dstDir, name.c_str(), st.st_mode & 07777, 0) != 0) return ERR_COPY_FAILED;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(dstDir, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return 0;
  }

  int CopyRange(int in, int out, off_t from, off_t to) {
    off_t inPos = from, outPos = from;
    while (inPos < to) {
      size_t want = static_cast<size_t>(std::min<off_t>(to - inPos, kProgressChunk));
      ssize_t n = copy_file_range(in, &inPos, out, &outPos, want, 0);
      if (n > 0) {
        Progress(n);
        continue;
      }
      if (n == 0) return 0;  /* the file shrank meanwhile */
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT) return ERR_NO_SPACE;
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return ReadWrite(in, out, inPos, to);
      return ERR_COPY_FAILED;
    }
    return 0;
  }

  int ReadWrite(int in, int out, off_t pos, off_t to) {
    std::vector<char> buf(1 << 20);
    while (pos < to) {
      ssize_t n = pread(in, buf.data(), static_cast<size_t>(std::min<off_t>(to - pos, buf.size())), pos);
      if (n == 0) return 0;
      if (n < 0) {
        if (errno == EINTR) continue;
        return ERR_COPY_FAILED;
      }
      for (ssize_t w = 0; w < n;) {
        ssize_t m = pwrite(out, buf.data() + w, static_cast<size_t>(n - w), pos + w);
        if (m < 0) {
          if (errno == EINTR) continue;
          return SpaceOr(errno, ERR_COPY_FAILED);
        }
        w += m;
      }
      pos += n;
      Progress(n);
    }
    return 0;
  }

  /* A target that refuses a namespace we may not write (or keeps no extended attributes) is
   * not a failure; running out of space is. */
  static int XattrSetError() {
    if (errno == ENOSPC || errno == EDQUOT) return ERR_NO_SPACE;
    if (errno == ENOTSUP || errno == EPERM || errno == EACCES || errno == EINVAL) return 0;
    return ERR_COPY_FAILED;
  }

  template <typename List, typename Get, typename Set>
  static int CopyXattrsWith(List list, Get get, Set set) {
    ssize_t len = list(nullptr, 0);
    if (len <= 0) return 0;
    std::vector<char> names(static_cast<size_t>(len));
    len = list(names.data(), names.size());
    if (len <= 0) return 0;
    std::vector<char> value;
    for (ssize_t off = 0; off < len; off += static_cast<ssize_t>(strlen(names.data() + off)) + 1) {
      const char *name = names.data() + off;
      ssize_t vlen = get(name, nullptr, 0);
      if (vlen < 0) continue;
      value.resize(static_cast<size_t>(vlen) + 1);
      vlen = get(name, value.data(), value.size());
      if (vlen < 0) continue;
      if (set(name, value.data(), static_cast<size_t>(vlen)) != 0) {
        int code = XattrSetError();
        if (code) return code;
      }
    }
    return 0;
  }

  static int CopyXattrs(int src, int dst) {
    return CopyXattrsWith([src](char *b, size_t n) { return flistxattr(src, b, n); },
                          [src](const char *k, char *b, size_t n) { return fgetxattr(src, k, b, n); },
                          [dst](const char *k, const char *v, size_t n) { return fsetxattr(dst, k, v, n, 0); });
  }

  static int CopyLinkXattrs(const std::string &src, const std::string &dst) {
    return CopyXattrsWith([&src](char *b, size_t n) { return llistxattr(src.c_str(), b, n); },
                          [&src](const char *k, char *b, size_t n) { return lgetxattr(src.c_str(), k, b, n); },
                          [&dst](const char *k, const char *v, size_t n) { return lsetxattr(dst.c_str(), k, v, n, 0); });
  }

  TAVOFILECOPYOPTIONS opt_;
  std::map<std::pair<dev_t, ino_t>, std::string> links_;
  unsigned long long total_ = 0, done_ = 0, reported_ = 0, files_ = 0;
};

/* Both folders on one btrfs file system: the copy will share extents and needs no room. */
bool SameBtrfs(int a, int b) {
  struct btrfs_ioctl_fs_info_args ia, ib;
  memset(&ia, 0, sizeof(ia));
  memset(&ib, 0, sizeof(ib));
  if (ioctl(a, BTRFS_IOC_FS_INFO, &ia) != 0 || ioctl(b, BTRFS_IOC_FS_INFO, &ib) != 0) return false;
  return memcmp(ia.fsid, ib.fsid, sizeof(ia.fsid)) == 0;
}

bool RoomFor(int dstFd, unsigned long long need) {
  struct statvfs vfs;
  if (fstatvfs(dstFd, &vfs) != 0) return true;  /* cannot tell: the copy will say */
  return static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize >= need;
}

std::string Real(const std::string &path) {
  char *r = realpath(path.c_str(), nullptr);
  if (!r) return std::string();
  std::string s = r;
  free(r);
  return s;
}

/* The folder that will hold the target (its parent), for the room and loop checks. */
std::string TrimSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

TAVOFILECOPYOPTIONS DefaultOptions() {
  TAVOFILECOPYOPTIONS o;
  TAVOFileCopyOptionsInit(&o);
  o.blKeepOwner = o.blKeepXattr = o.blKeepHardLinks = 1;
  return o;
}

}  // namespace

extern "C" {

void TAVOFileCopyOptionsInit(TAVOFILECOPYOPTIONS *pOptions) {
  if (!pOptions) return;
  memset(pOptions, 0, sizeof(*pOptions));
  pOptions->blKeepExisting = 1;
}

int TAVOFileCopy(const char *szSrc, const char *szDst) {
  if (!szSrc || !szDst || !*szSrc || !*szDst) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string src = szSrc, dst = szDst;
  Fd srcDir(open(tavo::core::DirName(src).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Fd dstDir(open(tavo::core::DirName(dst).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string srcName = tavo::core::BaseName(src), dstName = tavo::core::BaseName(dst);
  struct stat st;
  if (!srcDir.ok() || fstatat(srcDir.get(), srcName.c_str(), &st, 0) != 0) {
    VESKCErrSet(errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_STAT_FAILED);
    return -1;
  }
  if (!S_ISREG(st.st_mode) || !dstDir.ok()) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  TAVOFILECOPYOPTIONS opt = DefaultOptions();
  opt.blKeepExisting = 0;
  opt.blKeepHardLinks = 0;
  TreeCopy copy(opt);
  /* The source file is named by the caller, so a link there is followed (as cp does); the
   * target is replaced, never written through. */
  Fd in(openat(srcDir.get(), srcName.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) {
    VESKCErrSet(ERR_COPY_FAILED);
    return -1;
  }
  unlinkat(dstDir.get(), dstName.c_str(), 0);
  Fd out(openat(dstDir.get(), dstName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  int code = out.ok() ? copy.CopyFileData(in.get(), out.get(), st) : SpaceOr(errno, ERR_COPY_FAILED);
  if (!code) code = copy.FinishInode(in.get(), out.get(), st);
  if (!code && fsync(out.get()) != 0) code = SpaceOr(errno, ERR_COPY_FAILED);
  if (code) {
    if (out.ok()) unlinkat(dstDir.get(), dstName.c_str(), 0);
    VESKCErrSet(code);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOFileCopyDirectory(const char *szSrc, const char *szDst, const TAVOFILECOPYOPTIONS *pOptions) {
  if (!szSrc || !szDst || !*szSrc || !*szDst) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  TAVOFILECOPYOPTIONS opt = pOptions ? *pOptions : DefaultOptions();
  Fd src(open(szSrc, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!src.ok() || fstat(src.get(), &st) != 0) {
    VESKCErrSet(errno == ENOENT ? ERR_FILE_NOT_FOUND : errno == ENOTDIR || errno == ELOOP ? ERR_NOT_DIRECTORY
                                                                                         : ERR_STAT_FAILED);
    return -1;
  }
  std::string target = TrimSlashes(szDst);
  std::string parent = tavo::core::DirName(target);
  std::string name = tavo::core::BaseName(target);
  /* Copying a folder into its own tree would never end. */
  std::string realSrc = Real(szSrc), realParent = Real(parent);
  std::string realDst = realParent.empty() ? std::string() : realParent + "/" + name;
  if (!realSrc.empty() && !realDst.empty() &&
      (realDst == realSrc || realDst.compare(0, realSrc.size() + 1, realSrc + "/") == 0)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  Fd top(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top.ok()) {
    VESKCErrSet(ERR_COPY_FAILED);
    return -1;
  }

  TreeCopy copy(opt);
  Totals totals;
  std::map<std::pair<dev_t, ino_t>, bool> seen;
  if (!copy.Measure(src.get(), totals, seen)) {
    VESKCErrSet(ERR_COPY_FAILED);
    return -1;
  }
  copy.SetTotal(totals.bytes);
  if (!SameBtrfs(src.get(), top.get()) && !RoomFor(top.get(), totals.blocks)) {
    VESKCErrSet(ERR_NO_SPACE);
    return -1;
  }

  if (mkdirat(top.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
    VESKCErrSet(SpaceOr(errno, ERR_COPY_FAILED));
    return -1;
  }
  Fd dst(OpenDirAt(top.get(), name.c_str()));
  if (!dst.ok()) {
    VESKCErrSet(ERR_COPY_FAILED);
    return -1;
  }
  int code = copy.CopyDir(src.get(), dst.get(), dst.get(), "");
  if (!code) code = copy.FinishInode(src.get(), dst.get(), st);
  if (!code && syncfs(dst.get()) != 0) code = SpaceOr(errno, ERR_COPY_FAILED);
  if (code) {
    VESKCErrSet(code);
    return -1;
  }
  if (opt.pfnProgress) copy.Report();
  return 0;
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
