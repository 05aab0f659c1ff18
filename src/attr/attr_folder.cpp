/* The folder of an attribute file, held open so that the file is reached through it. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <tavo/ea.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace tavo::attr {

// Splits the path into folder and leaf, opens the folder once and resolves later names against
// that descriptor. "/@eaDir/" in the path sets beneath_, which makes those later calls stop at a
// link instead of following it. A failed open leaves fd_ at -1, so callers test ok() before using
// a name.
AttrFolder::AttrFolder(const std::string &filePath) : beneath_(filePath.find("/@eaDir/") != std::string::npos) {
  size_t slash = filePath.rfind('/');
  // "/a" gives "/" and "a"; a bare "a" gives "." and "a".
  dir_ = slash == std::string::npos ? "." : slash == 0 ? "/" : filePath.substr(0, slash);
  leaf_ = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
  if (beneath_) {
    fd_ = TAVOEAOpen(dir_.c_str(), O_RDONLY | O_DIRECTORY, 0);
    // HasIdentityFile takes only ERR_FILE_NOT_FOUND as absence, so a non-folder on the way must
    // report that too.
    if (fd_ < 0 && VESKCErrGet() == ERR_NOT_DIRECTORY) TAVO_ERR_SET(ERR_FILE_NOT_FOUND);
    return;
  }
  fd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) TAVO_ERR_SET(errno == ENOENT || errno == ENOTDIR ? ERR_FILE_NOT_FOUND : ERR_OPEN_FAILED);
}

AttrFolder::~AttrFolder() {
  if (fd_ >= 0) close(fd_);
}

std::string AttrFolder::PathOf(const std::string &name) const { return dir_ + "/" + name; }

int AttrFolder::Open(const std::string &name, int flags, mode_t mode) const {
  return openat(fd_, name.c_str(), flags | O_CLOEXEC | (beneath_ ? O_NOFOLLOW : 0), mode);
}

// On failure errno stays set, and HasIdentityFile reads it to tell ENOENT from other errors.
bool AttrFolder::Lstat(const std::string &name, struct stat *st) const {
  return fstatat(fd_, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool AttrFolder::Exists(const std::string &name) const {
  struct stat st;
  return fstatat(fd_, name.c_str(), &st, beneath_ ? AT_SYMLINK_NOFOLLOW : 0) == 0;
}

bool AttrFolder::IsLink(const std::string &name) const {
  struct stat st;
  return beneath_ && Lstat(name, &st) && S_ISLNK(st.st_mode);
}

}  // namespace tavo::attr
