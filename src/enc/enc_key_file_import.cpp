/* Installing key files from an uploaded file. */
#include <ctype.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tavo/file.h>

#include "enc/enc_internal.h"
#include "frame/report.h"

using namespace tavo::enc;

namespace {

/* The eCryptfs wrapped-passphrase file, version 2: ":" and 0x02, an 8-byte salt, the 16 hex
 * digits of the wrapping key's signature, then the encrypted passphrase in 16-byte blocks. */
bool LooksWrapped(const std::string &content) {
  constexpr size_t kHeader = 2 + 8 + 16;
  if (content.size() < kHeader + 16 || content.size() > kHeader + 128 || (content.size() - kHeader) % 16 != 0)
    return false;
  if (content[0] != ':' || content[1] != 2) return false;
  for (size_t i = 10; i < kHeader; ++i)
    if (!isxdigit(static_cast<unsigned char>(content[i]))) return false;
  return true;
}

}  // namespace

extern "C" TAVO_EXPORT int TAVOShareEncKeyFileImport(const char *szTmpFile, int mode, PTAVOSHARE pShare) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(szTmpFile, -1);
    TAVO_CHECK_ARG(NULL != pShare, -1);
    int encryption = 0;
    if (VESKShareIsEncryptionGet(pShare, &encryption) < 0 || !encryption) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    if (VESKCFileExist(szTmpFile) != 1) {
      TAVO_ERR_SET(ERR_FILE_NOT_FOUND);
      return -1;
    }
    if (mode != 0) {
      // The upload holds the password wrapped with the share salt, as an auto-mount key file does.
      int oldAutoDecrypt = 0;
      VESKShareIsAutoDecryptGet(pShare, &oldAutoDecrypt);
      bool ok = VESKShareIsAutoDecryptSet(pShare, 1) == 0;
      SecretBuf salt, password;
      ok = ok && TAVOShareEncKeySaltGet(VESKShareNameGet(pShare), salt.data(), salt.size()) == 0;
      ok = ok && TAVOShareEncKeyFileRead(szTmpFile, salt.c_str(), password.data(), password.size()) == 0;
      ok = ok && TAVOShareEncKeySave(pShare, password.c_str()) == 0;
      if (!ok) {
        {
          tavo::ErrorStateSaver keep;
          VESKShareIsAutoDecryptSet(pShare, oldAutoDecrypt);
        }
        TAVO_LOG_ERR(LOG_ERR, "Failed to create key files from '%s'", szTmpFile);
        return -1;
      }
      return 0;
    }
    // A share key file replaced by anything else leaves the data unreachable: only a file in
    // the wrapped-passphrase format that unwraps with this share's salt to a key verifier is
    // taken, and the previous key file is kept aside.
    std::string content;
    if (!tavo::ReadFile(szTmpFile, content)) return -1;
    if (!LooksWrapped(content)) {
      TAVO_LOG(LOG_ERR, "'%s' is not a key file", szTmpFile);
      TAVO_ERR_SET(ERR_BAD_FORMAT);
      return -1;
    }
    char keyFile[4096];
    if (TAVOShareEncKeyFileGet(pShare, keyFile, sizeof(keyFile)) < 0) return -1;
    SecretBuf salt;
    if (TAVOShareEncKeySaltGet(VESKShareNameGet(pShare), salt.data(), salt.size()) < 0) return -1;
    auto unwrapsToVerifier = [&salt](const std::string &copy) {
      std::string verifier;
      bool ok = Unwrap(copy.c_str(), salt.c_str(), verifier) == UnwrapResult::kOk && verifier.rfind("$1$", 0) == 0;
      Wipe(verifier);
      if (!ok) TAVO_ERR_SET(ERR_BAD_FORMAT);
      return ok;
    };
    if (KeyFileInstall(keyFile, content, unwrapsToVerifier) < 0) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to copy key file from '%s'", szTmpFile);
      return -1;
    }
    return 0;
  })
}
