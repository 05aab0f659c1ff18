#pragma once
/* What the key-manager sources share: raised messages, paths, secret buffers, JSON files,
 * locks and the passphrase hash. */
#include <stdarg.h>
#include <stdio.h>

#include <exception>
#include <functional>
#include <string>

#include <tavokeymanager.h>

namespace Json {
class Value;
}

namespace tavo::km {

inline constexpr const char *kKeyManagerDir = "/usr/tavo/etc/keymanager";
inline constexpr const char *kInfoCfg = "/usr/tavo/etc/keymanager/info.cfg";
inline constexpr const char *kSystemLocation = TAVO_KEYSTORE_SYSTEM_LOCATION;
inline constexpr const char *kMachineLock = "/run/tavosdk/lock/lock_keymanager_machine";
/* Key-manager folders hold secrets or their sealed copies: owner only. */
inline constexpr unsigned int kPrivateDirMode = 0700;
/* How long a process waits for another one's hold of the machine identity or a store. */
inline constexpr int kLockWaitSeconds = 30;

/* A failure raised inside the key manager: "<module>:<line> <text>", at most 1023 bytes. */
class Raised : public std::exception {
 public:
  Raised(const char *szFile, int line, const char *szFormat, ...) __attribute__((format(printf, 4, 5)));
  const char *what() const noexcept override { return text_; }
 private:
  char text_[1024];
};

#define TAVO_KM_RAISE(fmt, ...) throw ::tavo::km::Raised(__FILE_NAME__, __LINE__, fmt, ##__VA_ARGS__)
/* The same with the last error's "[0x%04X %s:%d]" suffix. */
#define TAVO_KM_RAISE_ERR(fmt, ...)                                                                  \
  throw ::tavo::km::Raised(__FILE_NAME__, __LINE__, fmt " [0x%04X %s:%d]", ##__VA_ARGS__, VESKCErrGet(), \
                           VESKCErrorGetFile(), VESKCErrorGetLine())

/* A byte buffer for key material, wiped (sodium_memzero) when it goes away. */
class SecretBytes {
 public:
  explicit SecretBytes(size_t size);
  ~SecretBytes();
  unsigned char *data() { return data_; }
  char *chars() { return reinterpret_cast<char *>(data_); }
  size_t size() const { return size_; }
  SecretBytes(const SecretBytes &) = delete;
  SecretBytes &operator=(const SecretBytes &) = delete;
 private:
  unsigned char *data_;
  size_t size_;
};

/* A std::string holding a secret, wiped when it goes away. */
struct SecretText {
  std::string value;
  SecretText() = default;
  explicit SecretText(std::string v) : value(std::move(v)) {}
  ~SecretText() { TAVOShareKeyManagerWipe(value); }
  SecretText(const SecretText &) = delete;
  SecretText &operator=(const SecretText &) = delete;
};

/* Real path of a system path (root included). */
std::string SysPath(const char *szSysPath);

/* Real path of a store location: the system location resolved under the root, any other
 * location (a share folder, a real path already) as it is. */
std::string LocationRealPath(const std::string &location);
/* The location's "@keystore" folder, the store file and the store directory (real paths). */
std::string KeystoreDir(const std::string &location);
std::string StoreFilePath(const std::string &location, const std::string &storeName);
std::string StoreDirPath(const std::string &location, const std::string &storeName);
/* The lock file that serialises work on one store (under the run-lock folder). */
std::string StoreLockPath(const std::string &location, const std::string &storeName);

/* A share UUID usable as a key-file name: not empty, no "/", not "." or "..". */
bool IsKeyFileName(const std::string &shareUuid);

/* "$6$" + 8..16 salt characters + "$" + digest; "" when no random salt can be read. */
std::string hash_passphrase(const std::string &passphrase);
bool is_passphrase_hash(const std::string &text);
/* crypt(passphrase, hash) equals hash, compared in constant time. */
bool passphrase_matches(const std::string &passphrase, const std::string &hash);

/* A key-value file holding a secret or its sealed copy: written with mode 0600 from its first
 * byte on. Logs "failed to set %s" / "failed to chmod %s, %m" as the callers' descriptions do. */
bool SetPrivateValue(const std::string &path, const char *szKey, const std::string &value);

/* Calls visit for every share of the database (a share whose visit throws is skipped); false,
 * logged "failed to enum", when the shares cannot be enumerated. */
bool ForEachShare(const std::function<void(const TAVOSHARE &)> &visit);

/* The key manager's machine-identity lock, held across read-or-create. */
class MachineLock {
 public:
  MachineLock();
  ~MachineLock();
  bool held() const { return fd_ >= 0; }
  MachineLock(const MachineLock &) = delete;
  MachineLock &operator=(const MachineLock &) = delete;
 private:
  int fd_ = -1;
};

/* Friend access to KeyStore's inside for the parser, the loader and the lock. */
struct KeyStoreAccess {
  static std::string &passphrase(KeyStore &s) { return s.passphrase; }
  static bool &eject_after_boot(KeyStore &s) { return s.eject_after_boot; }
  static std::list<Key> &keys(KeyStore &s) { return s.keys; }
  static int &lock_fd(KeyStore &s) { return s.lock_fd; }
  static const std::string &store_name(const KeyStore &s) { return s.store_name; }
};

/* Reads a version-1 store file into the store; raises on a bad file, skips bad key entries. */
void parse_cfg_v1(KeyStore &store, const Json::Value &root);
/* A new Key from one "share_list" entry, or NULL (logged) when the entry is bad. */
Key *parse_key_v1(const std::string &uuid, const std::string &storePath, const Json::Value &entry);

}  // namespace tavo::km

/* Exported members and functions of the key manager catch everything: raised messages are logged
 * "%s:%d %s", allocation failures set ERR_OUT_OF_MEMORY. */
#define TAVO_KM_GUARD(failValue, ...)                                                             \
  try {                                                                                           \
    __VA_ARGS__                                                                                   \
  } catch (const ::tavo::km::Raised &e) {                                                         \
    TAVO_LOG(LOG_ERR, "%s", e.what());                                                            \
    return failValue;                                                                             \
  } catch (const std::bad_alloc &) {                                                              \
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);                                                              \
    return failValue;                                                                             \
  } catch (...) {                                                                                 \
    TAVO_ERR_SET(ERR_SYSTEM);                                                                     \
    return failValue;                                                                             \
  }
