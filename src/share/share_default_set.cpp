// Default permissions of shares on external disks, kept in their own map file.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include <tavo/file.h>
#include <tavo/inifile.h>
#include <tavo/root.h>
#include <tavo/szhash.h>
#include <tavo/user.h>
#include <tavoshare/defaults.h>

#include "frame/report.h"

namespace {

// The index links this array to `outs`, `defaults` and `values` below: 0 invalid users, 1 write, 2
// read. Reordering it alone would store lists under the wrong keys.
constexpr const char *kKeys[3] = {"invalid users", "write list", "read list"};

// A missing file and an empty one count the same: the getter falls back to built-in lists, the
// setter adds a section instead of replacing one.
bool MapHasContent(const std::string &map) {
  struct stat st;
  return VESKCFileStat(map.c_str(), &st) == 0 && st.st_size > 0;
}

char *Dup(const char *sz) {
  char *p = strdup(sz);
  if (!p) TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
  return p;
}

}  // namespace

// Each output must point to a null pointer, so that no earlier list is overwritten and leaked. On
// success the caller releases the strings with free().
int TAVOShareAllocExternalDefaultPermissionStr(char **pszInvalidUsers, char **pszWriteList, char **pszReadList) {
  TAVO_C_GUARD(-1, {
    if (!pszInvalidUsers || !pszWriteList || !pszReadList || *pszInvalidUsers || *pszWriteList || *pszReadList) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    tavo::SzHashPtr hash(VESKCSzHashAlloc(1024));
    if (!hash) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to allocate hash,");
      return -1;
    }
    std::string map = tavo::RootPath(TAVO_EXTERNAL_DEFAULT_MAP);
    char **outs[3] = {pszInvalidUsers, pszWriteList, pszReadList};
    if (!MapHasContent(map)) {
      // Without a map, members of administrators may write and the other two lists are empty.
      const char *defaults[3] = {"", "@administrators", ""};
      // All three copies are made before one is handed out, so running out of memory leaves the
      // outputs null.
      char *values[3] = {Dup(defaults[0]), Dup(defaults[1]), Dup(defaults[2])};
      if (!values[0] || !values[1] || !values[2]) {
        for (char *v : values) free(v);
        return -1;
      }
      for (int i = 0; i < 3; ++i) *outs[i] = values[i];
      return 0;
    }
    PVESKSZHASH h = hash.release();
    int rc = VESKCFileGetSection(map.c_str(), TAVO_EXTERNAL_DEFAULT_SECTION, &h);
    hash.reset(h);
    if (rc < 0) {
      TAVO_LOG(LOG_ERR, "Failed to get %s from /usr/tavo/etc/share_right_external_default.map, errno=0x%04X",
               TAVO_EXTERNAL_DEFAULT_SECTION, VESKCErrGet());
      return -1;
    }
    if (rc == 0) {
      // A map with content but without this section is an error; the built-in lists apply only
      // when the map is missing or empty.
      TAVO_LOG(LOG_ERR,
               "Failed to get %s from /usr/tavo/etc/share_right_external_default.map share not found, fields are not "
               "completed",
               TAVO_EXTERNAL_DEFAULT_SECTION);
      return -1;
    }
    for (int i = 0; i < 3; ++i) {
      // A key absent from the section reads as an empty list.
      const char *value = VESKCSzHashGetValue(hash.get(), kKeys[i]);
      char *clean = VESKShareGetValidUGList(value ? value : "");
      // A list that fails here does not fail the call: its output stays null while 0 is returned,
      // so callers must accept null, as DefaultPermissions does.
      if (!clean) TAVO_LOG(LOG_ERR, "VESKShareGetValidUGList error. sz[%d]=[%s]", i, value ? value : "");
      *outs[i] = clean;
    }
    return 0;
  })
}

// An empty string is a valid, empty list; only null is refused. Names are stored as given and
// filtered when the getter reads them.
int TAVOShareSetExternalDefaultPermissionStr(const char *szInvalidUsers, const char *szWriteList, const char *szReadList) {
  TAVO_C_GUARD(-1, {
    if (!szInvalidUsers || !szWriteList || !szReadList) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    tavo::SzHashPtr hash(VESKCSzHashAlloc(1024));
    if (!hash) {
      TAVO_LOG(LOG_ERR, "Failed to allocate hash, errno=0x%04X", VESKCErrGet());
      return -1;
    }
    PVESKSZHASH h = hash.release();
    const char *values[3] = {szInvalidUsers, szWriteList, szReadList};
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) ok = VESKCSzHashSetValue(&h, kKeys[i], values[i]) == 0;
    hash.reset(h);
    if (!ok) {
      TAVO_LOG(LOG_ERR, "Failed to allocate hash, errno=0x%04X", VESKCErrGet());
      return -1;
    }
    std::string map = tavo::RootPath(TAVO_EXTERNAL_DEFAULT_MAP);
    int rc;
    if (MapHasContent(map)) {
      // Each entry becomes a tab-indented line, such as "write list=@administrators".
      rc = VESKCFileSetSection(map.c_str(), TAVO_EXTERNAL_DEFAULT_SECTION, nullptr, hash.get(), "\t%s=%s\n");
    } else {
      // Cuts the file name off: "/usr/tavo/etc/share_right_external_default.map" gives
      // "/usr/tavo/etc". The result of making the folder is not checked; if it is missing, adding
      // the section fails and is reported below.
      std::string dir = map.substr(0, map.rfind('/'));
      TAVOFSMkdirP(dir.c_str(), 0755, -1, -1);
      rc = VESKCFileAddSection(map.c_str(), TAVO_EXTERNAL_DEFAULT_SECTION, hash.get(), "\t%s=%s\n");
    }
    if (rc != 0) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to set hash on default configuration file,");
      return -1;
    }
    return 0;
  })
}
