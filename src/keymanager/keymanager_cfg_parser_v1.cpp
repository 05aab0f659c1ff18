/* Reading version 1 of the key-store file. */
#include <tavo/json.h>

#include "frame/report.h"
#include "keymanager/keymanager_internal.h"

namespace tavo::km {

// A fault in the top-level fields raises and ends the parse, while a faulty entry in share_list is
// dropped alone. A missing member reads as a null value, so the type checks catch absence and
// wrong type alike.
void parse_cfg_v1(KeyStore &store, const Json::Value &root) {
  const Json::Value &hash = root["passphrase"];
  if (!hash.isString()) TAVO_KM_RAISE("%s is missing", "passphrase");
  if (!is_passphrase_hash(hash.asString())) TAVO_KM_RAISE("malformated %s", "passphrase");
  const Json::Value &eject = root["eject_after_boot"];
  if (!eject.isBool()) TAVO_KM_RAISE("%s is missing", "eject_after_boot");
  const Json::Value &list = root["share_list"];
  if (!list.isObject()) TAVO_KM_RAISE("%s is not Json object", "share_list");

  // The store is changed only from here on, after all the top-level checks, so a raise above
  // leaves it untouched.
  KeyStoreAccess::passphrase(store) = hash.asString();
  KeyStoreAccess::eject_after_boot(store) = eject.asBool();
  std::string storePath = store.get_path();
  for (const std::string &uuid : list.getMemberNames()) {
    std::unique_ptr<Key> key(parse_key_v1(uuid, storePath, list[uuid]));
    // The list receives a copy; the parsed key is freed at the end of each round.
    if (key) KeyStoreAccess::keys(store).push_back(*key);
  }
}

// Returns a key the caller owns, or null for a bad entry. Raised is caught and logged here, so it
// does not stop the loop over the other entries.
Key *parse_key_v1(const std::string &uuid, const std::string &storePath, const Json::Value &entry) {
  if (uuid.empty() || storePath.empty()) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return nullptr;
  }
  try {
    // The name becomes a file name in the store directory: nothing that leaves it.
    if (!IsKeyFileName(uuid)) TAVO_KM_RAISE("invalid share uuid");
    if (!entry.isObject()) TAVO_KM_RAISE("%s is missing", "encrypt_type");
    const Json::Value &type = entry["encrypt_type"];
    if (!type.isInt()) TAVO_KM_RAISE("%s is missing", "encrypt_type");
    // The cast lets one comparison reject both sides: -1 becomes the largest unsigned value, and
    // only 0 and 1 pass.
    if (static_cast<unsigned int>(type.asInt()) > 1) TAVO_KM_RAISE("invalid cypher type %d", type.asInt());
    const Json::Value &autoMount = entry["auto_mount"];
    if (!autoMount.isBool()) TAVO_KM_RAISE("%s is missing", "auto_mount");
    KeyCypher cypher = static_cast<KeyCypher>(type.asInt());
    // Mounting on boot is accepted only for a key under the machine-key cypher; with any other the
    // whole entry is refused.
    if (autoMount.asBool() && cypher != KEY_CYPHER_MACHINE_KEY) TAVO_KM_RAISE("conflict settings");
    auto key = std::make_unique<Key>(uuid, storePath, cypher);
    key->set_mount_on_boot(autoMount.asBool());
    // The description is optional: when absent or not a string it is left unset and the key is
    // still accepted.
    if (entry["description"].isString()) key->set_description(entry["description"].asString());
    return key.release();
  } catch (const Raised &e) {
    TAVO_LOG(LOG_ERR, "failed to parse %s (%s)", uuid.c_str(), e.what());
    return nullptr;
  }
}

}  // namespace tavo::km
