#pragma once
/* The POSIX ACLs a file gets from its stored ACL, so the kernel enforces the stored levels for
 * smbd, NFS and local users alike. The mapping is described in docs/acl.md. */
#include <tavo/acl.h>

#include <sys/acl.h>

#include <vector>

namespace tavo::acl {

/* Writes the POSIX access ACL (and, on a folder, the default ACL) that pAcl maps to onto the
 * open file fd; pAcl NULL returns the file to plain mode bits (no named entries, no default
 * ACL). ERR_NOT_SUPPORTED when the file system keeps no POSIX ACLs. */
int PosixWrite(int fd, const TAVOACL *pAcl);

/* 1 when the file's POSIX ACLs are exactly what pAcl (NULL: no stored ACL) maps to, 0 when they
 * were changed since, -1 when they cannot be read. */
int PosixInSync(int fd, const TAVOACL *pAcl);

/* The POSIX ACLs of a file as they are now, put back by Restore (a roll-back). */
class PosixSaved {
 public:
  explicit PosixSaved(int fd);
  ~PosixSaved();
  PosixSaved(const PosixSaved &) = delete;
  PosixSaved &operator=(const PosixSaved &) = delete;
  bool ok() const { return access_ != nullptr; }
  void Restore() const;

 private:
  int fd_;
  acl_t access_ = nullptr;
  bool isDir_ = false;
  std::vector<unsigned char> default_;
};

}  // namespace tavo::acl
