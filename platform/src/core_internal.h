#pragma once
/* Helpers shared by the core platform sources; not part of the platform interface. */
#include "guard.h"
#include <tavo/errors.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>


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

/* pread(2) of exactly size bytes at offset at; false on a read error or when the file ends
 * first (it shrank under the reader). */
inline bool PreadAll(int fd, size_t at, char *out, size_t size) {
  while (size > 0) {
    ssize_t n = ::pread(fd, out, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    at += static_cast<size_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

/* The error code of a failed write: the file system full, or any other write failure. */
inline int WriteErrorCode(int err) { return (err == ENOSPC || err == EDQUOT) ? ERR_NO_SPACE : ERR_WRITE_FAILED; }

/* An allocator that leaves the elements it adds as they are, without a zero fill: a buffer that
 * reads fill gets its pages only where data lands. */
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U> &) noexcept {}
  template <class U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <class U, class... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};
using ScratchBytes = std::vector<char, UninitializedAllocator<char>>;

/* What the processor can run, as the C library's loader found it at start. No probe of our own:
 * libgcc's, behind __builtin_cpu_supports, runs a dozen cpuid instructions at every start of a
 * program that links it (each a trap to the hypervisor on a virtual machine, about 14 us). */
struct CpuFeatures {
  bool avx2 = false, bmi1 = false, bmi2 = false, popcnt = false;
};
const CpuFeatures &Cpu();

/* Whether the INI edit's scan of headers uses AVX2 (on by default where the processor has it);
 * tests turn it off to hold the plain scan to the same reading. */
void SetIniVectorScan(bool on);

/* The buffer every path that streams a file goes through: the process keeps a few of them, so
 * a stream reuses pages made by an earlier one instead of making 16 fresh pages (each a fault
 * of a few microseconds) every time. A lease takes a free one, or a buffer of its own when all
 * are held (other threads, or nested streams); it holds kScratchBytes or more (a caller may
 * grow it for a long line; the contents are whatever the last user left). The caller that
 * knows how much it will stream (a file's size) says so: the pages for that many bytes, up to
 * the buffer's size, are made in one call; the others are made only where data lands, so the
 * stream of a small file touches a page or two of the buffer. */
constexpr size_t kScratchBytes = 64 * 1024;
class ScratchBuffer {
 public:
  explicit ScratchBuffer(size_t expect = 0);
  ~ScratchBuffer();
  ScratchBuffer(const ScratchBuffer &) = delete;
  ScratchBuffer &operator=(const ScratchBuffer &) = delete;
  ScratchBytes &get() { return *buf_; }
  char *data() { return buf_->data(); }
  size_t size() const { return buf_->size(); }

 private:
  int slot_ = -1;
  ScratchBytes own_;
  ScratchBytes *buf_ = nullptr;
};

/* Output gathered in the caller's buffer (not empty) into writes of its size; knows the last
 * character written. */
class ChunkWriter {
 public:
  ChunkWriter(int fd, ScratchBytes &buf) : fd_(fd), buf_(buf) {}
  bool Put(std::string_view data) {
    if (data.empty()) return true;
    if (data.size() > buf_.size() - used_ && !Flush()) return false;
    last_ = data.back();
    if (data.size() >= buf_.size()) return WriteAll(fd_, data.data(), data.size());
    memcpy(buf_.data() + used_, data.data(), data.size());
    used_ += data.size();
    return true;
  }
  /* Room for up to want bytes, filled by the caller and then handed to Filled. */
  char *Room(size_t &want) {
    if (used_ == buf_.size() && !Flush()) return nullptr;
    want = std::min(want, buf_.size() - used_);
    return buf_.data() + used_;
  }
  void Filled(size_t n) {
    used_ += n;
    if (n) last_ = buf_[used_ - 1];
  }
  bool Flush() {
    if (used_ && !WriteAll(fd_, buf_.data(), used_)) return false;
    used_ = 0;
    return true;
  }
  bool AtLineStart() const { return last_ == '\n'; }
  int fd() const { return fd_; }
  /* The caller wrote to the file itself (after a Flush), ending with last. */
  void WroteOutside(char last) { last_ = last; }

 private:
  int fd_;
  ScratchBytes &buf_;
  size_t used_ = 0;
  char last_ = '\n';  // nothing written yet: no newline is owed
};

/* Copies runs of a file to another file's position inside the kernel: the source's pages go
 * into a pipe without a copy and are written from it in runs of up to 1 MiB. That is one copy
 * where a read and a write through a buffer made two, and the page cache of the target gets
 * pages as large as those runs, where 64 KiB writes made 64 KiB ones. The pipe is made at the
 * first copy and kept for the next. */
class FileRangeCopy {
 public:
  FileRangeCopy() = default;
  ~FileRangeCopy();
  FileRangeCopy(const FileRangeCopy &) = delete;
  FileRangeCopy &operator=(const FileRangeCopy &) = delete;
  /* size bytes of source from offset at: 0; ERR_READ_FAILED when source fails or ends first;
   * the write's error code; -1 when these files cannot be copied so (nothing written then). */
  int Copy(int source, size_t at, size_t size, int out);
  /* The same after what writer holds (flushed first); where the kernel cannot splice these
   * files, this copy and the later ones go through the writer's buffer. 0, ERR_READ_FAILED when
   * source fails or ends first, or the write's error code. After a splice the writer does not
   * know the last character written (ChunkWriter::WroteOutside). */
  int CopyThrough(ChunkWriter &writer, int source, size_t at, size_t size);

 private:
  void Close();
  int pipe_[2] = {-1, -1};
  bool spliceable_ = true;
};

/* Makes the pages of a large fresh buffer in one call instead of one fault each as it is
 * filled: on a database of thousands of shares that was most of the cost of reading it. */
void PrefaultBuffer(void *data, size_t size);
/* Keys of the system configuration (/etc/tavoinfo.conf, then /etc.defaults/tavoinfo.conf),
 * each file read once for all of them: found[i] tells whether keys[i] was found, values[i]
 * holds its value. 0, or -1 when a file cannot be read (those not found then stay so). */
int InfoLookup(const char *const *keys, size_t count, std::string *values, bool *found);

/* Reads the file whole, with the stat of what was read: 1 read, 0 absent, -1 failure (errno set). */
int ReadWholeFile(const std::string &path, std::string &out, struct stat *st = nullptr);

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

/* The text without the given blanks at either end. The set is a literal or a char array, so
 * that the test for a blank unrolls: the share database trims every line of a large file. */
template <size_t N>
inline std::string Trim(const std::string &s, const char (&spaces)[N]) {
  auto blank = [&spaces](char c) {
    for (size_t i = 0; i + 1 < N; ++i)
      if (spaces[i] == c) return true;
    return false;
  };
  size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

inline std::string Trim(const std::string &s) { return Trim(s, " \t\r"); }

/* Line-level pieces of the Samba-syntax readers and writers (INI files, the share database). */

/* The line at pos, without its newline; pos moves to the next line (text.size() at the end). */
inline std::string TakeLine(const std::string &text, size_t &pos) {
  size_t nl = text.find('\n', pos);
  size_t end = nl == std::string::npos ? text.size() : nl;
  std::string line = text.substr(pos, end - pos);
  pos = nl == std::string::npos ? text.size() : nl + 1;
  return line;
}

/* A line ending in a backslash goes on in the next one: the backslash and what follows it on
 * its line give way to the next line. */
inline void JoinNextLine(std::string &line, const std::string &text, size_t &pos) {
  line.erase(line.find_last_of('\\'));
  line += TakeLine(text, pos);
}

/* The continuation of a line that ends in a backslash: the next line is joined, or at the end
 * of the text, where there is none, the backslash is dropped. Left in place it would join
 * whatever a writer appends after it, a whole section included. */
inline void ContinueLine(std::string &line, const std::string &text, size_t &pos) {
  if (pos < text.size()) JoinNextLine(line, text, pos);
  else line.erase(line.find_last_of('\\'));
}

/* "key = value", split at the first "=" with both sides trimmed of spaces; false for a line
 * without "=" or with an empty key, which carries nothing. */
template <size_t N>
bool SplitKeyLine(const std::string &line, const char (&spaces)[N], std::string &key, std::string &value) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(line.substr(0, eq), spaces);
  if (key.empty()) return false;
  value = Trim(line.substr(eq + 1), spaces);
  return true;
}

/* Lines as they are, each ended by a newline. */
inline void AppendLines(std::string &out, const std::vector<std::string> &lines) {
  for (const auto &l : lines) {
    out += l;
    out += '\n';
  }
}

/* One section as the writers store it: "[name]", then a tab-indented "key=value" line a key.
 * A key is anything of two parts, key and value: a pair of strings or of views. */
template <class Keys>
inline void AppendSection(std::string &out, std::string_view name, const Keys &keys) {
  out += '[';
  out += name;
  out += "]\n";
  for (const auto &[key, value] : keys) {
    out += '\t';
    out += key;
    out += '=';
    out += value;
    out += '\n';
  }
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
