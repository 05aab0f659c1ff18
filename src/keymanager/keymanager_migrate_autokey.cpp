/* Older auto-mount key files: listing them and moving their keys into the machine's store. */
#include <string.h>
#include <unistd.h>

#include <vector>

#include <tavo/file.h>
#include <tavo/volume.h>

#include "frame/report.h"
#include "keymanager/keymanager_internal.h"

using namespace tavo::km;

namespace {

// Finds auto-mount key files in the system location and moves their keys into the machine's key
// store. TAVOShareAutoMountKeyList maps share names to UUIDs, and TAVOShareAutoMountKeyMigrate
// takes such a map, unwraps the keys and seals them to the machine's public key. The store object,
// and with it the store's lock, lives through the whole migration. The order there matters: new
// key files, then the store file, then removal of the old files.
constexpr const char *kMigratedDescription = "Migrate from Auto-Mount";

tavo::SharePtr GetShare(const std::string &name) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(name.c_str(), &raw) < 0) return nullptr;
  return tavo::SharePtr(raw);
}

/* The share a key file named "NAME" or "NAME@FSUUID" belongs to; "" when it belongs to none
 * (logged) or to a share that has moved to another volume since (silent). */
std::string ShareOfKeyFile(const std::string &entry) {
  // Without "@", find gives npos and substr takes the whole entry; "photos@ab12" gives "photos".
  size_t at = entry.find('@');
  std::string name = entry.substr(0, at);
  tavo::SharePtr share = GetShare(name);
  if (!share) {
    TAVO_LOG(LOG_ERR, "fail to get share: %s", name.c_str());
    return "";
  }
  if (at != std::string::npos) {
    char fsUuid[4096];
    if (TAVOFSUuidGet(VESKSharePathGet(share.get()), fsUuid, sizeof fsUuid) < 0) {
      TAVO_LOG(LOG_ERR, "fail to get fs uuid: %s", name.c_str());
      return "";
    }
    // The text after "@" must equal the whole UUID of the volume the share is on now.
    if (entry.compare(at + 1, std::string::npos, fsUuid) != 0) return "";
  }
  return name;
}

/* Opens the share's auto-mount key file with its derived passphrase; false (logged) otherwise. */
bool UnwrapAutoKey(const std::string &name, std::string &key) {
  tavo::SharePtr share = GetShare(name);
  char path[4096];
  char salt[64];
  // These calls are what fills path and salt, so both are read only when ok is true.
  bool ok = share && TAVOShareEncAutoKeyFileGet(share.get(), path, sizeof path) >= 0 &&
            TAVOShareEncKeySaltGet(name.c_str(), salt, sizeof salt) >= 0;
  if (ok) {
    SecretBytes buf(4096);
    ok = TAVOShareEncKeyFileRead(path, salt, buf.chars(), buf.size()) >= 0;
    if (ok) key = buf.chars();
    else TAVO_LOG_ERR(LOG_ERR, "Failed to read %s", path);
  }
  if (!ok) TAVO_LOG(LOG_ERR, "fail to unwrap auto-mount key (%s)", name.c_str());
  return ok;
}

void RemoveAutoKey(const std::string &name) {
  tavo::SharePtr share = GetShare(name);
  char path[4096];
  if (share && TAVOShareEncAutoKeyFileGet(share.get(), path, sizeof path) >= 0) unlink(path);
}

}  // namespace

// Entries are added to the caller's map, which is not cleared; emplace keeps the first entry of a
// name. A missing folder gives 0 with nothing added.
TAVO_EXPORT int TAVOShareAutoMountKeyList(std::map<std::string, std::string> &nameToUuid) {
  TAVO_KM_GUARD(-1, {
    tavo::SzListPtr list(VESKCSzListAlloc(512));
    if (!list) {
      TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
      TAVO_LOG(LOG_ERR, "fail to allocate list");
      return -1;
    }
    std::string folder = SysPath(kSystemLocation);
    if (VESKCFileCheckDir(folder.c_str()) != 1) return 0;
    PVESKSZLIST raw = list.release();
    int rc = VESKCFileEnumDir(folder.c_str(), nullptr, &raw, VESKC_ENUM_DIR_FILES);
    list.reset(raw);
    if (rc < 0) {
      // The smart pointer owns the enumerated list again by now, so this return frees it.
      TAVO_LOG(LOG_ERR, "fail to enum /usr/tavo/etc/.encrypt");
      return -1;
    }
    for (size_t i = 0; i < list->nItem; ++i) {
      std::string name = ShareOfKeyFile(list->pszItem[i]);
      if (name.empty()) continue;
      tavo::SharePtr share = GetShare(name);
      char uuid[37];
      if (!share || TAVOShareUuidGet(share.get(), uuid, sizeof uuid) != 0) {
        TAVO_LOG(LOG_ERR, "fail to get share uuid: %s", name.c_str());
        continue;
      }
      nameToUuid.emplace(name, uuid);
    }
    return 0;
  })
}

// Returns 0 even when single keys were skipped or failed, which is only logged, and when no store
// location exists; a failed search, load or write of the store gives -1.
TAVO_EXPORT int TAVOShareAutoMountKeyMigrate(const std::map<std::string, std::string> &nameToUuid, bool overwrite) {
  TAVO_KM_GUARD(-1, {
    std::list<std::string> locations;
    if (TAVOShareKeyStoreSearch(locations) < 0) return -1;
    if (locations.empty()) return 0;
    std::unique_ptr<KeyStore> store(KeyStore::load_instance(locations.front()));
    if (!store) return -1;

    std::vector<std::string> migrated;
    for (const auto &[name, uuid] : nameToUuid) {
      if (store->has_key(uuid) && !overwrite) {
        TAVO_LOG(LOG_INFO, "skip auto-mount key (%s)", name.c_str());
        continue;
      }
      SecretText key;
      if (!UnwrapAutoKey(name, key.value)) continue;
      // The public half is enough to seal.
      MachineKeyPtr machine(TAVOShareMachineKeyGet(false));
      if (!machine) TAVO_LOG(LOG_ERR, "failed to get machine key");
      if (!machine || !Key::create_instance(uuid, key.value, machine.get(), store.get())) {
        TAVO_LOG(LOG_ERR, "fail to migrate key to key manager (%s)", name.c_str());
        continue;
      }
      migrated.push_back(name);
    }
    for (const auto &[name, uuid] : nameToUuid) {
      // find_key returns a copy, so set_key has to put the changed one back. Keys skipped above
      // because the store had them pass through here too.
      std::unique_ptr<Key> key(store->find_key(uuid));
      if (!key) continue;
      key->set_description(kMigratedDescription);
      key->set_mount_on_boot(true);
      store->set_key(key.get());
    }
    if (!store->write_cfg()) {
      // The sealed files may exist by now without the store file listing them; a later run loads
      // the store without them and migrates them again from the old files.
      TAVO_LOG(LOG_ERR, "fail to write config");
      return -1;
    }
    // The old files go only once the store file lists their keys: a failed write keeps them.
    for (const std::string &name : migrated) RemoveAutoKey(name);
    return 0;
  })
}
