#pragma once
/* Key-manager tests: a sandbox root and the paths the key manager keeps its state in. */
#include <sys/stat.h>

#include <string>

#include <tavokeymanager.h>

#include "sandbox.h"

namespace kmtest {

inline int Mode(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

inline tavo::SharePtr GetShare(const std::string &name) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(name.c_str(), &raw) < 0) return nullptr;
  return tavo::SharePtr(raw);
}

inline std::string ShareUuid(const std::string &name) {
  auto share = GetShare(name);
  char uuid[37] = "";
  if (!share || TAVOShareUuidGet(share.get(), uuid, sizeof uuid) != 0) return "";
  return uuid;
}

class KeyManager : public tavotest::Sandbox {
 protected:
  /* A locked encrypted share on volume1 as the database and the disk hold it: its lower folder
   * and an empty share folder. */
  void LockedEncShare(const std::string &name, bool autoDecrypt = false) {
    AddShareByHand(name, "/volume1", {{"tavo:status", "0x3"}, {"tavo:auto_decrypt", autoDecrypt ? "yes" : "no"}});
    tavotest::Sh("mkdir -p '" + Volume1() + "/@" + name + "@'");
  }
  std::string InfoCfg() const { return Path("/usr/tavo/etc/keymanager/info.cfg"); }
  std::string SystemStoreFile(const std::string &name) const {
    return Path(std::string(TAVO_KEYSTORE_SYSTEM_LOCATION) + "/@keystore/" + name + ".cfg");
  }
  std::string SystemStoreDir(const std::string &name) const {
    return Path(std::string(TAVO_KEYSTORE_SYSTEM_LOCATION) + "/@keystore/" + name + ".store");
  }
};

}  // namespace kmtest
