#pragma once
/* Look-ups that the move and transform suites share. */
#include <string>
#include <vector>

#include <tavo/json.h>

#include <tavo/ea.h>
#include <tavoshare.h>

#include "btrfs_volume.h"

namespace reltest {

inline tavo::SharePtr Get(const std::string &name) { return tavotest::StoredShare(name); }
inline bool Forbidden(const std::string &name) { return tavotest::StoredForbidden(name); }

/* The share folder's extended-attribute folder. */
inline std::string EADir(const std::string &path) {
  char buf[4096] = "";
  TAVOEADirPath(0, path.c_str(), buf, sizeof(buf));
  return buf;
}

/* The "share_set" run of action that tells of the share going from oldPath to newPath with
 * result; nullptr when there is none. */
inline const Json::Value *ShareSetRun(const std::vector<Json::Value> &runs, const std::string &action,
                                      const std::string &oldPath, const std::string &newPath, int result) {
  for (const auto &run : runs) {
    if (run["action"].asString() != action) continue;
    bool from = false, to = false, res = false;
    for (const auto &a : run["args"]) {
      from |= a.asString() == "ORIGIN_SHARE_PATH=" + oldPath;
      to |= a.asString() == "SHARE_PATH=" + newPath;
      res |= a.asString() == "RESULT=" + std::to_string(result);
    }
    if (from && to && res) return &run;
  }
  return nullptr;
}

}  // namespace reltest
