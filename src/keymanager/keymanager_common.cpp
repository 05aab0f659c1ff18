/* Raised messages, secret buffers, store paths and locks of the key manager. */
#include <errno.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <new>

#include <tavo/file.h>
#include <tavo/kvfile.h>
#include <tavo/lock.h>
#include <tavo/root.h>
#include <tavo/share.h>

#include "frame/report.h"
#include "keymanager/keymanager_internal.h"

namespace tavo::km {

// Puts "file:line " ahead of the message in a fixed buffer, so raising needs no allocation for the
// text. A long message is cut to fit.
Raised::Raised(const char *szFile, int line, const char *szFormat, ...) {
  int n = snprintf(text_, sizeof text_, "%s:%d ", szFile, line);
  // With the prefix filling the buffer there is no room left, and the size passed below would wrap
  // around.
  if (n < 0 || static_cast<size_t>(n) >= sizeof text_) return;
  va_list ap;
  va_start(ap, szFormat);
  vsnprintf(text_ + n, sizeof text_ - static_cast<size_t>(n), szFormat, ap);
  va_end(ap);
}

// A size of 0 still allocates one byte, because calloc may return null for zero bytes and that
// would look like lack of memory. The contents start zeroed.
SecretBytes::SecretBytes(size_t size) : data_(static_cast<unsigned char *>(calloc(size ? size : 1, 1))), size_(size) {
  if (!data_) throw std::bad_alloc();
}

SecretBytes::~SecretBytes() {
  // The wipe must come before the free, and sodium_memzero is used because a plain memset just
  // before free may be optimised away.
  sodium_memzero(data_, size_);
  free(data_);
}

std::string SysPath(const char *szSysPath) { return tavo::RootPath(szSysPath); }

// Only the system location is mapped through the root; any other location is used exactly as
// given.
std::string LocationRealPath(const std::string &location) {
  return location == kSystemLocation ? SysPath(kSystemLocation) : location;
}

std::string KeystoreDir(const std::string &location) { return LocationRealPath(location) + "/@keystore"; }

// For example, location "/mnt/usb" and store "main" give "/mnt/usb/@keystore/main.cfg"; the store
// directory beside it ends in ".store".
std::string StoreFilePath(const std::string &location, const std::string &storeName) {
  return KeystoreDir(location) + "/" + storeName + ".cfg";
}

std::string StoreDirPath(const std::string &location, const std::string &storeName) {
  return KeystoreDir(location) + "/" + storeName + ".store";
}

std::string StoreLockPath(const std::string &location, const std::string &storeName) {
  // Named by a hash of the store file's path: the lock lives under the run-lock folder, not on
  // the (possibly removable) device that holds the store.
  std::string file = StoreFilePath(location, storeName);
  unsigned char digest[16];
  // The hash takes no key, so every process derives the same lock name from the same path text. A
  // location spelled differently would give another lock. The 16 bytes become 32 hex digits plus
  // the terminator.
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(file.data()), file.size(), nullptr,
                     0);
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return SysPath("/run/tavosdk/lock") + "/lock_keystore_" + hex;
}

// Refuses what could lead out of the store directory or name the directory itself; a name such as
// "a..b" is still accepted.
bool IsKeyFileName(const std::string &shareUuid) {
  return !shareUuid.empty() && shareUuid != "." && shareUuid != ".." && shareUuid.find('/') == std::string::npos;
}

bool SetPrivateValue(const std::string &path, const char *szKey, const std::string &value) {
  if (VESKCFileSetKeyValue(path.c_str(), szKey, value.c_str(), VESKC_KVFILE_PRIVATE) != 0) {
    TAVO_LOG_ERR(LOG_ERR, "failed to set %s", szKey);
    return false;
  }
  // Sets the mode again after each write, whatever mode the file had. A failure here returns false
  // although the value is already written.
  if (chmod(path.c_str(), 0600) != 0) {
    TAVO_LOG(LOG_ERR, "failed to chmod %s, %m", path.c_str());
    return false;
  }
  return true;
}

namespace {
// Adapts the C callback to the std::function behind pContext; exceptions stop here so that they do
// not pass through the enumerating library.
int VisitShare(const TAVOSHARE *pShare, void *pContext) {
  try {
    (*static_cast<const std::function<void(const TAVOSHARE &)> *>(pContext))(*pShare);
  } catch (...) {
    // A share that cannot be visited is skipped; the enumeration goes on.
  }
  return 1;
}
}  // namespace

bool ForEachShare(const std::function<void(const TAVOSHARE &)> &visit) {
  tavo::SzListPtr list(VESKCSzListAlloc(1024));
  if (!list) {
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
    return false;
  }
  // The enumeration may replace the list pointer, so it is released for the call and taken back
  // before rc is checked, which frees it on both paths. The list itself is not used: the work
  // happens in the visitor.
  PVESKSZLIST raw = list.release();
  TAVOSHARE_ENUM_FILTER filter = {VisitShare, const_cast<std::function<void(const TAVOSHARE &)> *>(&visit)};
  int rc = VESKShareEnum(&raw, &filter);
  list.reset(raw);
  if (rc < 0) {
    TAVO_LOG_ERR(LOG_ERR, "failed to enum");
    return false;
  }
  return true;
}

MachineLock::MachineLock() {
  int fd = -1;
  // fd_ is set only when the lock was obtained within the wait, and the destructor unlocks only a
  // descriptor of 0 or more.
  if (VESKCFileLockTimeByFile(SysPath(kMachineLock).c_str(), 1, kLockWaitSeconds, &fd)) fd_ = fd;
}

MachineLock::~MachineLock() {
  if (fd_ >= 0) VESKCFileUnlockByFile(fd_);
}

}  // namespace tavo::km

TAVO_EXPORT void TAVOShareKeyManagerWipe(std::string &secret) {
  // The bytes are zeroed while size() still covers them, since clear() only resets the length and
  // may leave the old text in the buffer.
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}
