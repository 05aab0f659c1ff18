/* Copy and remove helpers. */
#include <tavo/copy.h>
#include <tavo/errors.h>

#include "core_internal.h"

#include <dirent.h>
#include <ftw.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

namespace {

using tavo::core::Fd;

int SpaceOr(int err, int other) { return (err == ENOSPC || err == EDQUOT) ? ERR_NO_SPACE : other; }

/* The source of a copy, which must be of the given type (S_IFREG, S_IFDIR); false with the
 * error set otherwise, wrongType when it is something else. */
bool StatSource(const char *szSrc, mode_t type, int wrongType, struct stat &st) {
  if (stat(szSrc, &st) != 0) {
    VESKCErrSet(errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_STAT_FAILED);
    return false;
  }
  if ((st.st_mode & S_IFMT) != type) {
    VESKCErrSet(wrongType);
    return false;
  }
  return true;
}

int RemoveEntry(const char *path, const struct stat *, int type, struct FTW *) {
  int rc = (type == FTW_DP) ? rmdir(path) : unlink(path);
  return (rc != 0 && errno != ENOENT) ? -1 : 0;
}

/* Extended attributes of src onto dst, links not followed. A target that keeps no extended
 * attributes at all, or refuses a namespace we may not write, is not a failure; running out of
 * space is. */
int CopyXattrs(const std::string &src, const std::string &dst) {
  ssize_t len = llistxattr(src.c_str(), nullptr, 0);
  if (len <= 0) return 0;
  std::vector<char> names(static_cast<size_t>(len));
  len = llistxattr(src.c_str(), names.data(), names.size());
  if (len <= 0) return 0;
  std::vector<char> value;
  for (ssize_t off = 0; off < len; off += static_cast<ssize_t>(strlen(names.data() + off)) + 1) {
    const char *name = names.data() + off;
    ssize_t vlen = lgetxattr(src.c_str(), name, nullptr, 0);
    if (vlen < 0) continue;
    value.resize(static_cast<size_t>(vlen) + 1);
    vlen = lgetxattr(src.c_str(), name, value.data(), value.size());
    if (vlen < 0) continue;
    if (lsetxattr(dst.c_str(), name, value.data(), static_cast<size_t>(vlen), 0) != 0) {
      if (errno == ENOSPC || errno == EDQUOT) return ERR_NO_SPACE;
      if (errno == ENOTSUP || errno == EPERM || errno == EACCES || errno == EINVAL) continue;
      return ERR_COPY_FAILED;
    }
  }
  return 0;
}

/* Owner, then mode (chown clears set-id bits), then times. Owner changes need privilege and are
 * skipped without it. */
void CopyMeta(const std::string &dst, const struct stat &st, bool isLink) {
  if (geteuid() == 0) {
    if (lchown(dst.c_str(), st.st_uid, st.st_gid) != 0) {
    }
  }
  if (!isLink) chmod(dst.c_str(), st.st_mode & 07777);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

int CopyData(int in, int out) {
  for (;;) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == ENOSPC || errno == EDQUOT) return ERR_NO_SPACE;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) break;
    return ERR_COPY_FAILED;
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(in, buf, sizeof(buf));
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return ERR_COPY_FAILED;
    }
    if (!tavo::core::WriteAll(out, buf, static_cast<size_t>(n))) return SpaceOr(errno, ERR_COPY_FAILED);
  }
}

/* One regular file; a partial copy is removed. 0 or an error code. */
int CopyFile(const std::string &src, const std::string &dst, const struct stat &st) {
  Fd in(open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.ok()) return ERR_COPY_FAILED;
  struct stat dstSt;
  if (lstat(dst.c_str(), &dstSt) == 0 && !S_ISREG(dstSt.st_mode)) {
    if (S_ISDIR(dstSt.st_mode) || unlink(dst.c_str()) != 0) return ERR_COPY_FAILED;
  }
  Fd out(open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.ok()) return SpaceOr(errno, ERR_COPY_FAILED);
  int code = CopyData(in.get(), out.get());
  if (code == 0 && fsync(out.get()) != 0) code = SpaceOr(errno, ERR_COPY_FAILED);
  if (code == 0 && close(out.Release()) != 0) code = SpaceOr(errno, ERR_COPY_FAILED);
  if (code == 0) code = CopyXattrs(src, dst);
  if (code != 0) {
    out.Reset();
    unlink(dst.c_str());
    return code;
  }
  CopyMeta(dst, st, false);
  return 0;
}

int CopyTree(const std::string &src, const std::string &dst) {
  struct stat st;
  if (lstat(src.c_str(), &st) != 0) return ERR_COPY_FAILED;
  if (S_ISREG(st.st_mode)) return CopyFile(src, dst, st);
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = readlink(src.c_str(), target.data(), target.size() - 1);
    if (n < 0) return ERR_COPY_FAILED;
    target[static_cast<size_t>(n)] = '\0';
    struct stat dstSt;
    if (lstat(dst.c_str(), &dstSt) == 0 && (S_ISDIR(dstSt.st_mode) || unlink(dst.c_str()) != 0)) return ERR_COPY_FAILED;
    if (symlink(target.data(), dst.c_str()) != 0) return SpaceOr(errno, ERR_COPY_FAILED);
    int code = CopyXattrs(src, dst);
    if (code) return code;
    CopyMeta(dst, st, true);
    return 0;
  }
  if (S_ISDIR(st.st_mode)) {
    if (mkdir(dst.c_str(), 0700) != 0) {
      struct stat dstSt;
      if (errno != EEXIST) return SpaceOr(errno, ERR_COPY_FAILED);
      if (lstat(dst.c_str(), &dstSt) != 0 || !S_ISDIR(dstSt.st_mode)) return ERR_COPY_FAILED;
    }
    DIR *d = opendir(src.c_str());
    if (!d) return ERR_COPY_FAILED;
    std::vector<std::string> names;
    while (struct dirent *de = readdir(d))
      if (strcmp(de->d_name, ".") && strcmp(de->d_name, "..")) names.emplace_back(de->d_name);
    closedir(d);
    for (const std::string &n : names) {
      int code = CopyTree(src + "/" + n, dst + "/" + n);
      if (code) return code;
    }
    int code = CopyXattrs(src, dst);
    if (code) return code;
    /* The folder's own mode and times last: a read-only folder must first take its contents,
     * and adding them would change its times. */
    CopyMeta(dst, st, false);
    return 0;
  }
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    unlink(dst.c_str());
    if (mknod(dst.c_str(), st.st_mode, st.st_rdev) != 0) return SpaceOr(errno, ERR_COPY_FAILED);
    CopyMeta(dst, st, false);
    return 0;
  }
  return 0; /* sockets mean nothing without their server */
}

std::string Real(const char *path) {
  char *r = realpath(path, nullptr);
  if (!r) return std::string();
  std::string s = r;
  free(r);
  return s;
}

}  // namespace

extern "C" {

int VESKCopyRemoveDir(const char *szPath) {
  if (!szPath || !*szPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  struct stat st;
  if (lstat(szPath, &st) != 0) {
    if (errno == ENOENT) return 0;
    VESKCErrSet(ERR_REMOVE_FAILED);
    return -1;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(szPath) != 0 && errno != ENOENT) {
      VESKCErrSet(ERR_REMOVE_FAILED);
      return -1;
    }
    return 0;
  }
  if (nftw(szPath, RemoveEntry, 32, FTW_DEPTH | FTW_PHYS) != 0) {
    VESKCErrSet(ERR_REMOVE_FAILED);
    return -1;
  }
  return 0;
}

int TAVOFileCopy(const char *szSrc, const char *szDst) {
  if (!szSrc || !szDst) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  struct stat st;
  if (!StatSource(szSrc, S_IFREG, ERR_INVALID_ARGUMENT, st)) return -1;
  std::string src = Real(szSrc);
  int code = CopyFile(src.empty() ? szSrc : src, szDst, st);
  if (code) {
    VESKCErrSet(code);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOFileCopyDirectory(const char *szSrc, const char *szDst) {
  if (!szSrc || !szDst || !*szSrc || !*szDst) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  struct stat st;
  if (!StatSource(szSrc, S_IFDIR, ERR_NOT_DIRECTORY, st)) return -1;
  std::string target = szDst;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  /* Copying a folder into its own tree would never end. */
  std::string src = Real(szSrc);
  std::string dstParent = Real(tavo::core::DirName(target).c_str());
  std::string dst = dstParent.empty() ? std::string() : dstParent + "/" + tavo::core::BaseName(target);
  if (!src.empty() && !dst.empty() && (dst == src || dst.compare(0, src.size() + 1, src + "/") == 0)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  int code = CopyTree(src.empty() ? szSrc : src, target);
  if (code) {
    VESKCErrSet(code);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
