#pragma once
/* Helpers shared by the share, share-database, volume and sandbox sources; not part of the
 * platform interface. */
#include "guard.h"
#include <tavo/errors.h>
#include <tavo/share.h>

#include <sys/stat.h>

#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>


namespace tavo::share {

/* The record's other fields, in the order they were set (that is the order they are written). */
struct Fields {
  std::vector<std::pair<std::string, std::string>> items;
  const std::string *Get(const std::string &key) const;
  void Set(const std::string &key, const std::string &value);
  bool Remove(const std::string &key);
};

/* Ordered key/value pairs as one database section holds them. */
using KeyList = std::vector<std::pair<std::string, std::string>>;

/* Samba parameter names ignore case and spaces; the database writes them lower case with single
 * spaces, and a few common spellings map to the one the record uses ("readonly", "browsable"). */
std::string NormalizeKey(const std::string &key);

/* The section the database stores for the record (never "available" twice, never a NULL list). */
KeyList RecordToKeys(const TAVOSHARE &share);
/* A new record from a section's keys; nullptr (with the last error) on failure. */
TAVOSHARE *RecordFromKeys(const char *name, const KeyList &keys);

/* Folding used to compare share names as Samba does, without regard to case: ASCII
 * plus the simple folds of Latin-1, Latin Extended-A, Greek and Cyrillic capitals; a run of
 * blanks is one space. */
std::string FoldName(const std::string &name);

/* Names that are never a share: the system's own folders ("@...", "#...", ".", "..",
 * "lost+found") and the sections Samba treats as special ("global", "printers", "print$",
 * "IPC$", in any letter case). Part of the share-name rule. */
bool IsReservedName(const std::string &name);

/* Values and names that would add a line (or, through a trailing backslash, swallow the next
 * one) to the Samba file are refused. */
bool ValueIsSafe(const std::string &value);
bool SectionNameIsSafe(const std::string &name);
bool KeyIsSafe(const std::string &key);

/* A parsed share database: sections in file order plus a case-insensitive index. */
struct Snapshot {
  std::vector<std::string> preamble;
  std::vector<std::pair<std::string, KeyList>> sections; /* name as written, keys */
  std::unordered_map<std::string, size_t> index;          /* FoldName(name) -> position */
  void Reindex();
  long Find(const std::string &name) const;  /* position or -1 */
};
/* Parses the database text; false on a malformed file. */
bool ParseDatabase(const std::string &text, Snapshot &out);
std::string FormatDatabase(const Snapshot &snap);
/* Reads the file: 1 read, 0 absent, -1 failure (errno set). */
int ReadWholeFile(const std::string &path, std::string &out, struct stat *st = nullptr);
/* The database as a process-wide cached snapshot, re-read when the file's identity (device,
 * inode, size, modification and change times) changes. nullptr with the last error on failure. */
std::shared_ptr<const Snapshot> CachedDatabase();
/* Whether a section is a share (Samba's [global] is not). */
bool IsShareSection(const std::string &name);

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
