/*
 * Decides whether content read earlier still matches its file, by comparing stat fields and
 * requiring the last inode change to predate the read by a margin.
 */
#include "file_stamp.h"

namespace tavo::core {

namespace {

long long Nanos(const struct timespec &t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

bool Same(const struct timespec &a, const struct timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

/* Two ticks of the coarse clock; a second if it is unknown. */
long long Margin() {
  static const long long margin = [] {
    struct timespec res;
    if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0 || Nanos(res) <= 0 || Nanos(res) > 500000000LL)
      return 1000000000LL;
    return 2 * Nanos(res);
  }();
  return margin;
}

}  // namespace

bool FileStamp::operator==(const FileStamp &o) const {
  return present == o.present && dev == o.dev && ino == o.ino && size == o.size && Same(mtim, o.mtim) &&
         Same(ctim, o.ctim);
}

FileStamp StampOf(const struct stat &st) {
  FileStamp s;
  s.present = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtim = st.st_mtim;
  s.ctim = st.st_ctim;
  return s;
}

FileStamp StampOfPath(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 ? StampOf(st) : FileStamp{};
}

// Take this before reading the file; a later time could hide a change made during the read.
struct timespec StampReadStart() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

bool ChangedBefore(const struct timespec &ctim, const struct timespec &readStart) {
  // With a 4 ms tick, ctim must lie more than 8 ms before the read; a closer change could share
  // its timestamp with a later one.
  return Nanos(ctim) + Margin() < Nanos(readStart);
}

bool StampTrusted(const FileStamp &then, const struct timespec &readStart, const FileStamp &now) {
  // Two equal stamps of an absent file pass without the time test.
  return then == now && (!now.present || ChangedBefore(now.ctim, readStart));
}

}  // namespace tavo::core
