/* Files and folders, and the atomic replace every configuration writer uses. */
#include <tavo/file.h>
#include <tavo/errors.h>

#include "core_internal.h"
#include "dir_entries.h"

#include <dirent.h>
#include <signal.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace tavo {

bool ReadFile(const std::string &path, std::string &out) {
  core::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    VESKCErrSet(errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_OPEN_FAILED);
    return false;
  }
  return ReadFd(fd.get(), out);
}

/* Straight into the string, sized by the file (one byte over, to see the end in one read); a
 * file that grows meanwhile, or reports no size (/proc), goes on. false with errno set. */
static bool ReadSized(int fd, const struct stat *st, std::string &out) {
  size_t have = 0;
  size_t size = st && st->st_size > 0 ? static_cast<size_t>(st->st_size) + 1 : 4096;
  out.clear();
  out.reserve(size);
  core::PrefaultBuffer(out.data(), size);
  out.resize(size);
  for (;;) {
    if (have == out.size()) out.resize(out.size() * 2);
    ssize_t n = read(fd, &out[have], out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return false;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  out.resize(have);
  return true;
}

bool ReadFd(int fd, std::string &out) {
  struct stat st;
  if (ReadSized(fd, fstat(fd, &st) == 0 ? &st : nullptr, out)) return true;
  VESKCErrSet(ERR_READ_FAILED);
  return false;
}

namespace core {

namespace {

/* The pages of [data, data + size) made in one call. */
void PopulatePages(void *data, size_t size) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t page = 4096;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace

void PrefaultBuffer(void *data, size_t size) {
  if (size >= 64 * 4096) PopulatePages(data, size);
}

namespace {
constexpr int kScratchSlots = 3;
std::atomic<bool> scratchHeld[kScratchSlots];
/* Never freed: a stream may run while the process exits. */
ScratchBytes *scratchSlots[kScratchSlots];
/* Where each slot's pages are made: from its start, so many bytes (kept by the holder only). */
struct MadePages {
  const char *at = nullptr;
  size_t bytes = 0;
};
MadePages scratchMade[kScratchSlots];
}  // namespace

ScratchBuffer::ScratchBuffer(size_t expect) {
  for (int i = 0; i < kScratchSlots && !buf_; ++i) {
    if (scratchHeld[i].exchange(true, std::memory_order_acquire)) continue;
    if (!scratchSlots[i]) scratchSlots[i] = new ScratchBytes;
    slot_ = i;
    buf_ = scratchSlots[i];
  }
  if (!buf_) buf_ = &own_;
  if (buf_->size() < kScratchBytes) buf_->resize(kScratchBytes);
  size_t want = std::min(expect, buf_->size());
  MadePages none, &made = slot_ < 0 ? none : scratchMade[slot_];
  if (made.at != buf_->data()) made = MadePages{buf_->data(), 0};  // a fresh buffer, or one grown since
  if (want > made.bytes) {
    /* The pages a stream that long fills, made in one call instead of a fault each as data
     * reaches them. */
    PopulatePages(buf_->data() + made.bytes, want - made.bytes);
    made.bytes = want;
  }
}

ScratchBuffer::~ScratchBuffer() {
  if (slot_ < 0) return;
  /* One grown for a very long line gives its memory back. */
  if (buf_->size() > 4 * kScratchBytes) ScratchBytes().swap(*buf_);
  scratchHeld[slot_].store(false, std::memory_order_release);
}

int ReadWholeFile(const std::string &path, std::string &out, struct stat *st) {
  out.clear();
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return errno == ENOENT ? 0 : -1;
  struct stat local;
  if (fstat(fd.get(), &local) != 0) return -1;
  if (st) *st = local;
  return ReadSized(fd.get(), &local, out) ? 1 : -1;
}

}  // namespace core

/* The temporary name is fixed per process and thread (not random) so that a stale one left by a
 * crash is simply reused, and two threads of one process never share it. It starts with a dot so
 * folder listings that skip hidden names never show it. */
static std::string TempNameFor(const std::string &base) {
  return "." + base + ".tmp." + std::to_string(getpid()) + "." + std::to_string(static_cast<long>(syscall(SYS_gettid)));
}

/* A decimal number without sign or blanks, as TempNameFor writes it; p moves past it. */
static bool ParseTempId(const char *&p, long &id) {
  if (*p < '0' || *p > '9') return false;
  id = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (id > (LONG_MAX - 9) / 10) return false;
    id = id * 10 + (*p - '0');
  }
  return true;
}

/* Temporary copies of path left by writers that died (kill -9, power loss) are removed by the
 * next write, which runs under the lock that guards path. A copy whose writer still runs, or
 * whose pid now belongs to another process, is left alone. The entries are read straight into a
 * small buffer on the stack (ForEachEntry): this runs on every durable replace, and opendir's
 * 32 KiB buffer was fresh memory each time. */
static void RemoveStaleTempCopies(int dirFd, const std::string &base) {
  const std::string prefix = "." + base + ".tmp.";
  const long self = static_cast<long>(getpid());
  core::ForEachEntry(dirFd, [&](const char *name, unsigned char) {
    if (strncmp(name, prefix.c_str(), prefix.size()) != 0) return true;
    const char *p = name + prefix.size();
    long pid = 0, tid = 0;
    if (!ParseTempId(p, pid) || *p++ != '.' || !ParseTempId(p, tid) || *p != '\0' || pid <= 0 || pid == self)
      return true;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return true;
    unlinkat(dirFd, name, 0);
    return true;
  });
}

static int CreateErrorCode(int err) {
  return err == ENOSPC || err == EDQUOT ? ERR_NO_SPACE : err == EROFS ? ERR_VOLUME_READ_ONLY : ERR_CREATE_FAILED;
}

/* write fills the temporary file; it returns 0, or the error code the replace fails with. Every
 * step works from one descriptor of the folder: the sweep reads it, the copy is made, renamed
 * and synced in it, so the folder's path is resolved once. */
static bool ReplaceFile(const std::string &path, const std::function<int(int fd)> &write, unsigned int mode,
                        bool durable) {
  if (path.empty() || path.back() == '/') {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  const std::string base = core::BaseName(path);
  const std::string tmp = TempNameFor(base);
  const std::string dirPath = core::DirName(path);
  core::Fd dir(open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  /* A folder the caller may write but not read (no sweep then, and no sync of the folder). */
  const bool readable = dir.ok();
  if (!readable && errno == EACCES) dir.Reset(open(dirPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) {
    VESKCErrSet(CreateErrorCode(errno));
    return false;
  }
  if (readable) RemoveStaleTempCopies(dir.get(), base);

  /* The replacement keeps the mode and owner of the file it replaces. */
  struct stat old;
  bool haveOld = fstatat(dir.get(), base.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode);

  const int createFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  core::Fd fd(openat(dir.get(), tmp.c_str(), createFlags, 0600));
  if (!fd.ok() && errno == EEXIST && unlinkat(dir.get(), tmp.c_str(), 0) == 0)
    fd.Reset(openat(dir.get(), tmp.c_str(), createFlags, 0600));
  if (!fd.ok()) {
    VESKCErrSet(CreateErrorCode(errno));
    return false;
  }
  auto fail = [&](int code) {
    fd.Reset();
    unlinkat(dir.get(), tmp.c_str(), 0);
    VESKCErrSet(code);
    return false;
  };
  if (int code = write(fd.get())) return fail(code);
  if (haveOld) {
    if (fchmod(fd.get(), old.st_mode & 07777) != 0) return fail(ERR_WRITE_FAILED);
    if (geteuid() == 0 && fchown(fd.get(), old.st_uid, old.st_gid) != 0) return fail(ERR_WRITE_FAILED);
  } else if (fchmod(fd.get(), mode & 07777) != 0) {
    return fail(ERR_WRITE_FAILED);
  }
  if (durable && fsync(fd.get()) != 0) return fail(core::WriteErrorCode(errno));
  if (close(fd.Release()) != 0) return fail(core::WriteErrorCode(errno));
  if (renameat(dir.get(), tmp.c_str(), dir.get(), base.c_str()) != 0) return fail(ERR_RENAME_FAILED);
  /* The rename itself must reach the disk before callers count on it. */
  if (durable && readable) fsync(dir.get());
  return true;
}

static bool ReplaceFileText(const std::string &path, const std::string &data, unsigned int mode, bool durable) {
  return ReplaceFile(
      path, [&](int fd) { return core::WriteAll(fd, data.data(), data.size()) ? 0 : core::WriteErrorCode(errno); }, mode,
      durable);
}

bool WriteFileAtomic(const std::string &path, const std::string &data, unsigned int mode) {
  return ReplaceFileText(path, data, mode, true);
}

bool WriteFileAtomicWith(const std::string &path, const std::function<int(int fd)> &write, unsigned int mode) {
  return ReplaceFile(path, write, mode, true);
}

bool WriteFileAtomicNoSync(const std::string &path, const std::string &data, unsigned int mode) {
  return ReplaceFileText(path, data, mode, false);
}

}  // namespace tavo

extern "C" {

int VESKCFileExist(const char *szPath) {
  struct stat st;
  return szPath && lstat(szPath, &st) == 0 ? 1 : 0;
}

int VESKCFileCheckDir(const char *szPath) {
  if (!szPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  struct stat st;
  if (stat(szPath, &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    VESKCErrSet(ERR_STAT_FAILED);
    return -1;
  }
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

int VESKCFileStat(const char *szPath, struct stat *pStat) {
  if (!szPath || !pStat) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (stat(szPath, pStat) != 0) {
    VESKCErrSet(errno == ENOENT || errno == ENOTDIR ? ERR_FILE_NOT_FOUND : ERR_STAT_FAILED);
    return -1;
  }
  return 0;
}

int VESKCFileEnumDir(const char *szDir, const char *szFilter, PVESKSZLIST *ppList, int flags) {
  if (!szDir || !ppList) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  int kinds = flags & VESKC_ENUM_DIR_ALL;
  if (kinds == 0) kinds = VESKC_ENUM_DIR_ALL;
  DIR *d = opendir(szDir);
  if (!d) {
    VESKCErrSet(errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_OPEN_FAILED);
    return -1;
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent *de = readdir(d);
    if (!de) break;
    const char *n = de->d_name;
    if (!strcmp(n, ".") || !strcmp(n, "..")) continue;
    if (szFilter && *szFilter && !strstr(n, szFilter)) continue;
    bool isDir;
    if (de->d_type != DT_UNKNOWN) {
      isDir = de->d_type == DT_DIR;
    } else {
      struct stat st;
      if (fstatat(dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      isDir = S_ISDIR(st.st_mode);
    }
    if (isDir ? !(kinds & VESKC_ENUM_DIR_DIRS) : !(kinds & VESKC_ENUM_DIR_FILES)) continue;
    names.emplace_back(n);
  }
  int readErr = errno;
  closedir(d);
  if (readErr != 0) {
    VESKCErrSet(ERR_READ_FAILED);
    return -1;
  }
  std::sort(names.begin(), names.end());
  std::string prefix = szDir;
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  for (const std::string &n : names) {
    std::string item = (flags & VESKC_ENUM_DIR_FULLPATH) ? prefix + n : n;
    if (VESKCSzListPush(ppList, item.c_str()) < 0) return -1;
  }
  return static_cast<int>(names.size());
  PLATFORM_GUARD_END(-1)
}

int VESKCFileReadLines(const char *szPath, PVESKSZLIST *ppList) {
  if (!szPath || !ppList) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string text;
  if (!tavo::ReadFile(szPath, text)) return -1;
  int count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    if (VESKCSzListPush(ppList, text.substr(pos, end - pos).c_str()) < 0) return -1;
    ++count;
    pos = end + 1;
  }
  if (!*ppList && !(*ppList = VESKCSzListAlloc(0))) return -1;
  return count;
  PLATFORM_GUARD_END(-1)
}

int VESKCFileWriteAtomic(const char *szPath, const void *pData, size_t cbData, unsigned int mode) {
  if (!szPath || (!pData && cbData)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string data(static_cast<const char *>(pData ? pData : ""), cbData);
  return tavo::WriteFileAtomic(szPath, data, mode) ? 0 : -1;
  PLATFORM_GUARD_END(-1)
}

int TAVOFSMkdirP(const char *szPath, unsigned int mode, int uid, int gid) {
  if (!szPath || !*szPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string path = szPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  /* The folder is there nearly always: one stat instead of a mkdir of every component. */
  struct stat leaf;
  if (stat(path.c_str(), &leaf) == 0 && S_ISDIR(leaf.st_mode)) return 0;
  size_t pos = 0;
  for (;;) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (!part.empty()) {
      if (mkdir(part.c_str(), mode & 07777) == 0) {
        /* Only folders made here get the asked mode and owner; existing ones stay as they are. */
        chmod(part.c_str(), mode & 07777);
        if (uid >= 0 || gid >= 0) chown(part.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid));
      } else if (errno == EEXIST) {
        struct stat st;
        if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          VESKCErrSet(ERR_MKDIR_FAILED);
          return -1;
        }
      } else {
        VESKCErrSet(errno == ENOSPC || errno == EDQUOT ? ERR_NO_SPACE : ERR_MKDIR_FAILED);
        return -1;
      }
    }
    if (pos == std::string::npos) break;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
