#pragma once
/* Look-ups that the move and transform suites share. */
#include <string>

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

}  // namespace reltest
