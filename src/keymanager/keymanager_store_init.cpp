/* Creating a new key store. */
#include <errno.h>
#include <sys/stat.h>

#include <tavo/json.h>

#include <tavo/file.h>
#include <tavo/lock.h>

#include "frame/report.h"
#include "keymanager/keymanager_internal.h"

using namespace tavo::km;

namespace {

/* Makes one folder of the store (mode 0700) and checks that it is a real directory, not a
 * link planted in its place: a store can live in a share folder that users write to. */
bool MakeStoreDir(const std::string &path) {
  if (mkdir(path.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) {
    TAVO_ERR_SET(errno == ENOSPC || errno == EDQUOT ? ERR_NO_SPACE : ERR_MKDIR_FAILED);
    return false;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    TAVO_ERR_SET(ERR_MKDIR_FAILED);
    return false;
  }
  return true;
}

}  // namespace

TAVO_EXPORT int TAVOShareKeyStoreInit(const std::string &passphrase, const std::string &location,
                                      const std::string &storeName) {
  TAVO_KM_GUARD(-1, {
    std::string hash = hash_passphrase(passphrase);
    if (location.empty() || !IsKeyFileName(storeName)) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    if (hash.empty()) return -1;
    std::string dir = StoreDirPath(location, storeName);
    if (TAVOFSMkdirP(LocationRealPath(location).c_str(), kPrivateDirMode, -1, -1) != 0 ||
        !MakeStoreDir(KeystoreDir(location)) || !MakeStoreDir(dir)) {
      TAVO_LOG_ERR(LOG_ERR, "failed to prepare %s", dir.c_str());
      return -1;
    }
    // Under the store's lock, so that two first inits never both write a store file.
    tavo::FileLockHold lock;
    if (!VESKCFileLockTimeByFile(StoreLockPath(location, storeName).c_str(), 1, kLockWaitSeconds, lock.fd())) {
      TAVO_LOG_ERR(LOG_ERR, "failed to prepare %s", dir.c_str());
      return -1;
    }
    std::string file = StoreFilePath(location, storeName);
    if (VESKCFileExist(file.c_str())) {
      TAVO_ERR_SET(ERR_FILE_EXISTS);
      return -1;
    }
    Json::Value root(Json::objectValue);
    root["version"] = 1;
    root["passphrase"] = hash;
    root["eject_after_boot"] = false;
    root["share_list"] = Json::Value(Json::objectValue);
    if (!root.toFile(file, 0600)) {
      TAVO_LOG(LOG_ERR, "failed to write %s, %m", file.c_str());
      return -1;
    }
    if (chmod(file.c_str(), 0600) != 0) TAVO_LOG(LOG_ERR, "failed to chmod %s, %m", file.c_str());
    return 0;
  })
}

TAVO_EXPORT int TAVOShareKeyStoreInit(const std::string &passphrase, const std::string &location) {
  TAVO_KM_GUARD(-1, { return TAVOShareKeyStoreInit(passphrase, location, TAVOShareMachineUuidGet()); })
}
