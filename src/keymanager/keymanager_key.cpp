/* Key: one encrypted share's key in a key store, wrapped with the store passphrase or sealed
 * to a machine key. */
#include <sodium.h>
#include <string.h>
#include <sys/stat.h>

#include <tavo/json.h>

#include <tavo/base64.h>
#include <tavo/file.h>
#include <tavo/kvfile.h>

#include "frame/report.h"
#include "keymanager/keymanager_internal.h"

using namespace tavo::km;

namespace {

// Creates, opens, re-wraps and clones the key files of a store, one file per share at the store's
// path plus the share UUID. A Key object holds only the path and settings; the key itself stays in
// the file, wrapped with a passphrase or sealed to a machine key, and cypher_type decides which
// decrypt and clone calls accept it. Create and clone write the file first and then pass the Key
// to the store's set_key, so a failed write leaves the store's list as it was. The store file gets
// the new entry only at write_cfg.
constexpr size_t kKeyBufSize = 1024;

/* Seals key to machineKey's public half into a key file of kind 1. Raises on failure. */
void seal_to_file(const std::string &key, const MachineKey &machineKey, const std::string &path) {
  // A sealed box is crypto_box_SEALBYTES (48) longer than its message: a 32-byte key gives 80
  // sealed bytes, which base64 turns into 108 characters.
  SecretBytes sealed(key.size() + crypto_box_SEALBYTES);
  if (crypto_box_seal(sealed.data(), reinterpret_cast<const unsigned char *>(key.data()), key.size(),
                      machineKey.public_key) < 0)
    TAVO_KM_RAISE("failed to seal");
  SecretBytes text(kKeyBufSize);
  if (VESKCBase64SzEncodeFull(sealed.data(), sealed.size(), text.chars(), text.size()) < 0)
    TAVO_KM_RAISE_ERR("failed to encode");
  if (VESKCFileSetKeyValue(path.c_str(), "encrypted_key", text.chars(), VESKC_KVFILE_PRIVATE) != 0)
    TAVO_KM_RAISE_ERR("failed to write %s", path.c_str());
  if (chmod(path.c_str(), 0600) != 0) TAVO_LOG(LOG_ERR, "failed to chmod %s, %m", path.c_str());
}

/* A key file of kind 0 through the eCryptfs wrap tool. Logs and returns false on failure. */
bool wrap_to_file(const std::string &key, const std::string &passphrase, const std::string &path) {
  if (TAVOShareEncKeyFileWrite(path.c_str(), passphrase.c_str(), key.c_str()) < 0) {
    TAVO_LOG_ERR(LOG_ERR, "failed to write %s", path.c_str());
    return false;
  }
  return true;
}

/* Seals into a key file as seal_to_file does; a failure is logged as "failed to <verb> key for
 * <uuid>" and returns false. */
bool seal_logged(const std::string &key, const MachineKey &machineKey, const std::string &path, const char *verb,
                 const std::string &shareUuid) {
  // Only Raised is caught here; an allocation failure passes on to the caller's TAVO_KM_GUARD,
  // which sets ERR_OUT_OF_MEMORY.
  try {
    seal_to_file(key, machineKey, path);
  } catch (const Raised &e) {
    TAVO_LOG(LOG_ERR, "failed to %s key for %s (%s)", verb, shareUuid.c_str(), e.what());
    return false;
  }
  return true;
}

/* The checks a key operation starts with: its arguments given (ERR_INVALID_ARGUMENT), and a key
 * of the cypher it works on (ERR_NOT_SUPPORTED). */
bool operation_fits(bool argsGiven, KeyCypher cypher, KeyCypher wanted) {
  if (!argsGiven) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return false;
  }
  if (cypher != wanted) {
    TAVO_ERR_SET(ERR_NOT_SUPPORTED);
    return false;
  }
  return true;
}

}  // namespace

// The path is joined without a check, so shareUuid must already have passed IsKeyFileName, as both
// create_instance forms ensure; a "/" in it could lead out of the store's directory.
Key::Key(const std::string &shareUuid, const std::string &storePath, KeyCypher cypher)
    : share_uuid(shareUuid), key_path(storePath + "/" + shareUuid), cypher_type(cypher), mount_on_boot(false) {}

void Key::set_description(const std::string &text) {
  TAVO_KM_GUARD(, { description = text; })
}

// Switching off works for every cypher. Switching on takes a machine-sealed key, which can be
// opened without a passphrase; for any other the call is logged and the flag keeps its value.
void Key::set_mount_on_boot(bool on) {
  if (!on) {
    mount_on_boot = false;
    return;
  }
  if (cypher_type != KEY_CYPHER_MACHINE_KEY) {
    TAVO_LOG(LOG_ERR, "mount on boot is not suuported");
    return;
  }
  mount_on_boot = true;
}

// Neither the share UUID nor the path is in the entry: write_cfg uses the UUID as the entry's
// name, and the path follows from the store's path.
Json::Value Key::to_json_cfg() const {
  TAVO_KM_GUARD(Json::Value(Json::objectValue), {
    Json::Value entry(Json::objectValue);
    entry["encrypt_type"] = static_cast<int>(cypher_type);
    entry["auto_mount"] = mount_on_boot;
    entry["description"] = description;
    return entry;
  })
}

bool Key::create_instance(const std::string &shareUuid, const std::string &key, const std::string &passphrase,
                          KeyStore *store) {
  if (!IsKeyFileName(shareUuid) || !store) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return false;
  }
  TAVO_KM_GUARD(false, {
    Key created(shareUuid, store->get_path(), KEY_CYPHER_PASSPHRASE);
    if (!wrap_to_file(key, passphrase, created.key_path)) return false;
    store->set_key(&created);
    return true;
  })
}

// Sealing uses only the public half, so a machineKey without its secret key is enough here.
bool Key::create_instance(const std::string &shareUuid, const std::string &key, const MachineKey *machineKey,
                          KeyStore *store) {
  if (!IsKeyFileName(shareUuid) || !machineKey || !store) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return false;
  }
  TAVO_KM_GUARD(false, {
    Key created(shareUuid, store->get_path(), KEY_CYPHER_MACHINE_KEY);
    if (!seal_logged(key, *machineKey, created.key_path, "create", shareUuid)) return false;
    store->set_key(&created);
    return true;
  })
}

// Needs the secret half, so a public-only machineKey is refused as an invalid argument. The
// caller's key is wiped and replaced only after the box has opened; the result ends at the first
// NUL or after n - 48 bytes, so 80 sealed bytes give at most 32.
bool Key::decrypt(const MachineKey *machineKey, std::string &key) const {
  if (!operation_fits(machineKey && machineKey->has_secret_key, cypher_type, KEY_CYPHER_MACHINE_KEY)) return false;
  TAVO_KM_GUARD(false, {
    char text[kKeyBufSize];
    int found = VESKCFileGetKeyValue(key_path.c_str(), "encrypted_key", text, sizeof text, 0);
    if (found < 1) {
      // A result of 0 means no value was read: an existing file then lacks the entry
      // (ERR_NOT_FOUND), otherwise the file itself is absent. A negative result sets no error
      // here.
      if (found == 0) TAVO_ERR_SET(VESKCFileExist(key_path.c_str()) ? ERR_NOT_FOUND : ERR_FILE_NOT_FOUND);
      TAVO_LOG_ERR(LOG_ERR, "failed to read %s", key_path.c_str());
      return false;
    }
    unsigned char sealed[kKeyBufSize];
    int n = VESKCBase64Decode(text, sealed, sizeof sealed);
    if (n < 0) {
      TAVO_LOG_ERR(LOG_ERR, "failed to decode %s", key_path.c_str());
      return false;
    }
    SecretBytes plain(kKeyBufSize);
    if (static_cast<size_t>(n) < crypto_box_SEALBYTES ||
        crypto_box_seal_open(plain.data(), sealed, static_cast<unsigned long long>(n), machineKey->public_key,
                             machineKey->secret_key) != 0) {
      // Reached for data too short to be a sealed box as well as for a box that this key pair does
      // not open. The length test must come first: n - 48 would wrap round for a smaller n.
      TAVO_ERR_SET(ERR_WRONG_PASSWORD);
      TAVO_LOG_ERR(LOG_ERR, "failed to decrypt %s", key_path.c_str());
      return false;
    }
    TAVOShareKeyManagerWipe(key);
    key.assign(plain.chars(), strnlen(plain.chars(), static_cast<size_t>(n) - crypto_box_SEALBYTES));
    return true;
  })
}

bool Key::decrypt(const std::string &passphrase, std::string &key) const {
  if (!operation_fits(true, cypher_type, KEY_CYPHER_PASSPHRASE)) return false;
  TAVO_KM_GUARD(false, {
    SecretBytes buf(kKeyBufSize);
    if (TAVOShareEncKeyFileRead(key_path.c_str(), passphrase.c_str(), buf.chars(), buf.size()) < 0) {
      TAVO_LOG_ERR(LOG_ERR, "failed to decrypt %s", key_path.c_str());
      return false;
    }
    TAVOShareKeyManagerWipe(key);
    key = buf.chars();
    return true;
  })
}

// The old passphrase has to open the file before anything is written, so a wrong one leaves it as
// it was. Path and settings do not change, so the store's entry needs no update.
bool Key::change_passphrase(const std::string &oldPassphrase, const std::string &newPassphrase) {
  if (!operation_fits(true, cypher_type, KEY_CYPHER_PASSPHRASE)) return false;
  TAVO_KM_GUARD(false, {
    SecretText key;
    if (!decrypt(oldPassphrase, key.value)) return false;
    return wrap_to_file(key.value, newPassphrase, key_path);
  })
}

bool Key::clone_to_store(const std::string &passphrase, const std::string &newPassphrase, KeyStore *store) const {
  if (!operation_fits(store != nullptr, cypher_type, KEY_CYPHER_PASSPHRASE)) return false;
  TAVO_KM_GUARD(false, {
    SecretText key;
    if (!decrypt(passphrase, key.value)) return false;
    Key cloned(share_uuid, store->get_path(), KEY_CYPHER_PASSPHRASE);
    cloned.description = description;
    cloned.mount_on_boot = mount_on_boot;
    if (!wrap_to_file(key.value, newPassphrase, cloned.key_path)) return false;
    store->set_key(&cloned);
    return true;
  })
}

/* The two clones that end in a machine-sealed key: open the source, seal to the target key. */
namespace {
// The open callback fills in the plain key, by passphrase or by secret key; nothing is written
// when it fails.
template <typename Open>
bool CloneSealed(const Key &source, const MachineKey &toKey, KeyStore &store, const std::string &description,
                 bool mountOnBoot, Open open) {
  SecretText key;
  if (!open(key.value)) return false;
  Key cloned(source.get_share_uuid(), store.get_path(), KEY_CYPHER_MACHINE_KEY);
  cloned.set_description(description);
  if (!seal_logged(key.value, toKey, cloned.get_key_path(), "clone", source.get_share_uuid())) return false;
  cloned.set_mount_on_boot(mountOnBoot);
  store.set_key(&cloned);
  return true;
}
}  // namespace

bool Key::clone_to_store(const std::string &passphrase, const MachineKey *machineKey, KeyStore *store) const {
  if (!operation_fits(store && machineKey, cypher_type, KEY_CYPHER_PASSPHRASE)) return false;
  TAVO_KM_GUARD(false, {
    return CloneSealed(*this, *machineKey, *store, description, mount_on_boot,
                       [&](std::string &key) { return decrypt(passphrase, key); });
  })
}

// Only fromKey needs its secret half, which decrypt checks; toKey is used for its public half
// alone.
bool Key::clone_to_store(const MachineKey *fromKey, const MachineKey *toKey, KeyStore *store) const {
  if (!operation_fits(toKey && store && fromKey, cypher_type, KEY_CYPHER_MACHINE_KEY)) return false;
  TAVO_KM_GUARD(false, {
    return CloneSealed(*this, *toKey, *store, description, mount_on_boot,
                       [&](std::string &key) { return decrypt(fromKey, key); });
  })
}
