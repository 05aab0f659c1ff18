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
/* Removes every section named in pszSections in one write (none when none is there); 0 also
 * when some are absent. */
TAVO_EXPORT int VESKCFileRemoveSections(const char *szPath, const char *const *pszSections, size_t count);
/* All section names in file order. */
TAVO_EXPORT int VESKCFileEnumSection(const char *szPath, struct _VESKSZLIST **ppList);
TAVO_END_DECLS

#ifdef __cplusplus
#include <string>
#include <utility>
#include <vector>
namespace tavo {
/* The parsed form shared by the INI functions and the share database. */
struct IniSection {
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
/* Refusal rules for names, keys and values (sets ERR_INVALID_ARGUMENT and returns false). */
TAVO_EXPORT bool IniNameIsSafe(const std::string &name);
TAVO_EXPORT bool IniKeyIsSafe(const std::string &key);
TAVO_EXPORT bool IniValueIsSafe(const std::string &value);
}  // namespace tavo
#endif
