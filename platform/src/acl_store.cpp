// Folder ACLs in an extended attribute, the mode-bit ACL, and the support queries.
#include <tavo/acl.h>
#include <tavo/errors.h>
#include <tavo/volume.h>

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

int Stat(const char *path, int fd, struct stat *st) {
  int rc = fd >= 0 ? fstat(fd, st) : stat(path, st);
  if (rc != 0) VESKCErrSet(errno == ENOENT || errno == ENOTDIR ? ERR_FILE_NOT_FOUND : ERR_STAT_FAILED);
  return rc;
}

// Reads an attribute whole. 1 with the value, 0 when absent (ENODATA; ENOTSUP counts as absent
// too, a file system without attributes simply has none), -1 on failure with the error set.
int ReadAttr(const char *path, int fd, const std::string &name, std::vector<unsigned char> &out) {
  for (int attempt = 0; attempt < 4; attempt++) {
    ssize_t n = fd >= 0 ? fgetxattr(fd, name.c_str(), nullptr, 0) : getxattr(path, name.c_str(), nullptr, 0);
    if (n < 0) break;
    out.resize(static_cast<size_t>(n));
    n = fd >= 0 ? fgetxattr(fd, name.c_str(), out.data(), out.size()) : getxattr(path, name.c_str(), out.data(), out.size());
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

// The stored attribute of an existing file: a missing file fails (ReadAttr alone would take it
// for a file without the attribute). Results as ReadAttr.
int ReadStored(const char *path, int fd, const char *leaf, std::vector<unsigned char> &out) {
  struct stat st;
  if (Stat(path, fd, &st) != 0) return -1;
  return ReadAttr(path, fd, Xattr(leaf), out);
}

int WriteAttr(const char *path, int fd, const std::string &name, const void *data, size_t cb) {
  int rc = fd >= 0 ? fsetxattr(fd, name.c_str(), data, cb, 0) : setxattr(path, name.c_str(), data, cb, 0);
  if (rc != 0) {
    VESKCErrSet(ErrnoToCode(errno, ERR_WRITE_FAILED));
    return -1;
  }
  return 0;
}

int RemoveAttr(const char *path, int fd, const std::string &name) {
  int rc = fd >= 0 ? fremovexattr(fd, name.c_str()) : removexattr(path, name.c_str());
  if (rc != 0 && errno != ENODATA && errno != ENOTSUP) {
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

// The file an ACL is written to, reached without following a link in its last component: a
// link planted there must not carry the ACL (and the rights it grants) somewhere else.
int OpenTarget(const char *path, int fd, tavo::core::Fd &opened) {
  if (fd >= 0) return fd;
  opened.Reset(open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!opened.ok()) VESKCErrSet(ErrnoToCode(errno, ERR_OPEN_FAILED));
  return opened.get();
}

}  // namespace

extern "C" {

const char *TAVOACLXattrName(void) { return geteuid() == 0 ? "trusted.tavo.acl" : "user.tavo.acl"; }

int TAVOACLDumpFromMode(const char *szPath, int fd, PTAVOACL *ppAcl) {
  if (BadTarget(szPath, fd) || !ppAcl) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  struct stat st;
  if (Stat(szPath, fd, &st) != 0) return -1;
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

int TAVOACLGet(const char *szPath, int fd, int flags, PTAVOACL *ppAcl) {
  if (BadTarget(szPath, fd) || !ppAcl) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  std::vector<unsigned char> value;
  int found = ReadStored(szPath, fd, kAclLeaf, value);
  if (found < 0) return -1;
  if (found == 0) {
    if (flags & TAVO_ACL_GET_STORED) {
      VESKCErrSet(ERR_NOT_FOUND);
      return -1;
    }
    return TAVOACLDumpFromMode(szPath, fd, ppAcl);
  }
  return TAVOACLDecode(value.data(), value.size(), ppAcl);
}

int TAVOACLSet(const char *szPath, int fd, const TAVOACL *pAcl) {
  if (BadTarget(szPath, fd) || !pAcl) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  unsigned char *data = nullptr;
  size_t cb = 0;
  if (TAVOACLEncode(pAcl, &data, &cb) != 0) return -1;
  std::unique_ptr<unsigned char, decltype(&free)> owned(data, &free);
  tavo::core::Fd opened;
  int target = OpenTarget(szPath, fd, opened);
  if (target < 0) return -1;
  // The kernel's ACL first, so the rights are never looser than the stored ACL says; a stored
  // ACL that cannot be written takes the kernel's back to what it was.
  tavo::acl::PosixSaved before(target);
  if (tavo::acl::PosixWrite(target, pAcl) != 0 || WriteAttr(nullptr, target, Xattr(kAclLeaf), data, cb) != 0) {
    before.Restore();
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOACLRemove(const char *szPath, int fd) {
  if (BadTarget(szPath, fd)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  tavo::core::Fd opened;
  int target = OpenTarget(szPath, fd, opened);
  if (target < 0) return -1;
  tavo::acl::PosixSaved before(target);
  if (tavo::acl::PosixWrite(target, nullptr) != 0 || RemoveAttr(nullptr, target, Xattr(kAclLeaf)) != 0) {
    before.Restore();
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOACLPosixCheck(const char *szPath, int fd) {
  if (BadTarget(szPath, fd)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  tavo::core::Fd opened;
  int target = OpenTarget(szPath, fd, opened);
  if (target < 0) return -1;
  std::vector<unsigned char> value;
  int found = ReadAttr(nullptr, target, Xattr(kAclLeaf), value);
  if (found < 0) return -1;
  PTAVOACL stored = nullptr;
  if (found == 1 && TAVOACLDecode(value.data(), value.size(), &stored) != 0) return -1;
  tavo::AclPtr owned(stored);
  return tavo::acl::PosixInSync(target, stored);
  PLATFORM_GUARD_END(-1)
}

int TAVOACLIsSupport(const char *szPath, int fd, int flags) {
  if (BadTarget(szPath, fd)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (flags == TAVO_ACL_SUPPORT_VOLUME) {
    std::string path = fd >= 0 ? FdPath(fd) : std::string(szPath);
    TAVOVOLINFO info;
    if (path.empty() || TAVOMountVolInfoGet(path.c_str(), &info) != 0) return 0;
    return info.aclSupport ? 1 : 0;
  }
  if (flags == TAVO_ACL_SUPPORT_FOLDER) {
    std::vector<unsigned char> value;
    int found = ReadStored(szPath, fd, kAclLeaf, value);
    return found < 0 ? -1 : found;
  }
  VESKCErrSet(ERR_INVALID_ARGUMENT);
  return -1;
}

int TAVOACLCopy(const char *szFrom, const char *szTo) {
  if (!szFrom || !szTo) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  struct stat st;
  if (Stat(szFrom, -1, &st) != 0 || Stat(szTo, -1, &st) != 0) return -1;
  std::vector<unsigned char> value;
  int found = ReadAttr(szFrom, -1, Xattr(kAclLeaf), value);
  if (found < 0) return -1;
  if (found == 0) return TAVOACLRemove(szTo, -1);
  // A damaged ACL is not carried over: the target would inherit a value nobody can read.
  PTAVOACL acl = nullptr;
  if (TAVOACLDecode(value.data(), value.size(), &acl) != 0) return -1;
  tavo::AclPtr owned(acl);
  // Written anew rather than copied: the kernel's ACL depends on the target's owner and group.
  return TAVOACLSet(szTo, -1, acl);
}

int TAVOACLArchiveGet(const char *szPath, int fd, unsigned int *pArchive) {
  if (BadTarget(szPath, fd) || !pArchive) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  std::vector<unsigned char> value;
  int found = ReadStored(szPath, fd, kArchiveLeaf, value);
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
}

int TAVOACLArchiveSet(const char *szPath, int fd, unsigned int archive) {
  if (BadTarget(szPath, fd)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (archive == 0) return RemoveAttr(szPath, fd, Xattr(kArchiveLeaf));
  std::string text = std::to_string(archive);
  return WriteAttr(szPath, fd, Xattr(kArchiveLeaf), text.data(), text.size());
}

int TAVOACLArchiveCopy(const char *szFrom, const char *szTo) {
  unsigned int archive = 0;
  if (TAVOACLArchiveGet(szFrom, -1, &archive) != 0) return -1;
  return TAVOACLArchiveSet(szTo, -1, archive);
}

}  // extern "C"
