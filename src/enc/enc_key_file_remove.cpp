/* Removing a share's key files. */
#include <errno.h>
#include <unistd.h>

#include "enc/enc_internal.h"
#include "frame/report.h"

using namespace tavo::enc;

// Deletes the key files of a share. The first function drops the auto-mount key file and reports
// nothing; the second starts from a share name, deletes the share key file, and calls the first
// only when the share is not set to auto-decrypt.
extern "C" TAVO_EXPORT void TAVOShareEncKeyFileUnlink(const TAVOSHARE *pShare) {
  try {
    if (!pShare) return;
    tavo::ErrorStateSaver keep;  // silent: the caller's last error stays
    char path[4096];
    if (TAVOShareEncAutoKeyFileGet(pShare, path, sizeof(path)) == 0) unlink(path);
  } catch (...) {
  }
}

// A share without encryption returns 0 untouched. Failing to locate or unlink the share key file
// is logged but still ends in 0, so 0 does not prove the file is gone.
extern "C" TAVO_EXPORT int TAVOShareEncKeyFileSafeRemove(const char *szShareName) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(szShareName, -1);
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(szShareName, &raw) < 0) return -1;
    tavo::SharePtr share(raw);
    int encryption = 0;
    if (VESKShareIsEncryptionGet(share.get(), &encryption) < 0) return -1;
    if (!encryption) return 0;
    char keyFile[4096];
    if (TAVOShareEncKeyFileGet(share.get(), keyFile, sizeof(keyFile)) < 0) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to get key file of %s", szShareName);
    } else if (unlink(keyFile) != 0 && errno != ENOENT) {
      TAVO_LOG(LOG_ERR, "Failed to remove %s (%m)", keyFile);
      TAVO_ERR_SET(ERR_REMOVE_FAILED);
    }
    int autoDecrypt = 0;
    if (VESKShareIsAutoDecryptGet(share.get(), &autoDecrypt) == 0 && !autoDecrypt) TAVOShareEncKeyFileUnlink(share.get());
    return 0;
  })
}
