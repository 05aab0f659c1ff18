/* The share database: <root>/etc/samba/smb.share.conf in Samba's syntax, one section per share.
 * The file is parsed once per open into a snapshot with a case-insensitive index; a process-wide
 * cache keeps the last snapshot for readers so look-ups and enumeration do not re-parse an
 * unchanged file. Writes replace the whole file atomically. */
#include <tavo/sharedb.h>

#include <tavo/errors.h>
#include <tavo/fault.h>
#include <tavo/file.h>
#include <tavo/numbers.h>
#include <tavo/root.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "core_internal.h"
#include "share_internal.h"

namespace tavo::share {

namespace {

/* The blanks the database's reader and its refusal rules pass over at either end. */
const char kSpaces[] = " \t\r";

std::string TrimSpaces(const std::string &s) { return core::Trim(s, kSpaces); }

bool EndsWithBackslash(const std::string &s) {
  size_t e = s.size();
  while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return e > 0 && s[e - 1] == '\\';
}

struct Identity {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtim = {0, 0}, ctim = {0, 0};
  bool operator==(const Identity &o) const {
    return present == o.present && dev == o.dev && ino == o.ino && size == o.size &&
           mtim.tv_sec == o.mtim.tv_sec && mtim.tv_nsec == o.mtim.tv_nsec &&
           ctim.tv_sec == o.ctim.tv_sec && ctim.tv_nsec == o.ctim.tv_nsec;
  }
};

Identity IdentityOf(const struct stat *st) {
  Identity id;
  if (!st) return id;
  id.present = true;
  id.dev = st->st_dev;
  id.ino = st->st_ino;
  id.size = st->st_size;
  id.mtim = st->st_mtim;
  id.ctim = st->st_ctim;
  return id;
}

/* The identity alone cannot tell two versions apart when both were written within the file
 * system's time granularity and have the same size (an edit in place). So the cache keeps the
 * text too, and an identity is only trusted when the file was already older than a second
 * when it was read; a younger file is read again and compared. */
struct Cache {
  std::mutex mutex;
  std::string path;
  Identity id;
  struct timespec loaded = {0, 0};
  std::string text;
  std::shared_ptr<const Snapshot> snap;
};

struct timespec Now() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

bool OlderThanASecond(const struct timespec &file, const struct timespec &loaded) {
  return file.tv_sec + 1 < loaded.tv_sec ||
         (file.tv_sec + 1 == loaded.tv_sec && file.tv_nsec < loaded.tv_nsec);
}

Cache &TheCache() {
  static Cache *c = new Cache;  /* never destroyed: readers may run during exit */
  return *c;
}

void CacheStore(const std::string &path, const Identity &id, const struct timespec &loaded, std::string text,
                std::shared_ptr<const Snapshot> snap) {
  Cache &c = TheCache();
  std::lock_guard<std::mutex> hold(c.mutex);
  c.path = path;
  c.id = id;
  c.loaded = loaded;
  c.text = std::move(text);
  c.snap = std::move(snap);
}

/* Reads the file and the identity of what was read: 1 read, 0 absent, -1 with ERR_OPEN_FAILED. */
int ReadDatabase(const std::string &path, std::string &text, Identity &id) {
  struct stat st;
  int r = ReadWholeFile(path, text, &st);
  if (r < 0) {
    VESKCErrSet(ERR_OPEN_FAILED);
    return -1;
  }
  id = r > 0 ? IdentityOf(&st) : Identity{};
  return r;
}

/* The snapshot of what ReadDatabase returned; nullptr with ERR_OPEN_FAILED when it cannot be parsed. */
std::shared_ptr<Snapshot> ParseRead(int r, const std::string &text) {
  auto snap = std::make_shared<Snapshot>();
  if (r > 0 && !ParseDatabase(text, *snap)) {
    VESKCErrSet(ERR_OPEN_FAILED);
    return nullptr;
  }
  return snap;
}

/* Reads and parses the file; nullptr with ERR_OPEN_FAILED when it cannot be read or parsed. */
std::shared_ptr<Snapshot> LoadDatabase(const std::string &path, Identity *pId, std::string *pText = nullptr) {
  std::string text;
  Identity id;
  int r = ReadDatabase(path, text, id);
  if (r < 0) return nullptr;
  auto snap = ParseRead(r, text);
  if (!snap) return nullptr;
  if (pId) *pId = id;
  if (pText) *pText = std::move(text);
  return snap;
}

int MakeParentDir(const std::string &path) {
  std::string dir = path.substr(0, path.find_last_of('/'));
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  }
  return 0;
}

}  // namespace

bool ValueIsSafe(const std::string &value) {
  if (value.find_first_of("\n\r") != std::string::npos || value.find('\0') != std::string::npos ||
      EndsWithBackslash(value)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  return true;
}

bool KeyIsSafe(const std::string &key) {
  std::string k = TrimSpaces(key);
  if (k.empty() || key.find_first_of("=\n\r") != std::string::npos || k[0] == '[' || k[0] == '#' ||
      k[0] == ';' || EndsWithBackslash(key)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  return true;
}

/* The database holds shares only: a name the share-name rule refuses (a Samba special section,
 * a system folder, a character Samba or a path would read otherwise) never becomes a section. */
bool SectionNameIsSafe(const std::string &name) {
  if (VESKShareIsShareName(name.c_str()) != 1) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  return true;
}

bool IsShareSection(const std::string &name) { return strcasecmp(TrimSpaces(name).c_str(), "global") != 0; }

void Snapshot::Reindex() {
  index.clear();
  index.reserve(sections.size() * 2);
  for (size_t i = 0; i < sections.size(); ++i) index.emplace(FoldName(sections[i].first), i);
}

long Snapshot::Find(const std::string &name) const {
  auto it = index.find(FoldName(name));
  return it == index.end() ? -1 : static_cast<long>(it->second);
}

bool ParseDatabase(const std::string &text, Snapshot &out) {
  out = Snapshot{};
  out.index.reserve(text.size() / 64 + 16);
  long current = -1;
  size_t pos = 0;
  while (pos < text.size()) {
    std::string line = core::TakeLine(text, pos);
    std::string t = TrimSpaces(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') {
      if (current < 0) out.preamble.push_back(line);
      continue;
    }
    if (t[0] == '[') {
      size_t close = t.find(']');
      std::string name = TrimSpaces(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      /* A name seen before continues that section, as Samba merges repeated sections. */
      auto it = out.index.find(FoldName(name));
      if (it != out.index.end()) {
        current = static_cast<long>(it->second);
      } else {
        out.sections.emplace_back(name, KeyList{});
        current = static_cast<long>(out.sections.size() - 1);
        out.index.emplace(FoldName(name), static_cast<size_t>(current));
      }
      continue;
    }
    /* A trailing backslash joins the next line, as in Samba. */
    if (EndsWithBackslash(line)) {
      while (EndsWithBackslash(line)) core::ContinueLine(line, text, pos);
      /* A continuation that starts with what looks like a section or a comment gives a
       * parameter name no service knows (Samba ignores it); written on a line of its own it
       * would open a section or vanish, so it is dropped here. */
      std::string joined = TrimSpaces(line);
      if (!joined.empty() && (joined[0] == '[' || joined[0] == '#' || joined[0] == ';')) continue;
    }
    if (current < 0) {
      out.preamble.push_back(line);
      continue;
    }
    std::string key, value;
    if (!core::SplitKeyLine(line, kSpaces, key, value)) continue;  /* Samba ignores such a line too */
    out.sections[static_cast<size_t>(current)].second.emplace_back(std::move(key), std::move(value));
  }
  return true;
}

std::string FormatDatabase(const Snapshot &snap) {
  std::string out;
  size_t guess = 0;
  for (const auto &s : snap.sections) guess += s.first.size() + 4 + s.second.size() * 40;
  out.reserve(guess);
  core::AppendLines(out, snap.preamble);
  for (const auto &s : snap.sections) core::AppendSection(out, s.first, s.second);
  return out;
}

int ReadWholeFile(const std::string &path, std::string &out, struct stat *st) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  struct stat local;
  if (fstat(fd, &local) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  if (st) *st = local;
  if (local.st_size > 0) out.reserve(static_cast<size_t>(local.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      errno = e;
      return -1;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return 1;
}

std::shared_ptr<const Snapshot> CachedDatabase() {
  std::string path = tavo::RootPath(TAVO_SHARE_DB_PATH);
  struct stat st;
  Identity now;
  if (stat(path.c_str(), &st) == 0) {
    now = IdentityOf(&st);
  } else if (errno != ENOENT) {
    VESKCErrSet(ERR_OPEN_FAILED);
    return nullptr;
  }
  struct timespec loaded = Now();
  Cache &c = TheCache();
  {
    std::lock_guard<std::mutex> hold(c.mutex);
    if (c.snap && c.path == path && c.id == now &&
        (!now.present || (OlderThanASecond(now.mtim, c.loaded) && OlderThanASecond(now.ctim, c.loaded))))
      return c.snap;
  }
  std::string text;
  Identity id;
  int r = ReadDatabase(path, text, id);
  if (r < 0) return nullptr;
  {
    std::lock_guard<std::mutex> hold(c.mutex);
    if (c.snap && c.path == path && c.text == text) {
      c.id = id;
      c.loaded = loaded;
      return c.snap;
    }
  }
  auto snap = ParseRead(r, text);
  if (!snap) return nullptr;
  CacheStore(path, id, loaded, std::move(text), snap);
  return snap;
}

}  // namespace tavo::share

struct _TAVOSHAREDB {
  int mode = TAVO_SHAREDB_READ;
  std::string path;
  /* Readers share the cached snapshot; the first change takes a private copy. */
  std::shared_ptr<const tavo::share::Snapshot> base;
  std::shared_ptr<tavo::share::Snapshot> own;
  const tavo::share::Snapshot &View() const { return own ? *own : *base; }
  tavo::share::Snapshot &Mut() {
    if (!own) own = std::make_shared<tavo::share::Snapshot>(*base);
    return *own;
  }
};

namespace {

bool WritableHandle(PTAVOSHAREDB db) {
  if (!db || db->mode != TAVO_SHAREDB_WRITE) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

PTAVOSHAREDB TAVOShareDBOpen(int mode) {
  if (mode != TAVO_SHAREDB_READ && mode != TAVO_SHAREDB_WRITE) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return nullptr;
  }
  PLATFORM_GUARD_BEGIN
  auto db = std::make_unique<_TAVOSHAREDB>();
  db->mode = mode;
  db->path = tavo::RootPath(TAVO_SHARE_DB_PATH);
  if (mode == TAVO_SHAREDB_READ) {
    db->base = tavo::share::CachedDatabase();
    if (!db->base) return nullptr;
  } else {
    /* A writer holds the share-configuration lock and must see the file as it is now, not a
     * snapshot whose identity happens to match. */
    db->own = tavo::share::LoadDatabase(db->path, nullptr);
    if (!db->own) return nullptr;
  }
  return db.release();
  PLATFORM_GUARD_END(nullptr)
}

int TAVOShareDBGet(PTAVOSHAREDB pDB, const char *szName, PTAVOSHARE *ppShare) {
  if (!pDB || !szName || !ppShare) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  const auto &snap = pDB->View();
  long i = snap.Find(szName);
  if (i < 0 || !tavo::share::IsShareSection(szName)) {
    VESKCErrSet(ERR_SHARE_NOT_FOUND);
    return -1;
  }
  const auto &sec = snap.sections[static_cast<size_t>(i)];
  TAVOSHARE *p = tavo::share::RecordFromKeys(sec.first.c_str(), sec.second);
  if (!p) return -1;
  *ppShare = p;
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOShareDBSet(PTAVOSHAREDB pDB, const char *szOldName, const TAVOSHARE *pShare) {
  if (!WritableHandle(pDB)) return -1;
  if (!pShare || !pShare->name || !*pShare->name) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string name = pShare->name;
  if (!tavo::share::SectionNameIsSafe(name)) return -1;
  tavo::share::KeyList keys = tavo::share::RecordToKeys(*pShare);
  for (const auto &kv : keys)
    if (!tavo::share::KeyIsSafe(kv.first) || !tavo::share::ValueIsSafe(kv.second)) return -1;

  auto &snap = pDB->Mut();
  long existing = snap.Find(name);
  long target = szOldName ? snap.Find(szOldName) : existing;
  if (target < 0) target = existing;
  if (existing >= 0 && existing != target) {
    /* Renaming onto another share's name would leave two sections Samba merges into one. */
    VESKCErrSet(ERR_SHARE_EXISTS);
    return -1;
  }
  if (target < 0) {
    snap.sections.emplace_back(name, std::move(keys));
    snap.index.emplace(tavo::share::FoldName(name), snap.sections.size() - 1);
    return 0;
  }
  auto &sec = snap.sections[static_cast<size_t>(target)];
  bool renamed = tavo::share::FoldName(sec.first) != tavo::share::FoldName(name);
  if (renamed) snap.index.erase(tavo::share::FoldName(sec.first));
  sec.first = name;
  sec.second = std::move(keys);
  if (renamed) snap.index.emplace(tavo::share::FoldName(name), static_cast<size_t>(target));
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOShareDBDelete(PTAVOSHAREDB pDB, const char *szName) {
  if (!WritableHandle(pDB) || !szName) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  auto &snap = pDB->Mut();
  long i = snap.Find(szName);
  if (i < 0 || !tavo::share::IsShareSection(szName)) {
    VESKCErrSet(ERR_NOT_FOUND);
    return -1;
  }
  snap.sections.erase(snap.sections.begin() + i);
  snap.Reindex();
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOShareDBEnum(PTAVOSHAREDB pDB, PVESKSZLIST *ppList) {
  if (!pDB || !ppList) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  const auto &snap = pDB->View();
  if (!*ppList && !(*ppList = VESKCSzListAlloc(snap.sections.size() + 1))) return -1;
  for (const auto &sec : snap.sections) {
    if (!tavo::share::IsShareSection(sec.first)) continue;
    if (VESKCSzListPush(ppList, sec.first.c_str()) < 0) return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOShareDBDump(PTAVOSHAREDB pDB) {
  if (!WritableHandle(pDB)) return -1;
  PLATFORM_GUARD_BEGIN
  if (!pDB->own) return 0;  /* unchanged since it was read */
  if (TAVOFaultHit("TAVOShareDBDump")) {
    VESKCErrSet(ERR_WRITE_FAILED);
    return -1;
  }
  std::string text = tavo::share::FormatDatabase(*pDB->own);
  if (tavo::share::MakeParentDir(pDB->path) != 0) {
    VESKCErrSet(ERR_WRITE_FAILED);
    return -1;
  }
  struct stat before;
  bool hadOld = stat(pDB->path.c_str(), &before) == 0;
  if (!tavo::WriteFileAtomic(pDB->path, text, 0644)) {
    if (VESKCErrGet() == ERR_NONE) VESKCErrSet(ERR_WRITE_FAILED);
    return -1;
  }
  /* smbd tells a changed configuration by its modification time in whole seconds: a database
   * written twice within one second must still look changed, or smbd would go on serving the
   * older one until some later change. */
  struct stat after;
  if (hadOld && stat(pDB->path.c_str(), &after) == 0 && after.st_mtim.tv_sec <= before.st_mtim.tv_sec) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 1, 0}};
    utimensat(AT_FDCWD, pDB->path.c_str(), times, 0);
  }
  /* Readers in this process need not parse what was just written. */
  struct timespec written = tavo::share::Now();
  struct stat st;
  if (stat(pDB->path.c_str(), &st) == 0) {
    auto snap = std::make_shared<const tavo::share::Snapshot>(*pDB->own);
    tavo::share::CacheStore(pDB->path, tavo::share::IdentityOf(&st), written, std::move(text), snap);
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

void TAVOShareDBClose(PTAVOSHAREDB pDB) { delete pDB; }

}  // extern "C"
