#pragma once
/* Encrypted shares written into a sandbox by hand, and the real eCryptfs tools run directly. */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <tavo/lock.h>
#include <tavo/mount.h>
#include <tavo/sharedb.h>
#include <tavo/standins.h>
#include <tavoshare.h>

#include "sandbox.h"

namespace enctest {

/* The password buffers of the library keep 63 bytes; these are the rule's edges. */
inline std::string Bytes(size_t n, char c = 'p') { return std::string(n, c); }

/* Adds an encryption share: database section (locked unless told), lower folder, no share
 * folder (a locked share has none), optional auto-decrypt. */
inline void AddEncShare(tavotest::Sandbox &box, const std::string &root, const std::string &name,
                        const std::string &sysVolume = "/volume1", bool locked = true, bool autoDecrypt = false,
                        int keyLength = 32) {
  std::vector<std::pair<std::string, std::string>> keys = {
      {"tavo:status", locked ? "0x3" : "0x2"},
      {"tavo:key_length", std::to_string(keyLength)},
      {"tavo:auto_decrypt", autoDecrypt ? "yes" : "no"}};
  (void)box;
  std::string vol = root + sysVolume;
  std::filesystem::create_directories(vol + "/@" + name + "@");
  std::ofstream out(root + TAVO_SHARE_DB_PATH, std::ios::app);
  out << "[" << name << "]\n\tpath=" << vol << "/" << name << "\n";
  for (const auto &kv : keys) out << "\t" << kv.first << "=" << kv.second << "\n";
}

/* Takes down whatever is still mounted on a folder (a share a test left unlocked). */
inline void UnmountAll(const std::string &folder) {
  while (TAVOMountIsMounted(folder.c_str()) == 1) tavotest::Sh("umount -l '" + folder + "'");
}

/* Loop-backed volumes with the sandbox's stand-ins installed (the eCryptfs mount among them).
 * Before the sandbox goes, what is still mounted on the share folders named in unmountShares
 * (on /volume1) is taken down. */
class StandInVolumes : public tavotest::LoopVolumes {
 protected:
  void SetUp() override {
    tavotest::LoopVolumes::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(TAVOStandInsInstall(root.c_str()), 0);
  }
  void TearDown() override {
    if (!root.empty())
      for (const auto &name : unmountShares) UnmountAll(Volume1() + "/" + name);
    tavotest::LoopVolumes::TearDown();
  }
  std::vector<std::string> unmountShares{"vault"};
};

inline tavo::SharePtr Get(const std::string &name) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(name.c_str(), &raw) < 0) return nullptr;
  return tavo::SharePtr(raw);
}

inline std::string Salt(const std::string &name) {
  char salt[64] = "";
  TAVOShareEncKeySaltGet(name.c_str(), salt, sizeof(salt));
  return salt;
}

/* Unwraps with the real tool, the wrapping passphrase on standard input. "" when it fails. */
inline std::string UnwrapWithTool(const std::string &file, const std::string &wrap) {
  std::string inFile = file + ".in";
  tavotest::WriteText(inFile, wrap, 0600);
  std::string out;
  int rc = tavotest::Sh("/usr/bin/ecryptfs-unwrap-passphrase '" + file + "' - <'" + inFile + "' 2>/dev/null", &out);
  unlink(inFile.c_str());
  if (rc != 0) return "";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline int Mode(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

inline std::string KeyFile(const std::string &root, const std::string &name, const std::string &sysVolume = "/volume1") {
  return root + sysVolume + "/@eaDir/" + name + "/TAVO@.encrypt";
}

}  // namespace enctest

namespace enctest {
/* Renames a share's database entry only (the folder keeps its path), as a rename does before
 * it asks for the key files to follow. */
inline bool RenameInDb(const std::string &from, const std::string &to) {
  tavo::ShareConfLock lock;
  tavo::ShareDBPtr db(TAVOShareDBOpen(TAVO_SHAREDB_WRITE));
  auto share = Get(from);
  if (!db || !share) return false;
  VESKShareNameSet(share.get(), to.c_str());
  return TAVOShareDBSet(db.get(), from.c_str(), share.get()) == 0 && TAVOShareDBDump(db.get()) == 0;
}
}  // namespace enctest
