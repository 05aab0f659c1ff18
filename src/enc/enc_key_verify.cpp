/* Checking a password against the share key file. */
#include <string.h>

#include <tavo/file.h>

#include "enc/enc_internal.h"
#include "frame/report.h"

using namespace tavo::enc;

extern "C" TAVO_EXPORT int TAVOShareEncDefaultKeyFileRead(const char *szShareName, char *szBuf, size_t cbBuf) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(szShareName, -1);
    TAVO_CHECK_PTR(szBuf, -1);
    TAVO_CHECK_ARG(0 < cbBuf, -1);
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(szShareName, &raw) < 0) return -1;
    tavo::SharePtr share(raw);
    int encryption = 0;
    if (VESKShareIsEncryptionGet(share.get(), &encryption) < 0 || !encryption) {
      TAVO_ERR_SET(ERR_NOT_ENCRYPTED);
      return -1;
    }
    char keyFile[4096];
    if (TAVOShareEncKeyFileGet(share.get(), keyFile, sizeof(keyFile)) < 0) return -1;
    if (VESKCFileExist(keyFile) != 1) {
      TAVO_ERR_SET(ERR_KEY_FILE_MISSING);
      return -1;
    }
    SecretBuf salt;
    if (TAVOShareEncKeySaltGet(szShareName, salt.data(), salt.size()) < 0) return -1;
    return TAVOShareEncKeyFileRead(keyFile, salt.c_str(), szBuf, cbBuf);
  })
}

extern "C" TAVO_EXPORT int TAVOShareEncKeyVerify(const TAVOSHARE *pShare, const char *szPassword) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(pShare, -1);
    TAVO_CHECK_PTR(szPassword, -1);
    if (!TAVOShareEncIsValidPassword(szPassword)) {
      TAVO_ERR_SET(ERR_INVALID_PASSWORD);
      return -1;
    }
    const char *name = VESKShareNameGet(pShare);
    if (!name || !*name) {
      TAVO_ERR_SET(ERR_SYSTEM);
      return -1;
    }
    SecretBuf password(szPassword);
    char keyFile[4096];
    if (TAVOShareEncKeyFileGet(pShare, keyFile, sizeof(keyFile)) < 0) return -1;
    // Without a key file there is nothing to check against. Writing one for this password would
    // lock out the real one for good; only a mount, which proves the password on the data,
    // makes a new key file.
    if (VESKCFileExist(keyFile) != 1) {
      TAVO_ERR_SET(ERR_KEY_FILE_MISSING);
      return -1;
    }

    SecretBuf salt, verifier;
    if (TAVOShareEncKeySaltGet(name, salt.data(), salt.size()) < 0) return -1;
    if (!Crypt(password.c_str(), salt.c_str(), verifier)) return -1;
    char stored[1024];
    int rc = TAVOShareEncDefaultKeyFileRead(name, stored, sizeof(stored));
    bool same = rc == 0 && strcmp(stored, verifier.c_str()) == 0;
    explicit_bzero(stored, sizeof(stored));
    if (rc < 0) return -1;
    if (!same) {
      TAVO_ERR_SET(ERR_WRONG_PASSWORD);
      return -1;
    }
    return 0;
  })
}
