#pragma once
/* INI files in Samba's syntax: "[section]" lines, then "key = value" lines.
 * Every change is a locked read-modify-write with an atomic replace of the file.
 * Section names, keys and values that would add a line, key or section are refused
 * with ERR_INVALID_ARGUMENT (a newline, a section name holding "]", a key holding "="). */
#include <tavo/export.h>
#include <tavo/szhash.h>
#include <stddef.h>

TAVO_BEGIN_DECLS
/* Number of keys read into *ppHash (allocated when NULL); 0: section absent; < 0: failure. */
TAVO_EXPORT int VESKCFileGetSection(const char *szPath, const char *szSection, PVESKSZHASH *ppHash);
/* > 0: found, 0: absent, < 0: failure. */
TAVO_EXPORT int VESKCFileGetSectionValue(const char *szPath, const char *szSection, const char *szKey, char *szBuf, size_t cbBuf);
/* Appends a section (fails with ERR_PATH_EXISTS when it exists). szFormat is the key line format
 * callers pass, "\t%s=%s\n"; keys are always written in that form, whatever it says. */
TAVO_EXPORT int VESKCFileAddSection(const char *szPath, const char *szSection, const VESKSZHASH *pHash, const char *szFormat);
/* Replaces the section's keys (adding the section when absent), renaming it when szNewName is given. */
TAVO_EXPORT int VESKCFileSetSection(const char *szPath, const char *szSection, const char *szNewName, const VESKSZHASH *pHash, const char *szFormat);
TAVO_EXPORT int VESKCFileSetSectionValue(const char *szPath, const char *szSection, const char *szKey, const char *szValue);
/* 0 also when absent. */
TAVO_EXPORT int VESKCFileRemoveSection(const char *szPath, const char *szSection);
/* All section names in file order. */
TAVO_EXPORT int VESKCFileEnumSection(const char *szPath, struct _VESKSZLIST **ppList);
TAVO_END_DECLS

#ifdef __cplusplus
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
namespace tavo {
/* The parsed form shared by the INI functions and the share database. */
struct TAVO_EXPORT IniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;
  const std::string *Get(const std::string &key) const;
  void Set(const std::string &key, const std::string &value);
  bool Remove(const std::string &key);
};
struct IniDocument {
  std::vector<std::string> preamble;  /* lines before the first section, kept verbatim */
  std::vector<IniSection> sections;
  IniSection *Find(const std::string &name);  /* exact, case-sensitive */
  const IniSection *Find(const std::string &name) const;
};
TAVO_EXPORT bool IniParse(const std::string &text, IniDocument &doc);
TAVO_EXPORT std::string IniFormat(const IniDocument &doc);
/* One read-modify-write of an INI file that does not build the whole document: the text is
 * scanned for the headers of the sections asked about (as IniParse reads them), only those
 * sections are parsed, and sections left alone keep their text as it was. Names are exact and
 * trimmed, repeated sections count as one, as in IniDocument. */
class TAVO_EXPORT IniEdit {
 public:
  /* The section as it stands with the changes made so far; false when absent. */
  bool Get(const std::string &name, IniSection *out = nullptr) const;
  /* Replaces the section named name by section (renaming it when section.name differs), in
   * place, or appends it when name is absent. False with ERR_PATH_EXISTS when the new name is
   * another section's, or ERR_INVALID_ARGUMENT for a name, key or value IniParse would misread. */
  bool Set(const std::string &name, const IniSection &section);
  /* Appends a section; false with ERR_PATH_EXISTS when one has the name. */
  bool Add(const IniSection &section);
  /* Removes the section; false when there was none. */
  bool Remove(const std::string &name);

  /* The text to edit: false with ERR_BAD_FORMAT for a text IniParse refuses. The scan notes
   * where the sections named in names lie; any other name the edit is asked about later costs
   * a scan of the text of its own. */
  bool Load(std::string text, const std::vector<std::string> &names = {});
  /* The same for the file open at fd, read from its start. The scan goes through a small buffer
   * and keeps only the places of the sections named; sections are read again from fd when
   * asked for or written, so fd must stay open, and the file unchanged, while the edit is used. */
  bool LoadFrom(int fd, const std::vector<std::string> &names = {});
  bool changed() const { return changed_; }
  /* A section could not be read again from the file: the edit must not be written. */
  bool failed() const { return failed_; }
  std::string Format() const;
  /* Writes what Format returns to fd; 0, or the error code of the failed read or write. */
  int WriteTo(int fd) const;

 private:
  struct Span {
    size_t begin, end;  /* the header line up to the next header, or the end of the text */
  };
  using Spans = std::vector<Span>;
  struct Placed {
    IniSection section;
    size_t anchor;  /* where the section it takes the place of begins, or npos: appended */
  };
  /* What Format writes: a run of the text read, or a section formatted anew. */
  struct Piece {
    size_t begin, size;
    const IniSection *section;
  };
  class Scan;
  void Reset();
  Scan ScanOf(const std::vector<std::string> &names) const;
  int ScanFile(Scan &scan, size_t &size, char &last) const;
  Spans *FindFound(const std::string &name) const;
  const Spans *SpansOf(const std::string &name) const;
  bool ReadText(size_t at, size_t size, char *out) const;
  std::vector<Piece> Layout() const;
  const Placed *FindPlaced(const std::string &name) const;
  size_t FirstSpan(const std::string &name) const;
  bool Hidden(const std::string &name) const;
  int fd_ = -1;       /* the file the text is read from again, or -1: text_ holds it */
  std::string text_;
  bool joins_ = false;  /* text_ holds a backslash: a line may go on in the next */
  size_t size_ = 0;   /* of the text */
  char last_ = '\n';  /* its last character, read from fd_ */
  /* The names looked for so far, each with its sections in file order (none: absent). */
  mutable std::vector<std::pair<std::string, Spans>> found_;
  std::vector<Placed> placed_;
  std::vector<std::string> hidden_;  /* names whose original text is no longer written */
  bool changed_ = false;
  mutable bool failed_ = false;
};
/* Runs change on the file under the lock the INI calls take; writes the file back (atomic
 * replace) when change returns above 0 and something changed. A missing file is empty.
 * change returns below 0 to fail with its last error. 0 or -1. names are the sections change
 * will ask about, found in the one scan of the file; any other costs a scan of its own. */
TAVO_EXPORT int IniEditFile(const std::string &path, const std::function<int(IniEdit &)> &change);
TAVO_EXPORT int IniEditFile(const std::string &path, const std::vector<std::string> &names,
                            const std::function<int(IniEdit &)> &change);
/* The section named name with the keys of the hash, trimmed as the INI calls store them. */
TAVO_EXPORT IniSection IniSectionFromHash(const std::string &name, const VESKSZHASH *pHash);
/* Refusal rules for names, keys and values (sets ERR_INVALID_ARGUMENT and returns false). */
TAVO_EXPORT bool IniNameIsSafe(const std::string &name);
TAVO_EXPORT bool IniKeyIsSafe(const std::string &key);
TAVO_EXPORT bool IniValueIsSafe(const std::string &value);
}  // namespace tavo
#endif
