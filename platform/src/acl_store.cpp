// Folder ACLs in an extended attribute, the mode-bit ACL, and the support queries.
#include <tavo/acl.h>
#include <tavo/beneath.h>
#include <tavo/errors.h>
#include <tavo/volume.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "acl_posix.h"
#include "core_internal.h"
#include "volume_internal.h"

namespace {

// Root keeps ACLs in the trusted namespace: the user namespace is writable by the folder's
// owner, who must not be able to grant himself rights on a share.
std::string Xattr(const char *leaf) { return std::string(geteuid() == 0 ? "trusted." : "user.") + leaf; }

constexpr const char *kAclLeaf = "tavo.acl";
constexpr const char *kArchiveLeaf = "tavo.archive";

bool BadTarget(const char *path, int fd) { return !path && fd < 0; }

int ErrnoToCode(int err, int fallback) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ERR_FILE_NOT_FOUND;
    case ELOOP:
      return ERR_SYMLINK;
    case ENOTSUP:
      return ERR_NOT_SUPPORTED;
    case ENOSPC:
    case EDQUOT:
      return ERR_NO_SPACE;
    case ENOMEM:
      return ERR_OUT_OF_MEMORY;
    default:
      return fallback;
  }
}

// The file an ACL call works on. A caller's descriptor is used as it is. A path is opened
// without following a link a user could have planted: below a volume no component of it is
// followed (tavo/beneath.h), elsewhere its last one is not. A link must not carry an ACL (and
// the rights it grants) somewhere else, nor let one read another file's. ok() false: the error
// is set (ERR_SYMLINK for a link, ERR_FILE_NOT_FOUND for a missing file).
class Target {
 public:
  Target(const char *path, int fd) : fd_(fd) {
    if (fd_ >= 0) return;
    TAVOVOLINFO volume;
    if (tavo::volume::FindVolume(path, volume)) {
      opened_.Reset(TAVOBeneathOpen(volume.szMountPath, path, O_RDONLY | O_NONBLOCK, 0));
      if (!opened_.ok() && VESKCErrGet() == ERR_NOT_DIRECTORY) VESKCErrSet(ERR_FILE_NOT_FOUND);
    } else {
      opened_.Reset(open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
      if (!opened_.ok()) VESKCErrSet(ErrnoToCode(errno, ERR_OPEN_FAILED));
    }
    fd_ = opened_.get();
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  tavo::core::Fd opened_;
  int fd_;
};

// Reads an attribute whole. 1 with the value, 0 when absent (ENODATA; ENOTSUP counts as absent
// too, a file system without attributes simply has none), -1 on failure with the error set.
int ReadAttr(int fd, const std::string &name, std::vector<unsigned char> &out) {
  for (int attempt = 0; attempt < 4; attempt++) {
    ssize_t n = fgetxattr(fd, name.c_str(), nullptr, 0);
    if (n < 0) break;
    out.resize(static_cast<size_t>(n));
    n = fgetxattr(fd, name.c_str(), out.data(), out.size());
    if (n >= 0) {
      out.resize(static_cast<size_t>(n));
      return 1;
    }
    if (errno != ERANGE) break;  // grew between the two calls: ask again
  }
  if (errno == ENODATA || errno == ENOTSUP) return 0;
  VESKCErrSet(ErrnoToCode(errno, ERR_READ_FAILED));
  return -1;
}

int WriteAttr(int fd, const std::string &name, const void *data, size_t cb) {
  if (fsetxattr(fd, name.c_str(), data, cb, 0) != 0) {
    VESKCErrSet(ErrnoToCode(errno, ERR_WRITE_FAILED));
    return -1;
  }
  return 0;
}

int RemoveAttr(int fd, const std::string &name) {
  if (fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA && errno != ENOTSUP) {
    VESKCErrSet(ErrnoToCode(errno, ERR_WRITE_FAILED));
    return -1;
  }
  return 0;
}

int ModeMask(unsigned bits) {  // bits: r=4, w=2, x=1
  int mask = 0;
  if (bits & 4) mask |= TAVO_ACL_PERM_READ_DATA | TAVO_ACL_PERM_READ_XATTR | TAVO_ACL_PERM_READ_ATTR | TAVO_ACL_PERM_READ_ACL;
  if (bits & 2)
    mask |= TAVO_ACL_PERM_WRITE_DATA | TAVO_ACL_PERM_APPEND_DATA | TAVO_ACL_PERM_WRITE_XATTR | TAVO_ACL_PERM_WRITE_ATTR |
            TAVO_ACL_PERM_DELETE | TAVO_ACL_PERM_DELETE_CHILD;
  if (bits & 1) mask |= TAVO_ACL_PERM_EXECUTE;
  return mask;
}

int AppendEntry(PTAVOACL acl, int tag, int id, int mask) {
  if (mask == 0) return 0;
  PTAVOACE ace = TAVOACLAceAlloc();
  if (!ace) return -1;
  ace->tag = tag;
  ace->id = id;
  ace->permission = mask;
  ace->inherit = TAVO_ACL_INHERIT_DEFAULT;
  ace->allow = 1;
  if (TAVOACLAceAppend(acl, ace) != 0) {
    TAVOACLAceFree(ace);
    return -1;
  }
  return 0;
}

std::string FdPath(int fd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[4096];
  ssize_t n = readlink(link, buf, sizeof buf - 1);
  if (n < 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

int DumpFromMode(int fd, PTAVOACL *ppAcl) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    VESKCErrSet(ERR_STAT_FAILED);
    return -1;
  }
  PTAVOACL acl = TAVOACLAlloc(3);
  if (!acl) return -1;
  int owner = ModeMask((st.st_mode >> 6) & 7);
  if (owner) owner |= TAVO_ACL_PERM_WRITE_ACL | TAVO_ACL_PERM_WRITE_OWNER;  // the owner may chmod and chown
  if (AppendEntry(acl, TAVOSDK_ACL_ID_OWNER, -1, owner) != 0 ||
      AppendEntry(acl, TAVOSDK_ACL_ID_GROUP, static_cast<int>(st.st_gid), ModeMask((st.st_mode >> 3) & 7)) != 0 ||
      AppendEntry(acl, TAVOSDK_ACL_ID_EVERYONE, -1, ModeMask(st.st_mode & 7)) != 0) {
    TAVOACLFree(acl);
    return -1;
  }
  *ppAcl = acl;
  return 0;
}

// The kernel's ACL first, so the rights are never looser than the stored ACL says; a stored
// value that cannot be written (or removed, pAcl NULL) takes the kernel's back to what it was.
int Store(int fd, const TAVOACL *pAcl) {
  std::unique_ptr<unsigned char, decltype(&free)> encoded(nullptr, &free);
  size_t cb = 0;
  if (pAcl) {
    unsigned char *data = nullptr;
    if (TAVOACLEncode(pAcl, &data, &cb) != 0) return -1;
    encoded.reset(data);
  }
  tavo::acl::PosixSaved before(fd);
  if (tavo::acl::PosixWrite(fd, pAcl) != 0 ||
      (pAcl ? WriteAttr(fd, Xattr(kAclLeaf), encoded.get(), cb) : RemoveAttr(fd, Xattr(kAclLeaf))) != 0) {
    before.Restore();
    return -1;
  }
  return 0;
}

// The stored ACL decoded: 1 with *ppAcl set, 0 when the file has none (*ppAcl NULL), -1 on
// failure (ERR_BAD_FORMAT for a damaged value).
int ReadStoredAcl(int fd, PTAVOACL *ppAcl) {
  *ppAcl = nullptr;
  std::vector<unsigned char> value;
  int found = ReadAttr(fd, Xattr(kAclLeaf), value);
  if (found <= 0) return found;
  return TAVOACLDecode(value.data(), value.size(), ppAcl) == 0 ? 1 : -1;
}

// The frame of the calls on one file: ERR_INVALID_ARGUMENT when it is not given or another
// argument is missing (argsOk false), -1 when it cannot be reached, else work(descriptor).
template <typename Work>
int OnTarget(const char *path, int fd, bool argsOk, const Work &work) {
  if (BadTarget(path, fd) || !argsOk) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  Target target(path, fd);
  return target.ok() ? work(target.fd()) : -1;
  PLATFORM_GUARD_END(-1)
}

}  // namespace

extern "C" {

const char *TAVOACLXattrName(void) { return geteuid() == 0 ? "trusted.tavo.acl" : "user.tavo.acl"; }

int TAVOACLDumpFromMode(const char *szPath, int fd, PTAVOACL *ppAcl) {
  return OnTarget(szPath, fd, ppAcl != nullptr, [&](int file) { return DumpFromMode(file, ppAcl); });
}

int TAVOACLGet(const char *szPath, int fd, int flags, PTAVOACL *ppAcl) {
  return OnTarget(szPath, fd, ppAcl != nullptr, [&](int file) {
    int found = ReadStoredAcl(file, ppAcl);
    if (found != 0) return found < 0 ? -1 : 0;
    if (flags & TAVO_ACL_GET_STORED) {
      VESKCErrSet(ERR_NOT_FOUND);
      return -1;
    }
    return DumpFromMode(file, ppAcl);
  });
}

int TAVOACLSet(const char *szPath, int fd, const TAVOACL *pAcl) {
  return OnTarget(szPath, fd, pAcl != nullptr, [&](int file) { return Store(file, pAcl); });
}

int TAVOACLRemove(const char *szPath, int fd) {
  return OnTarget(szPath, fd, true, [](int file) { return Store(file, nullptr); });
}

int TAVOACLPosixCheck(const char *szPath, int fd) {
  return OnTarget(szPath, fd, true, [](int file) {
    PTAVOACL stored = nullptr;
    if (ReadStoredAcl(file, &stored) < 0) return -1;
    tavo::AclPtr owned(stored);
    return tavo::acl::PosixInSync(file, stored);
  });
}

int TAVOACLIsSupport(const char *szPath, int fd, int flags) {
  if (flags == TAVO_ACL_SUPPORT_FOLDER) {
    return OnTarget(szPath, fd, true, [](int file) {
      std::vector<unsigned char> value;
      return ReadAttr(file, Xattr(kAclLeaf), value);
    });
  }
  if (BadTarget(szPath, fd) || flags != TAVO_ACL_SUPPORT_VOLUME) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string path = fd >= 0 ? FdPath(fd) : std::string(szPath);
  TAVOVOLINFO info;
  if (path.empty() || TAVOMountVolInfoGet(path.c_str(), &info) != 0) return 0;
  return info.aclSupport ? 1 : 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOACLCopy(const char *szFrom, const char *szTo) {
  if (!szFrom || !szTo) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  Target from(szFrom, -1);
  if (!from.ok()) return -1;
  Target to(szTo, -1);
  if (!to.ok()) return -1;
  // A damaged ACL is not carried over: the target would inherit a value nobody can read. A
  // source without one removes the target's.
  PTAVOACL acl = nullptr;
  if (ReadStoredAcl(from.fd(), &acl) < 0) return -1;
  tavo::AclPtr owned(acl);
  // Written anew rather than copied: the kernel's ACL depends on the target's owner and group.
  return Store(to.fd(), acl);
  PLATFORM_GUARD_END(-1)
}

int TAVOACLArchiveGet(const char *szPath, int fd, unsigned int *pArchive) {
  return OnTarget(szPath, fd, pArchive != nullptr, [&](int file) {
    std::vector<unsigned char> value;
    int found = ReadAttr(file, Xattr(kArchiveLeaf), value);
    if (found < 0) return -1;
    if (found == 0) {
      *pArchive = 0;
      return 0;
    }
    std::string text(value.begin(), value.end());
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text.c_str(), &end, 10);
    if (text.empty() || errno || *end || v > 0xFFFFFFFFul) {
      VESKCErrSet(ERR_BAD_FORMAT);
      return -1;
    }
    *pArchive = static_cast<unsigned int>(v);
    return 0;
  });
}

int TAVOACLArchiveSet(const char *szPath, int fd, unsigned int archive) {
  return OnTarget(szPath, fd, true, [&](int file) {
    if (archive == 0) return RemoveAttr(file, Xattr(kArchiveLeaf));
    std::string text = std::to_string(archive);
    return WriteAttr(file, Xattr(kArchiveLeaf), text.data(), text.size());
  });
}

int TAVOACLArchiveCopy(const char *szFrom, const char *szTo) {
  unsigned int archive = 0;
  if (TAVOACLArchiveGet(szFrom, -1, &archive) != 0) return -1;
  return TAVOACLArchiveSet(szTo, -1, archive);
}

}  // extern "C"
