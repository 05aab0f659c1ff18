#pragma once
/* The entries of an open folder, read straight into a small buffer on the stack: opendir adds an
 * fstat, two fcntl calls and a fresh 32 KiB buffer for each folder. Not part of the interface. */
#include <dirent.h>
#include <string.h>
#include <sys/types.h>

namespace tavo::core {

/* Calls visit(name, type) with each entry of the folder open as dirFd but "." and ".." (type is
 * the entry's d_type, DT_UNKNOWN where the file system does not tell) until visit returns false.
 * False when the folder cannot be read. The listing moves dirFd's offset. */
template <typename Visit>
bool ForEachEntry(int dirFd, const Visit &visit) {
  alignas(struct dirent64) char entries[2048];
  for (;;) {
    ssize_t n = getdents64(dirFd, entries, sizeof(entries));
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto *e = reinterpret_cast<const struct dirent64 *>(entries + at);
      at += e->d_reclen;
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      if (!visit(static_cast<const char *>(e->d_name), e->d_type)) return true;
    }
  }
}

}  // namespace tavo::core
