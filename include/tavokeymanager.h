#pragma once
/* The key manager: the machine's identity and key pair, encrypted-share keys (Key) and the
 * passphrase-protected key stores that hold them (KeyStore), mounting at boot and migration of
 * older auto-mount key files.
 *
 * Rule for exceptions: no function or member declared here lets an exception reach its caller.
 * Failures are reported by the result (false, null, -1 or an empty text) and logged; codes that
 * the description names (ERR_INVALID_ARGUMENT, ERR_OUT_OF_MEMORY, ERR_NOT_SUPPORTED,
 * ERR_FILE_EXISTS) are set as the last error.
 *
 * Secrets: texts that hold a key or a passphrase and come back to the caller (the `key` output of
 * Key::decrypt) are the caller's to wipe (TAVOShareKeyManagerWipe). */
#include <list>
#include <map>
#include <memory>
#include <string>

#include <tavoshare.h>

namespace Json {
class Value;
}
namespace tavo::km {
struct KeyStoreAccess;
}

/* The machine's box key pair. One zero-filled allocation (calloc); TAVOShareMachineKeyFree wipes
 * and frees it (plain free() also releases it, without wiping). */
struct MachineKey {
  unsigned char public_key[32];
  unsigned char secret_key[32]; /* all zero when has_secret_key is 0 */
  unsigned char has_secret_key; /* 1 when secret_key is valid */
};

/* The machine UUID (36 characters, lower case), created on first use; "" on failure. */
TAVO_EXPORT std::string TAVOShareMachineUuidGet();
/* A new MachineKey, the pair created and stored on first use; the secret half only when asked.
 * NULL on failure. */
TAVO_EXPORT MachineKey *TAVOShareMachineKeyGet(bool withSecretKey);
/* Wipes and frees a MachineKey; NULL is ignored. */
TAVO_EXPORT void TAVOShareMachineKeyFree(MachineKey *pKey);
/* The machine's public key in Base64 (creating the pair if needed); "" on failure. */
TAVO_EXPORT std::string TAVOShareBase64PublicMachineKeyGet();
/* A MachineKey holding only the given Base64 public key; NULL when it does not decode. */
TAVO_EXPORT MachineKey *TAVOSharePublicMachineKeyConvert(const std::string &base64PublicKey);
/* Adds share UUID -> share name for every encrypted share; 0, or -1 when shares cannot be listed. */
TAVO_EXPORT int TAVOShareEncShareUuidMapBuild(std::map<std::string, std::string> &uuidToName);
/* Overwrites a secret text with zeros and empties it. */
TAVO_EXPORT void TAVOShareKeyManagerWipe(std::string &secret);

struct MachineKeyDeleter {
  void operator()(MachineKey *p) const { TAVOShareMachineKeyFree(p); }
};
using MachineKeyPtr = std::unique_ptr<MachineKey, MachineKeyDeleter>;

enum KeyCypher {
  KEY_CYPHER_PASSPHRASE = 0,  /* key file wrapped with the store passphrase (eCryptfs format) */
  KEY_CYPHER_MACHINE_KEY = 1, /* key file sealed to a machine's public key */
};

class KeyStore;

/* One encrypted share's key in a key store. It never holds the key itself, only where its
 * protected copy lives (key_path) and how it is protected. */
class TAVO_EXPORT Key {
 public:
  Key(const std::string &shareUuid, const std::string &storePath, KeyCypher cypher);

  std::string get_share_uuid() const { return share_uuid; }
  KeyCypher get_cypher_type() const { return cypher_type; }
  bool get_mount_on_boot() const { return mount_on_boot; }
  std::string get_description() const { return description; }
  std::string get_key_path() const { return key_path; }
  void set_description(const std::string &text);
  /* false always clears; true only for KEY_CYPHER_MACHINE_KEY (logged and ignored otherwise). */
  void set_mount_on_boot(bool on);
  /* The key's entry in the store file: {"encrypt_type", "auto_mount", "description"}. */
  Json::Value to_json_cfg() const;

  /* A new passphrase-wrapped key, written and registered in the store (not yet persisted). */
  static bool create_instance(const std::string &shareUuid, const std::string &key, const std::string &passphrase,
                              KeyStore *store);
  /* A new key sealed to machineKey, written and registered in the store. */
  static bool create_instance(const std::string &shareUuid, const std::string &key, const MachineKey *machineKey,
                              KeyStore *store);

  /* Opens a machine-sealed key with a MachineKey that holds its secret half. */
  bool decrypt(const MachineKey *machineKey, std::string &key) const;
  /* Unwraps a passphrase-wrapped key. */
  bool decrypt(const std::string &passphrase, std::string &key) const;
  /* Rewraps a passphrase-wrapped key file. */
  bool change_passphrase(const std::string &oldPassphrase, const std::string &newPassphrase);

  /* Copies the key into another store: passphrase to passphrase, passphrase to machine key,
   * machine key to machine key. The source key and its file are not changed. */
  bool clone_to_store(const std::string &passphrase, const std::string &newPassphrase, KeyStore *store) const;
  bool clone_to_store(const std::string &passphrase, const MachineKey *machineKey, KeyStore *store) const;
  bool clone_to_store(const MachineKey *fromKey, const MachineKey *toKey, KeyStore *store) const;

 private:
  std::string share_uuid;
  std::string key_path;
  std::string description;
  KeyCypher cypher_type;
  bool mount_on_boot;
};

/* A passphrase-protected collection of keys: L/@keystore/N.cfg (the store file) and
 * L/@keystore/N.store (one key file per share UUID). A store returned by load_instance holds the
 * store's lock until it is deleted, so load, change and write_cfg of one process never interleave
 * with another's; do not load the same store twice in one thread. */
class TAVO_EXPORT KeyStore {
 public:
  KeyStore(const std::string &location, const std::string &storeName);
  ~KeyStore();
  KeyStore(const KeyStore &) = delete;
  KeyStore &operator=(const KeyStore &) = delete;

  /* A new store read from its file, or NULL. Without a name: the machine UUID. */
  static KeyStore *load_instance(const std::string &location, const std::string &storeName);
  static KeyStore *load_instance(const std::string &location);

  std::string get_location() const { return location; }
  /* The store directory (a real path), where key files live. */
  std::string get_path() const;
  bool get_eject_after_boot() const { return eject_after_boot; }
  void set_eject_after_boot(bool flag) { eject_after_boot = flag; }

  bool has_key(const std::string &shareUuid) const;
  /* A new copy of the key, owned by the caller; NULL when absent. */
  Key *find_key(const std::string &shareUuid) const;
  /* Stores a copy, replacing (and moving to the end) an entry of the same share UUID. */
  void set_key(const Key *key);
  /* Copies of every key, in store order. */
  std::list<Key> get_keys() const;

  bool verify_passphrase(const std::string &passphrase) const;
  /* Removes one key and its key file. */
  bool destroy_key(const std::string &shareUuid);
  /* Removes the store file and the store directory. */
  void destroy();
  /* Writes the store file from memory. */
  bool write_cfg() const;
  /* Rewraps every passphrase-wrapped key; on any failure the store directory is restored. */
  bool change_passphrase(const std::string &oldPassphrase, const std::string &newPassphrase);

 private:
  friend struct tavo::km::KeyStoreAccess;
  std::string location;
  std::string store_name;
  std::string passphrase; /* the SHA-512-crypt hash */
  bool eject_after_boot;
  std::list<Key> keys;
  int lock_fd = -1;
};

/* Creates a new store (never overwrites one: ERR_FILE_EXISTS). Without a name: the machine UUID. */
TAVO_EXPORT int TAVOShareKeyStoreInit(const std::string &passphrase, const std::string &location,
                                      const std::string &storeName);
TAVO_EXPORT int TAVOShareKeyStoreInit(const std::string &passphrase, const std::string &location);
/* Every location holding this machine's store, the system location first. */
TAVO_EXPORT int TAVOShareKeyStoreSearch(std::list<std::string> &locations);

/* Mounts the encrypted shares whose machine-sealed keys are marked mount-on-boot, then ejects
 * the store's device when the store asks for it. */
TAVO_EXPORT int TAVOShareKeyManagerMountOnBoot();
/* Removes the machine-sealed keys of this machine's encrypted shares from its store. */
TAVO_EXPORT int TAVOShareKeyManagerResetDefault();

/* Share name -> share UUID of every share that still has an auto-mount key file. */
TAVO_EXPORT int TAVOShareAutoMountKeyList(std::map<std::string, std::string> &nameToUuid);
/* Seals the auto-mount keys of the given shares into the machine's store, marks them
 * mount-on-boot and removes the old files. */
TAVO_EXPORT int TAVOShareAutoMountKeyMigrate(const std::map<std::string, std::string> &nameToUuid, bool overwrite);

/* The system location of key stores (also the auto-mount key folder). */
#define TAVO_KEYSTORE_SYSTEM_LOCATION "/usr/tavo/etc/.encrypt"
