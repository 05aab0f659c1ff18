/* The mount table of this process, read once and kept while it does not change. The kernel marks
 * a descriptor of /proc/self/mountinfo (POLLPRI) when the table of its mount namespace changes
 * after the descriptor last reported, so an unchanged table costs a poll instead of a read and a
 * parse. A forked process, or one that entered another mount namespace, reads afresh. Within a
 * volume-list hold the namespace is looked at once. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE  /* statx */
#endif
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "volume_internal.h"

namespace tavo::volume {

namespace {

/* Forks of this process so far, as its children count them: a child's count differs from the one
 * the descriptor was opened under, without asking the kernel for the process id on every check. */
std::atomic<unsigned> g_forks{0};

void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

struct NamespaceStamp {
  bool known = false;
  unsigned long long kind = 0, id = 0;
  bool operator==(const NamespaceStamp &o) const { return known && o.known && kind == o.kind && id == o.id; }
};

struct MountTableCache {
  MountTableCache() { pthread_atfork(nullptr, nullptr, CountFork); }
  std::mutex mutex;
  int fd = -1;
  unsigned forks = 0;
  NamespaceStamp ns;
  unsigned long long generation = 0;  /* counts the descriptors opened and the changes they reported */
  std::shared_ptr<const std::vector<MountEntry>> entries;
};

/* What tells this process's mount namespace from another: the never reused id of the mount its
 * root lies on (a namespace made or entered has mounts of its own), or, from a kernel without such
 * ids, the namespace's own identity in /proc, a look-up that costs ten times more in a new
 * process. A root changed within the namespace may change the stamp too: the table is then read
 * again, as it shows paths from that root. */
NamespaceStamp StampNamespace() {
  struct statx sx;
  if (statx(AT_FDCWD, "/", 0, STATX_MNT_ID_UNIQUE, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID_UNIQUE))
    return {true, 1, sx.stx_mnt_id};
  struct stat st;
  if (stat("/proc/self/ns/mnt", &st) == 0) return {true, 2 + static_cast<unsigned long long>(st.st_dev), st.st_ino};
  return {};
}

MountTableCache &TheCache() {
  static MountTableCache *c = new MountTableCache;  /* never destroyed: used during exit */
  return *c;
}

/* The whole text from the start of fd; false on a failed read. */
bool ReadFrom(int fd, std::string &text) {
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  text.clear();
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buf, static_cast<size_t>(n));
  }
}

bool Unchanged(int fd) {
  struct pollfd p = {fd, POLLPRI, 0};
  return poll(&p, 1, 0) == 0;
}

/* With the cache's mutex held: makes the descriptor this process's and this namespace's, and
 * forgets the entries read when the table changed since the descriptor last reported. A new
 * descriptor reports the changes made after its open, so it may be opened long before a read. */
void Track(MountTableCache &c) {
  ListHold &listHold = ThisThreadHold();
  unsigned forks = g_forks.load(std::memory_order_relaxed);
  bool sameProcess = c.fd >= 0 && c.forks == forks;
  NamespaceStamp ns = c.ns;
  if (!sameProcess || listHold.depth == 0 || !listHold.namespaceChecked) ns = StampNamespace();
  if (sameProcess && ns == c.ns) {
    if (!Unchanged(c.fd)) {
      c.entries.reset();
      ++c.generation;
    }
  } else {
    if (sameProcess) close(c.fd);  /* a forked child's copy is left to it; it is close-on-exec */
    /* without a namespace to tell tables apart, nothing is kept */
    c.fd = ns.known ? open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC) : -1;
    c.forks = forks;
    c.ns = ns;
    c.entries.reset();
    ++c.generation;
  }
  listHold.namespaceChecked = listHold.depth > 0 && c.fd >= 0;
}

}  // namespace

unsigned long long MountTableGeneration() {
  MountTableCache &c = TheCache();
  std::lock_guard<std::mutex> hold(c.mutex);
  Track(c);
  return c.fd >= 0 ? c.generation : 0;
}

std::shared_ptr<const std::vector<MountEntry>> MountTable() {
  MountTableCache &c = TheCache();
  std::lock_guard<std::mutex> hold(c.mutex);
  Track(c);
  if (c.fd >= 0 && c.entries) return c.entries;
  int fd = c.fd >= 0 ? c.fd : open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  std::string text;
  auto entries = std::make_shared<std::vector<MountEntry>>();
  bool read = fd >= 0 && ReadFrom(fd, text) && ParseMountInfo(text, *entries);
  if (fd >= 0 && (fd != c.fd || !read)) close(fd);
  if (!read) {
    if (fd == c.fd) {
      c.fd = -1;
      ++c.generation;
    }
    return nullptr;
  }
  if (fd == c.fd) c.entries = entries;
  return entries;
}

bool ReadMountTable(std::vector<MountEntry> &out) {
  std::shared_ptr<const std::vector<MountEntry>> table = MountTable();
  if (!table) return false;
  out = *table;
  return true;
}

}  // namespace tavo::volume
