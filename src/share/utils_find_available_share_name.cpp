// A free name for a folder found on disk whose name clashes with a share (or is too long).
#include <string.h>

#include <functional>
#include <string>

#include <tavo/file.h>
#include <tavo/share.h>
#include <tavo/str.h>
#include <tavo/utf8.h>
#include <tavoshare/links.h>

#include "frame/report.h"
#include "share/share_free_name_internal.h"

namespace {
constexpr int kMaxAttempts = 100;

/* Whether szDir/<candidate> is a folder: 1 yes, 0 no, -1 when it cannot be told. */
int FolderPresent(const char *szDir, const std::string &candidate) {
  char path[512];
  if (VESKCStrSnprintf(path, sizeof(path), "%s/%s", szDir, candidate.c_str()) < 0) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  int rc = VESKCFileCheckDir(path);
  if (rc < 0 && (VESKCErrGet() == ERR_STAT_FAILED || VESKCErrGet() == ERR_INVALID_ARGUMENT)) {
    TAVO_LOG(LOG_ERR, "failed to stat [%s] errno=%m ", path);
    return -1;
  }
  return rc == 1 ? 1 : 0;
}

}  // namespace

bool ShareNameTaken(const std::string &name) {
  PTAVOSHARE share = nullptr;
  bool taken = TAVOShareGet(name.c_str(), &share) == 0;
  TAVOShareFree(share);
  return taken;
}

int FindAvailableShareNameWhere(char *szName, const std::function<int(const std::string &)> &isFree) {
  if (!szName || !*szName) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  const std::string original(szName);
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    std::string suffix = attempt == 1 ? std::string() : "_" + std::to_string(attempt - 1);
    size_t keep = VESKCUnicodeUTF8PrefixBytes(original.c_str(), TAVO_AVAILABLE_NAME_CHARS - suffix.size());
    std::string candidate = original.substr(0, keep) + suffix;
    // The caller's buffer holds at least the original name or TAVO_AVAILABLE_NAME_BUF bytes;
    // a candidate never outgrows both.
    memcpy(szName, candidate.c_str(), candidate.size() + 1);
    int free = isFree(candidate);
    if (free < 0) return -1;
    // The hundredth candidate is never handed out: the search has run out of room.
    if (attempt == kMaxAttempts) return -2;
    if (free) return 0;
  }
  return -2;
}

int FindAvailableShareName(char *szName, const char *szDir) {
  TAVO_C_GUARD(-1, {
    return FindAvailableShareNameWhere(szName, [szDir](const std::string &candidate) {
      int present = szDir ? FolderPresent(szDir, candidate) : 1;
      if (present < 0) return -1;
      return !ShareNameTaken(candidate) || !present ? 1 : 0;
    });
  })
}
