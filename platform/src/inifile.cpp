/* INI files in Samba's syntax, read and changed under a per-file lock with atomic replace. */
#include <tavo/inifile.h>
#include <tavo/errors.h>
#include <tavo/file.h>
#include <tavo/szhash.h>
#include <tavo/szlist.h>

#include "core_internal.h"

#include <string.h>

#include <functional>
#include <string>
#include <unordered_map>

namespace tavo {

namespace {

// The same five characters as IsBlank in inifile_edit.cpp; the two must agree, because IniEdit
// finds a section by its trimmed name there and then has IniParse read its text.
const char kSpaces[] = " \t\r\f\v";

std::string Trim(const std::string &s) { return core::Trim(s, kSpaces); }

}  // namespace

// Keys are compared exactly, case included. The pointer leads into keys, so it holds only until
// that vector changes.
const std::string *IniSection::Get(const std::string &key) const {
  for (const auto &kv : keys)
    if (kv.first == key) return &kv.second;
  return nullptr;
}

// Overwriting in place keeps the key's position: reading a = 1, b = 2, a = 3 leaves a = 3 before b
// = 2.
void IniSection::Set(const std::string &key, const std::string &value) {
  for (auto &kv : keys)
    if (kv.first == key) {
      kv.second = value;
      return;
    }
  keys.emplace_back(key, value);
}

bool IniSection::Remove(const std::string &key) {
  for (auto it = keys.begin(); it != keys.end(); ++it)
    if (it->first == key) {
      keys.erase(it);
      return true;
    }
  return false;
}

// The result points into sections; adding or erasing a section may leave it dangling, so callers
// search again or take back() after a push.
IniSection *IniDocument::Find(const std::string &name) {
  for (auto &s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

const IniSection *IniDocument::Find(const std::string &name) const {
  for (const auto &s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

/* Samba's reading: a line starting "[" opens a section named up to the first "]"; lines starting
 * ";" or "#" are comments; "key = value" splits at the first "=" and both sides are trimmed; a
 * section that appears twice continues the first one; a key line ending in a backslash goes on
 * in the next line. Comments and lines without "=" inside
 * sections carry nothing and are not kept. A "[" line without "]" makes the text unreadable, so
 * that a writer never rewrites a file it did not understand. */
bool IniParse(const std::string &text, IniDocument &doc) {
  // The document is emptied first, so after a false return it holds just what stood before the
  // unreadable header.
  doc.preamble.clear();
  doc.sections.clear();
  // Maps a name to its index rather than its address, since push_back may move the sections. cur
  // stays valid because sections grow only where cur is set anew.
  std::unordered_map<std::string, size_t> byName;
  IniSection *cur = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    std::string raw = core::TakeLine(text, pos);
    /* Samba joins a key line ending in a backslash with the next one; so must we, or a rewrite would
     * put the backslash back at a line end and let it swallow the key written after it. */
    while (cur) {
      // The joined line is tested again on each round, so a chain of continued lines becomes one.
      // A header can be swallowed too: "path = /a\" followed by "[x]" is a single key line and
      // opens no section. Blanks after the backslash do not stop the joining.
      std::string t = Trim(raw);
      if (t.empty() || t[0] == '[' || t[0] == ';' || t[0] == '#' || t.back() != '\\') break;
      core::ContinueLine(raw, text, pos);
    }
    std::string line = Trim(raw);
    if (!line.empty() && line[0] == '[') {
      size_t close = line.find(']');
      if (close == std::string::npos) {
        VESKCErrSet(ERR_BAD_FORMAT);
        return false;
      }
      // In "[ab] x" the bracket closes at 3, so two characters are taken and the rest of the line
      // is ignored. An empty name is accepted here, though IniNameIsSafe refuses to write one.
      std::string name = Trim(line.substr(1, close - 1));
      auto it = byName.find(name);
      if (it != byName.end()) {
        cur = &doc.sections[it->second];
      } else {
        byName.emplace(name, doc.sections.size());
        doc.sections.push_back(IniSection{name, {}});
        cur = &doc.sections.back();
      }
      continue;
    }
    // Before the first header every line is kept, comments, blank lines and key lines alike, so
    // that a rewrite puts them back; only trailing carriage returns go.
    if (!cur) {
      while (!raw.empty() && raw.back() == '\r') raw.pop_back();
      doc.preamble.push_back(raw);
      continue;
    }
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    std::string key, value;
    if (!core::SplitKeyLine(line, kSpaces, key, value)) continue;
    cur->Set(key, value);
  }
  return true;
}

// Writes what IniParse kept, so a rewrite loses comments inside sections and merges repeated
// sections into the first.
std::string IniFormat(const IniDocument &doc) {
  std::string out;
  core::AppendLines(out, doc.preamble);
  for (const auto &s : doc.sections) core::AppendSection(out, s.name, s.keys);
  return out;
}

// A name with "]" would be cut short when read back ("a]b" becomes "a"), and a line break would
// split the header.
bool IniNameIsSafe(const std::string &name) {
  if (Trim(name).empty() || name.find_first_of("\n\r[]") != std::string::npos) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  return true;
}

// An "=" in the key would move the split: key "a=b" with value "c" reads back as "a" with "b=c". A
// leading ";" or "#" would turn the line into a comment, and a leading "[" into a header.
bool IniKeyIsSafe(const std::string &key) {
  std::string k = Trim(key);
  if (k.empty() || k[0] == ';' || k[0] == '#' || key.find_first_of("\n\r=[") != std::string::npos) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  return true;
}

/* A value whose last visible character is a backslash would make Samba join the next line to it,
 * swallowing the key written after it ("read only = yes" for instance). */
bool IniValueIsSafe(const std::string &value) {
  std::string v = Trim(value);
  if (value.find_first_of("\n\r") != std::string::npos || (!v.empty() && v.back() == '\\')) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  return true;
}

}  // namespace tavo

namespace {

// An absent file reads as an empty document, which lets the writers create it. Any other read
// failure is passed on, so that a file that could not be read is not replaced by an almost empty
// one.
bool LoadIni(const std::string &path, tavo::IniDocument &doc, bool *missing = nullptr) {
  std::string text;
  if (missing) *missing = false;
  if (!tavo::ReadFile(path, text)) {
    if (VESKCErrGet() != ERR_FILE_NOT_FOUND) return false;
    if (missing) *missing = true;
    text.clear();
  }
  return tavo::IniParse(text, doc);
}

/* A locked read-modify-write: change() returns <0 to fail (last error set), 0 for "nothing to
 * write", >0 to write the document back. */
int ModifyIni(const char *szPath, const std::function<int(tavo::IniDocument &)> &change) {
  // Held from before the read until after the replace; otherwise two writers could start from the
  // same text and the later one would undo the other's change.
  tavo::core::TargetLock lock(szPath);
  if (!lock.held()) {
    VESKCErrSet(ERR_LOCK_FAILED);
    return -1;
  }
  tavo::IniDocument doc;
  if (!LoadIni(szPath, doc)) return -1;
  int rc = change(doc);
  if (rc < 0) return -1;
  if (rc == 0) return 0;
  return tavo::WriteFileAtomic(szPath, tavo::IniFormat(doc), 0644) ? 0 : -1;
}

// The callers run this before ModifyIni, so a bad entry is refused before the lock is taken or the
// file read.
bool HashIsSafe(const VESKSZHASH *pHash) {
  for (size_t i = 0; i < VESKCSzHashCount(pHash); ++i)
    if (!tavo::IniKeyIsSafe(VESKCSzHashKeyAt(pHash, i)) || !tavo::IniValueIsSafe(VESKCSzHashValueAt(pHash, i)))
      return false;
  return true;
}

// Replaces all keys of the section. Going through Set means that keys equal after trimming, such
// as "a" and " a", end up as one, with the later value.
void FillSection(tavo::IniSection &s, const VESKSZHASH *pHash) {
  s.keys.clear();
  for (size_t i = 0; i < VESKCSzHashCount(pHash); ++i)
    s.Set(tavo::Trim(VESKCSzHashKeyAt(pHash, i)), tavo::Trim(VESKCSzHashValueAt(pHash, i)));
}

}  // namespace

namespace tavo {

// Checks nothing itself; IniEdit::Set tests name, keys and values when the section is handed to
// it. A null hash gives a section without keys.
IniSection IniSectionFromHash(const std::string &name, const VESKSZHASH *pHash) {
  IniSection out{Trim(name), {}};
  if (pHash) FillSection(out, pHash);
  return out;
}

}  // namespace tavo

extern "C" {

// Returns the number of keys, or -1. 0 stands for an absent file, an absent section or an empty
// one; *ppHash is allocated only once the section is found, and a hash passed in is added to.
int VESKCFileGetSection(const char *szPath, const char *szSection, PVESKSZHASH *ppHash) {
  if (!szPath || !szSection || !ppHash) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  tavo::IniDocument doc;
  bool missing = false;
  if (!LoadIni(szPath, doc, &missing)) return -1;
  const tavo::IniSection *s = doc.Find(szSection);
  if (!s) return 0;
  if (!*ppHash && !(*ppHash = VESKCSzHashAlloc(s->keys.size()))) return -1;
  for (const auto &kv : s->keys)
    if (VESKCSzHashSetValue(ppHash, kv.first.c_str(), kv.second.c_str()) != 0) return -1;
  return static_cast<int>(s->keys.size());
  PLATFORM_GUARD_END(-1)
}

// Returns 1 when found, 0 with an empty string when file, section or key is absent, and -1 on
// failure.
int VESKCFileGetSectionValue(const char *szPath, const char *szSection, const char *szKey, char *szBuf, size_t cbBuf) {
  if (!szPath || !szSection || !szKey || !szBuf || cbBuf == 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  szBuf[0] = '\0';
  tavo::IniDocument doc;
  if (!LoadIni(szPath, doc)) return -1;
  const tavo::IniSection *s = doc.Find(szSection);
  const std::string *v = s ? s->Get(szKey) : nullptr;
  if (!v) return 0;
  // The terminator needs a byte as well: a value of 5 characters takes a buffer of at least 6. A
  // longer value is refused, not cut.
  if (v->size() >= cbBuf) {
    VESKCErrSet(ERR_BUFFER_TOO_SMALL);
    return -1;
  }
  memcpy(szBuf, v->c_str(), v->size() + 1);
  return 1;
  PLATFORM_GUARD_END(-1)
}

int VESKCFileAddSection(const char *szPath, const char *szSection, const VESKSZHASH *pHash, const char *szFormat) {
  if (!szPath || !szSection) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  if (!tavo::IniNameIsSafe(szSection) || !HashIsSafe(pHash)) return -1;
  std::string name = tavo::Trim(szSection);
  return ModifyIni(szPath, [&](tavo::IniDocument &doc) {
    // Tested under the lock, so of two callers adding the same name only one succeeds.
    if (doc.Find(name)) {
      VESKCErrSet(ERR_PATH_EXISTS);
      return -1;
    }
    doc.sections.push_back(tavo::IniSection{name, {}});
    FillSection(doc.sections.back(), pHash);
    return 1;
  });
  PLATFORM_GUARD_END(-1)
}

// Puts the hash in place of all the section's keys, dropping those it does not hold, and creates
// the section when absent. A null szNewName keeps the name.
int VESKCFileSetSection(const char *szPath, const char *szSection, const char *szNewName, const VESKSZHASH *pHash,
                        const char *szFormat) {
  if (!szPath || !szSection) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  if (!tavo::IniNameIsSafe(szSection) || (szNewName && !tavo::IniNameIsSafe(szNewName)) || !HashIsSafe(pHash))
    return -1;
  std::string name = tavo::Trim(szSection);
  std::string newName = szNewName ? tavo::Trim(szNewName) : name;
  return ModifyIni(szPath, [&](tavo::IniDocument &doc) {
    // A section keeping its name would otherwise collide with itself.
    if (newName != name && doc.Find(newName)) {
      VESKCErrSet(ERR_PATH_EXISTS);
      return -1;
    }
    tavo::IniSection *s = doc.Find(name);
    if (!s) {
      doc.sections.push_back(tavo::IniSection{name, {}});
      s = &doc.sections.back();
    }
    // Renaming in place keeps the section's position in the file.
    s->name = newName;
    FillSection(*s, pHash);
    return 1;
  });
  PLATFORM_GUARD_END(-1)
}

// Changes one key and leaves the section's others; an absent file or section is created.
int VESKCFileSetSectionValue(const char *szPath, const char *szSection, const char *szKey, const char *szValue) {
  if (!szPath || !szSection || !szKey || !szValue) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  if (!tavo::IniNameIsSafe(szSection) || !tavo::IniKeyIsSafe(szKey) || !tavo::IniValueIsSafe(szValue)) return -1;
  std::string name = tavo::Trim(szSection);
  return ModifyIni(szPath, [&](tavo::IniDocument &doc) {
    tavo::IniSection *s = doc.Find(name);
    if (!s) {
      doc.sections.push_back(tavo::IniSection{name, {}});
      s = &doc.sections.back();
    }
    s->Set(tavo::Trim(szKey), tavo::Trim(szValue));
    return 1;
  });
  PLATFORM_GUARD_END(-1)
}

// Returns 0 both when the section was removed and when there was none, since ModifyIni answers 0
// for a finished write too.
int VESKCFileRemoveSection(const char *szPath, const char *szSection) {
  if (!szPath || !szSection) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string name = tavo::Trim(szSection);
  // With no file there is nothing to remove, so this returns without taking the lock.
  if (!VESKCFileExist(szPath)) return 0;
  return ModifyIni(szPath, [&](tavo::IniDocument &doc) {
    for (auto it = doc.sections.begin(); it != doc.sections.end(); ++it)
      if (it->name == name) {
        // One match is enough, as IniParse has merged repeats. The erase invalidates the iterator,
        // so the loop must end here.
        doc.sections.erase(it);
        return 1;
      }
    return 0;
  });
  PLATFORM_GUARD_END(-1)
}

// Names come in order of first appearance and are added to a list passed in, so the result counts
// the file's sections, not the list's entries.
int VESKCFileEnumSection(const char *szPath, struct _VESKSZLIST **ppList) {
  if (!szPath || !ppList) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  tavo::IniDocument doc;
  if (!LoadIni(szPath, doc)) return -1;
  if (!*ppList && !(*ppList = VESKCSzListAlloc(doc.sections.size()))) return -1;
  for (const auto &s : doc.sections)
    if (VESKCSzListPush(ppList, s.name.c_str()) < 0) return -1;
  return static_cast<int>(doc.sections.size());
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
