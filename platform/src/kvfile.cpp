/* key="value" files. */
#include <tavo/kvfile.h>
#include <tavo/errors.h>
#include <tavo/file.h>
#include <tavo/root.h>

#include "core_internal.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

using tavo::core::Trim;

/* Splits a line into key and value; false for blank lines, comments and lines without "=".
 * Values may be written bare or in double quotes; the quotes are not part of the value. */
bool ParseLine(const std::string &raw, std::string &key, std::string &value) {
  std::string line = Trim(raw);
  if (line.empty() || line[0] == '#') return false;
  if (!tavo::core::SplitKeyLine(line, " \t\r", key, value)) return false;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return true;
}

std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

bool KeyIsSafe(const char *szKey) {
  std::string k = szKey;
  if (k.empty() || Trim(k) != k || k[0] == '#' || k.find_first_of("=\"\n\r") != std::string::npos) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  return true;
}

/* The quotes around the value cannot be escaped, so a quote or a line break in it is refused. */
bool ValueIsSafe(const char *szValue) {
  if (strpbrk(szValue, "\"\n\r")) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  return true;
}

/* The keys not found yet, in one read of the file: the first line of a key gives its value,
 * and found[i] is set for each key found. 0 (also for no file), -1 failure. */
int LookupMany(const char *szPath, const char *const *keys, size_t count, std::string *values, bool *found) {
  std::string text;
  if (!tavo::ReadFile(szPath, text)) return VESKCErrGet() == ERR_FILE_NOT_FOUND ? 0 : -1;
  std::string k, v;
  for (const std::string &line : SplitLines(text)) {
    if (!ParseLine(line, k, v)) continue;
    for (size_t i = 0; i < count; ++i)
      if (!found[i] && keys[i] && k == keys[i]) {
        values[i] = v;
        found[i] = true;
      }
  }
  return 0;
}

/* 1 found, 0 absent (or no file), -1 failure. */
int Lookup(const char *szPath, const char *szKey, std::string &value) {
  bool found = false;
  if (LookupMany(szPath, &szKey, 1, &value, &found) < 0) return -1;
  return found ? 1 : 0;
}

/* Replaces (first occurrence; later duplicates dropped so every reader agrees), appends, or with
 * szValue NULL removes the key, under the file's lock. */
int Modify(const char *szPath, const char *szKey, const char *szValue, unsigned int newMode = 0644) {
  tavo::core::TargetLock lock(szPath);
  if (!lock.held()) {
    VESKCErrSet(ERR_LOCK_FAILED);
    return -1;
  }
  std::string text;
  if (!tavo::ReadFile(szPath, text)) {
    if (VESKCErrGet() != ERR_FILE_NOT_FOUND) return -1;
    if (!szValue) return 0;
    text.clear();
  }
  std::string out;
  bool found = false, changed = false;
  std::string k, v;
  std::string newLine = szValue ? std::string(szKey) + "=\"" + szValue + "\"" : std::string();
  for (const std::string &line : SplitLines(text)) {
    if (ParseLine(line, k, v) && k == szKey) {
      changed = true;
      if (!found && szValue) out += newLine + "\n";
      found = true;
      continue;
    }
    out += line + "\n";
  }
  if (!found && szValue) {
    out += newLine + "\n";
    changed = true;
  }
  if (!changed) return 0;
  return tavo::WriteFileAtomic(szPath, out, newMode) ? 0 : -1;
}

}  // namespace

namespace tavo::core {

int InfoLookup(const char *const *keys, size_t count, std::string *values, bool *found) {
  for (size_t i = 0; i < count; ++i) found[i] = false;
  /* /etc/tavoinfo.conf is read first and wins over /etc.defaults. */
  if (LookupMany(tavo::RootPath("/etc/tavoinfo.conf").c_str(), keys, count, values, found) < 0) return -1;
  for (size_t i = 0; i < count; ++i)
    if (!found[i]) return LookupMany(tavo::RootPath("/etc.defaults/tavoinfo.conf").c_str(), keys, count, values, found);
  return 0;
}

}  // namespace tavo::core

extern "C" {

int VESKCFileGetKeyValue(const char *szPath, const char *szKey, char *szBuf, size_t cbBuf, int flags) {
  if (!szPath || !szKey || !szBuf || cbBuf == 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  szBuf[0] = '\0';
  std::string value;
  int rc = Lookup(szPath, szKey, value);
  if (rc <= 0) return rc;
  if (tavo::core::CopyOut(value, szBuf, cbBuf) != 0) return -1;
  return static_cast<int>(value.size());
  PLATFORM_GUARD_END(-1)
}

int VESKCFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue, int flags) {
  if (!szPath || !szKey || !szValue) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  if (!KeyIsSafe(szKey) || !ValueIsSafe(szValue)) return -1;
  return Modify(szPath, szKey, szValue, (flags & VESKC_KVFILE_PRIVATE) ? 0600 : 0644);
  PLATFORM_GUARD_END(-1)
}

int VESKCFileRemoveKey(const char *szPath, const char *szKey) {
  if (!szPath || !szKey) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  if (!KeyIsSafe(szKey)) return -1;
  if (!VESKCFileExist(szPath)) return 0;
  return Modify(szPath, szKey, nullptr);
  PLATFORM_GUARD_END(-1)
}

int VESKCFileCheckKeyValue(const char *szPath, const char *szKey, const char *szValue, int flags) {
  if (!szPath || !szKey || !szValue) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return 0;
  }
  PLATFORM_GUARD_BEGIN
  std::string value;
  return Lookup(szPath, szKey, value) == 1 && value == szValue ? 1 : 0;
  PLATFORM_GUARD_END(0)
}

int VESKCINFOSetKeyValue(const char *szKey, const char *szValue) {
  if (!szKey || !szValue) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  return VESKCFileSetKeyValue(tavo::RootPath("/etc/tavoinfo.conf").c_str(), szKey, szValue, 0);
  PLATFORM_GUARD_END(-1)
}

int VESKCINFOGetKeyValue(const char *szKey, char *szBuf, size_t cbBuf) {
  if (!szKey || !szBuf || cbBuf == 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string value;
  bool found = false;
  int rc = tavo::core::InfoLookup(&szKey, 1, &value, &found);
  szBuf[0] = '\0';
  if (rc < 0 || !found) return rc;
  if (tavo::core::CopyOut(value, szBuf, cbBuf) != 0) return -1;
  return static_cast<int>(value.size());
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
