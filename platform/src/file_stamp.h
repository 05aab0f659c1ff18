#pragma once
/* Whether a file is still the one a cache read: its stamp (device, inode, size, modification and
 * change time to the nanosecond) is trusted only when the change time lies more than two ticks of
 * the coarse clock (the one file times are stamped with) before the moment the read began. A
 * change made after the read began then stamps a change time that differs; a change within those
 * ticks may keep every field (an edit in place of the same size), so a young file is read again. */
#include <sys/stat.h>
#include <time.h>

namespace tavo::core {

struct FileStamp {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtim = {0, 0}, ctim = {0, 0};
  bool operator==(const FileStamp &o) const;
};

FileStamp StampOf(const struct stat &st);
/* The stamp of path now; an absent file has present false. */
FileStamp StampOfPath(const char *path);
/* The moment a read begins, to pass to StampTrusted later. */
struct timespec StampReadStart();
/* Whether a change time lies far enough before the moment a read began to show no change made
 * after it. */
bool ChangedBefore(const struct timespec &ctim, const struct timespec &readStart);
/* Whether now, the file's stamp at this moment, shows the text read from it at readStart
 * (whose stamp was then) unchanged. */
bool StampTrusted(const FileStamp &then, const struct timespec &readStart, const FileStamp &now);

}  // namespace tavo::core
