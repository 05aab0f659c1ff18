/* Snapshot settings of a share ("last_restore", ...), one section per share path. */
#include <tavo/snapshot.h>

#include <tavo/errors.h>
#include <tavo/inifile.h>
#include <tavo/root.h>

#include <string>

#include "guard.h"

namespace {

// Stores and fetches single snapshot settings of a share in the settings file TAVO_SNAP_CONFIG.
// Both entry points check the key and the value or buffer first, then look the share up by name
// and use its path as the section to write or read.
bool SectionOf(const char *szShareName, std::string &section) {
  TAVOSHARE *raw = nullptr;
  if (!szShareName || !*szShareName) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  if (TAVOShareGet(szShareName, &raw) < 0) return false;
  tavo::SharePtr share(raw);
  // The section is keyed by path, not by name, so it has to be moved when a share's path changes.
  section = VESKSharePathGet(share.get());
  return true;
}

}  // namespace

extern "C" {

int TAVOShareSnapConfSet(const char *szShareName, const char *szKey, const char *szValue) {
  PLATFORM_GUARD_BEGIN
  std::string section;
  // An empty value is accepted and stored; only a NULL one is refused.
  if (!szKey || !*szKey || !szValue) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (!SectionOf(szShareName, section)) return -1;
  return VESKCFileSetSectionValue(tavo::RootPath(TAVO_SNAP_CONFIG).c_str(), section.c_str(), szKey, szValue) == 0 ? 0 : -1;
  PLATFORM_GUARD_END(-1)
}

int TAVOShareSnapConfGet(const char *szShareName, const char *szKey, char *szBuf, size_t cbBuf) {
  PLATFORM_GUARD_BEGIN
  std::string section;
  if (!szKey || !*szKey || !szBuf || cbBuf == 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (!SectionOf(szShareName, section)) return -1;
  return VESKCFileGetSectionValue(tavo::RootPath(TAVO_SNAP_CONFIG).c_str(), section.c_str(), szKey, szBuf, cbBuf);
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
