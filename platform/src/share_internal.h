#pragma once
/* Helpers shared by the share, share-database, volume and sandbox sources; not part of the
 * platform interface. */
#include "guard.h"
#include <tavo/errors.h>
#include <tavo/share.h>

#include <sys/stat.h>

#include <memory>
#include <new>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>


namespace tavo::share {

/* The record's other fields, in the order they were set (that is the order they are written). */
struct Fields {
  std::vector<std::pair<std::string, std::string>> items;
  const std::string *Get(std::string_view key) const;
  void Set(std::string_view key, std::string_view value);
  bool Remove(const std::string &key);
};

/* Ordered key/value pairs as one database section holds them. */
using KeyList = std::vector<std::pair<std::string, std::string>>;

/* Samba parameter names ignore case and spaces; the database writes them lower case with single
 * spaces, and a few common spellings map to the one the record uses ("readonly", "browsable"). */
std::string NormalizeKey(std::string_view key);
/* The same as a view: key itself when it is normal already (no copy), else scratch. */
std::string_view NormalKeyView(std::string_view key, std::string &scratch);

/* The section the database stores for the record (never "available" twice, never a NULL list). */
KeyList RecordToKeys(const TAVOSHARE &share);
/* A new record from a section's keys; nullptr (with the last error) on failure. */
TAVOSHARE *RecordFromKeys(const char *name, const KeyList &keys);
struct KeyView;
TAVOSHARE *RecordFromKeys(std::string_view name, const std::vector<KeyView> &keys);

/* Folding used to compare share names as Samba does, without regard to case: ASCII
 * plus the simple folds of Latin-1, Latin Extended-A, Greek and Cyrillic capitals; a run of
 * blanks is one space. */
std::string FoldName(const std::string &name);
/* Whether two names fold to the same; no allocation for ASCII names. */
bool SameFoldedName(std::string_view a, std::string_view b);
/* A name folded once, to be compared with many others. */
class FoldedName {
 public:
  explicit FoldedName(std::string_view name);
  bool Matches(std::string_view other) const; /* SameFoldedName(name, other) */
  /* The folded name when it is ASCII without blanks (each character of a name that matches
   * is then the same character folded); empty otherwise. */
  std::string_view Plain() const { return ascii_ && folded_.find(' ') == std::string::npos ? folded_ : std::string_view(); }
 private:
  bool ascii_;
  std::string folded_;
};
/* A hash of the folded name: equal for names SameFoldedName calls the same. */
uint64_t FoldedNameHash(std::string_view name);

/* Names that are never a share: the system's own folders ("@...", "#...", ".", "..",
 * "lost+found") and the sections Samba treats as special ("global", "printers", "print$",
 * "IPC$", in any letter case). Part of the share-name rule. */
bool IsReservedName(const std::string &name);

/* Values and names that would add a line (or, through a trailing backslash, swallow the next
 * one) to the Samba file are refused. */
bool ValueIsSafe(const std::string &value);
bool SectionNameIsSafe(const std::string &name);
bool KeyIsSafe(const std::string &key);

/* One "key = value" line of a section, trimmed, as views into a snapshot's storage. */
struct KeyView {
  std::string_view key, value;
  bool operator==(const KeyView &o) const { return key == o.key && value == o.value; }
};
using KeyViews = std::vector<KeyView>;

struct Section {
  std::string_view name; /* as first written */
  KeyViews keys;         /* in file order, repeated sections' keys appended */
  /* The text it was read from (header to next header, notes included), while name and keys
   * are still what that text says; null for a section added, changed or repeated in the file. */
  std::string_view text;
  bool keysRead = true; /* false: keys not read yet from text (Snapshot::ReadKeys) */
  /* The last character of name folded, set by the header parse so that a pass over the headers
   * passes over most names without reading them; 0 when not known. */
  char last = 0;
  /* Where the text lies in the file of a snapshot read through a small buffer
   * (ParseDatabaseFrom), while text is null and the keys are not read yet. */
  uint32_t fileAt = 0, fileSize = 0;
  bool operator==(const Section &o) const { return name == o.name && keys == o.keys; }
};

/* A parsed share database: sections in file order plus a case-insensitive index. Names, keys
 * and values are views into the text it was parsed from or into strings it keeps (lines joined
 * by a backslash, values set later); copies share that storage, which is never changed.
 * A writer's snapshot (ParseDatabaseHeaders) starts without the index: a writer looks up a few
 * names, each found by a pass over the headers, and a repeated section in the file stays as it
 * stands until a look-up of its name merges it (FindOne) or the index is built (Index).
 * The one read from the file (ParseDatabaseFrom) keeps at first nothing of the file: a look-up
 * of a name (FindOne) passes over the file through a small buffer and keeps a record of the
 * sections of that name only; positions are then those of the sections looked up or added so
 * far. The table of every header (where its text lies in the file, its name) is made only when
 * the whole database is asked for (Count, EnsureText, Index), the records made so far taking
 * their places in it; positions handed out before no longer hold then. */
struct SplicePiece;
struct Snapshot {
  std::vector<std::string_view> preamble;
  /* The text before the first section, when it can be written again as it is. */
  std::string_view preambleText;
  bool preambleVerbatim = false;
  std::vector<Section> sections; /* empty while the snapshot keeps headers (see above) */
  /* The number of sections (the header table made first), and the one at position (made from
   * its header the first time). */
  size_t Count() {
    MakeTable();
    return Size();
  }
  Section &At(size_t position);
  /* The section at position as it stands, without making a record of a header: a section known
   * by its header only is filled into tmp (name, last, its span of the file, keys not read). */
  const Section &Peek(size_t position, Section &tmp) const;
  /* Whether the section at position is known by its header only: its text is the file's
   * [at, at + size). */
  bool InFile(size_t position, size_t &at, size_t &size) const;
  /* A snapshot read through a small buffer (ParseDatabaseFrom) holds no text: the sections not
   * read yet lie in the file read through source (not owned), sourceSize bytes long. */
  int source = -1;
  size_t sourceSize = 0;
  bool sourceEndsLine = true; /* whether its last byte is a newline */
  /* Reads every section left in the file into text kept here, so that nothing is read through
   * source any more; false (Failed) when the file no longer holds them. */
  bool EnsureText();
  /* Whether a section could not be read back from the file (cut short or changed under the
   * snapshot): whatever was asked of the snapshot since is not to be trusted. */
  bool Failed() const { return failed_; }
  /* Keeps the text alive as long as the snapshot and its copies; returns a view of it. */
  std::string_view Keep(std::string text);
  std::string_view Keep(std::shared_ptr<const std::string> text);
  /* Views of copies of the keys, kept in one string. */
  KeyViews KeepKeys(const KeyList &keys);
  /* Builds the index again after a section was renamed (nothing while there is none); a
   * section renamed through At must be followed by this call. */
  void Reindex();
  /* Position or -1: through the index, or without one the first section of that name. */
  long Find(std::string_view name) const;
  /* For a writer: the position of the one section of that name, its repeats in the file merged
   * into it first as the whole parse merges them; or -1. After a few look-ups it builds the
   * index instead of passing over the headers again. */
  long FindOne(std::string_view name);
  /* Merges every repeated section into its first and builds the index (the text read first);
   * nothing once built. */
  void Index();
  bool Indexed() const { return indexed_; }
  /* Changes whenever positions handed out before no longer hold (the table made, the index
   * built): a caller holding two positions looks both up again then. */
  unsigned Layout() const { return layout_; }
  /* Drops the index until Index(): for a snapshot parsed by its headers. */
  void DeferIndex() { indexed_ = false; slots_.clear(); }
  /* Appends a section, or returns the position of the one that already has the name. */
  long Add(std::string_view name, KeyViews keys);
  /* Appends a section whose name no other has. */
  void Append(std::string_view name, KeyViews keys);
  /* Removes the section at position; the index follows without being built again. */
  void Erase(size_t position);
  /* Reads the keys of a section parsed by its header only (ParseDatabaseHeaders, and
   * ParseDatabaseFrom: its text read from the file first). */
  void ReadKeys(size_t position);
 private:
  std::vector<std::shared_ptr<const std::string>> storage_;
  struct Slot {
    uint32_t position; /* + 1; 0 when free */
    uint32_t hash;     /* the low half of the folded name's hash */
  };
  std::vector<Slot> slots_; /* open addressing */
  bool indexed_ = true;
  int passes_ = 0; /* FindOne calls served by a pass over the headers */
  /* The last pass's name and answer, while no section was added, removed or renamed since. */
  std::string lastName_;
  long lastFound_ = -1;
  bool lastValid_ = false;
  bool failed_ = false;
  unsigned layout_ = 0;
  /* A section known by its header only: 16 bytes, where a Section takes 72 (at 10,000 shares
   * the records alone were 180 fresh pages a writer made and unmapped). */
  struct Header {
    uint32_t fileAt, fileSize; /* made: fileAt is the record's place in made_ */
    uint32_t nameAt;           /* in headerNames_ */
    uint16_t nameSize;
    char last;
    bool made;
  };
  bool headersOnly_ = false;
  /* Nothing of the file known but the records in headers_ (all made) of the names looked up,
   * and the spans of the file left out (sections removed, repeats merged); passed_: the file
   * was read through once, so it has no backslash and sourceEndsLine is known. */
  bool lazy_ = false, passed_ = false;
  struct Span {
    uint32_t at, size;
  };
  std::vector<Span> dropped_;
  std::vector<Header> headers_;
  std::deque<Section> made_; /* records made from headers or appended; a deque keeps them in place */
  std::string_view headerNames_;
  size_t Size() const { return headersOnly_ ? headers_.size() : sections.size(); }
  void MakeSections(); /* headers_ into sections */
  void Drop(size_t position);               /* removes the section, the index not followed */
  static bool ReadHeaders(int fd, Snapshot &out); /* the table of every header, read through a small buffer */
  /* Leaves the lazy state: makes the table of every header, the records made so far in it. */
  void MakeTable();
  /* One pass over the file for the sections named wanted (none: only the pass): their spans
   * in file order. 1, 0 when the file must be read whole instead (a backslash), -1 when it
   * could not be read as it was (failed_). */
  struct Found {
    uint32_t at, size;
    std::string_view name; /* kept by the snapshot */
  };
  int Pass(const FoldedName *wanted, std::vector<Found> &found);
  bool ReadWhole(); /* leaves the lazy state for the text read whole (a backslash in the file) */
  /* FindOne in the lazy state: the records of the name, those the pass found added, merged. */
  long FindLazy(std::string_view name);
  friend bool ParseDatabaseFrom(int fd, Snapshot &out);
  friend std::vector<SplicePiece> SplicePieces(const Snapshot &snap, std::string &formatted);
  long Insert(size_t position); /* the position already holding the name, or -1 */
  long Scan(const FoldedName &wanted, size_t from) const; /* the next position with the name, or -1 */
  void MergeInto(size_t first, size_t repeat); /* appends repeat's keys; the caller drops it */
};
/* Parses the database text (kept by the snapshot); false on a malformed file. */
bool ParseDatabase(std::shared_ptr<const std::string> text, Snapshot &out);
bool ParseDatabase(std::string text, Snapshot &out);
/* The same, reading only the section headers, without the index (see Snapshot): each
 * section's keys are read from its text when ReadKeys asks for them. */
bool ParseDatabaseHeaders(std::shared_ptr<const std::string> text, Snapshot &out);
/* The writer's snapshot of the file (under the writer's lock), which reads it through one small
 * buffer as it is asked (see Snapshot; Snapshot::source is fd). A file with a backslash
 * anywhere, or too large for 32-bit offsets, is read whole and parsed as ParseDatabaseHeaders
 * does, at the first look-up or at once. false with errno on a read failure. */
bool ParseDatabaseFrom(int fd, Snapshot &out);
KeyList OwnedKeys(const KeyViews &keys);
/* The whole database in the writer's format: "[name]" and a tab-indented "key=value" a key. */
std::string FormatDatabase(const Snapshot &snap);
/* A piece of what a writer writes: text, or when text is null the bytes [at, at + size) of the
 * file the snapshot was read from (Snapshot::source). */
struct SplicePiece {
  std::string_view text;
  size_t at = 0, size = 0;
  size_t Size() const { return text.data() ? text.size() : size; }
};
/* The database as a writer stores it, as the pieces to write in order: the text of the sections
 * still as read copied as it is (a run of them one piece: a view into the text read, or a span
 * of the file), sections added or changed in the writer's format (views into formatted, which
 * holds all the text written anew), removed ones left out. */
std::vector<SplicePiece> SplicePieces(const Snapshot &snap, std::string &formatted);
/* Writes pieces to out through one small buffer, the file's spans read through source:
 * 0, or the error code (ERR_*) it failed with (ERR_READ_FAILED: a span could not be read). */
int WritePieces(const std::vector<SplicePiece> &pieces, int source, int out);
/* The same pieces joined (spans of the file read through snap.source); empty when they cannot
 * be read. */
std::string SpliceDatabase(const Snapshot &snap);
/* The one section named name (case-insensitively, repeats merged) read straight from the text,
 * without building the database: true with the name as written and its keys, false when absent. */
bool FindSection(std::string_view text, std::string_view name, std::string &written, KeyList &keys);
/* The same, reading the text through read (bytes read, 0 at the end, < 0 on failure) in pieces of
 * about piece bytes, so that a large file passes through one small buffer: 1 found, 0 absent, -1. */
int FindSectionReading(const std::function<long(char *, size_t)> &read, size_t piece, std::string_view name,
                       std::string &written, KeyList &keys);
/* The database as a process-wide cached snapshot, re-read when the file's identity (device,
 * inode, size, modification and change times) changes. nullptr with the last error on failure. */
std::shared_ptr<const Snapshot> CachedDatabase();
/* One share read through the cache: 1 found (keys and name as written), 0 absent, -1 failure.
 * While the cache holds only the text, the first few look-ups scan it for the one section. */
int CachedSection(std::string_view name, std::string &written, KeyList &keys);
/* Whether a section is a share (Samba's [global] is not). */
bool IsShareSection(std::string_view name);

/* Lexical normalisation of an absolute path: no repeated or trailing "/", "." and ".." resolved. */
std::string NormalizePath(const std::string &path);
/* Splits a path (trailing "/" ignored) into its folder ("." for a bare name, "" for one right
 * below "/") and its last name; false with ERR_INVALID_ARGUMENT when it has no name, as "/". */
inline bool SplitLastName(const std::string &path, std::string &dir, std::string &base) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.find_last_of('/');
  base = slash == std::string::npos ? p : p.substr(slash + 1);
  if (base.empty()) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  dir = slash == std::string::npos ? "." : p.substr(0, slash);
  return true;
}
/* True when path is base or lies below it. */
bool PathIsAtOrBelow(const std::string &path, const std::string &base);

}  // namespace tavo::share
