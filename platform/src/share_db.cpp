/* The share database: <root>/etc/samba/smb.share.conf in Samba's syntax, one section per share.
 * A writer reads the file under the lock for the sections it asks for (the whole of it when it
 * walks the database); a process-wide cache keeps the text last read (and its snapshot, once a
 * reader needed the whole database) so look-ups and enumeration do not re-read an unchanged file. Writes replace the
 * whole file atomically, copying the text of the sections they left alone. */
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

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_internal.h"
#include "file_stamp.h"
#include "share_internal.h"

namespace tavo::share {

namespace {

using Identity = core::FileStamp;
using core::ChangedBefore;

Identity IdentityOf(const struct stat *st) { return st ? core::StampOf(*st) : Identity{}; }

/* The identity alone cannot tell two versions apart when both were written within one tick of
 * the clock the kernel stamps change times with and have the same size (an edit in place). So
 * the cache keeps the text too, and an identity is only trusted when the file's change time lies
 * more than two ticks before the moment its read began: any later change then stamps a change
 * time at or after that moment, which differs. The modification time cannot serve here, as
 * anyone may set it (the writer below moves it into the next second for smbd).
 * The text is parsed into a snapshot only when a reader needs more than a few single shares. */
struct Cache {
  std::mutex mutex;
  std::string path;
  Identity id;
  struct timespec loaded = {0, 0};
  std::shared_ptr<const std::string> text;
  std::shared_ptr<const Snapshot> snap;  /* of text; nullptr until needed */
  int scans = 0;                         /* single shares read from text so far */
  int streamed = 0;                      /* single shares read from the file, not kept */
};

/* Single-share look-ups served by scanning the text before the cache parses it whole. */
constexpr int kScansBeforeParse = 4;

struct timespec Now() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

Cache &TheCache() {
  static Cache *c = new Cache;  /* never destroyed: readers may run during exit */
  return *c;
}

/* Caller holds c.mutex. */
void CacheStore(Cache &c, const std::string &path, const Identity &id, const struct timespec &loaded,
                std::shared_ptr<const std::string> text, std::shared_ptr<const Snapshot> snap) {
  c.path = path;
  c.id = id;
  c.loaded = loaded;
  c.text = std::move(text);
  c.snap = std::move(snap);
  c.scans = 0;
}

/* Reads the file and the identity of what was read: 1 read, 0 absent, -1 with ERR_OPEN_FAILED. */
int ReadDatabase(const std::string &path, std::string &text, Identity &id) {
  struct stat st;
  int r = core::ReadWholeFile(path, text, &st);
  if (r < 0) {
    VESKCErrSet(ERR_OPEN_FAILED);
    return -1;
  }
  id = r > 0 ? IdentityOf(&st) : Identity{};
  return r;
}

/* The snapshot of a text; nullptr with ERR_OPEN_FAILED when it cannot be parsed. */
std::shared_ptr<Snapshot> ParseText(std::shared_ptr<const std::string> text) {
  auto snap = std::make_shared<Snapshot>();
  if (!ParseDatabase(std::move(text), *snap)) {
    VESKCErrSet(ERR_OPEN_FAILED);
    return nullptr;
  }
  return snap;
}


/* Brings the cache up to date with the file (caller holds c.mutex): an unchanged file costs a
 * stat, a changed one a read. false with ERR_OPEN_FAILED. */
/* The file's identity now; false with ERR_OPEN_FAILED. */
bool StatDatabase(const std::string &path, Identity &now) {
  struct stat st;
  now = Identity{};
  if (stat(path.c_str(), &st) == 0) {
    now = IdentityOf(&st);
  } else if (errno != ENOENT) {
    VESKCErrSet(ERR_OPEN_FAILED);
    return false;
  }
  return true;
}

/* Whether the cached text is the file's (caller holds c.mutex). */
bool Trusted(const Cache &c, const std::string &path, const Identity &now) {
  return c.text && c.path == path && c.id == now && (!now.present || ChangedBefore(now.ctim, c.loaded));
}

bool Refresh(Cache &c, const std::string &path) {
  Identity now;
  if (!StatDatabase(path, now)) return false;
  if (Trusted(c, path, now)) return true;
  struct timespec loaded = Now();
  std::string text;
  Identity id;
  if (ReadDatabase(path, text, id) < 0) return false;
  if (c.text && c.path == path && *c.text == text) {
    c.id = id;
    c.loaded = loaded;
    return true;
  }
  CacheStore(c, path, id, loaded, std::make_shared<const std::string>(std::move(text)), nullptr);
  return true;
}

/* Whether the file now at the path (its identity now) is the one source reads, at the size of
 * pieces that are all spans of it at their own places: it holds them by definition, with no read. */
bool SpansInPlace(const std::vector<SplicePiece> &pieces, int source, const Identity &now) {
  if (source < 0 || !now.present) return false;
  size_t pos = 0;
  for (const SplicePiece &p : pieces) {
    if (p.text.data() || p.at != pos) return false;
    pos += p.size;
  }
  struct stat st;
  return pos == static_cast<size_t>(now.size) && fstat(source, &st) == 0 && st.st_dev == now.dev &&
         st.st_ino == now.ino;
}

/* Whether the file holds the text of pieces (their spans read through source), read through a
 * small buffer; with the identity of what was read and when the read began. 1, 0, -1 with
 * ERR_OPEN_FAILED. A span that lies at its own place in the very file source reads (same device
 * and inode) holds its bytes by definition and is not read: only the text held apart is compared. */
int FileHolds(const std::string &path, const std::vector<SplicePiece> &pieces, int source, Identity &id,
              struct timespec &loaded) {
  loaded = Now();
  id = Identity{};
  size_t size = 0;
  for (const SplicePiece &p : pieces) size += p.Size();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return size == 0 ? 1 : 0;
    VESKCErrSet(ERR_OPEN_FAILED);
    return -1;
  }
  core::Fd hold(fd);
  struct stat st, sourceSt;
  if (fstat(fd, &st) != 0) {
    VESKCErrSet(ERR_OPEN_FAILED);
    return -1;
  }
  id = IdentityOf(&st);
  if (static_cast<size_t>(st.st_size) != size) return 0;
  const bool sameFile = source >= 0 && fstat(source, &sourceSt) == 0 && sourceSt.st_dev == st.st_dev &&
                        sourceSt.st_ino == st.st_ino;
  /* Leased at the first piece read: a handle whose pieces all lie in place (a delete's) reads none,
   * and a fresh buffer's pages cost more than the rest of the check. */
  std::optional<core::ScratchBuffer> fileBuf, heldBuf;
  size_t pos = 0; /* where the piece lies in the file */
  for (const SplicePiece &p : pieces) {
    if (!p.text.data() && sameFile && p.at == pos) {
      pos += p.size;
      continue;
    }
    if (!fileBuf) fileBuf.emplace();
    if (!p.text.data() && !heldBuf) heldBuf.emplace();
    auto &buf = fileBuf->get();
    const size_t room = heldBuf ? std::min(buf.size(), heldBuf->size()) : buf.size();
    for (size_t done = 0; done < p.Size();) {
      size_t len = std::min(p.Size() - done, room);
      if (!core::PreadAll(fd, pos + done, buf.data(), len)) return 0;
      const char *want = p.text.data() ? p.text.data() + done : heldBuf->data();
      if (!p.text.data() && !core::PreadAll(source, p.at + done, heldBuf->data(), len)) return 0;
      if (memcmp(buf.data(), want, len) != 0) return 0;
      done += len;
    }
    pos += p.Size();
  }
  return 1;
}

/* The cached snapshot, parsed now if the cache holds only the text (caller holds c.mutex). */
std::shared_ptr<const Snapshot> Parsed(Cache &c) {
  if (!c.snap) c.snap = ParseText(c.text);
  return c.snap;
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

std::shared_ptr<const Snapshot> CachedDatabase() {
  std::string path = tavo::RootPath(TAVO_SHARE_DB_PATH);
  Cache &c = TheCache();
  std::lock_guard<std::mutex> hold(c.mutex);
  if (!Refresh(c, path)) return nullptr;
  return Parsed(c);
}

/* One section read straight from the file through a small buffer: 1, 0, -1 with ERR_OPEN_FAILED. */
int FindSectionInFile(const std::string &path, std::string_view name, std::string &written, KeyList &keys) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    VESKCErrSet(ERR_OPEN_FAILED);
    return -1;
  }
  core::Fd hold(fd);
  auto read = [fd](char *buf, size_t room) -> long {
    for (;;) {
      ssize_t n = ::read(fd, buf, room);
      if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
  };
  int r = FindSectionReading(read, core::kScratchBytes, name, written, keys);
  if (r < 0) VESKCErrSet(ERR_OPEN_FAILED);
  return r;
}

int CachedSection(std::string_view name, std::string &written, KeyList &keys) {
  std::string path = tavo::RootPath(TAVO_SHARE_DB_PATH);
  Cache &c = TheCache();
  std::lock_guard<std::mutex> hold(c.mutex);
  /* The first look-ups of a file the cache does not hold pass it through a small buffer: reading
   * a large file into one costs more than scanning it. */
  Identity now;
  if (!StatDatabase(path, now)) return -1;
  if (!Trusted(c, path, now) && c.streamed < kScansBeforeParse && IsShareSection(name)) {
    ++c.streamed;
    return FindSectionInFile(path, name, written, keys);
  }
  if (!Refresh(c, path)) return -1;
  if (!IsShareSection(name)) return 0;
  if (!c.snap && c.scans < kScansBeforeParse) {
    ++c.scans;
    return FindSection(*c.text, name, written, keys) ? 1 : 0;
  }
  auto snap = Parsed(c);
  if (!snap) return -1;
  long i = snap->Find(name);
  if (i < 0) return 0;
  const Section &sec = snap->sections[static_cast<size_t>(i)];
  written.assign(sec.name);
  keys = OwnedKeys(sec.keys);
  return 1;
}

}  // namespace tavo::share

struct _TAVOSHAREDB {
  int mode = TAVO_SHAREDB_READ;
  std::string path;
  /* A reader shares the cached snapshot. A writer makes its own, reading the file through a
   * small buffer for the sections of each name it looks up, and reads a section's text and keys
   * when it needs them; it keeps that snapshot, and the file it read (source), after a dump. */
  std::shared_ptr<const tavo::share::Snapshot> base;
  std::shared_ptr<tavo::share::Snapshot> own;
  tavo::core::Fd source;
  bool changed = false;  /* since it was read or last dumped */
  /* A writer's: what the file held when it was read or last dumped, the file read or the
   * pieces written (spans of source and views into text own keeps and into formatted), with
   * the file's identity then and the moment that read or write ended. */
  std::vector<tavo::share::SplicePiece> holds;
  std::unique_ptr<std::string> formatted;
  tavo::share::Identity id;
  struct timespec loaded = {0, 0};
  const tavo::share::Snapshot &View() const { return own ? *own : *base; }
  /* The one section of the name (a writer's repeats merged first), or -1. */
  long Find(std::string_view name) { return own ? own->FindOne(name) : base->Find(name); }
  /* See Snapshot::Layout. */
  unsigned Layout() const { return own ? own->Layout() : 0; }
  /* Every section by its own, for a walk over the whole database. */
  const tavo::share::Snapshot &Whole() {
    if (own) own->Index();
    return View();
  }
  /* Whether a section could not be read back from the file (ERR_READ_FAILED). */
  bool Broken() const {
    if (!own || !own->Failed()) return false;
    VESKCErrSet(ERR_READ_FAILED);
    return true;
  }
  /* The section with its keys read. */
  const tavo::share::Section &At(size_t i) {
    if (!own) return base->sections[i];
    own->ReadKeys(i);
    return own->At(i);
  }
  tavo::share::Snapshot &Mut() {
    if (!own) own = std::make_shared<tavo::share::Snapshot>(*base);
    changed = true;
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

TAVOSHARE *RecordOf(const tavo::share::Section &sec) { return tavo::share::RecordFromKeys(sec.name, sec.keys); }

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
    db->loaded = tavo::share::Now();
    db->own = std::make_shared<tavo::share::Snapshot>();
    db->source.Reset(open(db->path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!db->source.ok()) {
      if (errno != ENOENT) {
        VESKCErrSet(ERR_OPEN_FAILED);
        return nullptr;
      }
      tavo::share::ParseDatabaseHeaders(std::make_shared<const std::string>(), *db->own);
    } else if (fstat(db->source.get(), &st) != 0 || !tavo::share::ParseDatabaseFrom(db->source.get(), *db->own)) {
      VESKCErrSet(ERR_OPEN_FAILED);
      return nullptr;
    } else {
      db->id = tavo::share::IdentityOf(&st);
      db->holds.assign(1, tavo::share::SplicePiece{{}, 0, db->own->sourceSize});
    }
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
  long i = pDB->Find(szName);
  if (pDB->Broken()) return -1;
  if (i < 0 || !tavo::share::IsShareSection(szName)) {
    VESKCErrSet(ERR_SHARE_NOT_FOUND);
    return -1;
  }
  const auto &sec = pDB->At(static_cast<size_t>(i));
  if (pDB->Broken()) return -1;
  TAVOSHARE *p = RecordOf(sec);
  if (!p) return -1;
  *ppShare = p;
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOShareDBNext(PTAVOSHAREDB pDB, size_t *pCursor, PTAVOSHARE *ppShare) {
  if (!pDB || !pCursor || !ppShare) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  while (*pCursor < pDB->Whole().sections.size() && !pDB->Broken()) {
    const auto &sec = pDB->At((*pCursor)++);
    if (!tavo::share::IsShareSection(sec.name)) continue;
    TAVOSHARE *p = RecordOf(sec);
    if (!p) return -1;
    *ppShare = p;
    return 1;
  }
  return pDB->Broken() ? -1 : 0;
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

  bool rename = szOldName && !tavo::share::SameFoldedName(szOldName, name);
  long existing = -1, target = -1;
  /* The second look-up may make the table of every header or the index, which moves the
   * position of the first: both are looked up again then (each such step happens once). */
  for (unsigned layout = ~0u; layout != pDB->Layout() && !pDB->Broken();) {
    layout = pDB->Layout();
    existing = pDB->Find(name);
    target = rename ? pDB->Find(szOldName) : existing;
  }
  if (pDB->Broken()) return -1;
  if (target < 0) target = existing;
  if (existing >= 0 && existing != target) {
    /* Renaming onto another share's name would leave two sections Samba merges into one. */
    VESKCErrSet(ERR_SHARE_EXISTS);
    return -1;
  }
  auto &snap = pDB->Mut();
  keys.emplace(keys.begin(), std::string(), name);  /* the name is kept with the keys */
  tavo::share::KeyViews kept = snap.KeepKeys(keys);
  std::string_view keptName = kept.front().value;
  kept.erase(kept.begin());
  if (target < 0) {
    snap.Append(keptName, std::move(kept));
    return 0;
  }
  auto &sec = snap.At(static_cast<size_t>(target));
  bool renamed = !tavo::share::SameFoldedName(sec.name, keptName);
  sec.name = keptName;
  sec.last = 0;
  sec.keys = std::move(kept);
  sec.keysRead = true;
  sec.text = {};
  if (renamed) snap.Reindex();
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOShareDBDelete(PTAVOSHAREDB pDB, const char *szName) {
  if (!WritableHandle(pDB) || !szName) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  long i = pDB->Find(szName);
  if (pDB->Broken()) return -1;
  if (i < 0 || !tavo::share::IsShareSection(szName)) {
    VESKCErrSet(ERR_NOT_FOUND);
    return -1;
  }
  pDB->Mut().Erase(static_cast<size_t>(i));
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOShareDBEnum(PTAVOSHAREDB pDB, PVESKSZLIST *ppList) {
  if (!pDB || !ppList) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  const auto &snap = pDB->Whole();
  if (pDB->Broken()) return -1;
  if (!*ppList && !(*ppList = VESKCSzListAlloc(snap.sections.size() + 1))) return -1;
  for (const auto &sec : snap.sections) {
    if (!tavo::share::IsShareSection(sec.name)) continue;
    if (VESKCSzListPush(ppList, std::string(sec.name).c_str()) < 0) return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOShareDBDump(PTAVOSHAREDB pDB) {
  if (!WritableHandle(pDB)) return -1;
  PLATFORM_GUARD_BEGIN
  if (!pDB->changed) return 0;  /* unchanged since it was read */
  if (TAVOFaultHit("TAVOShareDBDump")) {
    VESKCErrSet(ERR_WRITE_FAILED);
    return -1;
  }
  if (pDB->Broken()) return -1;
  auto formatted = std::make_unique<std::string>();
  std::vector<tavo::share::SplicePiece> pieces = tavo::share::SplicePieces(*pDB->own, *formatted);
  /* Sections left alone are copied from the file read: one that grew or shrank in place since
   * (written by someone ignoring the lock) is not copied half. */
  struct stat read;
  if (pDB->own->source >= 0 &&
      (fstat(pDB->own->source, &read) != 0 || static_cast<size_t>(read.st_size) != pDB->own->sourceSize)) {
    VESKCErrSet(ERR_READ_FAILED);
    return -1;
  }
  struct stat before;
  bool hadOld = stat(pDB->path.c_str(), &before) == 0;
  if (!hadOld && tavo::share::MakeParentDir(pDB->path) != 0) {
    VESKCErrSet(ERR_WRITE_FAILED);
    return -1;
  }
  int source = pDB->own->source;
  auto write = [&pieces, source](int out) { return tavo::share::WritePieces(pieces, source, out); };
  if (!tavo::WriteFileAtomicWith(pDB->path, write, 0644)) {
    if (VESKCErrGet() == ERR_NONE) VESKCErrSet(ERR_WRITE_FAILED);
    return -1;
  }
  pDB->changed = false;
  pDB->holds = std::move(pieces);
  pDB->formatted = std::move(formatted);
  pDB->loaded = tavo::share::Now();
  /* smbd tells a changed configuration by its modification time in whole seconds: a database
   * written twice within one second must still look changed, or smbd would go on serving the
   * older one until some later change. */
  struct stat after;
  bool known = stat(pDB->path.c_str(), &after) == 0;
  if (known && hadOld && after.st_mtim.tv_sec <= before.st_mtim.tv_sec) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 1, 0}};
    utimensat(AT_FDCWD, pDB->path.c_str(), times, 0);
    known = stat(pDB->path.c_str(), &after) == 0;
  }
  pDB->id = known ? tavo::share::IdentityOf(&after) : tavo::share::Identity{};
  /* The cache forgets the text it holds: the next reader in this process reads the file. Handing
   * it the text written would mean joining the pieces into a copy of the whole file. */
  tavo::share::Cache &c = tavo::share::TheCache();
  std::lock_guard<std::mutex> hold(c.mutex);
  tavo::share::CacheStore(c, pDB->path, tavo::share::Identity{}, {0, 0}, nullptr, nullptr);
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOShareDBIsCurrent(PTAVOSHAREDB pDB) {
  if (!WritableHandle(pDB)) return -1;
  PLATFORM_GUARD_BEGIN
  const struct timespec statted = tavo::share::Now();
  tavo::share::Identity now;
  if (!tavo::share::StatDatabase(pDB->path, now)) return -1;
  if (now == pDB->id && (!now.present || tavo::share::ChangedBefore(now.ctim, pDB->loaded))) return 1;
  if (tavo::share::SpansInPlace(pDB->holds, pDB->source.get(), now)) {
    pDB->id = now;
    pDB->loaded = statted;
    return 1;
  }
  tavo::share::Identity id;
  struct timespec loaded;
  int r = tavo::share::FileHolds(pDB->path, pDB->holds, pDB->source.get(), id, loaded);
  if (r == 1) {
    pDB->id = id;
    pDB->loaded = loaded;
  }
  return r;
  PLATFORM_GUARD_END(-1)
}

void TAVOShareDBClose(PTAVOSHAREDB pDB) { delete pDB; }

}  // extern "C"
