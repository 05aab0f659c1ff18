/* Installing key files from an uploaded file. */
#include <sys/stat.h>
#include <unistd.h>

#include <tavo/exec.h>
#include <tavo/file.h>

#include "enc/enc_internal.h"
#include "frame/report.h"

using namespace tavo::enc;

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
    char keyFile[4096];
    if (TAVOShareEncKeyFileGet(pShare, keyFile, sizeof(keyFile)) < 0) return -1;
    int rc = VESKCExec("/bin/cp", "-f", szTmpFile, keyFile, nullptr);
    if (rc != 0) {
      if (rc > 0) TAVO_ERR_SET(ERR_COPY_FAILED);
      TAVO_LOG_ERR(LOG_ERR, "Failed to copy '%s' to '%s'", szTmpFile, keyFile);
      TAVO_LOG_ERR(LOG_ERR, "Failed to copy key file from '%s'", szTmpFile);
      return -1;
    }
    if (chown(keyFile, 0, 0) != 0) TAVO_LOG(LOG_ERR, "Failed to chown for '%s' (%m)", keyFile);
    if (chmod(keyFile, 0600) != 0) TAVO_LOG(LOG_ERR, "Failed to chmod for '%s' (%m)", keyFile);
    return 0;
  })
}
