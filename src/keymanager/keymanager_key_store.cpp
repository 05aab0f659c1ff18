/* KeyStore: a passphrase-protected collection of keys, its file and its directory. */
#include <errno.h>
#include <unistd.h>

#include <tavo/json.h>

#include <tavo/copy.h>
#include <tavo/file.h>
#include <tavo/lock.h>

#include "frame/report.h"
#include "keymanager/keymanager_internal.h"

using namespace tavo::km;

// Keeps one store's keys in memory and ties them to a JSON store file and a directory of key
// files. load_instance locks the store before reading it, and the lock lasts until the object is
// deleted. get_keys and find_key hand out copies, so a changed Key counts only after set_key, and
// the store file follows only at write_cfg. Key files are different: destroy_key and
// change_passphrase alter them at once, so a caller has to finish with write_cfg to bring the
// store file in line. The passphrase member holds the hash, not the text.
KeyStore::KeyStore(const std::string &location, const std::string &storeName)
    : location(location), store_name(storeName), eject_after_boot(false) {}

KeyStore::~KeyStore() {
  TAVOShareKeyManagerWipe(passphrase);
  if (lock_fd >= 0) VESKCFileUnlockByFile(lock_fd);
}

// The caller owns the returned store and must delete it to free the lock.
KeyStore *KeyStore::load_instance(const std::string &location, const std::string &storeName) {
  if (location.empty() || !IsKeyFileName(storeName)) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return nullptr;
  }
  std::unique_ptr<KeyStore> store;
  try {
    store = std::make_unique<KeyStore>(location, storeName);
  } catch (const std::bad_alloc &) {
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  std::string file;
  TAVO_KM_GUARD(nullptr, {
    file = StoreFilePath(location, storeName);
    try {
      // The store stays locked from here until it is deleted: a caller's load, changes and
      // write_cfg are one step to every other process.
      int fd = -1;
      if (!VESKCFileLockTimeByFile(StoreLockPath(location, storeName).c_str(), 1, kLockWaitSeconds, &fd))
        TAVO_KM_RAISE_ERR("failed to lock the store");
      // The store owns the lock from here, so a raise below releases it through the destructor
      // when the unique_ptr goes.
      KeyStoreAccess::lock_fd(*store) = fd;
      Json::Value root;
      if (!root.fromFile(file)) TAVO_KM_RAISE("read failed, %m");
      // The object test comes before isMember, which JsonCpp allows only on an object or null.
      if (!root.isObject()) TAVO_KM_RAISE("not Json object");
      if (!root.isMember("version") || !root["version"].isInt()) TAVO_KM_RAISE("version is missing");
      if (root["version"].asInt() != 1) TAVO_KM_RAISE("bad version %d", root["version"].asInt());
      parse_cfg_v1(*store, root);
    } catch (const Raised &e) {
      TAVO_LOG(LOG_ERR, "failed to load %s (%s)", file.c_str(), e.what());
      return nullptr;
    }
    return store.release();
  })
}

KeyStore *KeyStore::load_instance(const std::string &location) {
  std::string uuid = TAVOShareMachineUuidGet();
  if (uuid.empty()) return nullptr;
  return load_instance(location, uuid);
}

std::string KeyStore::get_path() const {
  TAVO_KM_GUARD(std::string(), { return StoreDirPath(location, store_name); })
}

bool KeyStore::has_key(const std::string &shareUuid) const {
  for (const Key &k : keys)
    if (k.get_share_uuid() == shareUuid) return true;
  return false;
}

// The caller owns the returned copy; NULL means absent, or a failure while copying.
Key *KeyStore::find_key(const std::string &shareUuid) const {
  TAVO_KM_GUARD(nullptr, {
    for (const Key &k : keys)
      if (k.get_share_uuid() == shareUuid) return new Key(k);
    return nullptr;
  })
}

// Copying before the removal keeps the call valid even when key points into the list. The new
// entry goes to the end: setting B in A, B, C gives A, C, B.
void KeyStore::set_key(const Key *key) {
  if (!key) return;
  TAVO_KM_GUARD(, {
    Key copy(*key);
    keys.remove_if([&](const Key &k) { return k.get_share_uuid() == copy.get_share_uuid(); });
    keys.push_back(std::move(copy));
  })
}

std::list<Key> KeyStore::get_keys() const {
  TAVO_KM_GUARD(std::list<Key>(), { return keys; })
}

bool KeyStore::verify_passphrase(const std::string &text) const {
  // Every store is checked against its hash, the one at the system location too: the hash
  // exists for every store (init needs a passphrase, load refuses a store without one), and
  // accepting any text there would let anyone who reaches this check pass it.
  TAVO_KM_GUARD(false, { return passphrase_matches(text, passphrase); })
}

// A UUID not in the list counts as destroyed, and so does a key file already gone. When unlink
// fails for another reason the entry stays, so the call can be repeated.
bool KeyStore::destroy_key(const std::string &shareUuid) {
  if (!has_key(shareUuid)) return true;
  if (!IsKeyFileName(shareUuid)) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return false;
  }
  TAVO_KM_GUARD(false, {
    std::string file = get_path() + "/" + shareUuid;
    if (unlink(file.c_str()) != 0 && errno != ENOENT) {
      TAVO_LOG(LOG_ERR, "failed to unlink %s, %m", file.c_str());
      return false;
    }
    keys.remove_if([&](const Key &k) { return k.get_share_uuid() == shareUuid; });
    return true;
  })
}

// The directory is removed even when the store file could not be; the members in memory and the
// lock stay until the object is deleted.
void KeyStore::destroy() {
  TAVO_KM_GUARD(, {
    std::string file = StoreFilePath(location, store_name);
    if (unlink(file.c_str()) != 0) {
      TAVO_ERR_SET(errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_REMOVE_FAILED);
      TAVO_LOG_ERR(LOG_ERR, "failed to unlink %s", file.c_str());
    }
    std::string dir = get_path();
    if (VESKCopyRemoveDir(dir.c_str()) != 0) TAVO_LOG_ERR(LOG_ERR, "failed to VESKCopyRemoveDir %s", dir.c_str());
  })
}

bool KeyStore::write_cfg() const {
  TAVO_KM_GUARD(false, {
    Json::Value root(Json::objectValue);
    root["version"] = 1;
    root["passphrase"] = passphrase;
    root["eject_after_boot"] = eject_after_boot;
    root["share_list"] = Json::Value(Json::objectValue);
    for (const Key &k : keys) root["share_list"][k.get_share_uuid()] = k.to_json_cfg();
    std::string file = StoreFilePath(location, store_name);
    if (!root.toFile(file)) {
      TAVO_LOG(LOG_ERR, "failed to write %s, %m", file.c_str());
      return false;
    }
    return true;
  })
}

// Key files are re-wrapped one after another, so a failure at the third leaves two under the new
// passphrase; the copy made beforehand brings them back. The backup's name is the directory's plus
// the pid: "/a/s" and 4711 give "/a/s4711". On success the new hash is only in memory until
// write_cfg.
bool KeyStore::change_passphrase(const std::string &oldPassphrase, const std::string &newPassphrase) {
  TAVO_KM_GUARD(false, {
    std::string dir = get_path();
    std::string backup = dir + std::to_string(getpid());
    VESKCopyRemoveDir(backup.c_str());  // a stale backup of an earlier process with this pid
    if (TAVOFileCopyDirectory(dir.c_str(), backup.c_str(), nullptr) < 0) return false;
    auto restore = [&] {
      // The backup's files replace the store directory's.
      TAVOFILECOPYOPTIONS replace;
      TAVOFileCopyOptionsInit(&replace);
      replace.blKeepExisting = 0;
      replace.blKeepOwner = 1;
      // The backup goes only after the copy back has succeeded; otherwise it stays as a source of
      // the old files.
      if (TAVOFileCopyDirectory(backup.c_str(), dir.c_str(), &replace) == 0) VESKCopyRemoveDir(backup.c_str());
    };
    for (Key k : keys) {
      // Machine-sealed files do not depend on the passphrase.
      if (k.get_cypher_type() != KEY_CYPHER_PASSPHRASE) continue;
      if (!k.change_passphrase(oldPassphrase, newPassphrase)) {
        restore();
        return false;
      }
    }
    // An empty hash would make the store file unloadable once written: keep the old passphrase.
    std::string hash = hash_passphrase(newPassphrase);
    if (hash.empty()) {
      restore();
      return false;
    }
    TAVOShareKeyManagerWipe(passphrase);
    passphrase = hash;
    VESKCopyRemoveDir(backup.c_str());
    return true;
  })
}
