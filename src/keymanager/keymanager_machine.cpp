/* The machine's identity (its UUID) and its box key pair, kept in info.cfg. */
#include <sodium.h>
#include <stdlib.h>
#include <string.h>
#include <uuid/uuid.h>

#include <tavo/base64.h>
#include <tavo/file.h>
#include <tavo/kvfile.h>

#include "frame/report.h"
#include "keymanager/keymanager_internal.h"

using namespace tavo::km;

namespace {

/* One value of info.cfg, saved in the owner-only key-manager folder. */
bool SaveValue(const char *szKey, const std::string &value) {
  std::string dir = SysPath(kKeyManagerDir);
  if (TAVOFSMkdirP(dir.c_str(), kPrivateDirMode, -1, -1) != 0) {
    TAVO_LOG_ERR(LOG_ERR, "failed to mkdir %s", kKeyManagerDir);
    return false;
  }
  return SetPrivateValue(SysPath(kInfoCfg), szKey, value);
}

/* info.cfg's value of szKey, or "" when absent. */
std::string ReadValue(const char *szKey, size_t cbBuf) {
  SecretBytes buf(cbBuf);
  if (VESKCFileGetKeyValue(SysPath(kInfoCfg).c_str(), szKey, buf.chars(), buf.size(), 0) < 1) return "";
  return buf.chars();
}

/* A half is exactly 32 bytes: a shorter or longer text is no key, and sealing to a public key
 * padded with zeros would make the sealed key unrecoverable. */
void DecodeHalf(const std::string &text, unsigned char *pOut, const char *szWhich) {
  SecretBytes decoded(1024);
  int n = VESKCBase64Decode(text.c_str(), decoded.data(), decoded.size());
  if (n != 32) {
    if (n >= 0) TAVO_ERR_SET(ERR_BAD_FORMAT);
    TAVO_KM_RAISE_ERR("failed to decode %s key", szWhich);
  }
  memcpy(pOut, decoded.data(), 32);
}

std::string EncodeHalf(const unsigned char *pKey, const char *szWhich) {
  SecretBytes out(1024);
  if (VESKCBase64SzEncodeFull(pKey, 32, out.chars(), out.size()) < 0) TAVO_KM_RAISE_ERR("failed to encode %s key", szWhich);
  return out.chars();
}

MachineKey *AllocKey() {
  auto *key = static_cast<MachineKey *>(calloc(1, sizeof(MachineKey)));
  if (!key) TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
  return key;
}

/* Reads the stored pair into key, making and storing a new one when either half is missing. */
void LoadOrCreatePair(MachineKey &key, bool withSecretKey) {
  SecretText publicText(ReadValue("public_key", 1024));
  SecretText secretText(ReadValue("secret_key", 1024));
  sodium_memzero(&key, sizeof key);
  if (!publicText.value.empty() && !secretText.value.empty()) {
    key.has_secret_key = withSecretKey ? 1 : 0;
    DecodeHalf(publicText.value, key.public_key, "public");
    if (withSecretKey) DecodeHalf(secretText.value, key.secret_key, "secret");
    return;
  }
  if (crypto_box_keypair(key.public_key, key.secret_key) < 0) TAVO_KM_RAISE("failed to create key pair");
  SecretText newPublic(EncodeHalf(key.public_key, "public"));
  SecretText newSecret(EncodeHalf(key.secret_key, "secret"));
  if (!SaveValue("public_key", newPublic.value) || !SaveValue("secret_key", newSecret.value))
    TAVO_KM_RAISE("failed to set key pair");
  key.has_secret_key = withSecretKey ? 1 : 0;
  if (!withSecretKey) sodium_memzero(key.secret_key, sizeof key.secret_key);
}

}  // namespace

TAVO_EXPORT void TAVOShareMachineKeyFree(MachineKey *pKey) {
  if (!pKey) return;
  sodium_memzero(pKey, sizeof *pKey);
  free(pKey);
}

TAVO_EXPORT std::string TAVOShareMachineUuidGet() {
  TAVO_KM_GUARD(std::string(), {
    // Read and create under one lock, so that two first users never store two UUIDs.
    MachineLock lock;
    if (!lock.held()) {
      TAVO_LOG_ERR(LOG_ERR, "failed to save machine UUID");
      return std::string();
    }
    char buf[37] = "";
    if (VESKCFileGetKeyValue(SysPath(kInfoCfg).c_str(), "machine_uuid", buf, sizeof buf, 0) >= 1) return std::string(buf);
    uuid_t raw;
    char text[37];
    uuid_generate(raw);
    uuid_unparse_lower(raw, text);
    if (!SaveValue("machine_uuid", text)) {
      TAVO_LOG_ERR(LOG_ERR, "failed to save machine UUID");
      return std::string();
    }
    return std::string(text);
  })
}

TAVO_EXPORT MachineKey *TAVOShareMachineKeyGet(bool withSecretKey) {
  MachineKey *key = AllocKey();
  if (!key) return nullptr;
  try {
    // The two halves in info.cfg must always be one pair: reading and creating are one step
    // under the machine lock, for every process and thread.
    MachineLock lock;
    if (!lock.held()) TAVO_KM_RAISE_ERR("failed to lock %s", kInfoCfg);
    LoadOrCreatePair(*key, withSecretKey);
    return key;
  } catch (const Raised &e) {
    TAVO_LOG(LOG_ERR, "%s", e.what());
  } catch (const std::bad_alloc &) {
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
  } catch (...) {
    TAVO_ERR_SET(ERR_SYSTEM);
  }
  TAVOShareMachineKeyFree(key);
  return nullptr;
}

TAVO_EXPORT std::string TAVOShareBase64PublicMachineKeyGet() {
  MachineKeyPtr key(TAVOShareMachineKeyGet(false));
  if (!key) return std::string();
  TAVO_KM_GUARD(std::string(), { return EncodeHalf(key->public_key, "public"); })
}

TAVO_EXPORT MachineKey *TAVOSharePublicMachineKeyConvert(const std::string &base64PublicKey) {
  MachineKeyPtr key(AllocKey());
  if (!key) return nullptr;
  TAVO_KM_GUARD(nullptr, {
    DecodeHalf(base64PublicKey, key->public_key, "public");
    key->has_secret_key = 0;
    return key.release();
  })
}
