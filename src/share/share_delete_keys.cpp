/* Key files of a deleted encryption share. */
#include <unistd.h>

#include <cerrno>

#include <tavoshare.h>
#include <tavo/beneath.h>
#include <tavo/ea.h>

#include "frame/report.h"

// Returns nothing: failures are at most logged and exceptions end here, so they never reach the
// caller. When the encryption flag cannot be read, nothing is removed.
extern "C" void RemoveEncryptionKeys(const TAVOSHARE *pShare) {
  try {
    int isEncryption = 0;
    if (pShare == nullptr || VESKShareIsEncryptionGet(pShare, &isEncryption) < 0 || !isEncryption) return;
    char keyFile[4096];
    // A key file that is already absent (ENOENT) counts as removed, and a failure here does not
    // stop the later steps.
    if (TAVOShareEncKeyFileGet(pShare, keyFile, sizeof(keyFile)) == 0 && unlink(keyFile) != 0 && errno != ENOENT) {
      TAVO_LOG(LOG_ERR, "Failed to remove %s (%m)", keyFile);
    }
    int autoDecrypt = 0;
    if (VESKShareIsAutoDecryptGet(pShare, &autoDecrypt) == 0 && autoDecrypt) TAVOShareEncKeyFileUnlink(pShare);
    char eaDir[4096];
    if (pShare->path != nullptr && TAVOEADirPath(0, pShare->path, eaDir, sizeof(eaDir)) >= 0 &&
        TAVOBeneathRemoveTree(nullptr, eaDir) != 0) {
      TAVO_LOG(LOG_ERR, "Failed to remove %s (%m)", eaDir);
    }
  } catch (...) {
  }
}
