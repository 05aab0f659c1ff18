#pragma once
/* Helpers shared by the core platform sources; not part of the platform interface. */
#include "guard.h"
#include <tavo/errors.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>


namespace tavo::core {

/* Owns a descriptor. */
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd &&o) noexcept : fd_(o.Release()) {}
  Fd &operator=(Fd &&o) noexcept { if (this != &o) { Reset(); fd_ = o.Release(); } return *this; }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int Release() { int f = fd_; fd_ = -1; return f; }
  void Reset(int fd = -1) { if (fd_ >= 0) { int e = errno; ::close(fd_); errno = e; } fd_ = fd; }
 private:
  int fd_ = -1;
};

/* write(2) until everything is out; false with errno set otherwise. */
inline bool WriteAll(int fd, const void *data, size_t len) {
  const char *p = static_cast<const char *>(data);
  while (len > 0) {
    ssize_t n = ::write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

/* Hands a text out through the caller's buffer: ERR_INVALID_ARGUMENT without a buffer,
 * ERR_BUFFER_TOO_SMALL when the text and its terminator do not fit. */
inline int CopyOut(const std::string &text, char *szBuf, size_t cbBuf) {
  if (!szBuf || cbBuf == 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (text.size() + 1 > cbBuf) {
    VESKCErrSet(ERR_BUFFER_TOO_SMALL);
    return -1;
  }
  memcpy(szBuf, text.c_str(), text.size() + 1);
  return 0;
}

/* The text without the given blanks at either end. */
inline std::string Trim(const std::string &s, const char *spaces = " \t\r") {
  size_t b = s.find_first_not_of(spaces);
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(spaces);
  return s.substr(b, e - b + 1);
}

inline std::string DirName(const std::string &path) {
  size_t pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

inline std::string BaseName(const std::string &path) {
  size_t pos = path.find_last_of('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

/* Holds an exclusive flock on "<target>.lock" for a read-modify-write of target.
 * A lock on the target itself would not do: the atomic replace swaps the inode, so a
 * second writer would lock the new file while the first still holds the old one. */
class TargetLock {
 public:
  explicit TargetLock(const std::string &target);
  ~TargetLock();
  bool held() const { return fd_ >= 0; }
  TargetLock(const TargetLock &) = delete;
  TargetLock &operator=(const TargetLock &) = delete;
 private:
  int fd_ = -1;
};

}  // namespace tavo::core
