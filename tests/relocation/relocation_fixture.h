#pragma once
/* Small look-ups that the move and transform suites share. */
#include <string>

#include <tavo/ea.h>
#include <tavoshare.h>

namespace reltest {

inline tavo::SharePtr Get(const std::string &name) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(name.c_str(), &raw) < 0) return nullptr;
  return tavo::SharePtr(raw);
}

inline bool Forbidden(const std::string &name) {
  auto share = Get(name);
  int value = -1;
  if (share) VESKShareIsForbiddenGet(share.get(), &value);
  return value == 1;
}

inline std::string EADir(const std::string &path) {
  char buf[4096] = "";
  TAVOEADirPath(0, path.c_str(), buf, sizeof(buf));
  return buf;
}

}  // namespace reltest
